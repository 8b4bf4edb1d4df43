// The Ne sampler, side by side in one run: the program's chain (NeChain on the shared
// sampler loop, the genes' sweep on all cores from kParallelGenes genes on, as a run picks
// it) and the same chain on one thread, against the sampler written out plainly in the tests
// (every position in order, its gene, or every gene for a shared position, evaluated term
// by term). All three start from the same start values with the same seed and take the
// same steps. Each is timed over about two seconds, three times alternately, and the
// fastest kept, since other work on the machine only ever slows a run down.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "common/parallel.h"
#include "mcmc/sampler.h"
#include "ne/ne_chain.h"
#include "ne/ne_fixtures.h"
#include "ne/ne_methods.h"
#include "support/analysis_bench.h"

namespace {

using namespace zelk;
using ne::NeMethodsMutationDistribution;

constexpr double kSeconds = 2;
constexpr int kRepeats = 3;
constexpr std::uint64_t kSeed = 20240611;

struct NoRecording final : mcmc::SampleRecorder {
  std::string record(const mcmc::Chain&, std::int32_t, std::int32_t) override { return {}; }
};

// Steps per second of `steps(n)`, which runs n steps: n grows until a run takes about
// kSeconds; the fastest of kRepeats runs counts.
double rate(const std::function<void(std::int32_t)>& steps) {
  using Clock = std::chrono::steady_clock;
  std::int32_t n = 1;
  double best = 0;
  for (;;) {
    const auto start = Clock::now();
    steps(n);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    if (took > kSeconds / 4) {
      best = n / took;
      break;
    }
    n *= 2;
  }
  n = static_cast<std::int32_t>(best * kSeconds) + 1;
  for (int r = 1; r < kRepeats; ++r) {
    const auto start = Clock::now();
    steps(n);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    best = std::max(best, n / took);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  // The gene counts to time, 50, 500 and 5000 unless given as arguments.
  std::vector<std::int32_t> counts;
  for (int a = 1; a < argc; ++a) counts.push_back(static_cast<std::int32_t>(std::atoi(argv[a])));
  if (counts.empty()) counts = {50, 500, 5000};
  std::printf(
      "Ne sampler, steps per second (lognormal, divergence, free recombination; %d "
      "cores):\n",
      hardwareThreads());
  std::printf("  %6s  %12s  %12s  %12s  %9s  %9s\n", "genes", "program", "one thread", "plain",
              "program x", "1 thread x");
  for (const std::int32_t genes : counts) {
    const ne::testing::NeTruth truth;
    testing::AnalysisBench bench(
        ne::testing::datasetText(ne::testing::simulateGenes(truth, genes, 7)));
    NeMethodsMutationDistribution ne;
    (void)ne.readSettings(OptionValues(NeMethodsMutationDistribution::options()));
    bench.dataWindow.startAnalysis = true;
    bench.context.getData(ne.description, ne.data);
    if (!ne.initialiseParameters(bench.context)) return 1;
    ne.calculateConstants();

    const auto program = [&](bool spread) {
      std::unique_ptr<ne::NeTeam> team;
      if (spread && genes >= NeMethodsMutationDistribution::kParallelGenes &&
          hardwareThreads() >= 2)
        team = std::make_unique<ne::NeTeam>(hardwareThreads());
      return [&ne, &bench, team = std::shared_ptr<ne::NeTeam>(std::move(team))](std::int32_t n) {
        ne::NeChain chain(ne.genes());
        chain.setTeam(team.get());
        chain.start(ne.parameters);
        std::vector<double> widths = ne.steps;
        NoRecording none;
        mcmc::runSampler(chain, {.lower = ne.lowerLimits, .upper = ne.upperLimits, .steps = widths},
                         mcmc::StepRule::KeepOnDecision, {.burnIn = 0, .reps = n, .sampling = 0},
                         kSeed, none, bench.progress, bench.context.cancelState());
      };
    };
    const auto start = ne.parameters;
    const auto widths = ne.steps;
    const auto plain = [&](std::int32_t n) {
      ne.parameters = start;
      ne.steps = widths;
      ne::testing::literalSteps(ne, kSeed, n);
    };
    const double fast = rate(program(true));
    const double one = rate(program(false));
    const double slow = rate(plain);
    std::printf("  %6d  %12.0f  %12.0f  %12.0f  %9.1f  %9.1f\n", genes, fast, one, slow,
                fast / slow, one / slow);
  }
  return 0;
}
