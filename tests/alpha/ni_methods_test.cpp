/*
 * Tests the neutrality index against hand-worked values. It checks the Tarone-Greenland and
 * Mantel-Haenszel sums, Woolf's homogeneity chi-square, and that bootstrap replicates computed
 * from per-gene terms match replicates copied from the data. It also checks the written report of
 * a two-dataset file, with default and changed options, and the refusal of a bad replicate count.
 */
#include "alpha/ni_methods.h"

#include <gtest/gtest.h>

#include <cmath>

#include "shell/bootstrap.h"
#include "support/analysis_bench.h"

namespace zelk {
namespace {

using testing::AnalysisBench;
using testing::genesOf;

//                Dn  LnD  Pn  LnP  Ds  LsD  Ps  LsP
const Matrix kGenes = genesOf({{10, 100, 5, 150, 20, 50, 10, 50},
                               {4, 200, 3, 200, 6, 40, 3, 40},
                               {2, 80, 6, 80, 0, 80, 0, 80}});  // no synonymous counts

// Sets only the analysis type; every other setting keeps its default.
NImethods method(const char* type) {
  NImethods m;
  m.analysisType = type;
  return m;
}

TEST(NImethods, IndexMatchesHandComputedValues) {
  // Tarone-Greenland leaves gene 3 out entirely: A = 20*5/30 + 6*3/9, B = 10*10/30 + 4*3/9,
  // site correction (300*90)/(350*90).
  EXPECT_NEAR(method("TG").calculateNI(kGenes), (16.0 / 3) / (14.0 / 3) * (6.0 / 7), 1e-14);
  // Mantel-Haenszel keeps it (its sites too): A = 100/45 + 18/16 + 0, B = 100/45 + 12/16 + 0,
  // site correction (380*170)/(430*170).
  EXPECT_NEAR(method("MH").calculateNI(kGenes),
              (100.0 / 45 + 18.0 / 16) / (100.0 / 45 + 12.0 / 16) * (380.0 / 430), 1e-14);
  // An analysis type that names neither method gives the undefined marker rather than a number.
  EXPECT_EQ(method("XX").calculateNI(kGenes), NImethods::kUndefined);
  // B = 0 leaves the index undefined; A = 0 with B > 0 is an index of 0.
  EXPECT_EQ(method("TG").calculateNI(genesOf({{1, 1, 1, 1, 1, 1, 0, 1}})), NImethods::kUndefined);
  // Pn = 0 makes each A term zero, while Dn and Ps keep B at 1*1/2, so the index is exactly 0
  // rather than undefined.
  EXPECT_EQ(method("TG").calculateNI(genesOf({{1, 1, 0, 1, 1, 1, 1, 1}})), 0);
}

TEST(NImethods, MantelHaenszelIndexIsThePooledOddsRatio) {
  // Each gene is a 2x2 table: polymorphism (Pn, Ps) against divergence (Dn, Ds).
  struct Table {
    double pn, ps, dn, ds;
  };
  // Fields are in the order pn, ps, dn, ds; the last table's pn of 0 adds nothing to the
  // numerator.
  const Table tables[] = {{5, 10, 10, 20}, {3, 3, 4, 6}, {7, 2, 1, 9}, {0, 4, 6, 1}};
  double numerator = 0;
  double denominator = 0;
  Matrix genes(4, 8);
  int i = 1;
  for (const auto& t : tables) {
    const double n = t.pn + t.ps + t.dn + t.ds;
    numerator += t.pn * t.ds / n;
    denominator += t.ps * t.dn / n;
    // Every site column is 1000, so the site correction is (1000*4)/(1000*4) = 1 and the index is
    // the pooled ratio alone.
    const double row[] = {t.dn, 1000, t.pn, 1000, t.ds, 1000, t.ps, 1000};
    // The matrix is indexed from 1 in both rows and columns.
    for (int j = 1; j <= 8; ++j) genes(i, j) = row[j - 1];
    ++i;
  }
  EXPECT_NEAR(method("MH").calculateNI(genes), numerator / denominator, 1e-14);
}

TEST(NImethods, HomogeneityTestIsWoolfsChiSquare) {
  const Matrix two = genesOf({{10, 1, 5, 1, 20, 1, 10, 1}, {4, 1, 3, 1, 6, 1, 30, 1}});
  // log odds ratios and weights with 0.5 added to every count
  const double y1 = std::log(10.5 * 10.5 / (5.5 * 20.5));
  // Each y is ln(Dn*Ps / (Pn*Ds)); gene 2 has Dn 4, Ps 30, Pn 3 and Ds 6.
  const double y2 = std::log(4.5 * 30.5 / (3.5 * 6.5));
  const double w1 = 1 / (1 / 10.5 + 1 / 5.5 + 1 / 20.5 + 1 / 10.5);
  const double w2 = 1 / (1 / 4.5 + 1 / 3.5 + 1 / 6.5 + 1 / 30.5);
  const double mean = (w1 * y1 + w2 * y2) / (w1 + w2);
  // Woolf's statistic: the weighted squared spread of the log odds ratios about their weighted
  // mean, with one degree of freedom fewer than the gene count.
  const double x = w1 * (y1 - mean) * (y1 - mean) + w2 * (y2 - mean) * (y2 - mean);
  // One degree of freedom: the upper tail is erfc(sqrt(x/2)).
  const auto test = NImethods::homogeneityTest(two);
  EXPECT_NEAR(test.pValue, std::erfc(std::sqrt(x / 2)), 1e-6);
  EXPECT_TRUE(test.problems.empty());

  // One gene: no degrees of freedom; the chi-square function says so and gives 1.
  const auto one = NImethods::homogeneityTest(genesOf({{1, 1, 2, 1, 3, 1, 4, 1}}));
  EXPECT_EQ(one.pValue, 1);
  EXPECT_EQ(one.problems,
            std::vector<std::string>{"Gamma distribution called with invalid parameter values"});
}

// Both methods must give the same replicate indices by three routes: copying genes, summing each
// gene's precomputed terms, and summing for a group of generators at once.
TEST(NImethods, AFusedReplicateEqualsTheCopiedOne) {
  for (const char* type : {"TG", "MH"}) {
    const NImethods m = method(type);
    std::vector<GeneTerms> terms(4);
    // terms[0] stays default so that gene i's terms sit at index i, matching the matrix rows.
    for (int i = 1; i <= 3; ++i) terms[static_cast<std::size_t>(i)] = m.termsOf(kGenes, i);
    // The same replicates counted in one group: the same indices to rounding.
    std::vector<Generator> group;
    std::vector<GeneTerms> countedSums(30);
    std::vector<std::uint8_t> counts;
    for (std::uint64_t seed = 1; seed <= 30; ++seed) group.emplace_back(seed);
    zelk::countedSums(terms, group, countedSums, counts);
    for (std::uint64_t seed = 1; seed <= 30; ++seed) {
      Generator copied(seed);
      Generator fused(seed);
      Matrix replicate;
      // A single replicate drawn with a generator seeded like `fused`, so both draw the same
      // genes.
      bootstrap(kGenes, replicate, 1, copied);
      const double index = m.calculateNI(replicate);
      // Exact equality: the term sums of the same draws must reproduce the copied replicate's
      // index bit for bit.
      EXPECT_EQ(NImethods::indexFromSums(resampledSums(terms, fused)), index);
      // The undefined marker is compared exactly, because a tolerance scaled by it would mean
      // nothing.
      if (index == NImethods::kUndefined) {
        EXPECT_EQ(NImethods::indexFromSums(countedSums[seed - 1]), index);
      } else {
        EXPECT_NEAR(NImethods::indexFromSums(countedSums[seed - 1]), index, 1e-13 * index);
      }
    }
  }
}

// Two datasets split by the "#" line. In "same", TG gives A = 2*(10*4/15) and B = 2*(5*10/15), so
// NI = 0.8 with equal sites. In "nops", Ps = 0 makes B zero.
const char* const kIdenticalAndUndefined =
    "same\tDn\tLnD\tPn\tLnP\tDs\tLsD\tPs\tLsP\n"
    "a\t10\t100\t4\t100\t10\t100\t5\t100\n"
    "b\t10\t100\t4\t100\t10\t100\t5\t100\n"
    "#\n"
    "nops\n"
    "a\t10\t100\t4\t100\t10\t100\t0\t100\n";

TEST(NImethods, ReportOfAMultiDatasetFile) {
  AnalysisBench bench(kIdenticalAndUndefined);
  NImethods().run(bench.context, OptionValues(NImethods::options()));
  // The two genes are identical, so every replicate gives 0.8: SE 0, both limits 0.8, homogeneity
  // p-value 1.
  EXPECT_EQ(
      bench.report(),
      "Method of Tarone and Greenland\n"
      "\n"
      "same\tDn\tLnD\tPn\tLnP\tDs\tLsD\tPs\tLsP\tn = 2   NI = 0.8  SE = 0.\tCIs = 0.8 to 0.8\n"
      "\tHomogeneity p-value : 1.\n"
      "\n"
      "nops\tn = 1   NI is undefined\n");
}

TEST(NImethods, OptionsChooseMethodReplicatesAndTest) {
  AnalysisBench bench(kIdenticalAndUndefined);
  OptionValues values(NImethods::options());
  values.set("analysisType", "MH");
  values.set("testHomogeneity", "no");
  // Zero replicates is accepted and reported as no bootstrap.
  values.set("bootstrapEditField", "0");
  NImethods().run(bench.context, values);
  // No replicates: the summary of an empty replicate table.
  EXPECT_EQ(bench.report(),
            "Method of Mantel and Haenszel\n"
            "\n"
            "same\tDn\tLnD\tPn\tLnP\tDs\tLsD\tPs\tLsP\tn = 2   NI = 0.8  SE and CIs = none: no "
            "bootstrap replicates were run\n"
            "\n"
            "nops\tn = 1   NI is undefined\n");
}

TEST(NImethods, ANegativeReplicateCountIsRefusedBeforeAnythingIsWritten) {
  // Both a negative count and one above 100000000 are refused.
  for (const char* text : {"-5", "1e12"}) {
    AnalysisBench bench(kIdenticalAndUndefined);
    OptionValues values(NImethods::options());
    values.set("bootstrapEditField", text);
    NImethods().run(bench.context, values);
    // The refusal comes before any results text is written.
    EXPECT_EQ(bench.results.text(), "");
    ASSERT_EQ(bench.platform.messages.size(), 1u);
    EXPECT_EQ(bench.platform.messages[0],
              std::string("No. of bootstraps: \"") + text +
                  "\" is not a usable number of replicates; enter a whole number from 0 to "
                  "100000000");
    EXPECT_EQ(bench.context.refusals(), 1);
  }
}

}  // namespace
}  // namespace zelk
