// The fast generation against the one-by-one integrals, threads, progress, cancelling, and
// the run that writes the file.

#include "tablegen/table_generator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "support/platform_double.h"
#include "support/temp_dir.h"
#include "tablegen/options_folded_window.h"
#include "tablegen/tablegen_fixtures.h"

namespace {

using namespace zelk::tablegen;
using zelk::OptionValues;
using zelk::testing::RecordingPlatform;
using zelk::testing::TempDir;
using zelk::testing::windowSettings;
using Window = optionsFoldedWindow;

// Planning is checked with a non-fatal expectation, and the result is then dereferenced as it is.
TablePlan planned(const OptionValues& values) {
  auto result = Window::plan(values);
  EXPECT_TRUE(result) << result.refusal().message;
  return *result;
}

// Keeps the last arguments of each progress callback. -1 shows a callback was never called, and
// calls counts the cell updates.
class Counting : public GenerationProgress {
 public:
  void update(std::int64_t done, std::int64_t cells) override {
    last = done;
    total = cells;
    ++calls;
  }
  void updateColumns(std::int64_t done, std::int64_t columns) override {
    lastColumn = done;
    columnsTotal = columns;
  }
  std::int64_t last = -1;
  std::int64_t total = -1;
  int calls = 0;
  std::int64_t lastColumn = -1;
  std::int64_t columnsTotal = -1;
};

TEST(TableGenerator, TheFastPathGivesTheValuesOfTheOneByOneIntegrals) {
  struct Case {
    const char* name;
    OptionValues values;
  };
  // The cases cover all frequencies at n = 7 and 20, overlapping class ranges at n = 30 (15:15
  // lies inside 11:29), and n = 2000 where binomial terms underflow.
  const Case cases[] = {
      {"n = 7, all frequencies",
       windowSettings(
           {{Window::kSampleSize, "7"}, {Window::kBetaSteps, "6"}, {Window::kMeanSteps, "6"}})},
      {"n = 20, all frequencies, a finer grid", windowSettings({{Window::kSampleSize, "20"},
                                                                {Window::kBetaLower, "0.01"},
                                                                {Window::kBetaUpper, "0.8"},
                                                                {Window::kBetaSteps, "9"},
                                                                {Window::kMeanLower, "0.5"},
                                                                {Window::kMeanSteps, "9"}})},
      {"n = 30, wide and overlapping classes",
       windowSettings({{Window::kSampleSize, "30"},
                       {Window::kAllFrequencies, "no"},
                       {Window::kClassList, "1:3,4:10,11:29,15:15"},
                       {Window::kBetaSteps, "5"},
                       {Window::kMeanSteps, "5"}})},
      // Most binomial terms underflow to zero, and the late stages of the cells of large
      // means hold the classes that stop last.
      {"n = 2000, all frequencies, a small grid", windowSettings({{Window::kSampleSize, "2000"},
                                                                  {Window::kBetaLower, "0.05"},
                                                                  {Window::kBetaUpper, "0.45"},
                                                                  {Window::kBetaSteps, "1"},
                                                                  {Window::kMeanSteps, "2"}})},
  };
  for (const auto& c : cases) {
    TablePlan fast = planned(c.values);
    // The plan is copied before either run, so both generations start from identical tables and
    // grids.
    TablePlan plain = fast;
    std::vector<std::uint8_t> fastStages;
    std::vector<std::uint8_t> plainStages;
    RecordingPlatform platform;
    ASSERT_TRUE(generateTable(fast.table, fast.grid,
                              {.threads = 2, .accuracy = kTableAccuracy, .stopStages = &fastStages},
                              platform, zelk::CancelState{}, nullptr));
    // The one-by-one generation is the slow reference. It also records a stop stage per value.
    generateTableOneByOne(plain.table, plain.grid, kTableAccuracy, &plainStages);
    // There is one stop stage per value, in the order polymorphism values then heterozygosity
    // values, which the concatenation below follows.
    ASSERT_EQ(fastStages.size(), plainStages.size());

    // Values of the same stop stage agree to 1e-12 relative. Rounding may flip a stop
    // decision at the tolerance boundary; such values are rare and stay within the tolerance.
    std::vector<double> fastValues = fast.table.polymorphism;
    fastValues.insert(fastValues.end(), fast.table.heterozygosity.begin(),
                      fast.table.heterozygosity.end());
    std::vector<double> plainValues = plain.table.polymorphism;
    plainValues.insert(plainValues.end(), plain.table.heterozygosity.begin(),
                       plain.table.heterozygosity.end());
    int flips = 0;
    for (std::size_t i = 0; i < fastValues.size(); ++i) {
      const double scale = std::max(std::fabs(fastValues[i]), std::fabs(plainValues[i]));
      const double difference = std::fabs(fastValues[i] - plainValues[i]);
      // Values that stopped at the same stage must agree to 1e-12 relative. A flipped stop
      // decision is allowed 1e-4.
      if (fastStages[i] == plainStages[i]) {
        EXPECT_LE(difference, 1e-12 * scale) << c.name << ", value " << i;
      } else {
        ++flips;
        EXPECT_LE(difference, 1e-4 * scale) << c.name << ", value " << i;
      }
    }
    // At most one value in a hundred may flip its stop stage; 500 values allow 5.
    EXPECT_LE(flips * 100, static_cast<int>(fastValues.size())) << c.name;
    // The number of flips per case is stored in the test report.
    RecordProperty(std::string("stop flips, ") + c.name, flips);
    // The divergence must agree bit for bit between the two paths, with NaN matching NaN.
    for (std::size_t i = 0; i < fast.table.divergence.size(); ++i) {
      const double a = fast.table.divergence[i];
      const double b = plain.table.divergence[i];
      EXPECT_TRUE(a == b || (std::isnan(a) && std::isnan(b))) << c.name;
    }
  }
}

TEST(TableGenerator, ThreadsChangeNothingAndProgressEndsAtEveryCell) {
  const auto values = windowSettings({{Window::kSampleSize, "12"},
                                      {Window::kBetaSteps, "4"},
                                      {Window::kMeanSteps, "7"},
                                      {Window::kMeanLower, "1"}});
  // Both runs start from the same plan, so only the thread count differs.
  TablePlan one = planned(values);
  TablePlan three = one;
  RecordingPlatform platform;
  // Progress is passed to the three-thread run only.
  Counting progress;
  ASSERT_TRUE(generateTable(one.table, one.grid, {.threads = 1, .accuracy = kTableAccuracy},
                            platform, zelk::CancelState{}, nullptr));
  ASSERT_TRUE(generateTable(three.table, three.grid, {.threads = 3, .accuracy = kTableAccuracy},
                            platform, zelk::CancelState{}, &progress));
  // Splitting cells over threads must not change a single bit.
  EXPECT_EQ(one.table.polymorphism, three.table.polymorphism);
  EXPECT_EQ(one.table.heterozygosity, three.table.heterozygosity);
  // 4 beta steps give 5 rows and 7 mean steps give 8 columns: 40 cells, and the last update must
  // reach all of them.
  EXPECT_EQ(progress.total, 5 * 8);
  EXPECT_EQ(progress.last, progress.total);
}

TEST(TableGenerator, ClassTermsKeptOrComputedPerCellGiveTheSameTable) {
  // n = 400: the terms of the late stages are mostly zero, in runs at both ends of the folded
  // classes. No cache at all, a cache that holds the early stages only, and the default one
  // must agree bit for bit, in both layouts.
  for (const char* layout : {"core", "extended"}) {
    const auto values = windowSettings({{Window::kSampleSize, "400"},
                                        {Window::kLayout, layout},
                                        {Window::kBetaLower, "0.1"},
                                        {Window::kBetaSteps, "1"},
                                        {Window::kMeanSteps, "2"}});
    // This plan uses the default cache and two threads; the plans below use one thread.
    TablePlan kept = planned(values);
    RecordingPlatform platform;
    // The ASSERT inside the lambda ends only this call of generate.
    auto generate = [&](TablePlan& plan, std::size_t cacheBytes, int threads) {
      ASSERT_TRUE(generateTable(plan.table, plan.grid,
                                {.threads = threads,
                                 .accuracy = kTableAccuracy,
                                 .layout = plan.layout,
                                 .cacheBytes = cacheBytes},
                                platform, zelk::CancelState{}, nullptr));
    };
    generate(kept, kClassTermCacheBytes, 2);
    // A zero size keeps no class terms at all, and 4 << 20 bytes holds only the early stages. Both
    // must equal the default cache's table bit for bit.
    for (const std::size_t cacheBytes : {std::size_t{0}, std::size_t{4} << 20}) {
      TablePlan computed = planned(values);
      generate(computed, cacheBytes, 1);
      EXPECT_EQ(kept.table.polymorphism, computed.table.polymorphism) << layout << cacheBytes;
      EXPECT_EQ(kept.table.heterozygosity, computed.table.heterozygosity) << layout;
    }
  }
}

// The extended layout's adaptive columns, spread over threads, are those of one thread; their
// progress ends at the last column, and a cancel stops them early.
TEST(TableGenerator, AdaptiveColumnsOnThreadsAreThoseOfOneThread) {
  // Both precisions run; 300 Sa steps give 301 adaptive columns.
  for (const char* precision : {"specified", "high"}) {
    SCOPED_TRACE(precision);
    const auto values = windowSettings({{Window::kSampleSize, "20"},
                                        {Window::kLayout, "extended"},
                                        {Window::kPrecision, precision},
                                        {Window::kSaSteps, "300"},
                                        {Window::kBetaSteps, "1"},
                                        {Window::kMeanSteps, "1"}});
    TablePlan one = planned(values);
    TablePlan three = one;
    // The one-thread overload is the reference for the threaded run.
    generateAdaptiveColumns(one.adaptive, one.table.sampleSize, one.precision);
    RecordingPlatform platform;
    Counting progress;
    // The threaded overload takes its options, the platform, a cancel state and progress, and
    // returns whether the run completed.
    ASSERT_TRUE(generateAdaptiveColumns(three.adaptive, three.table.sampleSize,
                                        {.threads = 3, .precision = three.precision}, platform,
                                        zelk::CancelState{}, &progress));
    EXPECT_EQ(one.adaptive.polymorphism, three.adaptive.polymorphism);
    EXPECT_EQ(one.adaptive.divergence, three.adaptive.divergence);
    // The column progress must report all 301 columns both as the total and as the last count.
    EXPECT_EQ(progress.columnsTotal, 301);
    EXPECT_EQ(progress.lastColumn, 301);
  }
  // A million columns take seconds; the first poll cancels them.
  TablePlan plan = planned(windowSettings({{Window::kSampleSize, "20"},
                                           {Window::kLayout, "extended"},
                                           {Window::kSaSteps, "1000000"},
                                           {Window::kBetaSteps, "1"},
                                           {Window::kMeanSteps, "1"}}));
  RecordingPlatform platform;
  zelk::CancelState cancel;
  // The recording platform sets the given cancel state after one event, so the run is cancelled at
  // its first poll.
  platform.cancelTarget = &cancel;
  platform.cancelAfterEvents = 1;
  Counting progress;
  EXPECT_FALSE(generateAdaptiveColumns(plan.adaptive, plan.table.sampleSize,
                                       {.threads = 2, .precision = plan.precision}, platform,
                                       cancel, &progress));
  // A cancelled run stops before its last column.
  EXPECT_LT(progress.lastColumn, progress.columnsTotal);
}

TEST(TableGenerator, ACancelStopsTheRunEarly) {
  // Large enough to take many seconds on one thread; the first poll cancels it.
  TablePlan plan =
      planned(windowSettings({{Window::kSampleSize, "60"}, {Window::kBetaSteps, "400"}}));
  RecordingPlatform platform;
  zelk::CancelState cancel;
  platform.cancelTarget = &cancel;
  platform.cancelAfterEvents = 1;
  Counting progress;
  EXPECT_FALSE(generateTable(plan.table, plan.grid, {.threads = 1, .accuracy = kTableAccuracy},
                             platform, cancel, &progress));
  // The cancelled run returns false, and its cell progress stays below the total.
  EXPECT_LT(progress.last, progress.total);
}

TEST(TableGeneratorRun, WritesTheTableOnlyWhenComplete) {
  TempDir dir;
  const auto target = dir.path() / "lookupTable.txt";
  const auto usable = windowSettings(
      {{Window::kSampleSize, "6"}, {Window::kBetaSteps, "3"}, {Window::kMeanSteps, "3"}});
  // The sorted directory listing shows whether a temporary file was left behind.
  auto onlyFiles = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };

  {  // Refused settings: a message, and no dialog is shown.
    RecordingPlatform platform;
    // Sample size 1 is refused before the save dialog: no save request is recorded, and exactly
    // one message is shown.
    EXPECT_EQ(Window::run(windowSettings({{Window::kSampleSize, "1"}}), platform,
                          zelk::CancelState{}, 1, nullptr),
              Window::Outcome::Refused);
    EXPECT_TRUE(platform.saveRequests.empty());
    ASSERT_EQ(platform.messages.size(), 1u);
    EXPECT_EQ(platform.messages[0],
              "The sample size must be a whole number of at least 2, not \"1\".");
  }
  {  // A cancelled dialog: nothing written, nothing said.
    RecordingPlatform platform;
    // No save answer is queued, so the dialog counts as cancelled. Nothing is written and nothing
    // is said.
    EXPECT_EQ(Window::run(usable, platform, zelk::CancelState{}, 1, nullptr),
              Window::Outcome::Cancelled);
    // The save request is recorded as the suggested file name and type joined by '|'.
    EXPECT_EQ(platform.saveRequests, std::vector<std::string>{"lookupTable.txt|plain/text"});
    EXPECT_TRUE(platform.messages.empty());
    EXPECT_TRUE(onlyFiles().empty());
  }
  // An older file is placed at the target so the next runs can show whether they keep or replace
  // it.
  dir.write("lookupTable.txt", "an older table");
  {  // A cancelled computation keeps the older file and leaves no temporary file.
    RecordingPlatform platform;
    zelk::CancelState cancel;
    platform.cancelTarget = &cancel;
    platform.saveAnswers.push_back(target);
    platform.cancelAfterEvents = 1;
    EXPECT_EQ(
        Window::run(windowSettings({{Window::kSampleSize, "60"}, {Window::kBetaSteps, "400"}}),
                    platform, cancel, 1, nullptr),
        Window::Outcome::Cancelled);
    EXPECT_EQ(dir.read("lookupTable.txt"), "an older table");
    EXPECT_EQ(onlyFiles(), std::vector<std::string>{"lookupTable.txt"});
  }
  {  // A completed run replaces it and says "Finished".
    RecordingPlatform platform;
    platform.saveAnswers.push_back(target);
    // This run uses two threads; the cancelled runs used one.
    EXPECT_EQ(Window::run(usable, platform, zelk::CancelState{}, 2, nullptr),
              Window::Outcome::Completed);
    EXPECT_EQ(platform.messages, std::vector<std::string>{"Finished"});
    // With n = 6 and all frequencies, the folded classes are (1,5), (2,4) and (3,3), written as
    // (1,1)(2,2)(3,3). rfind at position 0 tests that the file begins with this line.
    EXPECT_EQ(dir.read("lookupTable.txt").rfind("Frequency classes : (1,1)(2,2)(3,3)\n", 0), 0u);
    EXPECT_EQ(onlyFiles(), std::vector<std::string>{"lookupTable.txt"});
  }
  {  // A folder that does not exist: refused before any work.
    RecordingPlatform platform;
    // The answer names a file inside a folder that does not exist.
    platform.saveAnswers.push_back(dir.path() / "no such folder" / "t.txt");
    EXPECT_EQ(Window::run(usable, platform, zelk::CancelState{}, 1, nullptr),
              Window::Outcome::Refused);
    ASSERT_EQ(platform.messages.size(), 1u);
    // The refusal message must mention that the file cannot be created.
    EXPECT_NE(platform.messages[0].find("cannot create"), std::string::npos);
  }
}

}  // namespace
