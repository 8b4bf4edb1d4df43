#pragma once
// Reading dataset files: tab-separated text, one or more datasets separated by lines that
// contain "#". This is the data window's reading logic without any view.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/refusal.h"

namespace zelk {

// One dataset as text. Row 0 is the header, rows 1..G are genes; every row has the same
// number of cells (K + 1), column 0 holding the name.
struct TextTable {
  std::vector<std::vector<std::string>> rows;
  // The file line each row was read from (1-based), for messages.
  std::vector<std::size_t> lines;

  int genes() const { return static_cast<int>(rows.size()) - 1; }
  int columns() const { return rows.empty() ? -1 : static_cast<int>(rows[0].size()) - 1; }
};

enum class ReadStatus {
  Loaded,     // a dataset was read
  Exhausted,  // nothing but blank lines was left
  Refused,    // the lines read do not form a usable dataset; `refusal` says why
};

struct DatasetRead {
  ReadStatus status = ReadStatus::Exhausted;
  TextTable table;
  std::string headerLine;  // stored line 0 as it stands, tabs included
  Refusal refusal;
  // What the reader did that the user may not expect (a line of fields read as a separator).
  std::vector<std::string> warnings;
};

// The most fields a dataset line may have: more than the widest layout any analysis reads
// (a distribution-of-fitness-effects dataset of 2n + 7 columns for n up to 50000 chromosomes).
// A longer line is a file that is not a dataset (one without line ends, say) and is refused.
inline constexpr std::size_t kMostDatasetFields = 100'008;

// A dataset file held in memory with a reading position, so that datasets can be read one
// after another as analyses ask for them. Line ends may be "\r\n", "\n" or "\r"; a UTF-8
// byte-order mark is ignored.
class DatasetFile {
 public:
  // Reads a file ("-" reads standard input); refused, saying what is wrong, when it cannot be
  // read or is not text.
  static Checked<DatasetFile> open(const std::filesystem::path& path);
  // The name standard input goes by in messages.
  static constexpr const char* kStandardInputName = "standard input";
  // A file given as text (tests, benchmarks). `name` is used in messages and descriptions.
  static Checked<DatasetFile> fromText(std::string text, std::string name);

  const std::string& name() const { return name_; }
  // The whole text of the file as read.
  const std::string& text() const { return text_; }
  // True when the text contains "#" anywhere: the file holds several datasets.
  bool multiDataset() const { return multiDataset_; }
  bool atEnd() const { return position_ >= text_.size(); }
  // How many datasets (refused ones included) have been read so far.
  int datasetsRead() const { return datasetsRead_; }

  // Reads the next dataset from the current position: lines up to the end of the text or
  // up to a line containing "#" (consumed, not stored); blank lines are skipped.
  DatasetRead readDataset();

 private:
  DatasetFile(std::string text, std::string name);
  std::string_view nextLine();

  std::string text_;
  std::string name_;
  std::size_t position_ = 0;
  std::size_t lineNumber_ = 0;
  bool multiDataset_ = false;
  bool readBefore_ = false;
  int datasetsRead_ = 0;
};

}  // namespace zelk
