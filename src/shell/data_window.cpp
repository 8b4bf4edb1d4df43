/*
 * Holds the dataset file an analysis reads and hands out its datasets one at a time as matrices.
 * openDataFile asks the platform for a file, opens it and detects its format. A file in another
 * program's format is parsed whole and laid out for the current reader, and readNext then takes
 * datasets from that list instead of the file. getData ties these together: it opens a file on
 * first use, advances to the next dataset, and skips any whose numbers toMatrix refuses. Refusals
 * are shown and kept; warnings gather until takeWarnings empties them.
 */
#include "shell/data_window.h"

#include <cmath>
#include <utility>

#include "common/numbers.h"
#include "formats/readers.h"
#include "shell/bootstrap.h"
#include "shell/foreign_datasets.h"

namespace zelk {

Zelk::Zelk(Platform& platform, DataDisplay* view) : platform_(platform), view_(view) {}

// Built once, on the first call, and shared afterwards.
const FileSlot& Zelk::datasetSlot() {
  static const FileSlot slot =
      FileSlot::open("dataset", "Select a dataset", "", "tab-separated dataset file");
  return slot;
}

void Zelk::refuse(Refusal refusal) {
  platform_.showMessage(refusal.message);
  refusals_.push_back(std::move(refusal));
}

void Zelk::openDataFile() {
  const auto chosen = platform_.chooseFile(datasetSlot());
  // Choosing no file leaves no data but records no refusal.
  if (!chosen) {
    dataExists = false;
    return;
  }
  title_ = *chosen == "-" ? DatasetFile::kStandardInputName : chosen->filename().string();
  if (view_ != nullptr) view_->setTitle(title_);
  auto opened = DatasetFile::open(*chosen);
  // Cleared before the new file is checked, so a failure leaves nothing of the previous file's
  // foreign data behind.
  foreign_.reset();
  laidOut_.reset();
  note_.clear();
  if (!opened) {
    dataExists = false;
    dataFile_.reset();
    refuse(opened.refusal());
    return;
  }
  // A file of another program's format is read whole and laid out in Zelk's layouts.
  const auto format = formatOf(format_, title_, opened->text());
  if (!format) {
    dataExists = false;
    dataFile_.reset();
    refuse(format.refusal());
    return;
  }
  // Only files outside Zelk's own format are parsed into a Source. Zelk files are read dataset by
  // dataset from dataFile_.
  if (*format != formats::Format::Zelk) {
    auto source = formats::readSource(*format, opened->text(), opened->name());
    if (!source) {
      dataExists = false;
      dataFile_.reset();
      refuse(source.refusal());
      return;
    }
    foreign_ = std::make_shared<const formats::Source>(std::move(*source));
  }
  // Kept for foreign files too, for its name.
  dataFile_.emplace(std::move(*opened));
  path_ = *chosen;
  multiDataFile = dataFile_->multiDataset();
  if (foreign_) {
    if (!layOutForeign()) {
      dataExists = false;
      return;
    }
  }
  const Step first = readNext();
  // A Refused first read was already reported by readNext; only an empty file needs a message
  // here.
  if (first == Step::Exhausted) {
    refuse(Refusal::inFile(
        dataFile_->name() + ": holds no dataset; the file is empty or has only blank lines",
        dataFile_->name()));
  }
  if (first == Step::Loaded) {
    dataFilename = title_;
    dataExists = true;
  } else {
    dataExists = false;
  }
}

bool Zelk::layOutForeign() {
  laidOut_.reset();
  nextLaidOut_ = 0;
  // Recorded even when laying out fails, so setReader does not retry the same layout.
  laidOutAs_ = layout_;
  auto laid = layOut(*foreign_, layout_, reader_);
  if (!laid) {
    note_.clear();
    refuse(laid.refusal());
    return false;
  }
  note_ = std::move(laid->note);
  laidOut_ = std::make_shared<const LaidOut>(std::move(*laid));
  // The count of laid-out datasets replaces the file's own answer.
  multiDataFile = laidOut_->datasets() > 1;
  return true;
}

void Zelk::setReader(DatasetLayout layout, std::string analysis) {
  layout_ = layout;
  reader_ = std::move(analysis);
  // Lays out again only for a loaded foreign file whose reader layout changed. It restarts from
  // the first laid-out dataset, because layOutForeign resets nextLaidOut_.
  if (!foreign_ || !dataExists || layout_ == laidOutAs_) return;
  if (!layOutForeign() || readNext() != Step::Loaded) dataExists = false;
}

Zelk::Step Zelk::readNext() {
  if (!dataFile_) return Step::Exhausted;
  DatasetRead read;
  if (foreign_) {
    if (!laidOut_ || nextLaidOut_ >= laidOut_->datasets()) return Step::Exhausted;
    read = laidOut_->dataset(nextLaidOut_++);
  } else {
    read = dataFile_->readDataset();
  }
  // Warnings are kept whatever the outcome of the read.
  for (auto& warning : read.warnings) warnings_.push_back(std::move(warning));
  switch (read.status) {
    case ReadStatus::Exhausted:
      return Step::Exhausted;
    case ReadStatus::Refused:
      refuse(std::move(read.refusal));
      return Step::Refused;
    case ReadStatus::Loaded:
      break;
  }
  // Several datasets are told apart by their header line; a single one by the file name.
  description = multiDataFile ? read.headerLine : dataFile_->name();
  // Zero-based, since nextLaidOut_ and datasetsRead have already counted this dataset.
  datasetIndex_ = foreign_ ? static_cast<int>(nextLaidOut_) - 1 : dataFile_->datasetsRead() - 1;
  dataExists = true;
  data_ = std::move(read.table);
  display();
  return Step::Loaded;
}

bool Zelk::readDataFile() {
  // A refused dataset was reported; the next one may still be read.
  while (true) {
    const Step step = readNext();
    if (step == Step::Loaded) return true;
    if (step == Step::Exhausted) return false;
  }
}

std::string Zelk::datasetLocation() const {
  std::string where = dataFile_ ? dataFile_->name() : title_;
  if (!data_.lines.empty())
    where += ": the dataset starting on line " + std::to_string(data_.lines[0]);
  return where;
}

void Zelk::display() {
  if (view_ == nullptr) return;
  view_->describe(description);
  view_->display(data_);
}

std::vector<std::string> Zelk::takeWarnings() {
  return std::exchange(warnings_, {});
}

std::string Zelk::cellPlace(int gene, int column) const {
  const auto row = static_cast<std::size_t>(gene);
  const auto field = static_cast<std::size_t>(column);
  std::string where = "line " + std::to_string(row < data_.lines.size() ? data_.lines[row] : 0) +
                      ", field " + std::to_string(column + 1);
  if (!data_.rows.empty() && field < data_.rows[0].size()) {
    const std::string& heading = data_.rows[0][field];
    // The column's title is added only when it is short and is not itself a whole number.
    if (!heading.empty() && heading.size() <= 40 && !isWholeNumberText(heading))
      where += " (" + heading + ")";
  }
  return where;
}

namespace {

// True when the leading number of the text has a digit other than 0 before its exponent: a
// number that is not 0 even when it is too small for a double to hold.
bool hasNonZeroDigit(std::string_view text) {
  const NumberSpan span = findLeadingNumber(text);
  for (std::size_t i = span.start; i < span.start + span.length; ++i) {
    if (text[i] == 'e' || text[i] == 'E') break;
    if (text[i] >= '1' && text[i] <= '9') return true;
  }
  return false;
}

}  // namespace

bool Zelk::toMatrix(Matrix& matrix) {
  const int genes = data_.genes();
  const int columns = data_.columns();
  const std::string& file = dataFile_->name();
  constexpr int kPlacesShown = 3;
  std::string textPlaces;
  int textCells = 0;
  matrix.resize(genes, columns);
  for (int i = 1; i <= genes; ++i) {
    const auto& row = data_.rows[static_cast<std::size_t>(i)];
    double* cells = matrix.row(i);
    for (int j = 1; j <= columns; ++j) {
      const std::string& cell = row[static_cast<std::size_t>(j)];
      const double value = leadingNumber(cell);
      std::string why;
      if (value < 0) {
        why = "the count " + cell + " is negative; every count and size in a dataset is 0 or more";
      } else if (!(value <= kLargestDatasetNumber)) {
        why = "the number " + cell +
              " is too large to compute with: counts, numbers of sites and sample sizes go up "
              "to 1e15";
      } else if (value < kSmallestDatasetNumber && (value > 0 || hasNonZeroDigit(cell))) {
        why = "the number " + cell +
              " is too small to compute with: a count or number of sites other than 0 is at "
              "least 1e-15";
      }
      // The first unusable cell refuses the whole dataset, naming its field as j + 1.
      if (!why.empty()) {
        const auto line = static_cast<std::int64_t>(data_.lines[static_cast<std::size_t>(i)]);
        Refusal refusal = Refusal::inFile(file + ": " + cellPlace(i, j) + ": " + why, file, line);
        refusal.field = std::to_string(j + 1);
        refuse(std::move(refusal));
        return false;
      }
      // Text that is not a number counts as its leading number, or 0; say where it was.
      if (!cell.empty() && !isWholeNumberText(cell) &&
          cell.find_first_not_of(" ") != std::string::npos) {
        if (textCells < kPlacesShown) {
          std::string shown = cell.substr(0, 20);
          textPlaces += (textCells > 0 ? "; " : "") + cellPlace(i, j) + " holds \"" + shown + "\"";
        }
        ++textCells;
      }
      cells[j] = value;
    }
  }
  if (textCells > 0) {
    std::string warning =
        datasetLocation() + ": " + std::to_string(textCells) +
        (textCells == 1 ? " cell holds" : " cells hold") +
        " text that is not a number, read as its leading number or as 0: " + textPlaces;
    if (textCells > kPlacesShown)
      warning += "; and " + std::to_string(textCells - kPlacesShown) + " more";
    warnings_.push_back(std::move(warning));
  }
  return true;
}

bool Zelk::getData(std::string& descriptionOut, Matrix& matrix) {
  // The first call opens a file. While startAnalysis is set, the dataset already loaded is handed
  // out; otherwise the next one is read.
  if (!dataExists) {
    openDataFile();
    if (!dataExists) return false;
  } else if (!startAnalysis) {
    if (!readDataFile()) return false;
  }
  startAnalysis = false;
  // How a file of another format was read and laid out, said once.
  if (!note_.empty()) platform_.note(std::exchange(note_, {}));
  // A dataset whose numbers cannot be used is refused; the next one is handed out instead.
  while (!toMatrix(matrix)) {
    if (!readDataFile()) return false;
  }
  descriptionOut = description;
  return true;
}

}  // namespace zelk
