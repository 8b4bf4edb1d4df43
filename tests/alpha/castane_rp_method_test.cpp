/*
 * Tests the maximum-likelihood estimator of alpha in two ways: first its pieces, called directly
 * on a method holding a small dataset (log-factorial table, Poisson log probability, per-gene and
 * summed log likelihoods, starting values and limits, one seeded annealing search), then whole
 * runs through an AnalysisBench, checking report text, written quantities, progress calls, notes,
 * messages and refusals. Annealing results depend on the bench's seed or the stream passed in, so
 * they are checked for repeatability and against the maximum that ExactProfile computes. The exact
 * search's reports are compared character for character. methodFor and optionsWith build the two
 * inputs most tests need.
 */
#include "alpha/castane_rp_method.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/analysis_bench.h"

namespace zelk {
namespace {

using testing::AnalysisBench;
using testing::genesOf;

// Name column, then eight count columns; every dataset below is this line followed by
// tab-separated gene rows.
const std::string kHeader = "gene\tDn\tLnD\tPn\tLnP\tDs\tLsD\tPs\tLsP\n";
// Six genes with every count positive (the genes of the closed form's own tests).
const std::string kSixGenes = kHeader +
                              "a\t12\t900\t6\t900\t20\t300\t14\t300\n"
                              "b\t7\t1500\t2\t1500\t11\t500\t9\t500\n"
                              "c\t30\t2400\t9\t2400\t41\t800\t33\t800\n"
                              "d\t3\t600\t4\t600\t6\t200\t8\t200\n"
                              "e\t18\t1200\t3\t1100\t25\t400\t12\t350\n"
                              "f\t9\t700\t5\t700\t7\t230\t10\t240\n";

// Starts from the method's declared options, so each field not named keeps its default; each pair
// sets one field by name from text, as a user would type it.
OptionValues optionsWith(std::initializer_list<std::pair<const char*, const char*>> given) {
  OptionValues values(CastaneRPMethod::options());
  for (const auto& [field, text] : given) values.set(field, text);
  return values;
}

// A method holding a dataset, as a run sets it before a search.
CastaneRPMethod methodFor(const Matrix& genes) {
  CastaneRPMethod method;
  method.data = genes;
  // Must follow setting data, since the table's length comes from the counts: with a largest count
  // of 20 the table has 21 entries, ln 0! to ln 20!.
  method.calculateLogFactorial();
  return method;
}

TEST(CastaneRPMethod, TheLikelihoodAtGivenParametersEqualsHandComputedValues) {
  //                                     Dn  LnD  Pn  LnP  Ds  LsD  Ps  LsP
  CastaneRPMethod method =
      methodFor(genesOf({{12, 900, 6, 900, 20, 300, 14, 300}, {3, 600, 4, 600, 6, 200, 8, 200}}));
  // ln k! up to the largest count of the odd-numbered columns.
  ASSERT_EQ(method.logFact.size(), 21u);
  // Each entry k holds ln k!, which equals lgamma(k + 1).
  EXPECT_NEAR(method.logFact[20], std::lgamma(21.0), 1e-12);
  // ln P(3; 2.5) = 3 ln 2.5 − 2.5 − ln 3! = 2.74887 − 2.5 − 1.79176 = −1.54289.
  EXPECT_NEAR(method.logPoisson(3, 2.5), -1.54288727360559, 1e-13);

  // Sizes the vectors before the values are overwritten: index 0 unused, three entries per gene,
  // alpha last, so two genes give 8 entries and alpha here is 0.4 at index 7.
  method.initialiseParameters(true, 0.4);
  method.parameters = {0, 0.05, 0.06, 0.3, 0.04, 0.03, 0.5, 0.4};
  EXPECT_NEAR(method.singleLogLikelihood(2), -16.70698487309167, 1e-12);
  EXPECT_NEAR(method.singleLogLikelihood(6), -17.703801063065704, 1e-12);
  // The sum of the two genes' values, −16.70698 − 17.70380 = −34.41079; the call also stores each
  // gene's value in logLikelihoods from index 1.
  EXPECT_NEAR(method.multiLogLikelihood(), -34.410785936157374, 1e-12);
  EXPECT_NEAR(method.logLikelihoods[1], -16.70698487309167, 1e-12);
  EXPECT_NEAR(method.logLikelihoods[2], -17.703801063065704, 1e-12);
}

TEST(CastaneRPMethod, SearchesStartFromTheMomentEstimates) {
  //                                     Dn  LnD  Pn  LnP  Ds  LsD  Ps  LsP
  CastaneRPMethod method = methodFor(genesOf({{12, 900, 6, 900, 20, 300, 14, 300},
                                              {3, 600, 0, 600, 0, 200, 0, 250},
                                              {1, 100, 400, 1, 0, 100, 0, 100}}));
  // Three genes give 1 + 3·3 + 1 = 11 entries; −2 is the starting alpha, placed last.
  method.initialiseParameters(true, -2);
  const auto& p = method.parameters;
  ASSERT_EQ(p.size(), 11u);
  // First gene: Ps/LsP, Ds/LsD, then Pn·LsP/(LnP·Ps), taken straight from its counts.
  EXPECT_DOUBLE_EQ(p[1], 14.0 / 300);
  EXPECT_DOUBLE_EQ(p[2], 20.0 / 300);
  EXPECT_DOUBLE_EQ(p[3], (6.0 * 300) / (900 * 14));
  // No Ps and no Ds: θ = 1/LsP, λ = 1/LsD; no Pn either: f = (0.5 LsP)/(LnP 0.5).
  EXPECT_DOUBLE_EQ(p[4], 1.0 / 250);
  EXPECT_DOUBLE_EQ(p[5], 1.0 / 200);
  EXPECT_DOUBLE_EQ(p[6], (0.5 * 250) / (600 * 0.5));
  // A start at or beyond its limit (f = 400·100/(1·0.5) = 80000) starts inside it instead, so
  // the search has somewhere to go.
  EXPECT_DOUBLE_EQ(p[9], 9000);
  // The starting alpha is kept as given.
  EXPECT_EQ(p[10], -2);
  // Every step is a tenth of its start, so a start of 0 has a step of 0.
  for (std::size_t k = 1; k < p.size(); ++k) EXPECT_DOUBLE_EQ(method.steps[k], 0.1 * p[k]);
  EXPECT_EQ(method.lowerLimits[10], -10000);
  EXPECT_EQ(method.upperLimits[10], 1);
  // Only alpha is marked as affecting every gene's likelihood; a gene's own parameters are not.
  EXPECT_TRUE(method.evaluateAll[10]);
  EXPECT_FALSE(method.evaluateAll[9]);
  EXPECT_EQ(method.upperLimits[7], 1000000);
  EXPECT_EQ(method.upperLimits[9], 10000);

  // With alpha not estimated, its two limits coincide, holding it at the value given, and it no
  // longer needs every gene re-evaluated.
  method.initialiseParameters(false, 0.3);
  EXPECT_EQ(method.lowerLimits[10], method.upperLimits[10]);
  EXPECT_FALSE(method.evaluateAll[10]);
}

TEST(CastaneRPMethod, AnAnnealingSearchIsFixedByItsStreamAndNeverPassesTheTrueMaximum) {
  AnalysisBench bench(kSixGenes);
  std::string description;
  CastaneRPMethod method;
  bench.dataWindow.startAnalysis = true;
  // startAnalysis is set first, as a run has it, so that getData hands over the bench's six genes.
  ASSERT_TRUE(bench.context.getData(description, method.data));
  method.calculateLogFactorial();
  const shared_alpha::ExactProfile exact(method.genes());
  // The exact maximum the annealing results are measured against.
  const double top = exact.maximum().logLikelihood;
  const double rate = 1 - 1.0 / 64;

  double a1 = 0.25;
  double a2 = 0.25;
  double a3 = 0.25;
  const auto l1 = method.findAlpha(rate, true, a1, 7);
  const auto l2 = method.findAlpha(rate, true, a2, 7);
  const auto l3 = method.findAlpha(rate, true, a3, 8);
  ASSERT_TRUE(l1 && l2 && l3);
  // The same stream reproduces the search exactly, in both the likelihood found and the alpha left
  // in the argument.
  EXPECT_EQ(*l1, *l2);
  EXPECT_EQ(a1, a2);
  // Another stream takes another path.
  EXPECT_NE(a1, a3);
  for (const double found : {*l1, *l3}) {
    // Never above the true maximum beyond rounding, and within 0.1 below it.
    EXPECT_LE(found, top + 1e-9);
    EXPECT_GT(found, top - 0.1);
  }
  // Alpha held fixed stays where it was put; a start of 0 has a proposal width of 0.
  double fixed = 0.1;
  ASSERT_TRUE(method.findAlpha(rate, false, fixed, 9));
  EXPECT_EQ(fixed, 0.1);
  double zero = 0;
  ASSERT_TRUE(method.findAlpha(rate, true, zero, 9));
  EXPECT_EQ(zero, 0);
}

// ---------------------------------------------------------------------------------------------
// Reports

const std::string kAnnealingEstimate =
    "\n"
    "Method of Castane and Rensley-Pike (2004) Mol. Biol. Evol.\t\n"
    "\n"
    "ML value of alpha : \t0.5532\t   \n"
    "Log likelihood value at ML : \t-50.25145\t\n"
    "\n";
// Expected text of a full annealing run at the bench's default seed: the estimate, the test
// statistic and note, the limits, then the 19 surface points as alpha and log likelihood, padded
// with spaces after the tab.
const std::string kAnnealingReport = kAnnealingEstimate +
                                     "LLR test. Twice the difference in LogL = \t9.43957\t    (p < "
                                     "0.01)\t\n"
                                     "95% CIs : \t0.2407\t   , \t       0.7407\t   \n"
                                     "\n"
                                     "Calculating likelihood surface\t\n"
                                     "\n"
                                     "0.16258\t  \t\t        -53.07807\t\n"
                                     "0.35789\t  \t\t        -51.16002\t\n"
                                     "0.45555\t  \t\t        -50.50437\t\n"
                                     "0.50437\t  \t\t        -50.31409\t\n"
                                     "0.52879\t  \t\t        -50.26365\t\n"
                                     "0.541\t    \t\t        -50.25293\t\n"
                                     "0.5471\t   \t\t        -50.2464\t \n"
                                     "0.55015\t  \t\t        -50.2488\t \n"
                                     "0.55168\t  \t\t        -50.24669\t\n"
                                     "0.5532\t   \t\t        -50.25145\t\n"
                                     "0.55412\t  \t\t        -50.24659\t\n"
                                     "0.55503\t  \t\t        -50.25026\t\n"
                                     "0.55686\t  \t\t        -50.25021\t\n"
                                     "0.56053\t  \t\t        -50.25252\t\n"
                                     "0.56785\t  \t\t        -50.25741\t\n"
                                     "0.5825\t   \t\t        -50.28787\t\n"
                                     "0.6118\t   \t\t        -50.41009\t\n"
                                     "0.67039\t  \t\t        -50.92411\t\n"
                                     "0.78758\t  \t\t        -54.00399\t\n";

// The exact search's numbers are those of the closed form, which its own tests check against a
// Newton maximisation of the same six genes.
const std::string kExactEstimate =
    "\n"
    "Method of Castane and Rensley-Pike (2004) Mol. Biol. Evol.\t\n"
    "\n"
    "ML value of alpha : \t0.54964\t  \n"
    "Log likelihood value at ML : \t-50.24324\t\n"
    "\n";
// The same layout for the exact search; its 19 points also bracket the estimate, the tenth point
// being the maximum itself.
const std::string kExactReport = kExactEstimate +
                                 "LLR test. Twice the difference in LogL = \t9.45169\t    (p < "
                                 "0.01)\t\n"
                                 "95% CIs : \t0.24043\t  , \t       0.73845\t  \n"
                                 "\n"
                                 "Calculating likelihood surface\t\n"
                                 "\n"
                                 "0.16313\t  \t\t        -53.06877\t\n"
                                 "0.35639\t  \t\t        -51.16734\t\n"
                                 "0.45301\t  \t\t        -50.51426\t\n"
                                 "0.50132\t  \t\t        -50.31726\t\n"
                                 "0.52548\t  \t\t        -50.26263\t\n"
                                 "0.53756\t  \t\t        -50.24821\t\n"
                                 "0.5436\t   \t\t        -50.2445\t \n"
                                 "0.54662\t  \t\t        -50.24356\t\n"
                                 "0.54813\t  \t\t        -50.24332\t\n"
                                 "0.54964\t  \t\t        -50.24324\t\n"
                                 "0.55056\t  \t\t        -50.24327\t\n"
                                 "0.55148\t  \t\t        -50.24336\t\n"
                                 "0.55332\t  \t\t        -50.24372\t\n"
                                 "0.55701\t  \t\t        -50.24517\t\n"
                                 "0.56439\t  \t\t        -50.25107\t\n"
                                 "0.57914\t  \t\t        -50.27556\t\n"
                                 "0.60864\t  \t\t        -50.38133\t\n"
                                 "0.66765\t  \t\t        -50.8814\t \n"
                                 "0.78566\t  \t\t        -53.9094\t \n";

TEST(CastaneRPMethod, ReportsOfASeededRun) {
  struct Case {
    const char* search;
    const char* cis;
    const char* surface;
    const char* llr;
    const std::string& expected;
  };
  // With "CIs" off and "Like surface" on the limits are still found and written, since the
  // surface is built on them.
  const Case cases[] = {
      {"annealing", "yes", "yes", "yes", kAnnealingReport},
      {"annealing", "no", "no", "no", kAnnealingEstimate},
      {"annealing", "no", "yes", "yes", kAnnealingReport},
      {"exact", "yes", "yes", "yes", kExactReport},
      {"exact", "no", "no", "no", kExactEstimate},
      {"exact", "no", "yes", "yes", kExactReport},
  };
  // Each case gets a fresh bench, so report text, refusals and messages from one case never reach
  // the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.search) + " CIs " + c.cis + " surface " + c.surface + " LLR " +
                 c.llr);
    AnalysisBench bench(kSixGenes);
    CastaneRPMethod().run(bench.context, optionsWith({{"search", c.search},
                                                      {"calculateCIs", c.cis},
                                                      {"calculateSurface", c.surface},
                                                      {"LLRTest", c.llr}}));
    EXPECT_EQ(bench.report(), c.expected);
    // A run that completes refuses nothing and raises no message.
    EXPECT_EQ(bench.context.refusals(), 0);
    EXPECT_TRUE(bench.platform.messages.empty());
  }
}

TEST(CastaneRPMethod, TheResultsAsDataAreTheReportsAtFullPrecision) {
  AnalysisBench bench(kSixGenes);
  // Only the search is set; the other options keep their defaults, which write the full set of
  // quantities.
  CastaneRPMethod().run(bench.context, optionsWith({{"search", "exact"}}));
  const auto& q = bench.writer.quantities;
  ASSERT_EQ(q.size(), 5u);
  EXPECT_EQ(q[0].name, "alpha");
  // Quantities carry full precision; 5e-6 is half a unit in the report's fifth decimal place.
  EXPECT_NEAR(*q[0].estimate, 0.54964, 5e-6);
  EXPECT_EQ(q[1].name, "Log likelihood value at ML");
  EXPECT_EQ(q[2].name, "Twice the difference in LogL");
  EXPECT_NEAR(*q[2].estimate, 9.45169, 5e-6);
  EXPECT_EQ(q[3].name, "p");
  // A p value reported as "p < 0.01" is written with an upper bound only and no estimate.
  EXPECT_FALSE(q[3].estimate);
  EXPECT_EQ(q[3].upper, 0.01);
  EXPECT_EQ(q[4].name, "95% CIs");
  EXPECT_NEAR(*q[4].lower, 0.24043, 5e-6);
  EXPECT_NEAR(*q[4].upper, 0.73845, 5e-6);
  EXPECT_EQ(q[4].undefined, "");
  EXPECT_EQ(bench.writer.calls.back(), "end");
  // The surface table, with its 19 points, is the last thing written before the writer is ended.
  EXPECT_EQ(bench.writer.calls[bench.writer.calls.size() - 2], "table likelihood surface 19");
}

TEST(CastaneRPMethod, TheLikelihoodRatioNoteFollowsStrictCriticalValues) {
  const std::pair<double, const char*> cases[] = {
      {15.10001, "  (p < 0.0001)"},
      {15.1, "  (p < 0.001)"},
      {10.8, "  (p < 0.01)"},
      {6.63, "  (p < 0.01)"},
      {6.62, "  (p < 0.05)"},
      {3.85, "  (p < 0.05)"},
      {3.84, nullptr},
      {-1.5, nullptr},
  };
  for (const auto& [statistic, note] : cases) {
    const auto got = CastaneRPMethod::llrNote(statistic);
    if (note == nullptr) {
      EXPECT_FALSE(got) << statistic;
    } else {
      ASSERT_TRUE(got) << statistic;
      EXPECT_EQ(got->text, note) << statistic;
    }
  }
}

TEST(CastaneRPMethod, AgreesWithTheExactSearchWithinTheAnnealingsToleranceOverSeeds) {
  AnalysisBench exactBench(kSixGenes);
  // One exact run is the reference for all twenty seeded runs.
  CastaneRPMethod().run(exactBench.context, optionsWith({{"search", "exact"}}));
  const auto& exact = exactBench.writer.quantities;
  double alpha = 0;
  double top = 0;
  double statistic = 0;
  double limits = 0;
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    AnalysisBench bench(kSixGenes, seed);
    // The default search is used and the surface is skipped, so only the estimate, the statistic
    // and the limits are compared.
    CastaneRPMethod().run(bench.context, optionsWith({{"calculateSurface", "no"}}));
    const auto& q = bench.writer.quantities;
    ASSERT_EQ(q.size(), exact.size());
    alpha = std::max(alpha, std::abs(*q[0].estimate - *exact[0].estimate));
    // The annealing stops short of the maximum, never beyond it.
    EXPECT_LE(*q[1].estimate, *exact[1].estimate + 1e-9);
    top = std::max(top, std::abs(*q[1].estimate - *exact[1].estimate));
    statistic = std::max(statistic, std::abs(*q[2].estimate - *exact[2].estimate));
    // One running maximum covers both limits.
    limits = std::max(
        {limits, std::abs(*q[4].lower - *exact[4].lower), std::abs(*q[4].upper - *exact[4].upper)});
  }
  // Measured over these 20 seeds (docs/shared-alpha.md): alpha within 0.006, the maximum
  // within 0.012, the statistic within 0.5 and the limits within 0.012.
  EXPECT_LT(alpha, 0.01);
  EXPECT_LT(top, 0.02);
  EXPECT_LT(statistic, 1.0);
  EXPECT_LT(limits, 0.02);
  // Printed so the margins actually reached can be compared with these bounds.
  std::printf("largest differences: alpha %.4g, maximum %.4g, statistic %.4g, limits %.4g\n", alpha,
              top, statistic, limits);
}

TEST(CastaneRPMethod, ProgressShowsTheStagesAndTheSweepsOfIndependentSearches) {
  AnalysisBench bench(kSixGenes);
  // Defaults only: the annealing search with limits and surface.
  CastaneRPMethod().run(bench.context, OptionValues(CastaneRPMethod::options()));
  std::vector<std::string> titles;
  std::vector<std::string> sweeps;
  for (const auto& call : bench.progressView.calls) {
    // Each stage shows the bar once with its title; the order of titles is checked below.
    if (call.what == "show") titles.push_back(call.title);
    if (call.what == "setValue") {
      // "sweep SWEEP: alpha ALPHA, log likelihood TOTAL", each number labelled.
      std::istringstream text(call.title);
      std::string sweepWord, alphaWord, logWord, likelihoodWord;
      long sweep = 0;
      char colon = 0;
      double alpha = 0, total = 0;
      std::string alphaText;
      // alphaText is read as a whole token, trailing comma included; stod parses the number and
      // stops at the comma.
      text >> sweepWord >> sweep >> colon >> alphaWord >> alphaText >> logWord >> likelihoodWord >>
          total;
      ASSERT_FALSE(text.fail()) << call.title;
      EXPECT_EQ(sweepWord, "sweep");
      EXPECT_EQ(colon, ':');
      EXPECT_EQ(alphaWord, "alpha");
      ASSERT_TRUE(alphaText.ends_with(",")) << call.title;
      alpha = std::stod(alphaText);
      EXPECT_LT(alpha, 1);
      EXPECT_EQ(logWord + " " + likelihoodWord, "log likelihood");
      EXPECT_LT(total, 0);
      EXPECT_EQ(sweep % 10, 0);
      // The bar's value stays 0: sweeps report text, not a measured fraction.
      EXPECT_EQ(call.value, 0);
      sweeps.push_back(call.title);
    }
  }
  EXPECT_EQ(titles,
            (std::vector<std::string>{"Finding ML of alpha", "Finding upper CI", "Finding lower CI",
                                      "Calculating likelihood surface"}));
  // The two searches of the first attempt each start at sweep 10, on streams of their own.
  std::vector<std::string> tenth;
  // Sweep 10 is the first progress line a search gives, since sweep numbers are multiples of 10.
  for (const auto& text : sweeps)
    if (text.starts_with("sweep 10: ")) tenth.push_back(text);
  ASSERT_GE(tenth.size(), 2u);
  // Different texts at the same sweep show the two searches use different streams.
  EXPECT_NE(tenth[0], tenth[1]);
}

TEST(CastaneRPMethod, ManyGenesByAnnealingBringANoteThatTheExactSearchIsFaster) {
  // Builds count gene rows whose counts cycle with the gene's index, with site counts fixed at 900
  // and 300, so every dataset is analysable.
  const auto genes = [](int count) {
    std::string text = kHeader;
    for (int g = 0; g < count; ++g)
      text += "g" + std::to_string(g) + "\t" + std::to_string(5 + g % 7) + "\t900\t" +
              std::to_string(2 + g % 5) + "\t900\t" + std::to_string(8 + g % 9) + "\t300\t" +
              std::to_string(4 + g % 6) + "\t300\n";
    return text;
  };
  const struct {
    int genes;
    const char* search;
    std::size_t notes;
  } cases[] = {{CastaneRPMethod::kSlowAnnealingGenes, "annealing", 1},
               {CastaneRPMethod::kSlowAnnealingGenes - 1, "annealing", 0},
               {CastaneRPMethod::kSlowAnnealingGenes, "exact", 0}};
  for (const auto& c : cases) {
    AnalysisBench bench(genes(c.genes));
    // Cancelled at once: the search stops after its first sweep, the note has been given.
    bench.context.cancelState().request();
    CastaneRPMethod().run(bench.context, optionsWith({{"search", c.search}}));
    // Exactly kSlowAnnealingGenes genes with annealing bring the note; one gene fewer, or the
    // exact search, bring none.
    ASSERT_EQ(bench.platform.notes.size(), c.notes) << c.genes << " " << c.search;
    if (c.notes == 0) continue;
    EXPECT_EQ(bench.platform.notes[0],
              "the annealing search takes long on 300 genes; the exact search (Search: Exact, "
              "--search exact) gives the same estimate, the exact maximum, in a fraction of the "
              "time");
    // The note goes to the platform, never into the results text.
    EXPECT_EQ(bench.results.text().find("the exact search"), std::string::npos);
  }
}

TEST(CastaneRPMethod, ADatasetWithoutAnEstimateSaysWhyAndEveryLineThatHangsOnIt) {
  // What makes alpha undefined, as the other estimators say it; both searches say so, and the
  // likelihood-ratio test, the limits and the surface say there is none.
  const struct {
    std::string genes;
    std::string reason;
  } cases[] = {
      {"a\t0\t900\t0\t900\t0\t300\t0\t300\nb\t0\t500\t0\t500\t0\t200\t0\t200\n",
       "No non-synonymous substitutions (Dn is 0 in every gene); alpha is undefined"},
      {"a\t0\t900\t6\t900\t20\t300\t14\t300\nb\t0\t500\t3\t500\t9\t200\t8\t200\n",
       "No non-synonymous substitutions (Dn is 0 in every gene); alpha is undefined"},
      {"a\t5\t900\t0\t900\t20\t300\t0\t300\nb\t2\t500\t0\t500\t9\t200\t0\t200\n",
       "No polymorphism data; alpha is undefined"},
      {"a\t5\t900\t6\t900\t20\t300\t0\t300\nb\t2\t500\t3\t500\t9\t200\t0\t200\n",
       "No synonymous polymorphism (Ps is 0 in every gene); alpha is undefined"},
  };
  for (const auto& c : cases) {
    for (const char* search : {"exact", "annealing"}) {
      SCOPED_TRACE(c.genes + search);
      AnalysisBench bench(kHeader + c.genes);
      CastaneRPMethod().run(bench.context, optionsWith({{"search", search}}));
      const std::string report = bench.report();
      EXPECT_NE(report.find("ML value of alpha : \t" + c.reason), std::string::npos) << report;
      for (const char* line :
           {"Log likelihood value at ML : \tnone: alpha is undefined",
            "LLR test. Twice the difference in LogL = \tnone: alpha is undefined",
            "95% CIs : \tnone: alpha is undefined",
            "Likelihood surface : \tnone: alpha is undefined"}) {
        EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
      }
      // No stage starts once alpha is undefined, so no "Calculating" heading and no −10000 limit
      // appears.
      EXPECT_EQ(report.find("Calculating"), std::string::npos) << report;
      EXPECT_EQ(report.find("-10000"), std::string::npos) << report;
      EXPECT_TRUE(bench.platform.messages.empty());
      // Four quantities, all without an estimate; only alpha carries the reason.
      ASSERT_EQ(bench.writer.quantities.size(), 4u);
      EXPECT_EQ(bench.writer.quantities[0].name, "alpha");
      EXPECT_FALSE(bench.writer.quantities[0].estimate);
      EXPECT_EQ(bench.writer.quantities[0].undefined, c.reason);
      for (const auto& quantity : bench.writer.quantities) EXPECT_FALSE(quantity.estimate);
      // No surface table is written.
      EXPECT_TRUE(bench.writer.smallTables.empty());
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Limits that cannot be found, and refusals

TEST(CastaneRPMethod, ALimitNotFoundIsSaidInPlainWordsAndTheSurfaceUsesTheOtherSide) {
  // With a single synonymous polymorphism the profile falls less than 2 units by alpha = -10000.
  const std::string fewPs = kHeader +
                            "a\t1\t900\t6\t900\t20\t300\t1\t300\n"
                            "b\t0\t500\t3\t500\t9\t200\t0\t200\n";
  {
    AnalysisBench bench(fewPs);
    CastaneRPMethod().run(bench.context, optionsWith({{"search", "exact"}, {"LLRTest", "no"}}));
    const std::string report = bench.report();
    // The exact maximum lies near −260, far below 0, which leaves little room before the lower end
    // at −10000.
    EXPECT_NE(report.find("ML value of alpha : \t-260."), std::string::npos) << report;
    EXPECT_NE(report.find("95% CIs : \tnot found (the log likelihood has not fallen 2 units by "
                          "alpha = -10000)\t, \t"),
              std::string::npos)
        << report;
    // The points below the maximum are spaced by the upper limit; of those above it the
    // outermost, beyond 1, is left out.
    const auto surface = report.substr(report.find("surface"));
    // The count is the heading line and a blank line plus 18 points: 19 points less the outermost
    // above the maximum, which lies beyond 1.
    EXPECT_EQ(std::count(surface.begin(), surface.end(), '\n'), 2 + 18) << report;
    const auto& limits = bench.writer.quantities.back();
    // The missing lower limit is written as absent, with the reason in undefined; the upper limit
    // is still written.
    EXPECT_FALSE(limits.lower);
    EXPECT_TRUE(limits.upper);
    EXPECT_EQ(limits.undefined,
              "lower limit not found (the log likelihood has not fallen 2 units by alpha = "
              "-10000)");
  }
  {
    // The annealing search gives up after its bounded number of evaluations.
    AnalysisBench bench(fewPs);
    // Default search, so the annealing search's own wording of a limit it could not reach is
    // checked.
    CastaneRPMethod().run(bench.context,
                          optionsWith({{"LLRTest", "no"}, {"calculateSurface", "no"}}));
    EXPECT_NE(bench.report().find("95% CIs : \tnot found (the log likelihood was not within 0.1 "
                                  "of 2 units below its maximum after 100 evaluations)"),
              std::string::npos)
        << bench.report();
  }
  // Without non-synonymous polymorphism it keeps rising as alpha nears 1; nothing is evaluated
  // at 1 or above.
  const std::string noPn = kHeader +
                           "a\t12\t900\t0\t900\t20\t300\t14\t300\n"
                           "b\t8\t500\t0\t500\t9\t200\t8\t200\n";
  for (const char* search : {"exact", "annealing"}) {
    SCOPED_TRACE(search);
    AnalysisBench bench(noPn);
    CastaneRPMethod().run(bench.context, optionsWith({{"search", search}, {"LLRTest", "no"}}));
    const std::string report = bench.report();
    EXPECT_NE(
        report.find(", \t       not found (the log likelihood has not fallen 2 units by alpha = "
                    "0.99999)\t\n"),
        std::string::npos)
        << report;
    std::istringstream lines(report.substr(report.find("surface")));
    for (std::string line; std::getline(lines, line);) {
      // Heading and blank lines are skipped by requiring a leading digit.
      if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
      // No surface point may reach 1, where the likelihood is not defined.
      EXPECT_LE(std::stod(line), 0.99999) << line;
    }
  }
}

TEST(CastaneRPMethod, AStartingAlphaOutsideItsRangeIsRefusedBeforeTheRun) {
  // Both ends are excluded, and values far outside the range are refused as well.
  for (const char* text : {"1", "1.5", "-10000", "-20000", "1e999"}) {
    AnalysisBench bench(kSixGenes);
    CastaneRPMethod().run(bench.context, optionsWith({{"alphaEditField", text}}));
    // Refused before any results are written.
    EXPECT_EQ(bench.results.text(), "");
    ASSERT_EQ(bench.platform.messages.size(), 1u);
    EXPECT_EQ(bench.platform.messages[0],
              std::string("Initial alpha: the starting value \"") + text +
                  "\" must lie strictly between -10000 and 1; the likelihood is defined only "
                  "for alpha below 1, and the search keeps alpha above -10000");
    ASSERT_EQ(bench.writer.refusals.size(), 1u);
    // The refusal is recorded under the option's label.
    EXPECT_EQ(bench.writer.refusals[0].field, "Initial alpha");
  }
}

TEST(CastaneRPMethod, GenesWithoutSitesOrWithNegativeCountsAreRefusedByName) {
  // Three datasets, each starting with a name line and separated by "#" lines; the line numbers in
  // messages count from the top of the file.
  AnalysisBench bench(
      "first\n"
      "a\t12\t900\t6\t900\t20\t300\t14\t300\n"
      "b\t7\t0\t2\t1500\t11\t500\t9\t500\n"
      "c\t30\t2400\t9\t2400\t41\t0\t33\t800\n"
      "#\n"
      "second\n"
      "a\t12\t900\t-6\t900\t20\t300\t14\t300\n"
      "#\n"
      "third\n"
      "a\t12\t900\t6\t900\t20\t300\t14\t300\n");
  CastaneRPMethod().run(bench.context, optionsWith({{"search", "exact"}}));
  // One refusal for each bad dataset; the run continues with the next.
  ASSERT_EQ(bench.writer.refusals.size(), 2u);
  // Every gene with a site count of 0 or less is named in one message, not only the first.
  EXPECT_NE(bench.writer.refusals[0].message.find(
                "gene \"b\" (line 3), gene \"c\" (line 4) have a site count of 0 or less; the "
                "likelihood needs positive site counts for every gene"),
            std::string::npos)
      << bench.writer.refusals[0].message;
  // The reader refuses a negative count before the analysis sees it.
  EXPECT_NE(bench.writer.refusals[1].message.find("line 7, field 4: the count -6 is negative"),
            std::string::npos)
      << bench.writer.refusals[1].message;
  // The third dataset is analysed.
  EXPECT_NE(bench.report().find("ML value of alpha"), std::string::npos);
}

}  // namespace
}  // namespace zelk
