// The gene bootstrap, side by side in one run: 1000 replicates summed as a run sums them
// (runSummedReplicates: in groups, from how often each gene was drawn, from kGenesCounted
// genes on) against each replicate summed in the order of its draws (resampledSums, the path
// every dataset took before, whose sums are the copied replicate's bit for bit). Both draw the
// same genes for every replicate. Each size is timed kRepeats times alternately: the median and
// range of the wall-clock seconds, the median processor seconds of all threads (what the
// work costs, whatever else the machine runs), the speed-up of each pair, and the largest
// difference between the two paths' estimates (rounding: LRP's terms hold fractions).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "alpha/lrp_fww_method.h"
#include "common/parallel.h"
#include "shell/bootstrap.h"

namespace {

using namespace zelk;

constexpr int kReplicates = 1000;
constexpr int kRepeats = 3;

struct NoEvents final : Platform {
  std::optional<std::filesystem::path> chooseFile(const FileSlot&) override { return {}; }
  void showMessage(std::string_view) override {}
  void note(std::string_view) override {}
};

// Per-gene LRP terms (with the fractions Pn/(Ps + 1)) of a synthetic dataset with counts of 0 to 15
// and 300 to 600 sites.
std::vector<GeneTerms> syntheticTerms(int genes) {
  Generator generator(42);
  Matrix m(1, 8);
  std::vector<GeneTerms> terms(static_cast<std::size_t>(genes) + 1);
  for (int i = 1; i <= genes; ++i) {
    for (int j = 1; j <= 8; j += 2) {
      m(1, j) = generator.between1And(16) - 1;
      m(1, j + 1) = 300 + (i % 7) * 50;
    }
    terms[static_cast<std::size_t>(i)] = LRPFWWMethod::termsOf("LRP", m, 1);
  }
  return terms;
}

struct Timing {
  double wall = 0;
  double processor = 0;  // seconds of all threads
};

double processorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto add = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  return add(usage.ru_utime) + add(usage.ru_stime);
}

Timing timed(double scale, const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  const double startProcessor = processorSeconds();
  work();
  return {scale * std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          scale * (processorSeconds() - startProcessor)};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// "median (lowest-highest)"
std::string spread(const std::vector<double>& values, const char* format) {
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  char text[96];
  const std::string f = std::string(format) + " (" + format + "-" + format + ")";
  std::snprintf(text, sizeof text, f.c_str(), median(values), *low, *high);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  // Sizes from `smallest` to `largest`, each `step` times the last (100 to 10,000,000 by ten
  // unless given). The per-draw path runs a tenth of the replicates from 10,000,000 genes on,
  // its times multiplied by ten.
  const long largest = argc > 1 ? std::atol(argv[1]) : 10'000'000;
  const long smallest = argc > 2 ? std::atol(argv[2]) : 100;
  const long step = argc > 3 ? std::atol(argv[3]) : 10;
  std::printf(
      "Gene bootstrap, %d replicates of LRP, %d cores; wall seconds median (range) of %d "
      "alternate runs, processor seconds (all threads) median; speed-up of each pair:\n",
      kReplicates, hardwareThreads(), kRepeats);
  std::printf("  %10s  %-26s %9s  %-28s %9s  %-20s %s\n", "genes", "counted (as a run sums)",
              "processor", "in the order drawn", "processor", "speed-up", "largest difference");
  NoEvents platform;
  const CancelState cancel;
  const auto estimate = [](const GeneTerms& sums) {
    return LRPFWWMethod::alphaFromSums("LRP", sums);
  };
  for (long genes = smallest; genes <= largest; genes *= step) {
    const std::vector<GeneTerms> terms = syntheticTerms(static_cast<int>(genes));
    const int drawnReplicates = genes >= 10'000'000 ? kReplicates / 10 : kReplicates;
    const double scale = static_cast<double>(kReplicates) / drawnReplicates;
    std::vector<double> programWall, programProcessor, drawnWall, drawnProcessor, speedUp;
    std::vector<double> programValues, drawnValues;
    for (int repeat = 0; repeat < kRepeats; ++repeat) {
      const Timing program = timed(1, [&] {
        Generator run(7);
        programValues = runSummedReplicates(kReplicates, terms, run, platform, cancel, estimate);
      });
      const Timing drawn = timed(scale, [&] {
        Generator run(7);
        drawnValues =
            runReplicates(drawnReplicates, static_cast<int>(genes), run, platform, cancel,
                          [&](Generator& g) { return estimate(resampledSums(terms, g)); });
      });
      programWall.push_back(program.wall);
      programProcessor.push_back(program.processor);
      drawnWall.push_back(drawn.wall);
      drawnProcessor.push_back(drawn.processor);
      speedUp.push_back(drawn.wall / program.wall);
    }
    double difference = 0;
    for (std::size_t r = 0; r < drawnValues.size(); ++r)
      difference = std::max(difference, std::abs(programValues[r] - drawnValues[r]));
    std::printf("  %10ld  %-26s %9.3f  %-28s %9.3f  %-20s %.1e\n", genes,
                spread(programWall, "%.3f").c_str(), median(programProcessor),
                (spread(drawnWall, "%.3f") + (scale > 1 ? "*" : "")).c_str(),
                median(drawnProcessor), spread(speedUp, "%.1f").c_str(), difference);
    std::fflush(stdout);
  }
  std::printf("  * from %d replicates, times %d\n", kReplicates / 10, 10);
  std::printf("  load average after: %s", [] {
    static char text[64] = "";
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
      if (std::fgets(text, sizeof text, f) == nullptr) text[0] = 0;
      std::fclose(f);
    }
    return text;
  }());
  return 0;
}
