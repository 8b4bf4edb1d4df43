#pragma once
// The reported quantities of a run as one tab-separated table, a row per quantity, that R's
// read.delim, pandas' read_csv(sep="\t") and spreadsheets read without options.
// docs/results-format.md describes its columns. The table of a cancelled run ends with a row
// that says it is incomplete.

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result_writer.h"

namespace zelk {

class TsvResults final : public ResultWriter {
 public:
  void beginDataset(int index, std::string_view description, int rows) override;
  void endDataset() override;
  void quantity(const Quantity& quantity) override;
  void cancelled() override { cancelled_ = true; }

  // The header and a line per quantity, in the order reported, and for a cancelled run the
  // row of the run's quantity "cancelled" saying the table is incomplete. False when the stream
  // failed.
  bool write(std::ostream& out) const;

 private:
  struct Row {
    std::optional<int> dataset;  // 0-based; empty outside any dataset
    std::string description;
    Quantity quantity;
  };

  std::vector<Row> rows_;
  std::optional<int> dataset_;
  std::string description_;
  bool cancelled_ = false;
};

}  // namespace zelk
