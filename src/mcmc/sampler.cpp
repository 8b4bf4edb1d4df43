/*
 * Implements the loop declared in sampler.h and the work around it: how many samples a schedule
 * records, the "MCMC control" option fields, the memory check, writing and saving the sample
 * table, and the warnings about columns that never changed. runSampler drives each step. It calls
 * the chain's sweepLocal for the local positions. It then takes the shared positions in order,
 * each decided either in a group by the chain's decideShared or proposed singly here. Progress,
 * recording and the cancel check come last. A pooled table holds its chains' rows one chain after
 * another, and chainRows gives each chain's row count.
 */
#include "mcmc/sampler.h"

#include <algorithm>
#include <limits>

#include "common/lanes.h"
#include "common/numbers.h"
#include "common/vector_clones.h"
#include "mcmc/step_draws.h"
#include "stats/results_class.h"

// See lanes.h.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace zelk::mcmc {

// Counts the multiples of sampling in (burnIn, steps()], the steps samplesAt accepts. For example,
// burnIn 10, reps 25 and sampling 5 give 35/5 - 10/5 = 5 samples, at steps 15, 20, 25, 30 and 35.
std::int64_t Schedule::samples() const {
  // An interval of 0 records nothing, as in samplesAt, and is never used as a divisor.
  if (sampling <= 0) return 0;
  return steps() / sampling - std::int64_t{burnIn} / sampling;
}

OptionSpec ControlOptions::propWidth(const char* defaultText) {
  return OptionSpec::textField(kPropWidth, "Prop. width", "MCMC control", OptionKind::Number,
                               defaultText, "prop-width",
                               "proposal width as a fraction of each start value");
}

OptionSpec ControlOptions::burnIn(const char* defaultText) {
  return OptionSpec::textField(kBurnIn, "Burn-in", "MCMC control", OptionKind::Integer, defaultText,
                               "burn-in", "steps before samples are recorded");
}

OptionSpec ControlOptions::sampling(const char* defaultText) {
  return OptionSpec::textField(kSampling, "Sampling", "MCMC control", OptionKind::Integer,
                               defaultText, "sampling", "record a sample every this many steps");
}

OptionSpec ControlOptions::reps(const char* defaultText) {
  return OptionSpec::textField(kReps, "No. of reps", "MCMC control", OptionKind::Integer,
                               defaultText, "reps", "steps after the burn-in");
}

const FileSlot& samplesSlot() {
  static const FileSlot slot = FileSlot::save(
      "samples", "Save the MCMC samples", resultsClass::kSuggestedName, resultsClass::kFileType,
      "samples",
      "save the MCMC samples of a single-dataset file to FILE, tab-separated with a header "
      "(default: not saved)");
  return slot;
}

Checked<void> checkSampleMemory(const RunContext& context, const Schedule& schedule,
                                std::int64_t columns, int chains) {
  // Several chains keep their tables and the pooled one, and the writer a chain column.
  const auto samples = static_cast<double>(schedule.samples()) * chains;
  // Several chains count their cells twice (their own tables and the pooled one), plus one writer
  // cell per sample for the chain column.
  const double bytes = chains > 1
                           ? context.tableBytes(samples * static_cast<double>(columns), 2) +
                                 static_cast<double>(context.writer.bytesPerTableCell()) * samples
                           : context.tableBytes(samples * static_cast<double>(columns));
  std::string what =
      std::to_string(schedule.samples()) + " samples of " + std::to_string(columns) + " values";
  if (chains > 1) what += " in each of " + std::to_string(chains) + " chains";
  return context.checkMemory(
      bytes, what,
      "Record fewer samples: raise Sampling (--sampling) or lower No. of reps (--reps)." +
          std::string(chains > 1 ? " Or run fewer chains (--chains)." : ""));
}

namespace {

// How many of n values differ from those before (as != compares them, so a value that is
// not a number counts as moved), which then become the values before: four at a time.
ZELK_VECTOR_CLONES
std::int64_t takeMoves(const double* __restrict values, double* __restrict before, std::size_t n) {
  using namespace lanes;
  // A vector comparison gives -1 in each lane that differs, so adding it counts the moves of each
  // lane as a negative number.
  Masks moved{};  // -1 for each value that moved
  std::size_t i = 0;
  for (; i + kWidth <= n; i += kWidth) {
    const Doubles now = load(values + i);
    moved += now != load(before + i);
    store(before + i, now);
  }
  std::int64_t count = 0;
  // Subtracting the lane totals turns them positive. Lanes that moved 2 and 1 times hold -2 and
  // -1, which gives 3.
  for (std::size_t j = 0; j < kWidth; ++j) count -= moved[j];
  // The last n mod kWidth values, one at a time.
  for (; i < n; ++i) {
    count += values[i] != before[i] ? 1 : 0;
    before[i] = values[i];
  }
  return count;
}

// The chain (from 1) of each row of a pooled table.
std::vector<std::int32_t> chainOfRows(std::span<const std::int32_t> chainRows) {
  // Expands row counts into one chain number per row: {3, 2} gives {1, 1, 1, 2, 2}.
  std::vector<std::int32_t> chains;
  for (std::size_t k = 0; k < chainRows.size(); ++k)
    chains.insert(chains.end(), static_cast<std::size_t>(chainRows[k]),
                  static_cast<std::int32_t>(k + 1));
  return chains;
}

}  // namespace

void writeSampleTable(RunContext& context, const resultsClass& samples, std::int32_t recorded,
                      std::span<const std::int32_t> chainRows) {
  const auto& titles = samples.columnTitles();
  // Title 0 is never written. Writer rows are 0-based and table rows start at 1. With "Chain" in
  // writer column 0, writer column c reads table column c.
  if (chainRows.size() > 1) {
    std::vector<std::string> columns = {"Chain"};
    columns.insert(columns.end(), titles.begin() + 1, titles.end());
    context.writer.table(
        {.name = "samples",
         .columns = columns,
         .rows = static_cast<std::size_t>(recorded),
         .cell = [&samples, chains = chainOfRows(chainRows)](std::size_t row, std::size_t column) {
           if (column == 0) return static_cast<double>(chains[row]);
           return samples.data(static_cast<int>(row) + 1, static_cast<int>(column));
         }});
    return;
  }
  // Without a chain column, writer column c reads table column c + 1.
  context.writer.table({.name = "samples",
                        .columns = {titles.begin() + 1, titles.end()},
                        .rows = static_cast<std::size_t>(recorded),
                        .cell = [&samples](std::size_t row, std::size_t column) {
                          return samples.data(static_cast<int>(row) + 1,
                                              static_cast<int>(column) + 1);
                        }});
}

void saveSamples(RunContext& context, const resultsClass& samples,
                 std::span<const std::int32_t> chainRows) {
  // A file of several datasets saves no samples.
  if (context.dataWindow.multiDataFile) return;
  if (const auto path = context.file(samplesSlot())) {
    auto saved = chainRows.size() > 1 ? samples.saveToFile(*path, "Chain", chainOfRows(chainRows))
                                      : samples.saveToFile(*path);
    // A failed save refuses the run with the save's own refusal.
    if (!saved) context.refuse(saved.refusal());
  }
}

void warnNeverChanged(RunContext& context, const std::string& name, std::int32_t recorded,
                      double value) {
  context.warn(context.dataWindow.datasetLocation() + ": " + name + " never changed in the " +
               integerText(recorded) + " recorded samples (it stayed at " + messageNumber(value) +
               "): the chain did not move, and the value reported is its start value, not an "
               "estimate. A proposal width of 0, or data or a lookup table that make every "
               "proposal impossible, does this.");
}

namespace {

void warnUnmovedRows(RunContext& context, const resultsClass& samples, std::int32_t firstRow,
                     std::int32_t recorded,
                     const std::vector<std::pair<std::int32_t, std::string>>& columns,
                     const std::string& suffix) {
  // Fewer than two samples cannot show a change, so nothing is warned.
  if (recorded < 2) return;
  for (const auto& [column, name] : columns) {
    const double first = samples.data(firstRow, column);
    bool moved = false;
    // Stops at the first row that differs from the chain's first. A first value that is not a
    // number differs from every value, so its column counts as moved.
    for (std::int32_t r = 1; r < recorded && !moved; ++r)
      moved = samples.data(firstRow + r, column) != first;
    if (!moved) warnNeverChanged(context, name + suffix, recorded, first);
  }
}

}  // namespace

void warnUnmoved(RunContext& context, const resultsClass& samples, std::int32_t recorded,
                 const std::vector<std::pair<std::int32_t, std::string>>& columns) {
  warnUnmovedRows(context, samples, 1, recorded, columns, {});
}

void warnUnmoved(RunContext& context, const resultsClass& samples,
                 std::span<const std::int32_t> chainRows,
                 const std::vector<std::pair<std::int32_t, std::string>>& columns) {
  // Each chain's rows follow the previous chain's, so each chain's first row is 1 plus the row
  // counts before it.
  std::int32_t firstRow = 1;
  for (std::size_t k = 0; k < chainRows.size(); ++k) {
    const std::string suffix =
        chainRows.size() == 1 ? std::string() : " (chain " + std::to_string(k + 1) + ")";
    warnUnmovedRows(context, samples, firstRow, chainRows[k], columns, suffix);
    firstRow += chainRows[k];
  }
}

void Chain::sweepLocal(Moves& moves) {
  const std::int32_t last = localPositions();
  for (std::int32_t p = 1; p <= last; ++p) {
    const auto i = static_cast<std::size_t>(p);
    // A fixed position uses no draws. Because draws are keyed by step and position, skipping it
    // shifts no other position's numbers.
    if (moves.lower[i] == moves.upper[i]) continue;
    PositionDraws draws(moves.stepKey, p);
    const double x =
        proposeValue(parameters()[i], moves.steps[i], moves.lower[i], moves.upper[i], draws);
    // The Metropolis uniform is the position's next draw after those the proposal consumed.
    const bool taken = metropolisTakes(propose(p, x), draws.next());
    if (taken) accept();
    afterDecision(moves.steps[i], taken, moves.rule);
  }
}

double Acceptance::rate(std::int64_t accepted, std::int64_t proposed) {
  // No proposals, for example when every counted position is fixed, give NaN rather than 0/0.
  if (proposed == 0) return std::numeric_limits<double>::quiet_NaN();
  return static_cast<double>(accepted) / static_cast<double>(proposed);
}

SamplerOutcome runSampler(Chain& chain, const Positions& positions, StepRule rule,
                          const Schedule& schedule, std::uint64_t seed, SampleRecorder& recorder,
                          progressWindow& progress, const CancelState& cancel,
                          Acceptance* acceptance) {
  const StepDraws draws(seed);
  const auto last = static_cast<std::int32_t>(schedule.steps());
  // The vectors are 1-based with element 0 unused, so this is the last position's number.
  const auto count = static_cast<std::int32_t>(positions.lower.size()) - 1;
  const std::int32_t local = chain.localPositions();
  const std::int32_t firstShared = local + 1;
  // The local positions a sweep proposes, and their values before it, to count the moves:
  // only a sweep changes them, so the values after one sweep are those before the next.
  std::int64_t localMoving = 0;
  std::vector<double> before;
  if (acceptance != nullptr) {
    const auto& values = chain.parameters();
    before.assign(values.begin() + 1, values.begin() + 1 + local);
    // Shared positions are local + 1 .. count, indexed from 0 here. The max keeps the size from
    // going negative.
    const auto shared = static_cast<std::size_t>(std::max(count - local, 0));
    acceptance->proposed.assign(shared, 0);
    acceptance->accepted.assign(shared, 0);
    // Each sweep proposes every local position whose limits differ, and this many are added to
    // localProposed every step.
    for (std::int32_t p = 1; p <= local; ++p) {
      const auto i = static_cast<std::size_t>(p);
      if (positions.lower[i] != positions.upper[i]) ++localMoving;
    }
  }
  // Filled by decideShared, one entry per position of a group. A negative entry is not counted;
  // otherwise it is added as the accepted count (0 or 1).
  std::vector<std::int8_t> decided;
  progress.start("Burn-in", schedule.burnIn);
  for (std::int32_t t = 1; t <= last; ++t) {
    Moves moves{draws.stepKey(t), positions.lower, positions.upper, positions.steps, rule};
    chain.sweepLocal(moves);
    if (acceptance != nullptr) {
      // Uses the chain's own count when it gives one. Otherwise takeMoves compares the values with
      // `before` and updates `before` for the next sweep.
      const std::optional<std::int64_t> counted = chain.sweptMoves();
      const std::int64_t moved =
          counted ? *counted
                  : takeMoves(chain.parameters().data() + 1, before.data(), before.size());
      acceptance->localProposed += localMoving;
      acceptance->localAccepted += moved;
    }
    for (std::int32_t p = firstShared; p <= count; ++p) {
      // A positive result means the chain decided positions p .. p + together - 1 at once. For
      // example, p 5 and together 4 cover 5..8, and p is left at 8 so the loop goes on at 9.
      if (const std::int32_t together = chain.decideShared(p, moves, decided); together > 0) {
        if (acceptance != nullptr) {
          for (std::int32_t j = 0; j < together; ++j) {
            if (decided[static_cast<std::size_t>(j)] < 0) continue;
            const auto k = static_cast<std::size_t>(p + j - firstShared);
            ++acceptance->proposed[k];
            acceptance->accepted[k] += decided[static_cast<std::size_t>(j)];
          }
        }
        p += together - 1;
        continue;
      }
      const auto i = static_cast<std::size_t>(p);
      if (positions.lower[i] == positions.upper[i]) continue;
      // Keyed like sweepLocal's draws, so these numbers depend only on the seed, the step and p.
      PositionDraws positionDraws(moves.stepKey, p);
      const double x = proposeValue(chain.parameter(p), positions.steps[i], positions.lower[i],
                                    positions.upper[i], positionDraws);
      const bool taken = metropolisTakes(chain.propose(p, x), positionDraws.next());
      if (taken) chain.accept();
      afterDecision(positions.steps[i], taken, rule);
      if (acceptance != nullptr) {
        const auto k = static_cast<std::size_t>(p - firstShared);
        ++acceptance->proposed[k];
        acceptance->accepted[k] += taken ? 1 : 0;
      }
    }
    if (schedule.showsBurnInAt(t)) progress.upDate("Burnin " + std::to_string(t), t);
    // At the last burn-in step the progress switches to the steps after it.
    if (t == schedule.burnIn) progress.start("Analysis running ", schedule.reps);
    if (schedule.samplesAt(t)) {
      // For example, burnIn 10 and t 15 give the 5th step after the burn-in.
      const std::int32_t afterBurnIn = t - schedule.burnIn;
      progress.upDate(recorder.record(chain, t, afterBurnIn), afterBurnIn);
    }
    // Checked only after a whole step, including its recording, so every recorded sample of a
    // cancelled run is complete.
    if (cancel.requested()) return SamplerOutcome::Cancelled;
  }
  return SamplerOutcome::Completed;
}

}  // namespace zelk::mcmc
