// The gene bootstrap, side by side in one run: 1000 replicates summed as a run sums them
// (runSummedReplicates: in groups, from how often each gene was drawn, from kGenesCounted
// genes on) against each replicate summed in the order of its draws (resampledSums, the path
// every dataset took before, whose sums are the copied replicate's bit for bit). Both draw the
// same genes for every replicate. Each size is timed kRepeats times alternately; the median
// and the range are shown, with the largest difference between the two paths' estimates.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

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

// Per-gene FWW terms of a synthetic dataset with counts of 0 to 15 and 300 to 600 sites.
std::vector<GeneTerms> syntheticTerms(int genes) {
  Generator generator(42);
  Matrix m(1, 8);
  std::vector<GeneTerms> terms(static_cast<std::size_t>(genes) + 1);
  for (int i = 1; i <= genes; ++i) {
    for (int j = 1; j <= 8; j += 2) {
      m(1, j) = generator.between1And(16) - 1;
      m(1, j + 1) = 300 + (i % 7) * 50;
    }
    terms[static_cast<std::size_t>(i)] = LRPFWWMethod::termsOf("FWW", m, 1);
  }
  return terms;
}

double seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void show(const char* label, std::vector<double> times) {
  std::sort(times.begin(), times.end());
  std::printf("  %9.3f s (%.3f-%.3f)%s", times[times.size() / 2], times.front(), times.back(),
              label);
}

}  // namespace

int main(int argc, char** argv) {
  // The largest size (10,000,000 unless given); the per-draw path runs a tenth of the
  // replicates from 10,000,000 genes on, its time multiplied by ten.
  const long largest = argc > 1 ? std::atol(argv[1]) : 10'000'000;
  std::printf("Gene bootstrap, %d replicates of FWW, seconds: median (range) of %d, %d cores\n",
              kReplicates, kRepeats, hardwareThreads());
  std::printf("  %10s  %24s  %24s  %7s  %s\n", "genes", "as a run sums (counted)",
              "in the order drawn", "speedup", "largest difference");
  NoEvents platform;
  const CancelState cancel;
  const auto estimate = [](const GeneTerms& sums) {
    return LRPFWWMethod::alphaFromSums("FWW", sums);
  };
  const long smallest = argc > 2 ? std::atol(argv[2]) : 100;
  const long step = argc > 3 ? std::atol(argv[3]) : 10;
  for (long genes = smallest; genes <= largest; genes *= step) {
    const std::vector<GeneTerms> terms = syntheticTerms(static_cast<int>(genes));
    const int drawnReplicates = genes >= 10'000'000 ? kReplicates / 10 : kReplicates;
    const double scale = static_cast<double>(kReplicates) / drawnReplicates;
    std::vector<double> program, drawn;
    std::vector<double> programValues, drawnValues;
    for (int repeat = 0; repeat < kRepeats; ++repeat) {
      program.push_back(seconds([&] {
        Generator run(7);
        programValues = runSummedReplicates(kReplicates, terms, run, platform, cancel, estimate);
      }));
      drawn.push_back(scale * seconds([&] {
                        Generator run(7);
                        drawnValues = runReplicates(
                            drawnReplicates, static_cast<int>(genes), run, platform, cancel,
                            [&](Generator& g) { return estimate(resampledSums(terms, g)); });
                      }));
    }
    double difference = 0;
    for (std::size_t r = 0; r < drawnValues.size(); ++r)
      difference = std::max(difference, std::abs(programValues[r] - drawnValues[r]));
    std::vector<double> sorted = program;
    std::sort(sorted.begin(), sorted.end());
    const double programMedian = sorted[sorted.size() / 2];
    sorted = drawn;
    std::sort(sorted.begin(), sorted.end());
    std::printf("  %10ld", genes);
    show("", program);
    show(scale > 1 ? "*" : " ", drawn);
    std::printf("  %6.1fx  %.1e\n", sorted[sorted.size() / 2] / programMedian, difference);
  }
  std::printf("  * from %d replicates, times %d\n", kReplicates / 10, 10);
  return 0;
}
