#pragma once
// The data window's model: owns the current dataset table and the open file, and hands
// datasets to a running analysis one after another through getData.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/file_slot.h"
#include "common/platform.h"
#include "common/refusal.h"
#include "shell/dataset_reader.h"
#include "shell/generator.h"
#include "shell/matrix.h"

namespace zelk {

namespace formats {
struct Source;
}
struct LaidOut;

// The layout an analysis reads, which a file of another program's format (shell/
// foreign_datasets.h) is laid out as before it is handed out.
enum class DatasetLayout {
  Own,                            // its own layout only: other formats are refused (ne, citation)
  AsHeld,                         // the layout that keeps what the file holds (before a run)
  EightColumn,                    // the alpha estimators, the neutrality index, the shared alpha
  FoldedClasses,                  // n/2 folded classes without divergence (rppq)
  FoldedClassesWithDivergence,    // n/2 folded classes with the divergence columns (rpm)
  UnfoldedClassesWithDivergence,  // n - 1 unfolded classes with divergence (adaptive-strength)
};

// The numbers a dataset may hold: 0, or from kSmallestDatasetNumber to kLargestDatasetNumber.
// Every layout holds counts, numbers of sites, lengths and sample sizes, so nothing real lies
// outside; inside, the arithmetic of every analysis stays finite. Whole numbers up to 1e15 are
// exact in a double (2^53 is about 9e15), and summed over ten million genes they stay below
// 1e22. The alpha estimators and the neutrality index multiply up to four such sums and divide
// by up to four: with every value other than 0 between 1e-15 and 1e15 the largest quotient is
// below (1e22 / 1e-15)^4 = 1e148, whose square (a term of a bootstrap variance) summed over a
// hundred million replicates stays below the largest double (1.8e308); log-likelihoods stay
// within about 1e17 and no Poisson mean underflows to 0. Beyond these bounds products overflow
// to infinity or underflow to 0, and estimates come out as infinities or not-a-number.
inline constexpr double kLargestDatasetNumber = 1e15;
inline constexpr double kSmallestDatasetNumber = 1e-15;

// A view of the data window (a list view, or nothing on a terminal).
class DataDisplay {
 public:
  virtual ~DataDisplay() = default;
  virtual void setTitle(const std::string& title) = 0;
  virtual void display(const TextTable& table) = 0;
  // The description of the table about to be displayed: the dataset's header line in a file
  // of several datasets, the file's name otherwise.
  virtual void describe(const std::string& /*description*/) {}
};

// The data window. Refused input (a file that is not a text table, a line with cells
// beyond the table's width, a number beyond the bounds above, a negative number) is shown as
// a message naming the file and line, and kept; reading then goes on with the next dataset.
class Zelk {
 public:
  explicit Zelk(Platform& platform, DataDisplay* view = nullptr);

  // The open dialog of a dataset file.
  static const FileSlot& datasetSlot();

  // Lets the user choose a file, opens it, loads and shows its first dataset.
  void openDataFile();
  // Reads the next dataset of the open file into the table; true on success.
  bool readDataFile();
  // Shows the table in the view.
  void display();
  // Hands the current or next dataset to an analysis; false when there is none left.
  bool getData(std::string& description, Matrix& matrix);

  // The layout the analysis about to run reads, and its command, for a file of another
  // program's format: such a file is laid out for it (again from its first dataset when it was
  // open in another layout), and a note says once how, when its first dataset is handed out.
  void setReader(DatasetLayout layout, std::string analysis);
  // The format files are read in, by its name ("dofe", ...); empty: told by each file's name
  // and content.
  void setFormat(std::string name) { format_ = std::move(name); }

  bool dataExists = false;
  std::string dataFilename;
  bool startAnalysis = false;
  bool multiDataFile = false;
  std::string description;

  const TextTable& data() const { return data_; }
  const std::string& title() const { return title_; }
  // The file the table was read from, empty before a file was opened.
  const std::filesystem::path& dataPath() const { return path_; }
  // The place of the current table among the datasets of its file (0-based, refused ones
  // counted), so that each dataset of a file can be given its own random stream.
  int datasetIndex() const { return datasetIndex_; }
  // Where the current dataset stands, for messages: the file and its first line.
  std::string datasetLocation() const;
  // Where a cell of the current dataset stands, for messages: "line 4, field 3 (Pn)", the
  // field counted from the gene's name and followed by its column's heading when it has one.
  // `gene` and `column` are the matrix's (from 1).
  std::string cellPlace(int gene, int column) const;
  // The refusals shown so far, oldest first.
  const std::vector<Refusal>& refusals() const { return refusals_; }
  int refusalCount() const { return static_cast<int>(refusals_.size()); }
  // Warnings about the dataset handed out last (a line read as a separator, cells that hold
  // text), given once: the caller shows them and keeps them with the results.
  std::vector<std::string> takeWarnings();

 private:
  enum class Step { Loaded, Exhausted, Refused };
  Step readNext();
  bool toMatrix(Matrix& matrix);
  void refuse(Refusal refusal);
  // Lays out the open file of another format for the reader's layout; false when refused.
  bool layOutForeign();

  Platform& platform_;
  DataDisplay* view_;
  std::optional<DatasetFile> dataFile_;
  std::filesystem::path path_;
  TextTable data_;
  std::string title_ = "Dataset";
  int datasetIndex_ = 0;
  std::vector<Refusal> refusals_;
  std::vector<std::string> warnings_;
  // A file of another format: what it holds, its datasets laid out, the next one to hand out.
  std::shared_ptr<const formats::Source> foreign_;
  std::shared_ptr<const LaidOut> laidOut_;
  std::size_t nextLaidOut_ = 0;
  DatasetLayout layout_ = DatasetLayout::AsHeld;
  DatasetLayout laidOutAs_ = DatasetLayout::AsHeld;
  std::string reader_;
  std::string format_;
  std::string note_;  // said when the next dataset is handed out
};

}  // namespace zelk
