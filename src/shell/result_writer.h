#pragma once
// Results as data. Besides its report text, every analysis tells a ResultWriter what it
// found: per dataset, its description and size, each reported quantity with its estimate
// and its spread as the report labels them, undefined values with the reason the report
// gives, tables (bootstrap replicates, MCMC samples), refusals and warnings. JSON and TSV
// files, plots and scripts are made from these calls; the report text is not parsed.
//
// Calls come from the run's thread, in the order of the report. Every function is a no-op
// here, so a writer overrides what it keeps.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/refusal.h"

namespace zelk {

enum class SpreadKind {
  None,
  StandardDeviation,  // of bootstrap replicates or MCMC samples
  StandardError,      // of a mean
};

// The text of a spread's kind, as the exports write it.
std::string_view spreadKindText(SpreadKind kind);

// One reported quantity. An estimate, spread or limit that the report leaves undefined is
// empty, and `undefined` holds the report's reason.
struct Quantity {
  std::string name;  // e.g. "alpha", "NI", "shape", "Ns(0-1)"
  std::optional<double> estimate;
  SpreadKind spreadKind = SpreadKind::None;
  std::optional<double> spread;
  std::optional<double> lower;  // 95% limits
  std::optional<double> upper;
  std::string undefined;

  // An estimate; a spread and limits are added with spreadAs and within.
  static Quantity of(std::string name, double estimate);
  // A quantity the report leaves undefined, with the report's reason.
  static Quantity undefinedAs(std::string name, std::string reason);
  Quantity& spreadAs(SpreadKind kind, double value);
  Quantity& within(double lowerLimit, double upperLimit);
};

// A table of numbers: its columns' titles, and its cells read on demand (0-based), so a large
// sample table is not copied to be written.
struct ResultTable {
  std::string name;  // e.g. "bootstrap replicates", "samples"
  std::vector<std::string> columns;
  std::size_t rows = 0;
  std::function<double(std::size_t row, std::size_t column)> cell;
};

class ResultWriter {
 public:
  virtual ~ResultWriter() = default;

  // A dataset handed to the analysis: its place in the file (0-based), its description and
  // its number of rows (genes, or papers). What follows belongs to it until endDataset.
  virtual void beginDataset(int /*index*/, std::string_view /*description*/, int /*rows*/) {}
  virtual void endDataset() {}
  virtual void quantity(const Quantity& /*quantity*/) {}
  virtual void table(const ResultTable& /*table*/) {}
  // The memory a cell of a table costs the writer until the end of the run, for estimates of
  // a run's memory before it starts.
  virtual std::uint64_t bytesPerTableCell() const { return 0; }
  // A refusal: of the open dataset (which is then not analysed), or of the run when no
  // dataset is open (its settings, a file, a dataset the reader could not read).
  virtual void refusal(const Refusal& /*refusal*/) {}
  // A warning about the open dataset, or about the run.
  virtual void warning(std::string_view /*text*/) {}
  // The run was cancelled: the open dataset, if one is open, was not finished, and no dataset
  // after it was handed out. Told once, before the last dataset is closed.
  virtual void cancelled() {}
};

// Hands every call to each of several writers, in order.
class WriterFanOut final : public ResultWriter {
 public:
  void add(ResultWriter& writer) { writers_.push_back(&writer); }

  void beginDataset(int index, std::string_view description, int rows) override {
    for (auto* w : writers_) w->beginDataset(index, description, rows);
  }
  void endDataset() override {
    for (auto* w : writers_) w->endDataset();
  }
  void quantity(const Quantity& q) override {
    for (auto* w : writers_) w->quantity(q);
  }
  void table(const ResultTable& t) override {
    for (auto* w : writers_) w->table(t);
  }
  std::uint64_t bytesPerTableCell() const override {
    std::uint64_t bytes = 0;
    for (const auto* w : writers_) bytes += w->bytesPerTableCell();
    return bytes;
  }
  void refusal(const Refusal& r) override {
    for (auto* w : writers_) w->refusal(r);
  }
  void warning(std::string_view text) override {
    for (auto* w : writers_) w->warning(text);
  }
  void cancelled() override {
    for (auto* w : writers_) w->cancelled();
  }

 private:
  std::vector<ResultWriter*> writers_;
};

}  // namespace zelk
