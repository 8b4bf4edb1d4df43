// Several chains of one sampler: each chain is the one-chain run of its own stream and start,
// whichever thread runs it; the dispersed starts; the counted decisions; pooling and the
// draws chain by chain; cancellation.

#include "mcmc/chains.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "mcmc/step_draws.h"
#include "normal_chain.h"
#include "shell/run_context.h"
#include "support/recording_platform.h"

namespace zelk::mcmc {
namespace {

using zelk::testing::NormalChain;

// Records every position of each sample.
struct Rows final : SampleRecorder {
  std::vector<std::vector<double>> rows;
  std::string record(const Chain& chain, std::int32_t, std::int32_t) override {
    rows.push_back(chain.parameters());
    return {};
  }
};

// Three units (the second fixed by equal limits) and the shared mean.
const std::vector<double> kStart{0, 0.5, 2.0, 0.9, 0.4};
// Index 0 is unused in every vector here, as the loops start at 1. Position 2 has equal limits of
// 2.0, so it is the fixed unit; position 4 is the shared mean.
const std::vector<double> kLower{0, -5, 2.0, -1, -3};
const std::vector<double> kUpper{0, 5, 2.0, 1, 3};
// Per-position step sizes. Runs adapt them in place, so each run gets its own copy.
const std::vector<double> kSteps{0, 0.8, 0.8, 3.0, 0.4};
constexpr Schedule kSchedule{.burnIn = 50, .reps = 300, .sampling = 10};

// The one-chain run of a stream from a start, on this thread.
struct Single {
  NormalChain chain{3};
  // A copy of kSteps, because runSampler adapts it; the multi-chain test compares its steps
  // against these adapted values.
  std::vector<double> steps = kSteps;
  Rows rows;
  Acceptance counted;
  SamplerOutcome outcome;
  // Everything runs in the constructor. Platform, view, progress and cancel are local, so each
  // single run has its own progress display and a cancel state that is never requested.
  Single(const std::vector<double>& start, std::uint64_t seed) {
    testing::RecordingPlatform platform;
    testing::RecordingProgressDisplay view;
    progressWindow progress(view, platform);
    CancelState cancel;
    chain.start(start);
    // Passing &counted makes the run fill in its acceptance counts for later comparison.
    outcome = runSampler(chain, {kLower, kUpper, steps}, StepRule::AdaptOnDecision, kSchedule, seed,
                         rows, progress, cancel, &counted);
  }
};

TEST(Chains, EachChainIsTheOneChainRunOfItsStreamAndStart) {
  constexpr int kChains = 5;
  std::vector<NormalChain> chains(kChains, NormalChain(3));
  std::vector<std::vector<double>> steps(kChains, kSteps);
  std::vector<Rows> rows(kChains);
  std::vector<ChainRun> runs(kChains);
  std::vector<std::vector<double>> starts;
  for (int k = 0; k < kChains; ++k) {
    // The same seed that Single receives below, so chain k and its lone run draw from one stream.
    const std::uint64_t seed = RunContext::streamSeed(77, 0, k);
    // Chain 0 keeps kStart. The others get a dispersed start, passing the same 3 that sizes
    // NormalChain.
    starts.push_back(k == 0 ? kStart : dispersedStart(kStart, kLower, kUpper, 3, seed));
    chains[k].start(starts.back());
    // ChainRun holds pointers into chains, steps and rows. These vectors must not be resized after
    // this and must outlive runChains.
    runs[k].chain = &chains[k];
    runs[k].steps = &steps[k];
    runs[k].recorder = &rows[k];
    runs[k].seed = seed;
  }
  testing::RecordingPlatform platform;
  testing::RecordingProgressDisplay view;
  progressWindow progress(view, platform);
  CancelState cancel;
  EXPECT_EQ(runChains(runs, kLower, kUpper, StepRule::AdaptOnDecision, kSchedule, progress, cancel),
            SamplerOutcome::Completed);
  for (int k = 0; k < kChains; ++k) {
    SCOPED_TRACE(k);
    // The single run uses chain k's start and seed. If running chains on other threads changed any
    // draw, the rows, steps or counts would differ.
    const Single alone(starts[k], RunContext::streamSeed(77, 0, k));
    EXPECT_EQ(rows[k].rows, alone.rows.rows);
    EXPECT_EQ(steps[k], alone.steps);
    EXPECT_EQ(runs[k].acceptance.accepted, alone.counted.accepted);
    EXPECT_EQ(runs[k].acceptance.localAccepted, alone.counted.localAccepted);
    if (k > 0) {
      // Different seeds and starts must give different rows; otherwise the equalities above could
      // pass trivially.
      EXPECT_NE(rows[k].rows, rows[0].rows);
    }
  }
  // Only chain 0 shows its progress: the burn-in, then the steps after it.
  int shown = 0;
  // Counts the display calls named "show". Two are expected: one for the burn-in and one for the
  // steps after it.
  for (const auto& call : view.calls) shown += call.what == "show" ? 1 : 0;
  EXPECT_EQ(shown, 2);
}

TEST(Chains, DecisionsAreCountedAsThePlainLoopTakesThem) {
  // The loop written out plainly, counting: a shared proposal as the decision takes it, a
  // local one when it moves its position; the fixed unit is never proposed.
  const std::uint64_t seed = 5;
  std::vector<double> v = kStart;
  std::vector<double> steps = kSteps;
  // Each step t gets a key from the seed. PositionDraws(key, p) supplies the proposal draws and
  // then, through next(), the value the Metropolis decision uses.
  const StepDraws draws(seed);
  const auto value = [](const std::vector<double>& x) {
    double sum = 0;
    // The log of a product of unit normal densities centred on the shared mean at x[4].
    for (int g = 1; g <= 3; ++g) sum += -(x[g] - x[4]) * (x[g] - x[4]) / 2;
    return sum;
  };
  std::int64_t sharedTaken = 0;
  std::int64_t localMoved = 0;
  // Positions are visited 1 to 4 within each step. Each candidate is built from the current v, so
  // this order changes which values are compared.
  for (std::int32_t t = 1; t <= kSchedule.steps(); ++t) {
    const auto key = draws.stepKey(t);
    for (std::int32_t p = 1; p <= 4; ++p) {
      // Skipping the fixed position leaves three proposals per step: two local and one shared.
      // That is why localProposed is expected to be 2 * steps.
      if (kLower[p] == kUpper[p]) continue;
      PositionDraws positionDraws(key, p);
      const double x = proposeValue(v[p], steps[p], kLower[p], kUpper[p], positionDraws);
      std::vector<double> candidate = v;
      candidate[p] = x;
      const bool taken = metropolisTakes(value(candidate) - value(v), positionDraws.next());
      if (taken) {
        if (p == 4) ++sharedTaken;
        // A taken local proposal counts only if it changes the value. A taken shared proposal
        // always counts.
        if (p < 4 && x != v[p]) ++localMoved;
        v = candidate;
      }
      // The step adapts after every decision, taken or not, to match StepRule::AdaptOnDecision.
      adaptStep(steps[p], taken);
    }
  }
  const Single run(kStart, seed);
  // There is one entry per shared position, and there is only one here.
  ASSERT_EQ(run.counted.proposed, std::vector<std::int64_t>{kSchedule.steps()});
  EXPECT_EQ(run.counted.accepted, std::vector<std::int64_t>{sharedTaken});
  EXPECT_EQ(run.counted.localProposed, 2 * kSchedule.steps());
  EXPECT_EQ(run.counted.localAccepted, localMoved);
  // These strict bounds keep the comparison from being vacuous: some shared proposals are taken,
  // but not all.
  EXPECT_GT(sharedTaken, 0);
  EXPECT_LT(sharedTaken, kSchedule.steps());
  // With nothing proposed, the rate is NaN rather than a number.
  EXPECT_TRUE(std::isnan(Acceptance::rate(0, 0)));
}

TEST(Chains, DispersedStartsStayWithinAFactorOfTheStartAndInsideTheLimits) {
  struct Case {
    const char* what;
    double start, lower, upper;
    double least, most;  // where the start may land
    // Example: a start of 0.9 with an upper limit of 1 may reach up to 1.8. A draw past 1 is
    // expected to land at 0.95, halfway from the start to the limit.
    double halfway;      // where a draw past a limit lands (0: no limit within reach)
  };
  const Case cases[] = {
      {"room on both sides", 1.0, 0, 100, 0.5, 2.0, 0},
      {"a negative start keeps its sign", -0.25, -100, 1, -0.5, -0.125, 0},
      {"near the upper limit: halfway to it", 0.9, 0, 1, 0.45, 1, 0.95},
      {"near the lower limit: halfway to it", -0.9, -1, 0, -1, -0.45, -0.95},
      {"a start of 0 stays", 0, -1, 1, 0, 0, 0},
      {"a fixed position stays", 3, 3, 3, 3, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool moved = false;
    int halfway = 0;
    for (int k = 1; k <= 200; ++k) {
      // With 1 passed below, position 1 (start 7) must keep its start, and only position 2 is
      // dispersed.
      const std::vector<double> start{0, 7, c.start};
      const std::vector<double> lower{0, 0, c.lower};
      const std::vector<double> upper{0, 10, c.upper};
      const auto drawn = dispersedStart(start, lower, upper, 1, RunContext::streamSeed(9, 0, k));
      EXPECT_EQ(drawn[1], 7) << "a local position keeps its start";
      EXPECT_GE(drawn[2], c.least);
      EXPECT_LE(drawn[2], c.most);
      if (c.lower != c.upper) {
        // Unless the position is fixed, the draw must stay strictly inside its limits, even when
        // it lands halfway to one.
        EXPECT_GT(drawn[2], c.lower);
        EXPECT_LT(drawn[2], c.upper);
      }
      moved = moved || drawn[2] != c.start;
      halfway += drawn[2] == c.halfway ? 1 : 0;
      // The same seed must give the same start.
      EXPECT_EQ(drawn, dispersedStart(start, lower, upper, 1, RunContext::streamSeed(9, 0, k)));
    }
    // Over 200 seeds, the start must move exactly when its range is wider than a point. A start of
    // 0 and a fixed position never move.
    EXPECT_EQ(moved, c.least != c.most);
    if (c.halfway != 0) {
      // At least one of the 200 draws must land exactly on the halfway point.
      EXPECT_GT(halfway, 0);
    }
  }
}

TEST(Chains, PoolingPutsTheChainsOneAfterAnotherAndKeepsEachChainsDraws) {
  std::vector<resultsClass> tables(3);
  const std::vector<std::int32_t> recorded{2, 3, 1};
  std::vector<double> all;
  for (std::size_t k = 0; k < tables.size(); ++k) {
    // Four rows of two columns each; the titles come back with an empty entry at index 0.
    tables[k].initialise(4, 2, "Step,Value");
    for (int r = 1; r <= 4; ++r) {  // a fourth row beyond what was recorded is left out
      tables[k].append(r);
      tables[k].append(10.0 * static_cast<double>(k) + r);
      if (r <= recorded[k]) all.push_back(10.0 * static_cast<double>(k) + r);
    }
  }
  const resultsClass pooled = poolSamples(tables, recorded);
  // The pooled table holds 2 + 3 + 1 = 6 rows, taking each chain's recorded rows in chain order.
  ASSERT_EQ(pooled.currentRow(), 6);
  EXPECT_EQ(pooled.columnTitles(), (std::vector<std::string>{"", "Step", "Value"}));
  double sum = 0;
  for (const double x : all) sum += x;
  // Column 2 pools 1, 2, 11, 12, 13 and 21, which sum to 60, so the mean is 10.
  EXPECT_DOUBLE_EQ(pooled.mean(2), sum / 6);
  // The expected upper bound is 21, the largest of the six pooled values.
  EXPECT_EQ(pooled.CI95High(2), 21);
  const auto draws = chainDraws(pooled, recorded, 2);
  // chainDraws splits column 2 back into chains using the same recorded counts.
  EXPECT_EQ(draws, (std::vector<std::vector<double>>{{1, 2}, {11, 12, 13}, {21}}));
}

TEST(Chains, EveryChainStopsWhenTheRunIsCancelled) {
  constexpr int kChains = 4;
  std::vector<NormalChain> chains(kChains, NormalChain(3));
  std::vector<std::vector<double>> steps(kChains, kSteps);
  std::vector<Rows> rows(kChains);
  std::vector<ChainRun> runs(kChains);
  for (int k = 0; k < kChains; ++k) {
    chains[k].start(kStart);
    runs[k].chain = &chains[k];
    runs[k].steps = &steps[k];
    runs[k].recorder = &rows[k];
    runs[k].seed = RunContext::streamSeed(1, 0, k);
  }
  testing::RecordingPlatform platform;
  testing::RecordingProgressDisplay view;
  progressWindow progress(view, platform);
  CancelState cancel;
  // Cancellation is requested before the run begins. Without it, this schedule of a million steps
  // would not finish in a test.
  cancel.request();
  EXPECT_EQ(runChains(runs, kLower, kUpper, StepRule::AdaptOnDecision,
                      {.burnIn = 1000000, .reps = 1000000, .sampling = 1}, progress, cancel),
            SamplerOutcome::Cancelled);
  for (const ChainRun& run : runs) {
    EXPECT_EQ(run.outcome, SamplerOutcome::Cancelled);
    // Each chain completes step 1, making one shared proposal, before it sees the cancel.
    EXPECT_EQ(run.acceptance.proposed, std::vector<std::int64_t>{1}) << "stopped after step 1";
  }
}

// A chain whose recording fails for want of memory, on a thread of its own (an exception
// leaving a thread ends the program): the failure reaches the run's thread once every chain
// has stopped.
TEST(Chains, AChainThatRunsOutOfMemoryOnItsThreadEndsTheRunOnTheRunsThread) {
  struct FailingRows final : SampleRecorder {
    // left drops to 4, 3, 2, 1 and 0 on the first five calls, so the sixth record throws.
    int left = 5;
    std::string record(const Chain&, std::int32_t, std::int32_t) override {
      if (--left < 0) throw std::bad_alloc();
      return {};
    }
  };
  constexpr int kChains = 4;
  std::vector<NormalChain> chains(kChains, NormalChain(3));
  std::vector<std::vector<double>> steps(kChains, kSteps);
  std::vector<Rows> rows(kChains);
  FailingRows failing;
  std::vector<ChainRun> runs(kChains);
  for (int k = 0; k < kChains; ++k) {
    chains[k].start(kStart);
    runs[k].chain = &chains[k];
    runs[k].steps = &steps[k];
    // Only chain 1 gets the failing recorder; the other chains record normally.
    runs[k].recorder = k == 1 ? static_cast<SampleRecorder*>(&failing) : &rows[k];
    runs[k].seed = RunContext::streamSeed(3, 0, k);
  }
  testing::RecordingPlatform platform;
  testing::RecordingProgressDisplay view;
  progressWindow progress(view, platform);
  CancelState cancel;
  // The bad_alloc thrown on chain 1's thread must be rethrown by runChains on this thread.
  EXPECT_THROW(
      runChains(runs, kLower, kUpper, StepRule::AdaptOnDecision, kSchedule, progress, cancel),
      std::bad_alloc);
}

}  // namespace
}  // namespace zelk::mcmc
