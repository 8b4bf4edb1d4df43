// Lookup-table generation, side by side in one run: the fast path on all cores and on one,
// against the one-by-one integrals on one core, with a check that the values agree; the
// fast path on the default grid from n = 100 to 5000 ("sizes"); the
// extended layout and high precision against the default core table ("precision"); and the
// largest errors of both precisions on the default grid of n = 20 against the reference
// quadrature of the tests ("accuracy").

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "common/parallel.h"
#include "tablegen/options_folded_window.h"
#include "tablegen/reference_quadrature.h"

namespace {

using namespace zelk;
using namespace zelk::tablegen;

// A platform for runs with no user at hand: every file choice answers nothing, and each message or
// note is printed to standard output after "message:", so whatever a table generation reports
// shows in the benchmark's output.
class QuietPlatform final : public Platform {
 public:
  std::optional<std::filesystem::path> chooseFile(const FileSlot&) override { return {}; }
  void showMessage(std::string_view text) override {
    std::printf("message: %.*s\n", static_cast<int>(text.size()), text.data());
  }
  void note(std::string_view text) override { showMessage(text); }
};

// Wall-clock seconds of one call of f, measured on the steady clock so that a change to the system
// time cannot distort it.
template <typename F>
double seconds(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Plans the table for one sample size from the default options and generates it three times: fast
// path on all cores, fast path on one thread, and one integral at a time. It prints the times,
// their ratios and how far the fast values stray from the one-by-one values. A sample size the
// options refuse prints the refusal and nothing else.
void compare(const char* sampleSize) {
  OptionValues values(optionsFoldedWindow::options());
  values.set(optionsFoldedWindow::kSampleSize, sampleSize);
  const auto planned = optionsFoldedWindow::plan(values);
  if (!planned) {
    std::printf("%s\n", planned.refusal().message.c_str());
    return;
  }
  QuietPlatform platform;
  const int cores = hardwareThreads();
  // Each generation fills a table of its own copy of the plan, so no run starts from another's
  // results; fast and plain are read again afterwards for the comparison.
  TablePlan fast = *planned;
  TablePlan fastOne = *planned;
  TablePlan plain = *planned;
  // One stop stage per integral, recorded only by the all-cores fast path and the one-by-one path.
  // The one-thread run records none.
  std::vector<std::uint8_t> fastStages;
  std::vector<std::uint8_t> plainStages;
  const double fastSeconds = seconds([&] {
    generateTable(fast.table, fast.grid,
                  {.threads = cores, .accuracy = kTableAccuracy, .stopStages = &fastStages},
                  platform, zelk::CancelState{}, nullptr);
  });
  const double fastOneSeconds = seconds([&] {
    generateTable(fastOne.table, fastOne.grid, {.threads = 1, .accuracy = kTableAccuracy}, platform,
                  zelk::CancelState{}, nullptr);
  });
  const double plainSeconds = seconds(
      [&] { generateTableOneByOne(plain.table, plain.grid, kTableAccuracy, &plainStages); });

  // Polymorphism values followed by heterozygosity values, the same concatenation on both sides;
  // the loop pairs the i-th value with the i-th stop stage of each path.
  std::vector<double> a = fast.table.polymorphism;
  a.insert(a.end(), fast.table.heterozygosity.begin(), fast.table.heterozygosity.end());
  std::vector<double> b = plain.table.polymorphism;
  b.insert(b.end(), plain.table.heterozygosity.begin(), plain.table.heterozygosity.end());
  double worstSame = 0.0;
  double worstFlip = 0.0;
  long flips = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Difference relative to the larger magnitude. Equal values, both zeros included, give 0 and
    // never divide 0 by 0. Example: 1.0 against 1.001 gives 0.001 / 1.001, about 1.0e-3.
    const double scale = std::max(std::fabs(a[i]), std::fabs(b[i]));
    const double relative = a[i] == b[i] ? 0.0 : std::fabs(a[i] - b[i]) / scale;
    // A difference is counted under "same stage" only where both paths stopped at the same stage.
    // Otherwise it is a flip, and flips are counted and their largest difference kept apart.
    if (fastStages[i] == plainStages[i]) {
      worstSame = std::max(worstSame, relative);
    } else {
      ++flips;
      worstFlip = std::max(worstFlip, relative);
    }
  }
  const auto& t = fast.table;
  // The class count and the beta and log-mean axis lengths come from the fast table; the integral
  // count is the length of the concatenated values.
  std::printf("n = %s, all frequencies, default grid: %d classes, %d x %d cells, %zu integrals\n",
              sampleSize, t.classCount(), t.beta.count, t.logMeanS.count, a.size());
  std::printf("  fast path, %d cores      %8.3f s\n", cores, fastSeconds);
  std::printf("  fast path, 1 core       %8.3f s\n", fastOneSeconds);
  std::printf("  one by one, 1 core      %8.3f s\n", plainSeconds);
  // A ratio above 1 means the fast path is quicker. Example: 12 s one by one against 0.5 s fast on
  // all cores prints 24.0x.
  std::printf("  ratio (one by one / fast on all cores): %.1fx; on one core: %.1fx\n",
              plainSeconds / fastSeconds, plainSeconds / fastOneSeconds);
  std::printf("  largest relative difference at the same stop stage: %.2g; stop flips: %ld",
              worstSame, flips);
  if (flips > 0) std::printf(" (largest difference %.2g)", worstFlip);
  std::printf("\n");
}

// The table of the settings, computed on all cores; its plan holds the values.
TablePlan computed(std::initializer_list<std::pair<const char*, const char*>> settings) {
  OptionValues values(optionsFoldedWindow::options());
  values.set(optionsFoldedWindow::kSampleSize, "20");
  for (const auto& [field, text] : settings) values.set(field, text);
  // The settings are applied after the sample size of 20 and in the order given, so a later
  // setting of the same field replaces an earlier one.
  TablePlan plan = *optionsFoldedWindow::plan(values);
  QuietPlatform platform;
  generateTable(plan.table, plan.grid,
                {.threads = hardwareThreads(),
                 .accuracy = kTableAccuracy,
                 .stopStages = nullptr,
                 .precision = plan.precision,
                 .layout = plan.layout},
                platform, zelk::CancelState{}, nullptr);
  // Only the extended layout has adaptive columns; they are generated after the core table, from
  // its sample size and the plan's precision.
  if (plan.layout == Layout::Extended)
    generateAdaptiveColumns(plan.adaptive, plan.table.sampleSize, plan.precision);
  return plan;
}

// n = 20 on the default grids: the extended table (default precision) and the core table at
// high precision, each against the default core table, in rounds side by side.
void precision() {
  using Window = optionsFoldedWindow;
  // Each round times the default core table first and divides the other three times by it. Every
  // ratio therefore compares runs close together in time. Example: 1.50 means half as long again
  // as that round's core table.
  constexpr int kRounds = 5;
  std::vector<double> extended;
  std::vector<double> high;
  std::vector<double> extendedHigh;
  for (int round = 0; round < kRounds; ++round) {
    const double core = seconds([] { computed({}); });
    extended.push_back(seconds([] { computed({{Window::kLayout, "extended"}}); }) / core);
    high.push_back(seconds([] { computed({{Window::kPrecision, "high"}}); }) / core);
    extendedHigh.push_back(
        seconds([] {
          computed({{Window::kLayout, "extended"}, {Window::kPrecision, "high"}});
        }) /
        core);
    std::printf("  round %d: default core table %.3f s\n", round + 1, core);
  }
  // Sorts a copy; the median is the middle element (the third of five rounds), and the ends give
  // the range.
  auto range = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    char text[96];
    std::snprintf(text, sizeof text, "median %.2fx (%.2fx to %.2fx)", v[v.size() / 2], v.front(),
                  v.back());
    return std::string(text);
  };
  std::printf("n = 20, default grids, %d cores, time relative to the default core table:\n",
              hardwareThreads());
  std::printf("  extended layout, default precision: %s\n", range(extended).c_str());
  std::printf("  core layout, high precision:        %s\n", range(high).c_str());
  std::printf("  extended layout, high precision:    %s\n", range(extendedHigh).c_str());
}

// Every cell of the default grid of n = 20 against the reference quadrature: the largest
// relative difference of the default and the high tables, per block.
void accuracy() {
  using Window = optionsFoldedWindow;
  // Both tables are generated on all cores first; the threads below then only read them.
  const TablePlan standard = computed({});
  const TablePlan high = computed({{Window::kPrecision, "high"}});
  const auto& grid = standard.grid;
  const int rows = standard.table.beta.count;
  const int columns = standard.table.logMeanS.count;
  // Per block (10 classes, heterozygosity, divergence) and precision: the largest difference.
  std::vector<double> worst(2 * 12, 0.0);
  long mismatchedNotANumber = 0;
  std::mutex mutex;
  // Rows are handed out one at a time through this shared counter. Each post-increment yields a
  // distinct row, so every row is evaluated exactly once, and a thread stops at the first number
  // past the last row.
  std::atomic<int> nextRow{0};
  auto work = [&] {
    // Each thread keeps its own maxima and mismatch count and merges them under the mutex once, at
    // its end, so the cell loops take no lock.
    std::vector<double> local(worst.size(), 0.0);
    long localMismatch = 0;
    // One per thread: at(x, y) sets the point that the following factor calls read, so threads
    // must not share it.
    zelk::testing::ReferenceClassFactors factors(20);
    for (int j = nextRow++; j < rows; j = nextRow++) {
      for (int l = 0; l < columns; ++l) {
        const double beta = grid.betas[static_cast<std::size_t>(j)];
        const double meanS = std::exp(grid.logMeans[static_cast<std::size_t>(l)]);
        const zelk::testing::ReferenceFixation<double> fixation(beta, meanS);
        // Eleven integrands at each quadrature point: the fixation weight times the factor of
        // class f for f = 1 to 10, then twice the weight. sums holds the eleven integrals in that
        // order.
        auto sums = zelk::testing::referenceIntegrals(11, [&](double x, double y, double* out) {
          const double F = fixation(x, y);
          factors.at(x, y);
          for (int f = 1; f <= 10; ++f) out[f - 1] = F * factors.factor(f, true);
          out[10] = 2 * F;
        });
        // The twelfth expected value, divergence, has a closed form instead of a quadrature: beta
        // times a to the beta, times referenceZeta(beta + 1, a + 1), with a = beta / meanS, in
        // long double.
        const long double a = beta / static_cast<long double>(meanS);
        sums.push_back(static_cast<double>(
            beta * std::pow(a, beta) * zelk::testing::referenceZeta<long double>(beta + 1, a + 1)));
        // Row-major cell index. Example: row 2, column 3 of a 40-column grid is cell 83.
        const std::size_t cell =
            static_cast<std::size_t>(j) * columns + static_cast<std::size_t>(l);
        for (int p = 0; p < 2; ++p) {
          const auto& table = p == 0 ? standard.table : high.table;
          for (int c = 0; c < 12; ++c) {
            // The classes go through ePn(c, j, l); heterozygosity and divergence are read from
            // their arrays at the cell index.
            const double value = c < 10    ? table.ePn(c, j, l)
                                 : c == 10 ? table.heterozygosity[cell]
                                           : table.divergence[cell];
            const double expected = sums[static_cast<std::size_t>(c)];
            // Values that are not a number are never compared. They count as a mismatch only when
            // exactly one of the two sides is not a number.
            if (std::isnan(expected) || std::isnan(value)) {
              if (std::isnan(expected) != std::isnan(value)) ++localMismatch;
              continue;
            }
            // The same relative measure as in compare, so the two reports use one scale.
            const double difference =
                value == expected
                    ? 0.0
                    : std::fabs(value - expected) / std::max(std::fabs(value), std::fabs(expected));
            auto& slot = local[static_cast<std::size_t>(p * 12 + c)];
            slot = std::max(slot, difference);
          }
        }
      }
    }
    std::lock_guard lock(mutex);
    for (std::size_t i = 0; i < worst.size(); ++i) worst[i] = std::max(worst[i], local[i]);
    mismatchedNotANumber += localMismatch;
  };
  {
    // The jthreads join when this block ends, so worst and the mismatch count are complete before
    // anything is printed.
    std::vector<std::jthread> threads;
    for (int t = 0; t < hardwareThreads(); ++t) threads.emplace_back(work);
  }
  std::printf(
      "n = 20, default grid (%d x %d cells), largest relative difference from the "
      "reference quadrature:\n",
      rows, columns);
  std::printf("  %-16s %12s %12s\n", "block", "default", "high");
  for (int c = 0; c < 12; ++c) {
    char name[32];
    if (c < 10) {
      std::snprintf(name, sizeof name, "class %d", c + 1);
    } else {
      std::snprintf(name, sizeof name, "%s", c == 10 ? "heterozygosity" : "divergence");
    }
    std::printf("  %-16s %12.3g %12.3g\n", name, worst[static_cast<std::size_t>(c)],
                worst[static_cast<std::size_t>(12 + c)]);
  }
  std::printf("  values that are not a number in one and not the other: %ld\n",
              mismatchedNotANumber);
}

// The default grid from n = 100 to 5000: the fast path on all cores, three times at each size
// (the median and the range), and the one-by-one integrals once where they finish in
// minutes (up to n = 100); the largest relative difference of the two at the same stop
// stage.
void sizes(const std::vector<std::string>& sampleSizes) {
  constexpr int kRepeats = 3;
  // The one-by-one integrals run only up to this sample size; larger sizes print "not run".
  constexpr int kLargestReference = 100;
  QuietPlatform platform;
  std::printf("Default grid, fast path on %d cores, %d runs each (median, range):\n",
              hardwareThreads(), kRepeats);
  std::printf("  %6s %8s %10s %22s %14s\n", "n", "classes", "median", "range", "one by one");
  for (const auto& text : sampleSizes) {
    OptionValues values(optionsFoldedWindow::options());
    values.set(optionsFoldedWindow::kSampleSize, text);
    const auto planned = optionsFoldedWindow::plan(values);
    if (!planned) {
      std::printf("%s\n", planned.refusal().message.c_str());
      continue;
    }
    std::vector<double> times;
    TablePlan fast = *planned;
    for (int r = 0; r < kRepeats; ++r) {
      // A fresh copy of the plan for every repeat, so each run fills an unfilled table. The last
      // run's table stays in fast for the class count and the reference check.
      fast = *planned;
      times.push_back(seconds([&] {
        generateTable(fast.table, fast.grid,
                      {.threads = hardwareThreads(), .accuracy = kTableAccuracy}, platform,
                      zelk::CancelState{}, nullptr);
      }));
    }
    // Sorted, the middle of the three times is the median and the ends are the range.
    std::sort(times.begin(), times.end());
    char reference[64] = "not run";
    // Tested against the planned sample size, not the argument text.
    if (fast.table.sampleSize <= kLargestReference) {
      TablePlan plain = *planned;
      const double plainSeconds =
          seconds([&] { generateTableOneByOne(plain.table, plain.grid, kTableAccuracy); });
      std::snprintf(reference, sizeof reference, "%.2f s", plainSeconds);
    }
    std::printf("  %6s %8d %8.2f s %9.2f to %7.2f s %14s\n", text.c_str(), fast.table.classCount(),
                times[times.size() / 2], times.front(), times.back(), reference);
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The first argument picks the mode: "sizes" with optional sample sizes (100 to 5000 by
  // default), "precision" or "accuracy". Any other arguments are each a sample size for compare,
  // and with none, n = 20 and n = 100 are compared.
  if (argc > 1 && std::string(argv[1]) == "sizes") {
    std::vector<std::string> sampleSizes(argv + 2, argv + argc);
    if (sampleSizes.empty()) sampleSizes = {"100", "600", "1000", "2000", "5000"};
    sizes(sampleSizes);
    return 0;
  }
  if (argc > 1 && std::string(argv[1]) == "precision") {
    precision();
    return 0;
  }
  if (argc > 1 && std::string(argv[1]) == "accuracy") {
    accuracy();
    return 0;
  }
  if (argc > 1) {
    for (int i = 1; i < argc; ++i) compare(argv[i]);
  } else {
    compare("20");
    compare("100");
  }
}
