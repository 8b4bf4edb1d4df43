#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "citation/citation_analysis.h"
#include "citation/citation_chain.h"
#include "literal_citation.h"
#include "mcmc/step_draws.h"
#include "mcmc/team.h"
#include "support/analysis_bench.h"

namespace zelk::citation {
namespace {

using testing::AnalysisBench;
using Analysis = CitationAnalysisLogistic;

// The coefficients a1, b1, a2, b2, b3, a3, b4, b5, sigma.
using Coefficients = std::array<double, 9>;
constexpr Coefficients kStartCoefficients = {0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 3, 0.25, 0.5};
constexpr Coefficients kTruth = {-2, 4, -1, 3, 0.05, 1, 2, 0.05, 0.8};

std::string number(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// Papers (impact factor, score, citations) as a dataset of one file.
std::string papersText(const std::vector<Paper>& papers) {
  std::string text = "paper\tIF\tscore\tcitations\n";
  for (std::size_t i = 0; i < papers.size(); ++i) {
    text += "p" + std::to_string(i + 1) + "\t" + number(papers[i].impactFactor) + "\t" +
            number(papers[i].score) + "\t" + number(papers[i].citations) + "\n";
  }
  return text;
}

Matrix matrixOf(const std::vector<Paper>& papers) {
  Matrix m(static_cast<int>(papers.size()), 3);
  for (std::size_t i = 0; i < papers.size(); ++i) {
    const int row = static_cast<int>(i) + 1;
    m(row, 1) = papers[i].impactFactor;
    m(row, 2) = papers[i].score;
    m(row, 3) = papers[i].citations;
  }
  return m;
}

// Papers simulated from the model at the given coefficients, with merits uniform on (0, 1):
// the impact factor above the threshold of 10 (10 to 30) or below it (1 to 10) as the first
// logistic model has it, the score 3 or 1 as the second has it, and the citations
// log-normal about the regression.
std::vector<Paper> simulatePapers(std::size_t count, const Coefficients& k, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::normal_distribution<double> normal(0.0, 1.0);
  const auto sigmoid = [](double z) { return 1 / (1 + std::exp(-z)); };
  std::vector<Paper> papers(count);
  for (Paper& p : papers) {
    const double merit = uniform(random);
    const bool high = uniform(random) < sigmoid(k[0] + k[1] * merit);
    p.impactFactor = high ? 10 + 20 * uniform(random) : 1 + 9 * uniform(random);
    p.score = uniform(random) < sigmoid(k[2] + k[3] * merit + k[4] * p.impactFactor) ? 3 : 1;
    p.citations = std::exp(k[5] + k[6] * merit + k[7] * p.impactFactor + k[8] * normal(random));
  }
  return papers;
}

OptionValues settingsOf(std::initializer_list<std::pair<const char*, const char*>> changes) {
  OptionValues values(Analysis::options());
  for (const auto& [field, text] : changes) values.set(field, text);
  return values;
}

// A parameter vector of one paper (merit m) and the coefficients.
std::vector<double> vectorOf(double merit, const Coefficients& k) {
  std::vector<double> v = {0, merit};
  v.insert(v.end(), k.begin(), k.end());
  return v;
}

TEST(CitationLikelihood, APapersValueIsTheSumOfItsThreeTermsOnBothSidesOfEachThreshold) {
  // Values worked out apart from the program, with the thresholds IF 10 and score 2: an
  // impact factor or score at its threshold counts as high.
  struct Case {
    Paper paper;
    double merit;
    Coefficients k;
    double expected;
  };
  const Case cases[] = {
      {{9, 1, 20}, 0.3, kStartCoefficients, -2.450635218356813},   // both low
      {{10, 1, 20}, 0.3, kStartCoefficients, -2.774548456529215},  // IF at its threshold
      {{11, 1, 20}, 0.3, kStartCoefficients, -3.480306994065983},
      {{9, 2, 20}, 0.3, kStartCoefficients, -1.4206352183568132},  // score at its threshold
      {{10, 2, 20}, 0.3, kStartCoefficients, -1.6445484565292154},
      {{25, 3, 150}, 0.7, kTruth, -2.604337411385437},
      {{0, 0, 1}, 0.01, kTruth, -1.9618072823001929},
      {{10, 2, 1}, 0.5, kTruth, -6.585016357355044},
      {{54, 5, 1000}, 0.98, kTruth, -2.0585363037009103},
  };
  for (const Case& c : cases) {
    const auto v = vectorOf(c.merit, c.k);
    const std::string where = "IF " + number(c.paper.impactFactor) + ", score " +
                              number(c.paper.score) + ", merit " + number(c.merit);
    EXPECT_NEAR(paperLogLikelihood(c.paper, {10, 2}, c.merit, v.data() + 1), c.expected, 1e-13)
        << where;
    // The analysis at its parameter vector, and the chain started from it.
    Analysis analysis;
    analysis.data = matrixOf({c.paper});
    analysis.noOfPapers = 1;
    analysis.parameters = v;
    EXPECT_NEAR(analysis.calculateLogLikelihood(1), c.expected, 1e-13) << where;
    CitationChain chain({c.paper}, {10, 2});
    chain.start(v);
    EXPECT_NEAR(chain.paperValue(1), c.expected, 1e-13) << where;
    EXPECT_NEAR(chain.total(), c.expected, 1e-13) << where;
  }
  // The normal density's constant stands for 2 pi as 6.2831854.
  EXPECT_DOUBLE_EQ(Analysis::logOfNormalDistribution(2, 1),
                   -1.0 / 8 - std::log(2 * std::sqrt(6.2831854)));
  // Where the textbook ratio d / (d + 1) overflows, the term is still its limit.
  Coefficients large = kTruth;
  large[0] = 900;
  const auto v = vectorOf(0.5, large);
  const double value = paperLogLikelihood({20, 3, 10}, {10, 2}, 0.5, v.data() + 1);
  EXPECT_TRUE(std::isfinite(value));
  EXPECT_NEAR(value,
              paperLogLikelihood({20, 3, 10}, {10, 2}, 0.5, vectorOf(0.5, kTruth).data() + 1) -
                  std::log(1 / (1 + std::exp(-(kTruth[0] + kTruth[1] * 0.5)))),
              1e-12);
}

TEST(CitationChain, ChangesEqualTheDifferenceOfTheLiteralTotals) {
  // Every position proposed in turn from a state away from the start: the change the chain
  // gives is the literal total at the candidate less the literal total now.
  const auto papers = simulatePapers(37, kTruth, 3);
  testing::LiteralCitation literal{matrixOf(papers), 10, 2};
  const auto n = static_cast<std::int32_t>(papers.size());
  std::vector<double> state = {0};
  std::mt19937_64 random(4);
  std::uniform_real_distribution<double> uniform(0.05, 0.95);
  for (std::int32_t i = 0; i < n; ++i) state.push_back(uniform(random));
  state.insert(state.end(), kTruth.begin(), kTruth.end());
  CitationChain chain(papers, {10, 2});
  chain.start(state);
  const auto total = [&](const std::vector<double>& v) {
    double sum = 0;
    for (std::int32_t i = 1; i <= n; ++i) sum += literal.logLikelihood(i, v);
    return sum;
  };
  for (std::int32_t p = 1; p <= n + 9; ++p) {
    const auto at = static_cast<std::size_t>(p);
    std::vector<double> moved = state;
    moved[at] += p <= n ? (state[at] > 0.5 ? -0.04 : 0.04) : 0.3 * (1 + std::fabs(state[at]) / 10);
    const double change = chain.propose(p, moved[at]);
    EXPECT_NEAR(change, total(moved) - total(state), 1e-10) << "position " << p;
    // Every other proposal is taken, so later ones start from moved states.
    if (p % 2 == 0) {
      chain.accept();
      state = moved;
    }
    EXPECT_NEAR(chain.total(), total(state), 1e-9) << "position " << p;
  }
}

TEST(CitationAnalysis, TheParameterVectorFollowsTheDataAndTheOptions) {
  // Impact factors 0 and 60 would start on or beyond a limit of the merit, with no room to
  // move: they start just inside.
  const std::vector<Paper> papers = {{11, 3, 40}, {0, 1, 2}, {60, 2, 5}};
  AnalysisBench bench(papersText(papers));
  Analysis analysis;
  ASSERT_TRUE(analysis.readSettings(settingsOf({{Analysis::kPropWidth, "0.5"},
                                                {Analysis::kIFThreshold, "12.7"},
                                                {Analysis::kScoreThreshold, "3"}})));
  EXPECT_EQ(analysis.IFthreshold, 12);
  EXPECT_EQ(analysis.scoreThreshold, 3);
  analysis.data = matrixOf(papers);
  ASSERT_TRUE(analysis.initialiseParameters(bench.context));
  EXPECT_EQ(analysis.noOfPapers, 3);
  EXPECT_EQ(analysis.noOfParameters, 12);
  ASSERT_EQ(analysis.parameters.size(), 13u);
  struct Expected {
    std::size_t p;
    double start, lower, upper;
    bool all;
  };
  const Expected expected[] = {
      {1, 0.2, 0, 1, false},       {2, 0.01, 0, 1, false},
      {3, 0.99, 0, 1, false},      {4, 0.1, -1000, 1000, true},  // a1
      {9, 0.1, -1000, 1000, true},                               // a3
      {10, 3, 0, 1000, true},                                    // b4
      {11, 0.25, 0, 1000, true},                                 // b5
      {12, 0.5, 0, 100, true},                                   // sigma, always last
  };
  for (const Expected& e : expected) {
    EXPECT_DOUBLE_EQ(analysis.parameters[e.p], e.start) << e.p;
    EXPECT_EQ(analysis.lowerLimits[e.p], e.lower) << e.p;
    EXPECT_EQ(analysis.upperLimits[e.p], e.upper) << e.p;
    EXPECT_DOUBLE_EQ(analysis.steps[e.p], 0.5 * e.start) << e.p;
    EXPECT_EQ(analysis.evaluateAll[e.p], e.all) << e.p;
  }
}

TEST(CitationAnalysis, SettingsThatCannotGiveARunAreRefusedNamingTheField) {
  struct Case {
    std::initializer_list<std::pair<const char*, const char*>> options;
    const char* named;  // empty: accepted
  };
  const Case cases[] = {
      {{{Analysis::kSampling, "0"}}, "Sampling"},
      {{{Analysis::kSampling, "-3"}}, "Sampling"},
      {{{Analysis::kReps, "1000"}}, "No. of reps"},  // (R - B) / S = 0
      {{{Analysis::kReps, "500"}}, "No. of reps"},   // negative
      {{{Analysis::kReps, "1010"}}, ""},             // one row
      {{{Analysis::kReps, "-1"}}, "No. of reps"},
      {{{Analysis::kBurnIn, "-1"}}, "Burn-in"},
      {{{Analysis::kBurnIn, "0"}, {Analysis::kReps, "2147483647"}}, ""},
      {{{Analysis::kBurnIn, "1"}, {Analysis::kReps, "2147483647"}}, "No. of reps"},
      {{{Analysis::kPropWidth, "-0.5"}}, "Prop. width"},
      {{{Analysis::kPropWidth, "0"}}, ""},
      {{{Analysis::kIFThreshold, "1e12"}}, "IF"},
      {{{Analysis::kScoreThreshold, "-4"}}, ""},
  };
  for (const Case& c : cases) {
    Analysis analysis;
    const auto checked = analysis.readSettings(settingsOf(c.options));
    const std::string what =
        c.options.begin()->first + std::string(" ") + c.options.begin()->second;
    if (*c.named == '\0') {
      EXPECT_TRUE(checked) << what << ": " << checked.refusal().message;
    } else {
      ASSERT_FALSE(checked) << what;
      EXPECT_EQ(checked.refusal().field, c.named) << what;
      EXPECT_EQ(checked.refusal().message.rfind(std::string(c.named) + ": ", 0), 0u)
          << checked.refusal().message;
    }
  }
  // A refused setting stops the run before any text is written.
  AnalysisBench bench(papersText({{11, 3, 40}, {5, 1, 2}}));
  Analysis().run(bench.context, settingsOf({{Analysis::kSampling, "0"}}));
  EXPECT_EQ(bench.context.refusals(), 1);
  EXPECT_EQ(bench.report(), "");
}

TEST(CitationAnalysis, DatasetsTheModelCannotTakeAreRefusedNamingThePapers) {
  struct Case {
    const char* dataset;
    const char* message;
  };
  const Case cases[] = {
      {"paper\tIF\tscore\tC\np1\t11\t3\t40\np2\t5\t1\t0\np3\t4\t1\t7\np4\t2\t2\t0\n",
       "papers \"p2\" (line 3) and \"p4\" (line 5) have no citations (column 4 of the file is 0 "
       "or less)"},
      {"paper\tIF\tscore\tC\np1\t11\t3\t40\np2\t-5\t1\t2\n",
       "line 3, field 2 (IF): the count -5 is negative"},
      {"paper\tIF\tscore\np1\t11\t3\np2\t5\t1\n", "the dataset has 2 numeric columns"},
  };
  for (const Case& c : cases) {
    AnalysisBench bench(c.dataset);
    Analysis().run(bench.context,
                   settingsOf({{Analysis::kReps, "100"}, {Analysis::kBurnIn, "10"}}));
    EXPECT_EQ(bench.context.refusals(), 1) << c.message;
    ASSERT_FALSE(bench.platform.messages.empty()) << c.message;
    EXPECT_NE(bench.platform.messages.back().find(c.message), std::string::npos)
        << bench.platform.messages.back();
    EXPECT_EQ(bench.report().find("Parameter "), std::string::npos);
    EXPECT_TRUE(bench.platform.saveRequests.empty());
  }
}

// Twelve papers, both sides of both thresholds.
const std::vector<Paper> kFixture = {{12.5, 3, 45}, {3.2, 1, 4}, {25, 4, 210}, {8, 2, 12},
                                     {0, 0, 1},     {10, 2, 30}, {4.4, 1, 3},  {31, 5, 400},
                                     {9.9, 1, 15},  {15, 2, 60}, {6.1, 3, 9},  {2, 0, 2}};

TEST(CitationAnalysis, ASeededRunWritesThisExactReportProgressAndSampleTable) {
  AnalysisBench bench(papersText(kFixture), 2024);
  bench.platform.saveAnswers.push_back(bench.dir.path() / "samples.txt");
  Analysis().run(bench.context, settingsOf({{Analysis::kBurnIn, "20"},
                                            {Analysis::kReps, "220"},
                                            {Analysis::kSampling, "10"}}));
  EXPECT_EQ(bench.context.refusals(), 0);
  // The opening lines are written before the sink's tabulation is switched off, as every
  // analysis does; 0 stands in the limits where fewer than 40 samples put the added 0 there.
  EXPECT_EQ(bench.report(),
            "\nRunning method of Rensley-Pike et al. to infer patterns of citation\t\n\n"
            "Dataset genes.tsv\t\n\n"
            "Parameter 2  -13.72382  (-25.01542,-6.48917)\n"
            "Parameter 3  -6.40649  (-12.94601,-0.12824)\n"
            "Parameter 4  11.14485  (-1.18445,25.78003)\n"
            "Parameter 5  -5.03057  (-12.61527,-0.18078)\n"
            "Parameter 6  7.75265  (-0.07984,20.68263)\n"
            "Parameter 7  0.35846  (0.00066,1.00076)\n"
            "Parameter 8  0.28807  (-0.4237,0.6552)\n"
            "Parameter 9  1.43385  (0.77791,2.40539)\n"
            "Parameter 10  0.16924  (0.14562,0.19768)\n"
            "Parameter 11  0.43181  (0.2918,0.73182)\n"
            "Parameter 12  0.48544  (0.35276,0.61917)\n"
            "Parameter 13  0.28543  (0.18253,0.36314)\n"
            "Parameter 14  0.80439  (0.48722,0.99739)\n"
            "Parameter 15  nan  (nan,nan)\n"
            "Parameter 16  nan  (nan,nan)\n"
            "Parameter 17  nan  (nan,nan)\n"
            "Parameter 18  nan  (nan,nan)\n"
            "Papers 101, 201, 301 and 401 are traced only in datasets that have them; their "
            "columns are not a number (nan) where a dataset has fewer papers\n");
  EXPECT_EQ(std::count_if(bench.writer.calls.begin(), bench.writer.calls.end(),
                          [](const std::string& call) {
                            // The short run's convergence warnings aside.
                            return call.starts_with("warning ") &&
                                   !call.starts_with("warning R-hat") &&
                                   !call.starts_with("warning The effective sample size");
                          }),
            1);
  EXPECT_EQ(bench.platform.saveRequests, std::vector<std::string>{"resultsFile.txt|TEXT"});
  const std::string samples = bench.dir.read("samples.txt");
  EXPECT_EQ(samples.substr(0, samples.find('\n')),
            "Step\tLogLike\ta1\tb1\ta2\tb2\tb3\ta3\tb4\tb5\tsigma\tmeritMean\tmeritSD\tPaper1\t"
            "Paper2\tPaper3\tPaper4\tPaper5");
  // The header and 22 samples (steps 30, 40, ..., 240) of 18 columns each, the papers beyond
  // the twelfth not a number.
  EXPECT_EQ(std::count(samples.begin(), samples.end(), '\n'), 1 + 22);
  EXPECT_EQ(std::count(samples.begin(), samples.end(), '\t'), 17 * 23);
  EXPECT_NE(samples.find("\n30\t"), std::string::npos);
  EXPECT_NE(samples.find("\tnan\tnan\tnan\tnan\n240\t"), std::string::npos);

  const auto& calls = bench.progressView.calls;
  ASSERT_GE(calls.size(), 5u);
  EXPECT_EQ(calls[0].what + "|" + calls[0].title, "show|Burn-in");
  EXPECT_EQ(calls[1].title, "Burnin 10");
  EXPECT_EQ(calls[2].what + "|" + calls[2].title, "show|Analysis running ");
  EXPECT_EQ(calls[3].title.rfind("Analysis running 10  Sigma = ", 0), 0u) << calls[3].title;
}

TEST(CitationAnalysis, AMultiDatasetFileGivesOneLineOf34FieldsPerDatasetAndNoSampleFile) {
  std::string text;
  for (const std::uint64_t seed : {1, 2, 3}) {
    if (!text.empty()) text += "#\n";
    std::string one = papersText(simulatePapers(30, kTruth, seed));
    text += "Sample " + std::to_string(seed) + one.substr(one.find('\n'));
  }
  AnalysisBench bench(text, 7);
  Analysis().run(bench.context, settingsOf({{Analysis::kBurnIn, "20"},
                                            {Analysis::kReps, "220"},
                                            {Analysis::kSampling, "10"}}));
  EXPECT_EQ(bench.context.refusals(), 0);
  const std::string report = bench.report();
  std::vector<std::string> lines;
  for (std::size_t at = 0, next = 0; at < report.size(); at = next + 1) {
    next = report.find('\n', at);
    lines.push_back(report.substr(at, next - at));
  }
  ASSERT_EQ(lines.size(), 10u) << report;
  EXPECT_EQ(lines[5],
            "loglike\t       a1\t            b1\t            a2\t            b2\t            b3\t"
            "            a3\t            b4\t            b5\t            sigma\t         ");
  for (std::size_t i = 6; i <= 8; ++i)
    EXPECT_EQ(std::count(lines[i].begin(), lines[i].end(), '\t'), 34) << lines[i];
  EXPECT_EQ(lines[9],
            "Papers 101, 201, 301 and 401 are traced only in datasets that have them; their "
            "columns are not a number (nan) where a dataset has fewer papers");
  EXPECT_TRUE(bench.platform.saveRequests.empty());
  EXPECT_EQ(bench.writer.quantities.size(), 3u * 17);
}

std::vector<std::vector<double>> rowsOf(const resultsClass& samples, std::int32_t count) {
  std::vector<std::vector<double>> rows;
  for (int r = 1; r <= count; ++r) {
    std::vector<double> row;
    for (int c = 1; c <= samples.startColumns(); ++c) row.push_back(samples.data(r, c));
    rows.push_back(std::move(row));
  }
  return rows;
}

TEST(CitationAnalysis, TheSamplerTakesTheSameStepsAsTheLiteralSampler) {
  // Same start, same draws: the changes agree to rounding, so every decision goes the same
  // way. 150 papers fill the batches of the sweep and leave a part batch; 450 trace them all.
  for (const std::size_t count : {150u, 450u}) {
    const auto papers = simulatePapers(count, kTruth, 11);
    AnalysisBench bench(papersText(papers), 99);
    Analysis analysis;
    ASSERT_TRUE(analysis.readSettings(settingsOf(
        {{Analysis::kBurnIn, "20"}, {Analysis::kReps, "200"}, {Analysis::kSampling, "5"}})));
    analysis.data = matrixOf(papers);
    ASSERT_TRUE(analysis.initialiseParameters(bench.context));
    const testing::LiteralStart start{analysis.parameters, analysis.lowerLimits,
                                      analysis.upperLimits, analysis.steps};
    ASSERT_TRUE(analysis.MCMC(bench.context));
    const auto fast = rowsOf(analysis.samples, analysis.recordedSamples);
    const testing::LiteralCitation literal{matrixOf(papers), 10, 2};
    const auto plain = testing::literalCitationSamples(literal, start, 200, 20, 5, 99);
    ASSERT_EQ(fast.size(), 40u);
    ASSERT_EQ(plain.size(), fast.size());
    for (std::size_t r = 0; r < fast.size(); ++r)
      for (std::size_t j = 0; j < fast[r].size(); ++j) {
        if (std::isnan(plain[r][j])) {
          EXPECT_TRUE(std::isnan(fast[r][j])) << "sample " << r << ", column " << j + 1;
          continue;
        }
        EXPECT_NEAR(fast[r][j], plain[r][j], 1e-8 * std::fmax(1.0, std::fabs(plain[r][j])))
            << count << " papers, sample " << r << ", column " << j + 1;
      }
    EXPECT_NE(fast.front()[2], fast.back()[2]) << "a1 never moved";
  }
}

TEST(CitationChain, ATeamOfThreadsGivesTheSameNumbersAsOneThread) {
  // 1300 papers: blocks of papers on the team's threads, the last one partial.
  const auto papers = simulatePapers(1300, kTruth, 21);
  std::vector<double> start = {0}, lower = {0}, upper = {0};
  for (const Paper& p : papers) {
    start.push_back(std::fmin(std::fmax(p.impactFactor / 55, 0.01), 0.99));
    lower.push_back(0);
    upper.push_back(1);
  }
  for (std::size_t c = 0; c < 9; ++c) {
    start.push_back(kStartCoefficients[c]);
    lower.push_back(c < 6 ? -1000 : 0);
    upper.push_back(c < 8 ? 1000 : 100);
  }
  lower[5] = upper[5] = start[5];  // a paper that never moves
  std::vector<double> steps = start;
  std::vector<double> togetherSteps = steps;
  CitationChain alone(papers, {10, 2}), together(papers, {10, 2});
  mcmc::Team team(3);
  together.setTeam(&team);
  alone.start(start);
  together.start(start);
  const mcmc::StepDraws draws(8);
  const auto n = static_cast<std::int32_t>(papers.size());
  for (std::int32_t t = 1; t <= 30; ++t) {
    mcmc::Moves aloneMoves{draws.stepKey(t), lower, upper, steps};
    mcmc::Moves togetherMoves{draws.stepKey(t), lower, upper, togetherSteps};
    alone.sweepLocal(aloneMoves);
    together.sweepLocal(togetherMoves);
    for (std::int32_t c = 1; c <= 9; ++c) {
      const auto at = static_cast<std::size_t>(n + c);
      mcmc::PositionDraws position(draws.stepKey(t), n + c);
      const double x =
          mcmc::proposeValue(alone.parameters()[at], steps[at], lower[at], upper[at], position);
      togetherSteps[at] = steps[at];
      const double a = alone.propose(n + c, x);
      ASSERT_EQ(a, together.propose(n + c, x)) << "step " << t << ", coefficient " << c;
      if (mcmc::metropolisTakes(a, position.next())) {
        alone.accept();
        together.accept();
      }
    }
  }
  EXPECT_EQ(steps, togetherSteps);
  EXPECT_EQ(alone.parameters(), together.parameters());
  EXPECT_EQ(alone.total(), together.total());
  EXPECT_EQ(alone.parameters()[5], start[5]);
  EXPECT_NE(alone.parameters()[n + 1], start[static_cast<std::size_t>(n) + 1]) << "a1 never moved";
}

TEST(CitationAnalysis, ARunOnATeamRecordsTheSameSamplesAsOnOneThread) {
  const auto papers = simulatePapers(CitationChain::kTeamPapers + 100, kTruth, 31);
  std::vector<std::vector<double>> rows[2];
  for (const std::int32_t threads : {1, 2}) {
    AnalysisBench bench(papersText(papers), 77);
    Analysis analysis;
    ASSERT_TRUE(analysis.readSettings(settingsOf(
        {{Analysis::kBurnIn, "10"}, {Analysis::kReps, "40"}, {Analysis::kSampling, "2"}})));
    analysis.data = matrixOf(papers);
    analysis.threads = threads;
    ASSERT_TRUE(analysis.initialiseParameters(bench.context));
    ASSERT_TRUE(analysis.MCMC(bench.context));
    rows[threads - 1] = rowsOf(analysis.samples, analysis.recordedSamples);
  }
  ASSERT_EQ(rows[0].size(), 20u);
  EXPECT_EQ(rows[0], rows[1]);
}

// The coefficients a1, b1, a2, b2 and b3 of the two logistic terms held at their values.
void holdLogisticTerms(Analysis& analysis, const Coefficients& at) {
  for (std::size_t c = 0; c < 5; ++c) {
    const auto p = static_cast<std::size_t>(analysis.noOfPapers) + 1 + c;
    analysis.parameters[p] = analysis.lowerLimits[p] = analysis.upperLimits[p] = at[c];
  }
}

TEST(CitationAnalysis, IntervalsHoldTheCitationRegressionOfSimulatedDatasets) {
  // 20 datasets of 300 papers simulated at known coefficients, each run with its own seed,
  // the logistic terms' coefficients held at the simulated values: the 95% limits of the
  // citation regression's coefficients and sigma hold the simulated values in most datasets
  // (a3 18, b4 17, b5 17, sigma 19 of 20 here; the bounds leave a margin for other
  // compilers' random streams). With those coefficients free the regression is not
  // recovered: see the next test.
  constexpr int kDatasets = 20;
  std::array<int, 9> held{};
  for (int d = 0; d < kDatasets; ++d) {
    const auto papers = simulatePapers(300, kTruth, 1000 + static_cast<std::uint64_t>(d));
    AnalysisBench bench(papersText(papers), 500 + static_cast<std::uint64_t>(d));
    Analysis analysis;
    ASSERT_TRUE(analysis.readSettings(settingsOf(
        {{Analysis::kBurnIn, "2000"}, {Analysis::kReps, "12000"}, {Analysis::kSampling, "10"}})));
    analysis.data = matrixOf(papers);
    ASSERT_TRUE(analysis.initialiseParameters(bench.context));
    holdLogisticTerms(analysis, kTruth);
    ASSERT_TRUE(analysis.MCMC(bench.context));
    for (std::size_t c = 0; c < 9; ++c) {
      const int column = 3 + static_cast<int>(c);
      held[c] += analysis.samples.CI95Low(column) <= kTruth[c] &&
                 kTruth[c] <= analysis.samples.CI95High(column);
    }
  }
  const char* names[] = {"a3", "b4", "b5", "sigma"};
  for (std::size_t c = 5; c < 9; ++c) {
    std::printf("%s: the 95%% limits held the simulated value in %d of %d datasets\n", names[c - 5],
                held[c], kDatasets);
    EXPECT_GE(held[c], 15) << names[c - 5];
  }
}

TEST(CitationAnalysis, TheLogisticTermsRunAlongTheirSeparatingRidge) {
  // With every coefficient free, the model cannot recover the logistic terms' coefficients.
  // A logistic term whose intercept and slope grow along a = -c b towards infinity tends to
  // 1 for every paper whose merit lies on its side of c, and the merits are free to lie
  // there: the posterior's density along that ridge tends to a positive limit instead of
  // vanishing, so under flat priors the ridge, cut off only by the limits of +-1000, holds
  // nearly all the mass. A chain long enough finds it: in 20 datasets of 100 papers, 70,000
  // steps each, b1 or b2 has a posterior mean above 50 (for 4 and 3) in most (20 here),
  // and the merits it takes to separate the papers are lost to the citation regression.
  constexpr int kDatasets = 20;
  std::array<int, 9> held{};
  int ridge = 0;
  for (int d = 0; d < kDatasets; ++d) {
    const auto papers = simulatePapers(100, kTruth, 2000 + static_cast<std::uint64_t>(d));
    AnalysisBench bench(papersText(papers), 600 + static_cast<std::uint64_t>(d));
    Analysis analysis;
    ASSERT_TRUE(analysis.readSettings(settingsOf(
        {{Analysis::kBurnIn, "10000"}, {Analysis::kReps, "60000"}, {Analysis::kSampling, "50"}})));
    analysis.data = matrixOf(papers);
    ASSERT_TRUE(analysis.initialiseParameters(bench.context));
    ASSERT_TRUE(analysis.MCMC(bench.context));
    for (std::size_t c = 0; c < 9; ++c) {
      const int column = 3 + static_cast<int>(c);
      held[c] += analysis.samples.CI95Low(column) <= kTruth[c] &&
                 kTruth[c] <= analysis.samples.CI95High(column);
    }
    ridge +=
        std::fmax(std::fabs(analysis.samples.mean(4)), std::fabs(analysis.samples.mean(6))) > 50;
  }
  const char* names[] = {"a1", "b1", "a2", "b2", "b3", "a3", "b4", "b5", "sigma"};
  for (std::size_t c = 0; c < 9; ++c)
    std::printf("%s: the 95%% limits held the simulated value in %d of %d datasets\n", names[c],
                held[c], kDatasets);
  std::printf("b1 or b2 on the ridge (mean beyond +-50) in %d of %d datasets\n", ridge, kDatasets);
  EXPECT_GE(ridge, 15);
}

// The statistical check below runs 20 chains of a user's length: builds with a sanitizer,
// several times slower, leave it out.
#ifndef ZELK_SANITIZED

TEST(CitationAnalysis, WhereTheCitationsPinTheMeritsEveryIntervalHoldsItsSimulatedValue) {
  // Heavy: 20 runs of 11,000 steps. Where the citation regression pins each merit closely
  // (b4 = 6, sigma = 0.15: a paper's citations place its merit within about sigma / b4 =
  // 0.025), separating the papers to push a logistic term along its ridge would cost the
  // citation term far more than it gains, and every coefficient is recovered. The merits
  // are uniform on (0, 1), and the thresholds split the papers about evenly on both terms
  // (the impact term's midpoint, -a1 / b1, is a merit of 0.5; so is the score term's for an
  // impact factor of 10). 20 datasets of 300 papers, each run with the default settings
  // (1000 steps of burn-in, then 10,000): the 95% limits of each coefficient and sigma hold
  // the simulated value in at least 14 of the 20 (a1 20, b1 19, a2 19, b2 17, b3 18, a3 17,
  // b4 16, b5 19, sigma 19 here). Were the limits' coverage the nominal 95%, a count of 13
  // or less would have a chance of 3 in 100,000 for a coefficient; at 90% it would still be
  // 1 in 400. A lower count means the chain or its limits are wrong.
  constexpr Coefficients kPinned = {-2, 4, -2, 3, 0.05, 1, 6, 0.05, 0.15};
  constexpr int kDatasets = 20;
  std::array<int, 9> held{};
  for (int d = 0; d < kDatasets; ++d) {
    const auto papers = simulatePapers(300, kPinned, 1000 + static_cast<std::uint64_t>(d));
    AnalysisBench bench(papersText(papers), 500 + static_cast<std::uint64_t>(d));
    Analysis analysis;
    ASSERT_TRUE(analysis.readSettings(settingsOf({})));
    analysis.data = matrixOf(papers);
    ASSERT_TRUE(analysis.initialiseParameters(bench.context));
    ASSERT_TRUE(analysis.MCMC(bench.context));
    for (std::size_t c = 0; c < 9; ++c) {
      const int column = 3 + static_cast<int>(c);
      held[c] += analysis.samples.CI95Low(column) <= kPinned[c] &&
                 kPinned[c] <= analysis.samples.CI95High(column);
    }
  }
  const char* names[] = {"a1", "b1", "a2", "b2", "b3", "a3", "b4", "b5", "sigma"};
  for (std::size_t c = 0; c < 9; ++c) {
    std::printf("%s: the 95%% limits held the simulated value in %d of %d datasets\n", names[c],
                held[c], kDatasets);
    EXPECT_GE(held[c], 14) << names[c];
  }
}

#endif  // ZELK_SANITIZED

}  // namespace
}  // namespace zelk::citation
