#pragma once
// The results of a run as one JSON document: what the run was (program, analysis, options,
// files, seed, input and its digest, how it ended) and everything the analysis told its
// ResultWriter, dataset by dataset. docs/results-format.md describes the document for its
// readers and docs/results.schema.json checks it.

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/refusal.h"
#include "shell/result_writer.h"

namespace zelk {

// What the front end knows of the run, as opposed to what the analysis reported.
struct RunRecord {
  std::string program;   // "zelk"
  std::string version;   // "0.1.0"
  std::string analysis;  // the command, e.g. "fww"
  // Each option's flag (without dashes) and its value as text, in the order of declaration.
  std::vector<std::pair<std::string, std::string>> options;
  // Each file slot and its path, e.g. {"dataset", "..."}, {"table", "..."}.
  std::vector<std::pair<std::string, std::string>> files;
  std::uint64_t seed = 0;
  bool seedGiven = false;  // true: --seed; false: from the clock
  std::string inputName;   // the dataset file's name
  std::string inputPath;
  std::string inputSha256;  // lowercase hex, empty when unknown
  std::string status;       // "completed", "refused" or "cancelled"
};

// The version of the document's layout, written as "schema_version".
inline constexpr int kResultsSchemaVersion = 1;

// Why a quantity's estimate is undefined, as the exports write it: the reason the analysis
// gave, else "not a number" or "infinite" for such an estimate, else empty.
std::string undefinedReason(const Quantity& quantity);

class JsonResults final : public ResultWriter {
 public:
  void beginDataset(int index, std::string_view description, int rows) override;
  void endDataset() override;
  void quantity(const Quantity& quantity) override;
  // The cells are read here: the table need not outlive the call.
  void table(const ResultTable& table) override;
  // A kept double, its node in the document and its indented text when written.
  std::uint64_t bytesPerTableCell() const override { return 64; }
  void refusal(const Refusal& refusal) override;
  void warning(std::string_view text) override;
  // Marks the open dataset "cancelled": what it reported before is kept.
  void cancelled() override;

  // The whole document: the run as `run` tells it, and everything reported so far.
  nlohmann::ordered_json document(const RunRecord& run) const;

 private:
  struct Table {
    std::string name;
    std::vector<std::string> columns;
    std::size_t rows = 0;
    std::vector<double> cells;  // row after row
  };
  // What was reported to the run, or to one dataset.
  struct Reports {
    std::vector<Quantity> quantities;
    std::vector<Table> tables;
    std::vector<Refusal> refusals;
    std::vector<std::string> warnings;
  };
  struct Dataset {
    int index = 0;
    std::string description;
    int rows = 0;
    Reports reports;
    bool cancelled = false;  // the run was cancelled before the dataset was finished
  };

  Reports& open();

  Reports run_;
  std::vector<Dataset> datasets_;
  bool datasetOpen_ = false;
};

// Writes a document with a two-space indent and a final newline. Text that is not valid
// UTF-8 (a description in another encoding) is written with replacement characters. False
// when the stream failed.
bool writeJson(std::ostream& out, const nlohmann::ordered_json& document);

}  // namespace zelk
