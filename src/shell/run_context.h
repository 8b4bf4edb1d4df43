#pragma once
// The run object: one per run of an analysis. It owns what the run needs from outside and
// gives back, so that nothing random or stateful outlives it:
//
// - the seed, and a random stream for each dataset of the file (and, for samplers that run
//   several chains, for each chain), derived from (seed, dataset, chain): two datasets of a
//   file never share a stream, and the same file with the same seed gives the same output
//   in every front end;
// - the cancel state, fresh for the run, which the front end sets from any thread and the
//   analysis reads at its cancellation points;
// - the files the run asked for through its declared slots, and its refusals;
// - the front end's interfaces: the data window, the results sink, the progress window, the
//   platform (files, messages, notes, events) and the writer of results as data.
//
// Thread contract: an analysis calls all of these from the run's thread (the thread that
// called its run function); only the cancel state is touched from elsewhere.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/cancel.h"
#include "common/file_slot.h"
#include "common/platform.h"
#include "common/refusal.h"
#include "shell/data_window.h"
#include "shell/matrix.h"
#include "shell/progress_window.h"
#include "shell/result_writer.h"
#include "shell/results_window.h"

namespace zelk {

// A seed from the clock and the system's random device, for runs whose seed was not given.
std::uint64_t seedFromClock();

class RunContext {
 public:
  RunContext(Zelk& data, resultsWindow& sink, progressWindow& bar, Platform& host,
             std::uint64_t seed, ResultWriter* writer = nullptr);
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

  Zelk& dataWindow;
  resultsWindow& results;
  progressWindow& progress;
  Platform& platform;
  ResultWriter& writer;

  std::uint64_t seed() const { return seed_; }
  // The seed of the stream of dataset `dataset` (its place in the file, from 0) and chain
  // `chain`. The first dataset's first chain draws from the run's seed itself, so a
  // single-dataset run gives what the seed has always given; every other pair draws from the
  // seed combined with a well-mixed function of the pair, which is 0 only for (0, 0).
  static std::uint64_t streamSeed(std::uint64_t seed, int dataset, int chain);
  // The stream seed of the dataset last handed out, and a chain of it.
  std::uint64_t datasetStream(int chain = 0) const {
    return streamSeed(seed_, dataWindow.datasetIndex(), chain);
  }

  // The number of chains a sampler runs side by side (1 unless the front end sets more), and
  // whether its report is followed by the chains' diagnostics. Run settings like the seed,
  // not fields of an options record. setChains refuses fewer than 1 or more than kMostChains,
  // naming the field "chains".
  static constexpr int kMostChains = 64;
  int chains() const { return chains_; }
  Checked<void> setChains(std::int64_t chains);
  bool diagnostics() const { return diagnostics_; }
  void setDiagnostics(bool shown) { diagnostics_ = shown; }

  CancelState& cancelState() { return cancel_; }
  bool cancelled() const { return cancel_.requested(); }

  // Hands out the current or next dataset, as the data window's getData does, and tells the
  // writer where each dataset begins and ends, and what the reader refused on the way.
  bool getData(std::string& description, Matrix& matrix);
  // Closes the last dataset for the writer, telling it first when the run was cancelled (the
  // open dataset was then not finished); call when the run is over.
  void finish();
  // Whether a dataset handed out by getData is still open (the run has not finished).
  bool datasetOpen() const { return datasetOpen_; }

  // The file for a declared slot, asked of the front end each time; kept for the run's record.
  std::optional<std::filesystem::path> file(const FileSlot& slot);
  // The files the run was given, by slot id, the dataset's included, in the order first asked.
  std::vector<std::pair<std::string, std::filesystem::path>> files() const;

  // Refuses a dataset, an option or a file: shows the message, tells the writer and counts
  // it, so that a front end can tell a run that completed from one that refused its input.
  void refuse(Refusal refusal);
  void refuse(std::string message, std::string field = {});
  // Refuses the dataset last handed out: the message, with the dataset's file and first line.
  void refuseDataset(std::string message);
  // Refuses the dataset last handed out for one of its cells (gene and column from 1, as the
  // matrix counts them): the message names the file, the cell's line and field with its
  // column's heading, and then says why.
  void refuseCell(int gene, int column, const std::string& why);
  // Refusals of this run, the data window's included.
  int refusals() const { return refusals_ + dataWindow.refusalCount() - dataRefusalsBefore_; }
  // Refused, saying how much is needed and what to change, when `bytes` (what the run will
  // keep for `what`) would not fit in the memory available to the process.
  Checked<void> checkMemory(double bytes, const std::string& what, const std::string& advice) const;
  // The memory a table of `cells` values costs: the analysis's own copy of `copies` doubles a
  // value, and what the results writer keeps of it.
  double tableBytes(double cells, int copies = 1) const;

  // A warning that needs no answer: noted by the front end and kept with the results.
  void warn(std::string_view text);
  // A problem a numerical routine met, shown as a message box, as the analysis specifies,
  // and kept with the results as a warning.
  void showProblem(std::string_view text);

 private:
  void forwardDataRefusals();

  std::uint64_t seed_;
  int chains_ = 1;
  bool diagnostics_ = false;
  CancelState cancel_;
  int refusals_ = 0;
  int dataRefusalsBefore_;
  int dataRefusalsForwarded_;
  bool datasetOpen_ = false;
  bool cancelTold_ = false;
  std::vector<std::pair<std::string, std::filesystem::path>> files_;
};

}  // namespace zelk
