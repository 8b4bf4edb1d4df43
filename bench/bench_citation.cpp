// The citation sampler, side by side in one run: the program's run (CitationAnalysisLogistic::
// MCMC, with its report and sample table, as a user runs it) against the literal sampler the
// tests check it with, which evaluates every paper afresh for each of the nine coefficients.
// Datasets of 150, 1500 and 15000 papers are simulated from the model. The program runs as
// a user runs it (datasets of 4000 papers or more on a team of one thread per core) and on
// one thread. All three run the same steps from the same state with the same seed (about a
// second's worth of the literal sampler's steps, whose cost per step grows by about a tenth
// over its first hundreds of steps as the chain leaves its start), the three in turn, five
// times, and the ratios of each round are given: the median and the range over the rounds.
//
// Argument: --thread-time to time the runs on one thread (the program's and the literal
// sampler's) by the processor time of the timing thread instead of the clock, so that on a
// machine that other work shares a run is not charged for the time it waited; the team's
// runs are always timed by the clock.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "citation/citation_analysis.h"
#include "citation/literal_citation.h"
#include "support/analysis_bench.h"

namespace {

using namespace zelk;
using citation::CitationAnalysisLogistic;

constexpr std::uint64_t kSeed = 20240611;
constexpr int kRepeats = 5;

bool threadTime = false;

double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The seconds f takes: by the clock, or with byThread (and --thread-time) by the processor
// time of this thread.
template <typename F>
double seconds(F&& f, bool byThread = false) {
  if (byThread && threadTime) {
    const double start = threadSeconds();
    f();
    return threadSeconds() - start;
  }
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Papers from the model at a1 = -2, b1 = 4, a2 = -1, b2 = 3, b3 = 0.05, a3 = 1, b4 = 2,
// b5 = 0.05, sigma = 0.8, merits uniform on (0, 1).
std::string papersText(std::size_t count) {
  std::mt19937_64 random(count);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::normal_distribution<double> normal(0.0, 1.0);
  const auto sigmoid = [](double z) { return 1 / (1 + std::exp(-z)); };
  std::string text = "paper\tIF\tscore\tcitations\n";
  for (std::size_t i = 0; i < count; ++i) {
    const double merit = uniform(random);
    const bool high = uniform(random) < sigmoid(-2 + 4 * merit);
    const double impact = high ? 10 + 20 * uniform(random) : 1 + 9 * uniform(random);
    const double score = uniform(random) < sigmoid(-1 + 3 * merit + 0.05 * impact) ? 3 : 1;
    const double citations = std::exp(1 + 2 * merit + 0.05 * impact + 0.8 * normal(random));
    char line[160];
    std::snprintf(line, sizeof line, "p%zu\t%.17g\t%g\t%.17g\n", i + 1, impact, score, citations);
    text += line;
  }
  return text;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// "median (least to most)" of ratios.
std::string spread(const std::vector<double>& ratios) {
  const auto [least, most] = std::minmax_element(ratios.begin(), ratios.end());
  char text[64];
  std::snprintf(text, sizeof text, "%.1fx (%.1f to %.1f)", median(ratios), *least, *most);
  return text;
}

void compare(std::size_t papers) {
  testing::AnalysisBench bench(papersText(papers), kSeed);
  CitationAnalysisLogistic analysis;
  std::string description;
  bench.dataWindow.startAnalysis = true;
  if (!bench.context.getData(description, analysis.data)) return;
  // About a second's worth of the literal sampler's steps, for all three.
  const auto steps = static_cast<std::int32_t>(std::max<std::size_t>(4, 30000000 / (papers * 10)));
  const auto prepare = [&] {
    OptionValues values(CitationAnalysisLogistic::options());
    values.set(CitationAnalysisLogistic::kBurnIn, "0");
    values.set(CitationAnalysisLogistic::kReps, std::to_string(steps));
    values.set(CitationAnalysisLogistic::kSampling, std::to_string(std::max(1, steps / 4)));
    analysis.readSettings(values);
    analysis.initialiseParameters(bench.context);
  };
  std::vector<double> team, alone, literal, teamRatio, aloneRatio;
  double sameSteps = 0;
  for (int r = 0; r < kRepeats; ++r) {
    analysis.threads = 0;
    prepare();
    team.push_back(seconds([&] { analysis.MCMC(bench.context); }) / steps);
    analysis.threads = 1;
    prepare();
    alone.push_back(seconds([&] { analysis.MCMC(bench.context); }, true) / steps);
    prepare();
    const testing::LiteralStart start{analysis.parameters, analysis.lowerLimits,
                                      analysis.upperLimits, analysis.steps};
    const testing::LiteralCitation model{analysis.data, 10, 2};
    std::vector<std::vector<double>> rows;
    literal.push_back(seconds(
                          [&] {
                            rows = testing::literalCitationSamples(model, start, steps, 0,
                                                                   std::max(1, steps / 4),
                                                                   bench.context.datasetStream());
                          },
                          true) /
                      steps);
    teamRatio.push_back(literal.back() / team.back());
    aloneRatio.push_back(literal.back() / alone.back());
    // The program's run on one thread and the literal sampler took the same steps.
    sameSteps = std::max(
        sameSteps, std::fabs(analysis.samples.data(analysis.recordedSamples, 2) - rows.back()[1]));
  }
  std::printf(
      "%6zu papers: steps/s program %7.0f, on one thread %7.0f, literal %7.1f;"
      " program/literal %s, one thread/literal %s"
      " (last LogLike of the same %d steps differs by %.1e)\n",
      papers, 1 / median(team), 1 / median(alone), 1 / median(literal), spread(teamRatio).c_str(),
      spread(aloneRatio).c_str(), steps, sameSteps);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) threadTime = threadTime || std::string(argv[i]) == "--thread-time";
  std::printf("Citation sampler against the literal sampler, same steps, %d rounds side by side\n",
              kRepeats);
  std::printf("Runs on one thread timed by %s; the team's by the clock.\n",
              threadTime ? "the timing thread's processor time" : "the clock");
  for (const std::size_t papers : {150u, 1500u, 15000u}) compare(papers);
  return 0;
}
