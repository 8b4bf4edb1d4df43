// The Ne sampler, side by side in one run: the program's chain (NeChain on the shared
// sampler loop, the genes' sweep on all cores from kParallelGenes genes on, as a run picks
// it) and the same chain on one thread, against the sampler written out plainly in the tests
// (every position in order, its gene, or every gene for a shared position, evaluated term
// by term). All three start from the same start values with the same seed and take the
// same steps. Each is timed over about a second, in turn, in each of several rounds; a
// round gives the ratios of the program's speed and the one thread's to the plain
// sampler's, and the median and range over the rounds are printed. Ratios measured in
// turn hold up under the other work on the machine better than the speeds themselves.
//
// bench_ne [GENES...]: the gene counts to time, 50, 500 and 5000 unless given.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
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

constexpr double kSeconds = 1;
constexpr int kRounds = 5;
constexpr std::uint64_t kSeed = 20240611;

struct NoRecording final : mcmc::SampleRecorder {
  std::string record(const mcmc::Chain&, std::int32_t, std::int32_t) override { return {}; }
};

// The number of steps `steps(n)` takes about kSeconds to run: n grows until a run takes a
// quarter of that.
std::int32_t calibrated(const std::function<void(std::int32_t)>& steps) {
  using Clock = std::chrono::steady_clock;
  for (std::int32_t n = 1;; n *= 2) {
    const auto start = Clock::now();
    steps(n);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    if (took > kSeconds / 4) return static_cast<std::int32_t>(n / took * kSeconds) + 1;
  }
}

// Steps per second of one run of n steps.
double rate(const std::function<void(std::int32_t)>& steps, std::int32_t n) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  steps(n);
  return n / std::chrono::duration<double>(Clock::now() - start).count();
}

// "median (least to most)" of the values.
std::string spread(std::vector<double> v, const char* format) {
  std::sort(v.begin(), v.end());
  char text[96];
  char a[24], b[24], c[24];
  std::snprintf(a, sizeof a, format, v[v.size() / 2]);
  std::snprintf(b, sizeof b, format, v.front());
  std::snprintf(c, sizeof c, format, v.back());
  std::snprintf(text, sizeof text, "%s (%s to %s)", a, b, c);
  return text;
}

std::string loadAverage() {
  std::FILE* f = std::fopen("/proc/loadavg", "r");
  if (f == nullptr) return "unknown";
  char text[64] = {};
  const bool read = std::fgets(text, sizeof text, f) != nullptr;
  std::fclose(f);
  if (!read) return "unknown";
  std::string s(text);
  // The 1-, 5- and 15-minute averages.
  std::size_t end = 0;
  for (int i = 0; i < 3 && end != std::string::npos; ++i) end = s.find(' ', end + 1);
  return s.substr(0, end);
}

}  // namespace

int main(int argc, char** argv) {
  // The gene counts to time, 50, 500 and 5000 unless given as arguments.
  std::vector<std::int32_t> counts;
  for (int a = 1; a < argc; ++a) counts.push_back(static_cast<std::int32_t>(std::atoi(argv[a])));
  if (counts.empty()) counts = {50, 500, 5000};
  std::printf(
      "Ne sampler (lognormal, divergence, free recombination; %d cores, load average %s):\n"
      "steps per second, medians of %d rounds; speed-ups over the plain sampler, each "
      "round's in turn, median (least to most)\n",
      hardwareThreads(), loadAverage().c_str(), kRounds);
  std::printf("  %6s  %10s  %10s  %8s  %-24s  %-24s\n", "genes", "program", "one thread", "plain",
              "program / plain", "one thread / plain");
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
    const std::function<void(std::int32_t)> runs[] = {program(true), program(false), plain};
    std::int32_t n[3];
    for (int r = 0; r < 3; ++r) n[r] = calibrated(runs[r]);
    std::vector<double> speeds[3], overPlain[2];
    for (int round = 0; round < kRounds; ++round) {
      double speed[3];
      for (int r = 0; r < 3; ++r) speeds[r].push_back(speed[r] = rate(runs[r], n[r]));
      for (int r = 0; r < 2; ++r) overPlain[r].push_back(speed[r] / speed[2]);
    }
    const auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    std::printf("  %6d  %10.0f  %10.0f  %8.0f  %-24s  %-24s\n", genes, median(speeds[0]),
                median(speeds[1]), median(speeds[2]), spread(overPlain[0], "%.1f").c_str(),
                spread(overPlain[1], "%.1f").c_str());
    std::fflush(stdout);
  }
  std::printf("load average at the end: %s\n", loadAverage().c_str());
  return 0;
}
