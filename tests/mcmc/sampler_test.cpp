#include "mcmc/sampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "mcmc/step_draws.h"
#include "normal_chain.h"
#include "support/recording_platform.h"

namespace zelk::mcmc {
namespace {

using zelk::testing::NormalChain;

// The loop written out plainly: every position in order, a proposal redrawn until inside
// the limits, the decision by the logarithm, the widths by the rule.
std::vector<double> plainRun(std::vector<double> v, const std::vector<double>& lower,
                             const std::vector<double>& upper, std::vector<double>& steps,
                             int units, StepRule rule, std::int32_t stepsToRun,
                             std::uint64_t seed) {
  const StepDraws draws(seed);
  const auto value = [&](const std::vector<double>& x) {
    double sum = 0;
    for (int g = 1; g <= units; ++g) sum += -(x[g] - x[units + 1]) * (x[g] - x[units + 1]) / 2;
    return sum;
  };
  for (std::int32_t t = 1; t <= stepsToRun; ++t) {
    const auto key = draws.stepKey(t);
    for (std::int32_t p = 1; p < static_cast<std::int32_t>(v.size()); ++p) {
      if (lower[p] == upper[p]) continue;
      std::uint32_t drawn = 0;
      double x = 0;
      int tries = 0;
      do {
        x = v[p] + steps[p] * (StepDraws::uniform(key, p, drawn++) - 0.5);
        if (++tries > 20) steps[p] *= 0.95;
      } while (!(lower[p] < x && x < upper[p]));
      std::vector<double> candidate = v;
      candidate[p] = x;
      const double change = value(candidate) - value(v);
      const bool taken = change > 0 || std::log(StepDraws::uniform(key, p, drawn++)) < change;
      if (taken) v = candidate;
      if (rule == StepRule::AdaptOnDecision) {
        if (taken) {
          steps[p] /= 0.95;
        } else {
          steps[p] *= 0.95;
        }
      }
    }
  }
  return v;
}

struct Recorded final : SampleRecorder {
  std::vector<std::int32_t> steps;
  std::string record(const Chain&, std::int32_t t, std::int32_t afterBurnIn) override {
    steps.push_back(t);
    return "sample " + std::to_string(afterBurnIn);
  }
};

// Three units and the shared mean; the second unit's position is fixed by equal limits, the
// third unit starts near its upper limit so that proposals are redrawn. The chain runs with a
// recording progress window and a cancel state of its own.
struct Fixture {
  std::vector<double> start{0, 0.5, 2.0, 0.99, 0.0};
  std::vector<double> lower{0, -5, 2.0, -1, -3};
  std::vector<double> upper{0, 5, 2.0, 1, 3};
  std::vector<double> steps{0, 0.8, 0.8, 3.0, 0.4};
  NormalChain chain{3};
  testing::RecordingPlatform platform;
  testing::RecordingProgressDisplay view;
  progressWindow progress{view, platform};
  CancelState cancel;

  SamplerOutcome run(StepRule rule, const Schedule& schedule, std::uint64_t seed,
                     SampleRecorder& recorder) {
    chain.start(start);
    return runSampler(chain, {lower, upper, steps}, rule, schedule, seed, recorder, progress,
                      cancel);
  }
};

TEST(Sampler, TakesTheStepsOfThePlainLoopUnderEitherRule) {
  for (const StepRule rule : {StepRule::AdaptOnDecision, StepRule::KeepOnDecision}) {
    Fixture f;
    std::vector<double> plainSteps = f.steps;
    const auto expected = plainRun(f.start, f.lower, f.upper, plainSteps, 3, rule, 500, 99);
    Recorded recorder;
    EXPECT_EQ(f.run(rule, {.burnIn = 100, .reps = 400, .sampling = 50}, 99, recorder),
              SamplerOutcome::Completed);
    EXPECT_EQ(f.chain.parameters(), expected);
    EXPECT_EQ(f.steps, plainSteps);
    EXPECT_EQ(f.chain.parameters()[2], 2.0);  // fixed by its limits
  }
}

TEST(Sampler, ScheduleDrivesProgressAndSamples) {
  struct Case {
    Schedule schedule;
    std::vector<std::int32_t> samples;
    std::vector<std::string> titles;  // show and setValue titles in order
  };
  const std::vector<Case> cases = {
      {{.burnIn = 4, .reps = 6, .sampling = 2},
       {6, 8, 10},
       {"Burn-in", "Burnin 2", "Analysis running ", "sample 2", "sample 4", "sample 6"}},
      // No burn-in: no burn-in progress and no second start; samples from the first multiple.
      {{.burnIn = 0, .reps = 6, .sampling = 3}, {3, 6}, {"Burn-in", "sample 3", "sample 6"}},
      // An interval of 0 records nothing and shows no burn-in progress.
      {{.burnIn = 2, .reps = 3, .sampling = 0}, {}, {"Burn-in", "Analysis running "}},
  };
  for (const auto& c : cases) {
    Fixture f;
    Recorded recorder;
    f.run(StepRule::AdaptOnDecision, c.schedule, 1, recorder);
    EXPECT_EQ(recorder.steps, c.samples);
    EXPECT_EQ(c.schedule.samples(), static_cast<std::int64_t>(c.samples.size()));
    std::vector<std::string> titles;
    for (const auto& call : f.view.calls) titles.push_back(call.title);
    EXPECT_EQ(titles, c.titles);
  }
}

TEST(Sampler, StopsAtTheStepWhereItWasCancelled) {
  Fixture f;
  // The recorder cancels at the second sample: the loop ends after that step.
  struct Cancelling final : SampleRecorder {
    CancelState* state = nullptr;
    int samples = 0;
    std::string record(const Chain&, std::int32_t, std::int32_t) override {
      if (++samples == 2) state->request();
      return "s";
    }
  } recorder;
  recorder.state = &f.cancel;
  EXPECT_EQ(
      f.run(StepRule::AdaptOnDecision, {.burnIn = 0, .reps = 1000, .sampling = 10}, 5, recorder),
      SamplerOutcome::Cancelled);
  EXPECT_EQ(recorder.samples, 2);
}

}  // namespace
}  // namespace zelk::mcmc
