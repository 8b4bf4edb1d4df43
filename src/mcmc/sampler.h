#pragma once
// The Metropolis loop every sampler of the program runs: the schedule (burn-in, steps after
// it, sampling interval) with its progress, the proposals and decisions of each step, the
// step widths, the cancellation points, and the recording of a sample. The analysis gives
// the chain, the limits and widths of its positions, and what a sample records.

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/cancel.h"
#include "common/file_slot.h"
#include "common/options.h"
#include "common/refusal.h"
#include "mcmc/chain.h"
#include "shell/progress_window.h"
#include "shell/run_context.h"
#include "stats/results_class.h"

namespace zelk::mcmc {

// The steps of a run. Analyses refuse a burn-in and steps after it that together exceed
// the largest 32-bit integer, so that a step number fits in one.
struct Schedule {
  std::int32_t burnIn = 0;    // steps before samples are recorded
  std::int32_t reps = 0;      // steps after the burn-in
  std::int32_t sampling = 0;  // a sample every this many steps (0: none)

  std::int64_t steps() const { return std::int64_t{burnIn} + reps; }
  // Step t records a sample: after the burn-in, at a multiple of the interval.
  bool samplesAt(std::int64_t t) const { return sampling > 0 && t > burnIn && t % sampling == 0; }
  // Step t shows the burn-in's progress.
  bool showsBurnInAt(std::int64_t t) const {
    return sampling > 0 && t < burnIn && t % sampling == 0;
  }
  // The number of samples the run records.
  std::int64_t samples() const;
};

// The positions' limits (values stay strictly between them; equal limits fix a position)
// and step widths, 1-based, as the analysis keeps them.
struct Positions {
  const std::vector<double>& lower;
  const std::vector<double>& upper;
  std::vector<double>& steps;
};

class SampleRecorder {
 public:
  virtual ~SampleRecorder() = default;
  // Records the sample of step t, the afterBurnIn-th step after the burn-in, and returns the
  // progress text shown with it.
  virtual std::string record(const Chain& chain, std::int32_t t, std::int32_t afterBurnIn) = 0;
};

enum class SamplerOutcome { Completed, Cancelled };

// The decisions of a run, counted: the proposals and accepted proposals of each shared
// position (by its place after the local positions), and of the local positions together.
// A local proposal counts as accepted when it moved its position: the chains decide their
// local positions side by side and report only the values they keep, and a proposal equal
// to the current value (a step width of 0) is the only accepted one that does not move.
struct Acceptance {
  std::int64_t localProposed = 0;
  std::int64_t localAccepted = 0;
  std::vector<std::int64_t> proposed;
  std::vector<std::int64_t> accepted;
  // accepted / proposed; not a number when nothing was proposed.
  static double rate(std::int64_t accepted, std::int64_t proposed);
};

// The "MCMC control" fields every sampler's options record holds, with the defaults of its
// dialog: the proposal width (a fraction of each start value), the burn-in, the sampling
// interval and the steps after the burn-in.
struct ControlOptions {
  static constexpr const char* kPropWidth = "propWidthEditField";
  static constexpr const char* kBurnIn = "burnInEditField";
  static constexpr const char* kSampling = "samplingEditField";
  static constexpr const char* kReps = "noOfRepsEditField";
  static OptionSpec propWidth(const char* defaultText);
  static OptionSpec burnIn(const char* defaultText);
  static OptionSpec sampling(const char* defaultText);
  static OptionSpec reps(const char* defaultText);
};

// What a sampler's report writes in place of a spread or of 95% limits when the run recorded
// one sample: a standard deviation of one value is 0/0, and its limits have no width.
inline constexpr const char* kOneSampleNoSpread = "none: one sample gives no spread";

// The save dialog for the sample table of a single-dataset run (flag --samples).
const FileSlot& samplesSlot();

// Refused, saying how much memory the run needs and what to change, when the tables of the
// schedule's samples of `chains` chains, `columns` values each, would not fit in the memory
// available. Several chains keep their own tables until they are pooled into one, so their
// samples count twice, and the writer keeps a chain column.
Checked<void> checkSampleMemory(const RunContext& context, const Schedule& schedule,
                                std::int64_t columns, int chains = 1);

// Gives the results writer the first `recorded` rows of the sample table, as the table
// "samples" with the table's column titles. With the rows of several chains (chainRows: the
// rows of each, chain after chain), the column "Chain" (from 1) comes first.
void writeSampleTable(RunContext& context, const resultsClass& samples, std::int32_t recorded,
                      std::span<const std::int32_t> chainRows = {});
// Saves the sample table to the file the samples slot names, for a file of one dataset (a file
// of several saves none); refused, naming the file, when it cannot be written. With several
// chains the column "Chain" comes first.
void saveSamples(RunContext& context, const resultsClass& samples,
                 std::span<const std::int32_t> chainRows = {});

// Warns that the shared parameter `name` kept `value` in all `recorded` samples: the chain did
// not move it, and its reported value is its start value.
void warnNeverChanged(RunContext& context, const std::string& name, std::int32_t recorded,
                      double value);

// Warns, for each named column of the first `recorded` rows of the sample table that never
// changed, that the chain did not move it and that its mean is its start value.
void warnUnmoved(RunContext& context, const resultsClass& samples, std::int32_t recorded,
                 const std::vector<std::pair<std::int32_t, std::string>>& columns);
// The same for each chain of a pooled table (chainRows: the rows of each, chain after chain);
// with several chains the names say which chain did not move.
void warnUnmoved(RunContext& context, const resultsClass& samples,
                 std::span<const std::int32_t> chainRows,
                 const std::vector<std::pair<std::int32_t, std::string>>& columns);

// Runs the chain from its current state for the schedule's steps, drawing from the stream
// `seed`. Each step decides the local positions (sweepLocal), then each shared position in
// order: a proposal redrawn until inside the limits, the Metropolis decision, and the
// step rule. Progress: "Burn-in" with the burn-in's length, "Burnin t" at multiples of the
// interval, "Analysis running " with the steps after it once the burn-in ends, and the
// recorder's text at each sample. The cancel state is read after every step; a cancelled
// run stops there. With `acceptance`, the decisions are counted into it.
SamplerOutcome runSampler(Chain& chain, const Positions& positions, StepRule rule,
                          const Schedule& schedule, std::uint64_t seed, SampleRecorder& recorder,
                          progressWindow& progress, const CancelState& cancel,
                          Acceptance* acceptance = nullptr);

}  // namespace zelk::mcmc
