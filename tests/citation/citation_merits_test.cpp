// The table of the papers' merits a run writes beside its samples.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "citation/citation_analysis.h"
#include "support/analysis_bench.h"

namespace zelk::citation {
namespace {

// Papers 1 and 101 are traced in the sample table, whose columns give the oracle.
std::string papers(int count) {
  std::string text = "paper\tIF\tscore\tcitations\n";
  for (int i = 1; i <= count; ++i)
    text += "p" + std::to_string(i) + "\t" + std::to_string(1 + (i * 7) % 29) + "\t" +
            std::to_string(i % 4) + "\t" + std::to_string(2 + (i * 13) % 90) + "\n";
  return text;
}

// Over two chains, each paper's merit is the mean and standard deviation of its samples, and
// its other columns are its data.
TEST(CitationAnalysis, TheMeritsTableHoldsEachPapersPosteriorMeanAndSpreadBesideItsData) {
  testing::AnalysisBench bench(papers(150), 5);
  ASSERT_TRUE(bench.context.setChains(2));
  OptionValues values(CitationAnalysisLogistic::options());
  values.set(CitationAnalysisLogistic::kBurnIn, "20");
  values.set(CitationAnalysisLogistic::kReps, "420");
  values.set(CitationAnalysisLogistic::kSampling, "10");
  CitationAnalysisLogistic().run(bench.context, values);
  ASSERT_EQ(bench.context.refusals(), 0);
  const auto& merits = bench.writer.smallTables.at("merits");
  const auto& samples = bench.writer.smallTables.at("samples");
  ASSERT_EQ(merits.size(), 150u);
  const auto n = static_cast<double>(samples.size());
  ASSERT_EQ(samples.front().size(), 19u);  // a first column for the chain
  for (const auto& [paper, column] : {std::pair{1, 14}, std::pair{101, 15}}) {
    double sum = 0, squares = 0;
    for (const auto& row : samples) sum += row[static_cast<std::size_t>(column)];
    const double mean = sum / n;
    for (const auto& row : samples)
      squares += std::pow(row[static_cast<std::size_t>(column)] - mean, 2);
    const auto& row = merits[static_cast<std::size_t>(paper - 1)];
    EXPECT_EQ(row[0], paper);
    EXPECT_NEAR(row[4], mean, 1e-12) << "paper " << paper;
    EXPECT_NEAR(row[5], std::sqrt(squares / (n - 1)), 1e-12) << "paper " << paper;
  }
  const auto& last = merits.back();
  EXPECT_EQ(last[1], 1 + (150 * 7) % 29);
  EXPECT_EQ(last[2], 150 % 4);
  EXPECT_EQ(last[3], 2 + (150 * 13) % 90);
}

}  // namespace
}  // namespace zelk::citation
