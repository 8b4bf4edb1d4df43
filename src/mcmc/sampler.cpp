#include "mcmc/sampler.h"

#include "common/numbers.h"
#include "mcmc/step_draws.h"
#include "stats/results_class.h"

namespace zelk::mcmc {

std::int64_t Schedule::samples() const {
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
      "samples", resultsClass::kSuggestedName, resultsClass::kFileType, "samples",
      "save the MCMC samples of a single-dataset file to FILE, tab-separated with a header "
      "(default: not saved)");
  return slot;
}

Checked<void> checkSampleMemory(const RunContext& context, const Schedule& schedule,
                                std::int64_t columns) {
  const auto samples = static_cast<double>(schedule.samples());
  return context.checkMemory(
      context.tableBytes(samples * static_cast<double>(columns)),
      std::to_string(schedule.samples()) + " samples of " + std::to_string(columns) + " values",
      "Record fewer samples: raise Sampling (--sampling) or lower No. of reps (--reps).");
}

void writeSampleTable(RunContext& context, const resultsClass& samples, std::int32_t recorded) {
  const auto& titles = samples.columnTitles();
  context.writer.table({.name = "samples",
                        .columns = {titles.begin() + 1, titles.end()},
                        .rows = static_cast<std::size_t>(recorded),
                        .cell = [&samples](std::size_t row, std::size_t column) {
                          return samples.data(static_cast<int>(row) + 1,
                                              static_cast<int>(column) + 1);
                        }});
}

void saveSamples(RunContext& context, const resultsClass& samples) {
  if (context.dataWindow.multiDataFile) return;
  if (const auto path = context.file(samplesSlot())) {
    if (auto saved = samples.saveToFile(*path); !saved) context.refuse(saved.refusal());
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

void warnUnmoved(RunContext& context, const resultsClass& samples, std::int32_t recorded,
                 const std::vector<std::pair<std::int32_t, std::string>>& columns) {
  if (recorded < 2) return;
  for (const auto& [column, name] : columns) {
    const double first = samples.data(1, column);
    bool moved = false;
    for (std::int32_t r = 2; r <= recorded && !moved; ++r) moved = samples.data(r, column) != first;
    if (!moved) warnNeverChanged(context, name, recorded, first);
  }
}

void Chain::sweepLocal(Moves& moves) {
  const std::int32_t last = localPositions();
  for (std::int32_t p = 1; p <= last; ++p) {
    const auto i = static_cast<std::size_t>(p);
    if (moves.lower[i] == moves.upper[i]) continue;
    PositionDraws draws(moves.stepKey, p);
    const double x =
        proposeValue(parameters()[i], moves.steps[i], moves.lower[i], moves.upper[i], draws);
    const bool taken = metropolisTakes(propose(p, x), draws.next());
    if (taken) accept();
    afterDecision(moves.steps[i], taken, moves.rule);
  }
}

SamplerOutcome runSampler(Chain& chain, const Positions& positions, StepRule rule,
                          const Schedule& schedule, std::uint64_t seed, SampleRecorder& recorder,
                          progressWindow& progress, const CancelState& cancel) {
  const StepDraws draws(seed);
  const auto last = static_cast<std::int32_t>(schedule.steps());
  const auto count = static_cast<std::int32_t>(positions.lower.size()) - 1;
  const std::int32_t firstShared = chain.localPositions() + 1;
  progress.start("Burn-in", schedule.burnIn);
  for (std::int32_t t = 1; t <= last; ++t) {
    Moves moves{draws.stepKey(t), positions.lower, positions.upper, positions.steps, rule};
    chain.sweepLocal(moves);
    for (std::int32_t p = firstShared; p <= count; ++p) {
      const auto i = static_cast<std::size_t>(p);
      if (positions.lower[i] == positions.upper[i]) continue;
      PositionDraws positionDraws(moves.stepKey, p);
      const double x = proposeValue(chain.parameters()[i], positions.steps[i], positions.lower[i],
                                    positions.upper[i], positionDraws);
      const bool taken = metropolisTakes(chain.propose(p, x), positionDraws.next());
      if (taken) chain.accept();
      afterDecision(positions.steps[i], taken, rule);
    }
    if (schedule.showsBurnInAt(t)) progress.upDate("Burnin " + std::to_string(t), t);
    if (t == schedule.burnIn) progress.start("Analysis running ", schedule.reps);
    if (schedule.samplesAt(t)) {
      const std::int32_t afterBurnIn = t - schedule.burnIn;
      progress.upDate(recorder.record(chain, t, afterBurnIn), afterBurnIn);
    }
    if (cancel.requested()) return SamplerOutcome::Cancelled;
  }
  return SamplerOutcome::Completed;
}

}  // namespace zelk::mcmc
