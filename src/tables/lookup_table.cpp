#include "tables/lookup_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <optional>
#include <ostream>
#include <string_view>

#include "common/fields.h"
#include "common/numbers.h"

namespace zelk::tables {
namespace {

constexpr std::string_view kClassesLabel = "Frequency classes : ";
constexpr std::string_view kSizeLabel = "No of freq classes and sample size : ";
constexpr std::string_view kBetaLabel = "Beta lower limit, no of values and step size";
constexpr std::string_view kMeanLabel = "LogMeanS lower limit, no of values and step size";
constexpr std::string_view kExtendedLabel = "Extended layout, unfolded allele counts 1 to ";
constexpr std::string_view kExtendedSizeLabel = "No of unfolded classes and sample size : ";
constexpr std::string_view kAdaptiveLabel =
    "LogSa of column 0, of the last column, step size and no of columns";
constexpr std::string_view kAdaptiveDivergenceLabel = "Adaptive divergence";

// Tables larger than this many values are refused by the reader: a header that asks for
// more is damaged, not a grid anyone computed.
constexpr double kMostValues = 2e9;

// Each value is preceded by a tab, so field 0 of a written row is empty and the reader takes
// fields 1..count. A count of 0 writes a line holding only the newline.
void writeRow(std::ostream& out, const double* values, std::int32_t count) {
  std::string row;
  row.reserve(static_cast<std::size_t>(count) * 24);
  for (std::int32_t l = 0; l < count; ++l) {
    row += '\t';
    row += shortestText(values[l]);
  }
  row += '\n';
  out << row;
}

// Reads lines one at a time, counting them for messages.
class LineReader {
 public:
  LineReader(std::istream& in, std::filesystem::path path) : in_(in), path_(std::move(path)) {}

  // A trailing carriage return is dropped, so a file with CRLF line ends reads the same. number_
  // counts only lines actually read, so messages name the last line read, and 0 before the first
  // one.
  bool next(std::string& line) {
    if (!std::getline(in_, line)) return false;
    ++number_;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  }
  std::string where() const { return path_.string() + " line " + std::to_string(number_); }
  // A refusal of the line last read: its place, then what is wrong with it.
  Refusal refusal(const std::string& what) const {
    return Refusal::inFile(where() + what, path_.string(), number_);
  }
  Refusal endRefusal() const {
    return Refusal::inFile(path_.string() + " ends after line " + std::to_string(number_) +
                               ": the lookup table is incomplete",
                           path_.string(), number_);
  }

 private:
  std::istream& in_;
  std::filesystem::path path_;
  std::int64_t number_ = 0;
};

// A class bound by its leading number, whole part; nothing when that is not a number that
// fits a class bound.
std::optional<std::int32_t> classBound(const std::string& text) {
  // The negated range test also turns away NaN. The cast truncates toward zero, so "7.9" gives 7
  // and "-0.5" gives 0.
  const double value = leadingNumber(text);
  if (!(value > -2147483648.0 && value < 2147483648.0)) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// Parses "(lo,up)(lo,up)..." after the label of line 1. A bound too large to be a class
// bound (such as 1e999) leaves its text in `unusable`.
std::vector<FrequencyClass> parseClasses(std::string_view text, std::string& unusable) {
  std::vector<FrequencyClass> classes;
  // The label is removed only when it is present; any other text before the first '(' is skipped
  // by the find anyway.
  if (text.substr(0, kClassesLabel.size()) == kClassesLabel)
    text.remove_prefix(kClassesLabel.size());
  while (true) {
    const std::size_t open = text.find('(');
    if (open == std::string_view::npos) return classes;
    const std::size_t comma = text.find(',', open);
    const std::size_t close = text.find(')', open);
    if (comma == std::string_view::npos || close == std::string_view::npos || comma > close)
      return classes;
    FrequencyClass c;
    c.lowerText = std::string(text.substr(open + 1, comma - open - 1));
    c.upperText = std::string(text.substr(comma + 1, close - comma - 1));
    const auto lower = classBound(c.lowerText);
    const auto upper = classBound(c.upperText);
    if (!lower || !upper) {
      unusable = "(" + c.lowerText + "," + c.upperText + ")";
      return classes;
    }
    c.lower = *lower;
    c.upper = *upper;
    classes.push_back(std::move(c));
    text.remove_prefix(close + 1);
  }
}

}  // namespace

// The loop adds step to the previous value instead of computing first + i*step, so rounding
// accumulates. For example, first 0.1, step 0.1 and upper 0.3 give 0.1 and 0.2 only, because the
// third sum is 0.30000000000000004. A zero or NaN step, or a NaN first value, gives no values.
std::vector<double> gridValues(double first, double step, double upper, std::size_t most) {
  std::vector<double> values;
  if (step > 0.0) {
    for (double v = first; v <= upper && values.size() < most; v = v + step) values.push_back(v);
  } else if (step < 0.0) {
    for (double v = first; v >= upper && values.size() < most; v = v + step) values.push_back(v);
  }
  return values;
}

// Every value array is filled with zeros: polymorphism holds classes times cells values, and
// divergence and heterozygosity one value per cell. resize keeps any neutral values already
// present.
void LookupTable::allocate() {
  const std::size_t grid = cells();
  neutral.resize(classes.size());
  polymorphism.assign(classes.size() * grid, 0.0);
  divergence.assign(grid, 0.0);
  heterozygosity.assign(grid, 0.0);
}

// There are 5 header lines, an empty line plus B rows per class block, then B divergence rows and
// B heterozygosity rows. For k = 3 and B = 10 that gives 5 + 33 + 20 = 58 lines. The sum is
// computed in 64 bits.
std::int64_t tableLineCount(std::int32_t classCount, std::int32_t betaCount) {
  return 5 + std::int64_t{classCount} * (betaCount + 1) + 2 * std::int64_t{betaCount};
}

// Blanks and tabs are skipped first. The prefix test folds ASCII letters to lower case with |
// 0x20, so "NaN" and "Infinity" match, and a sign before "nan" is dropped. For other text,
// leadingNumber receives the field with its sign still attached.
double tableNumber(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
  text.remove_prefix(start);
  bool negative = false;
  std::string_view word = text;
  if (!word.empty() && (word[0] == '-' || word[0] == '+')) {
    negative = word[0] == '-';
    word.remove_prefix(1);
  }
  auto startsWith = [&](std::string_view prefix) {
    if (word.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
      if ((word[i] | 0x20) != prefix[i]) return false;
    return true;
  };
  if (startsWith("nan")) return std::numeric_limits<double>::quiet_NaN();
  if (startsWith("inf")) {
    const double infinity = std::numeric_limits<double>::infinity();
    return negative ? -infinity : infinity;
  }
  return leadingNumber(text);
}

namespace {

// Lines 3 to 5 and the class and divergence blocks, which both layouts share.
void writeGrid(std::ostream& out, const LookupTable& table) {
  // The axis lines hold first value, count and step in the order that axis() reads fields 0 to 2.
  // Each class block begins with an empty line, which the reader passes over with skipLine.
  const std::int32_t k = table.classCount();
  const std::int32_t rows = table.beta.count;
  const std::int32_t columns = table.logMeanS.count;
  writeRow(out, table.neutral.data(), k);
  out << shortestText(table.beta.first) << '\t' << rows << '\t' << shortestText(table.beta.step)
      << '\t' << kBetaLabel << '\n';
  out << shortestText(table.logMeanS.first) << '\t' << columns << '\t'
      << shortestText(table.logMeanS.step) << '\t' << kMeanLabel << '\n';
  for (std::int32_t f = 0; f < k; ++f) {
    out << '\n';
    for (std::int32_t j = 0; j < rows; ++j) {
      // The row offset (f * B + j) * M matches the index ePn uses.
      const std::size_t row = static_cast<std::size_t>(f) * rows + static_cast<std::size_t>(j);
      writeRow(out, table.polymorphism.data() + row * columns, columns);
    }
  }
  for (std::int32_t j = 0; j < rows; ++j)
    writeRow(out, table.divergence.data() + static_cast<std::size_t>(j) * columns, columns);
}

}  // namespace

// Classes are written from their bound texts rather than their integer bounds, so they read back
// as typed. Heterozygosity rows follow the divergence rows that writeGrid ends with. The result is
// the stream state after the flush, so a failure in any earlier write shows as false.
bool writeLookupTable(std::ostream& out, const LookupTable& table) {
  const std::int32_t k = table.classCount();
  const std::int32_t rows = table.beta.count;
  const std::int32_t columns = table.logMeanS.count;
  out << kClassesLabel;
  for (const auto& c : table.classes) out << '(' << c.lowerText << ',' << c.upperText << ')';
  out << '\n';
  out << kSizeLabel << '\t' << k << '\t' << table.sampleSize << '\n';
  writeGrid(out, table);
  for (std::int32_t j = 0; j < rows; ++j)
    writeRow(out, table.heterozygosity.data() + static_cast<std::size_t>(j) * columns, columns);
  out.flush();
  return static_cast<bool>(out);
}

bool writeExtendedLookupTable(std::ostream& out, const ExtendedTable& extended) {
  const LookupTable& table = extended.table;
  const AdaptiveGrid& adaptive = extended.adaptive;
  out << kExtendedLabel << table.sampleSize << '\n';
  out << kExtendedSizeLabel << '\t' << table.classCount() << '\t' << table.sampleSize << '\n';
  writeGrid(out, table);
  out << kAdaptiveLabel << '\n';
  out << shortestText(adaptive.logSaMin) << '\t' << shortestText(adaptive.logSaMax) << '\t'
      << shortestText(adaptive.logSaStepSize) << '\t' << adaptive.columns << '\n';
  for (std::int32_t f = 0; f < table.classCount(); ++f)
    writeRow(out, adaptive.polymorphism.data() + static_cast<std::size_t>(f) * adaptive.columns,
             adaptive.columns);
  out << kAdaptiveDivergenceLabel << '\n';
  writeRow(out, adaptive.divergence.data(), adaptive.columns);
  out.flush();
  return static_cast<bool>(out);
}

namespace {

// Reads the parts both layouts share, refusing a row that is short or a file that ends early
// with a message naming the file and the line.
class TableParser {
 public:
  // Members are initialised in declaration order, so in_ is opened before reader_ takes a
  // reference to it. When the file size cannot be read, bytes_ stays infinite and fits never
  // refuses.
  explicit TableParser(const std::filesystem::path& path)
      : path_(path), in_(path, std::ios::binary), reader_(in_, path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (!error) bytes_ = static_cast<double>(size);
  }

  // Every value of a table takes at least one byte of its file (its tab), so a header that
  // declares more values than the file has bytes is damaged: refused before the values are
  // allocated, naming the header's line.
  std::optional<Refusal> fits(double values, const std::string& what) const {
    // A header of 10 rows, 50 columns and 3 classes declares 500 × 4 = 2000 values, so it is
    // refused for a file of 1000 bytes. The "%.0f" format prints whole numbers without an
    // exponent.
    if (values <= bytes_) return std::nullopt;
    auto whole = [](double value) {
      char text[32];
      std::snprintf(text, sizeof text, "%.0f", value);
      return std::string(text);
    };
    return reader_.refusal(" declares " + what + " of " + whole(values) +
                           " values, more than the file's " + whole(bytes_) +
                           " bytes can hold: the lookup table is damaged or incomplete");
  }

  // Opens the file and reads its first line; refused when the file cannot be opened or is
  // empty.
  std::optional<Refusal> open() {
    // The checks run in this order: a folder, then a stream that failed to open, then an empty
    // file. None of these refusals carries a line number.
    const auto refused = [&](std::string message) {
      return Refusal::inFile(std::move(message), path_.string());
    };
    std::error_code error;
    if (std::filesystem::is_directory(path_, error))
      return refused(path_.string() + " is a folder, not a lookup table");
    if (!in_) return refused("cannot open the lookup table " + path_.string());
    if (!reader_.next(line_)) return refused(path_.string() + " is empty, not a lookup table");
    return std::nullopt;
  }

  std::optional<Refusal> skipLine() {
    if (!reader_.next(line_)) return reader_.endRefusal();
    return std::nullopt;
  }
  // Fields 1..count of the next line (field 0 comes before the row's first tab).
  std::optional<Refusal> values(double* out, std::int32_t count) {
    // A data row such as "\t1\t2" splits into an empty field 0 followed by "1" and "2". Fields
    // beyond count are ignored.
    if (!reader_.next(line_)) return reader_.endRefusal();
    const auto fields = splitAtTabs(line_);
    if (fields.size() < static_cast<std::size_t>(count) + 1) {
      return reader_.refusal(" holds " + std::to_string(fields.size() - 1) + " values where " +
                             std::to_string(count) + " are needed");
    }
    for (std::int32_t i = 0; i < count; ++i) out[i] = tableNumber(fields[i + 1]);
    return std::nullopt;
  }
  // A grid header: lower limit, number of values and step.
  std::optional<Refusal> axis(GridAxis& axis) {
    // The count must be a whole number from 0 to 1e8, and the negated form also refuses NaN. The
    // lower limit and the step are not checked.
    if (!reader_.next(line_)) return reader_.endRefusal();
    const auto fields = splitAtTabs(line_);
    if (fields.size() < 3) return reader_.refusal(" should hold the lower limit, count and step");
    axis.first = tableNumber(fields[0]);
    const double count = tableNumber(fields[1]);
    axis.step = tableNumber(fields[2]);
    if (!(count >= 0 && count <= 1e8 && count == std::floor(count)))
      return reader_.refusal(" gives an impossible number of grid values: " +
                             std::string(fields[1]));
    axis.count = static_cast<std::int32_t>(count);
    return std::nullopt;
  }
  // The grid headers, then the class blocks and the divergence rows, into a table whose
  // classes are set; the value arrays are sized here.
  std::optional<Refusal> grid(LookupTable& table, const std::filesystem::path& path) {
    // Both size checks run in double before anything is allocated. The first counts all per-cell
    // values of a core table (k classes, divergence, heterozygosity); the second counts only the
    // values this function reads, at one byte each.
    if (auto refusal = axis(table.beta)) return refusal;
    if (auto refusal = axis(table.logMeanS)) return refusal;
    if (static_cast<double>(table.cells()) * (table.classCount() + 2) > kMostValues)
      return Refusal::inFile(path.string() + " declares a grid too large to be a lookup table",
                             path.string());
    if (auto refusal =
            fits(static_cast<double>(table.cells()) * (table.classCount() + 1), "a grid"))
      return refusal;
    std::vector<double> neutral = std::move(table.neutral);
    table.allocate();
    table.neutral = std::move(neutral);
    const std::int32_t rows = table.beta.count;
    const std::int32_t columns = table.logMeanS.count;
    for (std::int32_t f = 0; f < table.classCount(); ++f) {
      // This is the empty line before each class block; its content is not checked.
      if (auto refusal = skipLine()) return refusal;
      // By offset from the array's start: a grid of no columns has no element to refer to.
      for (std::int32_t j = 0; j < rows; ++j) {
        const std::size_t row = static_cast<std::size_t>(f) * rows + static_cast<std::size_t>(j);
        if (auto refusal = values(table.polymorphism.data() + row * columns, columns))
          return refusal;
      }
    }
    for (std::int32_t j = 0; j < rows; ++j) {
      if (auto refusal =
              values(table.divergence.data() + static_cast<std::size_t>(j) * columns, columns))
        return refusal;
    }
    return std::nullopt;
  }

  LineReader& reader() { return reader_; }
  std::string& line() { return line_; }

 private:
  std::filesystem::path path_;
  std::ifstream in_;
  LineReader reader_;
  std::string line_;
  double bytes_ = std::numeric_limits<double>::infinity();  // the file's size, when known
};

}  // namespace

Checked<LookupTable> readLookupTable(const std::filesystem::path& path) {
  TableParser parser(path);
  if (auto refusal = parser.open()) return *refusal;
  LineReader& reader = parser.reader();
  std::string& line = parser.line();
  if (std::string_view(line).substr(0, kExtendedLabel.size()) == kExtendedLabel) {
    return reader.refusal(
        " holds a lookup table in the extended layout, which only adaptive-strength reads; "
        "rppq and rpm read the core layout (vorrel without --layout extended)");
  }
  LookupTable table;
  std::string unusable;
  table.classes = parseClasses(line, unusable);
  // Only an out-of-range bound is refused here; a malformed pair shortens the list and fails the
  // count check below.
  if (!unusable.empty())
    return reader.refusal(" holds the class " + unusable + ", whose bounds are not counts");
  if (!reader.next(line)) return reader.endRefusal();
  {
    const auto fields = splitAtTabs(line);
    // Field 0 must equal kSizeLabel exactly, trailing space included.
    if (fields.size() < 3 || fields[0] != kSizeLabel) {
      return reader.refusal(" should hold \"" + std::string(kSizeLabel) +
                            "\", the class count and the sample size");
    }
    const double k = tableNumber(fields[1]);
    const double n = tableNumber(fields[2]);
    // Each number must be whole, k at most 1e6 and n at most 2e9; NaN fails each test. The sample
    // size is not checked against the class bounds.
    if (!(k >= 0 && k <= 1e6 && k == std::floor(k)) || !(n >= 0 && n <= 2e9 && n == std::floor(n)))
      return reader.refusal(" holds an impossible class count or sample size");
    table.sampleSize = static_cast<std::int32_t>(n);
    if (table.classes.size() != static_cast<std::size_t>(k)) {
      return reader.refusal(" gives " + std::string(fields[1]) + " classes but line 1 lists " +
                            std::to_string(table.classes.size()));
    }
  }
  table.neutral.resize(table.classes.size());
  if (auto refusal = parser.values(table.neutral.data(), table.classCount())) return *refusal;
  if (auto refusal = parser.grid(table, path)) return *refusal;
  const std::int32_t columns = table.logMeanS.count;
  for (std::int32_t j = 0; j < table.beta.count; ++j) {
    if (auto refusal = parser.values(
            table.heterozygosity.data() + static_cast<std::size_t>(j) * columns, columns))
      return *refusal;
  }
  return table;
}

// The classes become max(classCount, 0) placeholders with zero bounds and empty texts. The file
// never supplies them.
Checked<ExtendedTable> readExtendedLookupTable(const std::filesystem::path& path,
                                               std::int32_t classCount) {
  TableParser parser(path);
  if (auto refusal = parser.open()) return *refusal;
  LineReader& reader = parser.reader();
  std::string& line = parser.line();
  if (std::string_view(line).substr(0, kClassesLabel.size()) == kClassesLabel) {
    return reader.refusal(
        " holds a lookup table in the core layout (line 1 lists its frequency classes), which "
        "rppq and rpm read; adaptive-strength reads the extended layout, which vorrel "
        "--layout extended writes");
  }
  ExtendedTable extended;
  LookupTable& table = extended.table;
  table.classes.resize(static_cast<std::size_t>(std::max(classCount, 0)));
  if (!reader.next(line)) return reader.endRefusal();
  {
    // Line 2 as the generator writes it states the classes and the sample size; a table that
    // states others than the caller's would be misread.
    const auto fields = splitAtTabs(line);
    if (fields.size() >= 3 && fields[0] == kExtendedSizeLabel) {
      const double k = tableNumber(fields[1]);
      const double n = tableNumber(fields[2]);
      if (!(k >= 0 && k <= 1e6 && k == std::floor(k)) ||
          !(n >= 0 && n <= 2e9 && n == std::floor(n)))
        return reader.refusal(" holds an impossible class count or sample size");
      if (k != classCount || n != classCount) {
        return reader.refusal(
            " gives " + std::string(fields[1]) + " unfolded classes and sample size " +
            std::string(fields[2]) + ", but the dataset has sample size " +
            std::to_string(classCount) + ", which needs a table of " + std::to_string(classCount) +
            " classes (vorrel --sample-size " + std::to_string(classCount) + " --layout extended)");
      }
      table.sampleSize = static_cast<std::int32_t>(n);
    }
  }
  table.neutral.resize(table.classes.size());
  if (auto refusal = parser.values(table.neutral.data(), table.classCount())) return *refusal;
  if (auto refusal = parser.grid(table, path)) return *refusal;

  AdaptiveGrid& adaptive = extended.adaptive;
  // This passes over the adaptive grid's label line, whatever its text.
  if (auto refusal = parser.skipLine()) return *refusal;
  if (!reader.next(line)) return reader.endRefusal();
  {
    const auto fields = splitAtTabs(line);
    if (fields.size() < 4)
      return reader.refusal(
          " should hold the adaptive grid's lower and upper limit, step and number of values");
    adaptive.logSaMin = tableNumber(fields[0]);
    adaptive.logSaMax = tableNumber(fields[1]);
    adaptive.logSaStepSize = tableNumber(fields[2]);
    adaptive.logSaSteps = tableNumber(fields[3]);
    // The count must lie between 1 and 1e8 but need not be whole: columns truncates it, so 40.7
    // gives 40 columns.
    if (!(adaptive.logSaSteps >= 1 && adaptive.logSaSteps <= 1e8))
      return reader.refusal(" gives an impossible number of adaptive values: " +
                            std::string(fields[3]));
    adaptive.columns = static_cast<std::int32_t>(adaptive.logSaSteps);
    // The values read next are K polymorphism rows and one divergence row of columns values each,
    // hence classes + 1.
    if (auto refusal = parser.fits(
            static_cast<double>(adaptive.columns) * static_cast<double>(table.classes.size() + 1),
            "an adaptive grid"))
      return *refusal;
  }
  const std::int32_t columns = adaptive.columns;
  adaptive.polymorphism.assign(table.classes.size() * static_cast<std::size_t>(columns), 0.0);
  for (std::int32_t f = 0; f < table.classCount(); ++f) {
    if (auto refusal = parser.values(
            adaptive.polymorphism.data() + static_cast<std::size_t>(f) * columns, columns))
      return *refusal;
  }
  // This passes over the "Adaptive divergence" line before its single row.
  if (auto refusal = parser.skipLine()) return *refusal;
  adaptive.divergence.assign(static_cast<std::size_t>(columns), 0.0);
  if (auto refusal = parser.values(adaptive.divergence.data(), columns)) return *refusal;
  // Lines after the adaptive divergence row are not read.
  return extended;
}

}  // namespace zelk::tables
