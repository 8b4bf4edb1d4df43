#pragma once
// The data window's model: owns the current dataset table and the open file, and hands
// datasets to a running analysis one after another through getData.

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
// beyond the table's width, a number too large for a double, a negative number) is shown as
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

  Platform& platform_;
  DataDisplay* view_;
  std::optional<DatasetFile> dataFile_;
  std::filesystem::path path_;
  TextTable data_;
  std::string title_ = "Dataset";
  int datasetIndex_ = 0;
  std::vector<Refusal> refusals_;
  std::vector<std::string> warnings_;
};

}  // namespace zelk
