// The Ne analysis as a run: the exact report of a seeded fixture, the report of a file of
// several datasets, the sample table and its file, the fast chain against the sampler
// written out plainly, its sweep against positions decided one at a time, and a team of
// threads against one thread.

#include "ne/ne_methods.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "mcmc/sampler.h"
#include "mcmc/step_draws.h"
#include "ne/ne_chain.h"
#include "ne_fixtures.h"
#include "support/analysis_bench.h"

namespace zelk::ne {
namespace {

using zelk::testing::AnalysisBench;
using Ne = NeMethodsMutationDistribution;

// Starts from the values Ne::options() gives and applies each pair with set in turn, so a test
// names only the fields it changes; an empty list keeps every default.
OptionValues settingsOf(std::initializer_list<std::pair<const char*, const char*>> changes) {
  OptionValues values(Ne::options());
  for (const auto& [field, text] : changes) values.set(field, text);
  return values;
}

// Six genes: L_P, P, L_D, D, n.
const char* const kSixGenes =
    "gene\tLp\tP\tLd\tD\tn\n"
    "g1\t900\t7\t900\t20\t8\n"
    "g2\t1500\t22\t1500\t31\t8\n"
    "g3\t600\t2\t600\t14\t8\n"
    "g4\t1200\t15\t1200\t19\t8\n"
    "g5\t800\t11\t800\t22\t8\n"
    "g6\t2000\t9\t2000\t35\t8\n";

TEST(NeMethods, ASeededRunWritesThisExactReportAndSampleTable) {
  // The bench holds kSixGenes as its dataset file and seeds the run with 2024; a second bench with
  // the same seed must reproduce this run exactly.
  AnalysisBench bench(kSixGenes, 2024);
  // Queues the path the run is given when it asks where to save the sample table, so the file
  // lands in the bench's directory where the test reads it back.
  bench.platform.saveAnswers.push_back(bench.dir.path() / "samples.txt");
  // With recombination "none" and the n column present each gene has three local positions (Ne, u
  // and tree length); "yes" for posteriors adds a column per gene to the sample table.
  Ne().run(bench.context, settingsOf({{Ne::kBurnIn, "100"},
                                      {Ne::kReps, "1000"},
                                      {Ne::kRecombination, "none"},
                                      {Ne::kPosteriors, "yes"}}));
  // Stops at once if the run refused anything, printing the first platform message as the reason.
  ASSERT_EQ(bench.context.refusals(), 0) << bench.platform.messages.front();
  // The opening lines are written before the sink's tabulation is switched off.
  EXPECT_EQ(bench.report(),
            "\nRunning method of Nettleby et al. to infer the distribution of Ne\t\n\n"
            "Dataset genes.tsv\t\n\n"
            "Shape for mutation = 0.16944  (0.0438,0.47739)\n"
            "Shape for Ne = 0.45522  (0.09036,1.09616)\n");
  const std::string saved = bench.dir.read("samples.txt");
  // The per-gene columns Ne1 to Ne6 appear because posteriors were asked for; the pooled-chain
  // test below, without them, ends its header at Ne Shape.
  EXPECT_EQ(saved.substr(0, saved.find('\n')),
            "Step\tLogLike\tMutation Shape\tNe Shape\tNe1\tNe2\tNe3\tNe4\tNe5\tNe6");
  // The run is short, so convergence warnings follow the tables; they are checked elsewhere.
  std::vector<std::string> written;
  // Keeps every writer call except the warnings, whose number depends on the short run.
  for (const std::string& call : bench.writer.calls)
    if (!call.starts_with("warning ")) written.push_back(call);
  // 1000 reps give 100 sample rows, one per 10 steps; the Ne factors table has one row per gene of
  // the six.
  EXPECT_EQ(written, (std::vector<std::string>{
                         "dataset 0 genes.tsv 6", "quantity Shape for mutation",
                         "quantity Shape for Ne", "table samples 100", "table Ne factors 6",
                         "table acceptance 1", "table diagnostics 9", "end"}));
  // Progress: the burn-in every 10 steps, then each sample with the Ne shape.
  const auto& calls = bench.progressView.calls;
  // The indexing below needs at least two progress calls.
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front().title, "Burn-in");
  EXPECT_EQ(calls[1].title, "Burnin 10");
  // The first "show" titled "Analysis running " marks the start of sampling; the call after it
  // must be the first sample's title.
  const auto analysis = std::find_if(calls.begin(), calls.end(), [](const auto& c) {
    return c.what == "show" && c.title == "Analysis running ";
  });
  ASSERT_NE(analysis, calls.end());
  // rfind at position 0 is a starts-with test, since the Ne shape value that follows varies with
  // the draws.
  EXPECT_EQ((analysis + 1)->title.rfind("Analysis running 10   Ne shape= ", 0), 0u)
      << (analysis + 1)->title;

  // The same seed gives the same run, trees and all.
  AnalysisBench again(kSixGenes, 2024);
  again.platform.saveAnswers.push_back(again.dir.path() / "samples.txt");
  Ne().run(again.context, settingsOf({{Ne::kBurnIn, "100"},
                                      {Ne::kReps, "1000"},
                                      {Ne::kRecombination, "none"},
                                      {Ne::kPosteriors, "yes"}}));
  EXPECT_EQ(again.report(), bench.report());
  // Comparing the saved files as whole strings checks every sample to the last printed digit, not
  // just the summary.
  EXPECT_EQ(again.dir.read("samples.txt"), saved);
}

// Copies rows first to first + count - 1, each over the table's startColumns columns, 1-based;
// rowsOf(s, 101, 100) gives rows 101 to 200, the second chain's block when each chain records 100.
std::vector<std::vector<double>> rowsOf(const resultsClass& samples, int first, int count) {
  std::vector<std::vector<double>> rows;
  for (int r = first; r < first + count; ++r) {
    std::vector<double> row;
    for (int c = 1; c <= samples.startColumns(); ++c) row.push_back(samples.data(r, c));
    rows.push_back(std::move(row));
  }
  return rows;
}

// Three chains: the first is the run of one chain, the others draw their own streams from
// their own starts; the report is that of all their samples together, and the samples as
// data and in the file carry each row's chain first.
TEST(NeMethods, SeveralChainsPoolTheirSamplesAndMarkEachRowWithItsChain) {
  const auto settings =
      settingsOf({{Ne::kBurnIn, "100"}, {Ne::kReps, "1000"}, {Ne::kRecombination, "none"}});
  // A one-chain run of the same settings and seed is the baseline the pooled first chain must
  // match.
  AnalysisBench one(kSixGenes, 2024);
  Ne single;
  single.run(one.context, settings);
  AnalysisBench bench(kSixGenes, 2024);
  // Three chains on one dataset; the pooled table then holds 3 × 100 rows, block by block in chain
  // order.
  ASSERT_TRUE(bench.context.setChains(3));
  bench.platform.saveAnswers.push_back(bench.dir.path() / "samples.txt");
  Ne pooled;
  pooled.run(bench.context, settings);
  ASSERT_EQ(bench.context.refusals(), 0) << bench.platform.messages.front();

  ASSERT_EQ(pooled.chainRows, (std::vector<std::int32_t>{100, 100, 100}));
  ASSERT_EQ(pooled.recordedSamples, 300);
  // Rows 1 to 100 come from the first chain and equal the single run row for row, so the first
  // chain's stream does not depend on the others.
  EXPECT_EQ(rowsOf(pooled.samples, 1, 100), rowsOf(single.samples, 1, 100));
  // The second and third chains must differ from the first and from each other, showing each draws
  // its own stream.
  EXPECT_NE(rowsOf(pooled.samples, 101, 100), rowsOf(single.samples, 1, 100));
  EXPECT_NE(rowsOf(pooled.samples, 201, 100), rowsOf(pooled.samples, 101, 100));
  ASSERT_EQ(pooled.chainStarts.size(), 3u);
  EXPECT_EQ(pooled.chainStarts[0], single.chainStarts[0]);
  EXPECT_NE(pooled.chainStarts[1], pooled.chainStarts[0]);

  // Each quantity: the mean and the 95% limits of the 300 samples, worked out here.
  ASSERT_EQ(bench.writer.quantities.size(), 2u);
  // Columns 3 and 4 feed quantities 0 and 1, so column - 3 picks the quantity checked.
  for (int column = 3; column <= 4; ++column) {
    SCOPED_TRACE(column);
    std::vector<double> values;
    for (int r = 1; r <= 300; ++r) values.push_back(pooled.samples.data(r, column));
    double sum = 0;
    for (const double x : values) sum += x;
    std::sort(values.begin(), values.end());
    const Quantity& q = bench.writer.quantities[static_cast<std::size_t>(column - 3)];
    // A relative tolerance of 1e-12 leaves room only for the order of summation.
    EXPECT_NEAR(*q.estimate, sum / 300, 1e-12 * std::fabs(sum / 300));
    // For 300 samples: 0.025 × 300 = 7.5, floor 7, index 6; 0.975 × 300 = 292.5, ceil 293, index
    // 292.
    EXPECT_EQ(*q.lower, values[6]);    // floor(0.025 * 300) - 1
    EXPECT_EQ(*q.upper, values[292]);  // ceil(0.975 * 300) - 1
  }

  const std::string saved = bench.dir.read("samples.txt");
  // Without posteriors the header ends at Ne Shape, and the first data row starts with chain 1.
  EXPECT_TRUE(saved.starts_with("Chain\tStep\tLogLike\tMutation Shape\tNe Shape\n1\t"));
  // 301 line ends: the header and one line per each of the 300 samples.
  EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), 301);
  EXPECT_NE(saved.find("\n2\t"), std::string::npos);
  // Searching back from size - 2 skips the final newline, so the match is the start of the last
  // row, which belongs to chain 3.
  EXPECT_EQ(saved.substr(saved.rfind('\n', saved.size() - 2) + 1, 2), "3\t");
  EXPECT_NE(std::find(bench.writer.calls.begin(), bench.writer.calls.end(), "table samples 300"),
            bench.writer.calls.end());
  EXPECT_NE(std::find(bench.writer.calls.begin(), bench.writer.calls.end(), "table acceptance 3"),
            bench.writer.calls.end());
  ASSERT_EQ(pooled.acceptance.size(), 3u);
  // One acceptance record per chain, each counting only its own proposals.
  for (const auto& counted : pooled.acceptance) {
    // 1100 steps are the 100 of burn-in and the 1000 reps, so local positions are counted through
    // burn-in too.
    EXPECT_EQ(counted.localProposed, 1100 * 6 * 3);  // Ne, u and the tree length of 6 genes
    EXPECT_GT(counted.localAccepted, 0);
    EXPECT_LT(counted.localAccepted, counted.localProposed);
  }
}

TEST(NeMethods, AFileOfSeveralDatasetsGivesOneTabulatedLineEachAndNoSampleFile) {
  // Drops the header line, keeping only the six gene lines, which are repeated under each dataset
  // name.
  const std::string genes = std::string(kSixGenes).substr(std::string(kSixGenes).find('\n') + 1);
  // Datasets are separated by "#" lines, each opened by its name; seed 7.
  AnalysisBench bench("First\n" + genes + "#\nSecond\n" + genes + "#\nThird\n" + genes, 7);
  Ne().run(bench.context, settingsOf({{Ne::kBurnIn, "50"}, {Ne::kReps, "200"}}));
  ASSERT_EQ(bench.context.refusals(), 0) << bench.platform.messages.front();
  const std::string report = bench.report();
  // With several datasets the report gives one tabulated line per dataset under this header
  // instead of a block per quantity.
  const std::string header = "U shape\t       SE\t            Ne shape\t      SE\t            \n";
  EXPECT_NE(report.find("Dataset genes.tsv\t\n\n" + header), std::string::npos) << report;
  std::vector<std::string> lines;
  // Collects the non-empty lines after the header, which must be the three dataset lines.
  for (std::size_t at = report.find(header) + header.size(); at < report.size();) {
    const std::size_t end = report.find('\n', at);
    if (end > at) lines.push_back(report.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), 3u) << report;
  for (std::size_t i = 0; i < 3; ++i) {
    const char* names[] = {"First", "Second", "Third"};
    EXPECT_EQ(lines[i].rfind(std::string(names[i]) + "\t", 0), 0u) << lines[i];
    // Five tabs: one after the dataset name and one after each of the four values the header
    // names.
    EXPECT_EQ(std::count(lines[i].begin(), lines[i].end(), '\t'), 5) << lines[i];
  }
  // The three datasets draw from streams of their own.
  EXPECT_NE(lines[0].substr(15), lines[1].substr(15));
  // No save request at all: a file of several datasets writes no sample file.
  EXPECT_EQ(bench.platform.saveRequests, std::vector<std::string>{});
  const auto& q = bench.writer.quantities;
  // Two quantities for each of the three datasets.
  ASSERT_EQ(q.size(), 6u);
  // The spread reported is a standard deviation, which the report's SE columns show.
  EXPECT_EQ(q[0].spreadKind, SpreadKind::StandardDeviation);
}

// Runs the program's sampler over a prepared dataset for `steps` steps with no samples.
struct NoRecording final : mcmc::SampleRecorder {
  // Returns an empty text for every step, so the sampler records nothing and only the chain's
  // final state matters.
  std::string record(const mcmc::Chain&, std::int32_t, std::int32_t) override { return {}; }
};

// Runs NeChain from ne.parameters for `steps` steps with no burn-in and no sampling, under the
// kept-width rule, and returns the chain's final parameters; a null team runs the genes on one
// thread.
std::vector<double> sampled(Ne& ne, AnalysisBench& bench, std::uint64_t seed, std::int32_t steps,
                            NeTeam* team = nullptr) {
  NeChain chain(ne.genes());
  chain.setTeam(team);
  chain.start(ne.parameters);
  // The sampler may narrow widths on retries, so it gets a copy and ne.steps stays as it was for
  // the next run or the plain sampler.
  std::vector<double> widths = ne.steps;
  NoRecording none;
  mcmc::runSampler(chain, {.lower = ne.lowerLimits, .upper = ne.upperLimits, .steps = widths},
                   mcmc::StepRule::KeepOnDecision, {.burnIn = 0, .reps = steps, .sampling = 0},
                   seed, none, bench.progress, bench.context.cancelState());
  return chain.parameters();
}

// Follows a run's steps up to sampling: settings, data, parameter layout, then constants; the
// first step that fails makes it return false.
bool prepare(Ne& ne, AnalysisBench& bench, const OptionValues& values) {
  if (!ne.readSettings(values)) return false;
  bench.dataWindow.startAnalysis = true;
  if (!bench.context.getData(ne.description, ne.data)) return false;
  if (!ne.initialiseParameters(bench.context)) return false;
  ne.calculateConstants();
  return true;
}

TEST(NeMethods, TheChainTakesTheStepsOfTheSamplerWrittenOutPlainly) {
  struct Case {
    Distribution distribution;
    const char* recombination;
    bool divergence;
  };
  for (const Case c :
       {Case{Distribution::LogNormal, "free", true}, Case{Distribution::LogNormal, "none", false},
        Case{Distribution::Gamma, "none", true}, Case{Distribution::Gamma, "free", false}}) {
    // "none" needs the last column n, so the simulated genes carry trees of 10 sequences.
    const bool none = std::string(c.recombination) == "none";
    SCOPED_TRACE(std::string(c.recombination) + (c.divergence ? " with divergence" : ""));
    const testing::NeTruth truth{
        .distribution = c.distribution, .divergence = c.divergence, .sequences = none ? 10 : 0};
    // 30 genes simulated with seed 5 at the default truth, written out as a dataset file.
    AnalysisBench bench(testing::datasetText(testing::simulateGenes(truth, 30, 5)));
    Ne ne;
    ASSERT_TRUE(prepare(
        ne, bench,
        settingsOf({{Ne::kDistribution, c.distribution == Distribution::Gamma ? "gamma" : "ln"},
                    {Ne::kRecombination, c.recombination},
                    {Ne::kPropWidth, "0.5"}})));
    // The same seed 77 and 300 steps for both samplers; they must land on the same parameters.
    const std::vector<double> fast = sampled(ne, bench, 77, 300);
    testing::literalSteps(ne, 77, 300);
    ASSERT_EQ(fast.size(), ne.parameters.size());
    int moved = 0;
    // Position 0 is unused: parameters are indexed from 1.
    for (std::size_t p = 1; p < fast.size(); ++p) {
      EXPECT_NEAR(fast[p], ne.parameters[p], 1e-9 * std::fabs(ne.parameters[p])) << p;
      // Gene positions start at 1, so a value other than 1 shows a position that moved.
      moved += fast[p] != 1 ? 1 : 0;
    }
    // More positions moved than there are genes, so the match is not of two chains that stood
    // still.
    EXPECT_GT(moved, ne.noOfGenes);
  }
}

TEST(NeMethods, TheSweepDecidesAsPositionsOneAtATimeUnderEitherStepRule) {
  // 70 genes: a whole block and a last one ending in a partial four. Every fifth gene
  // position has limits so close around its value that proposals land outside them and are
  // drawn again, past the 20 tries after which the width shrinks.
  for (const char* recombination : {"free", "none"}) {
    for (const mcmc::StepRule rule :
         {mcmc::StepRule::AdaptOnDecision, mcmc::StepRule::KeepOnDecision}) {
      const bool none = std::string(recombination) == "none";
      SCOPED_TRACE(std::string(recombination) +
                   (rule == mcmc::StepRule::AdaptOnDecision ? ", adaptive" : ", kept"));
      const testing::NeTruth truth{.sequences = none ? 10 : 0};
      AnalysisBench bench(testing::datasetText(testing::simulateGenes(truth, 70, 11)));
      Ne ne;
      ASSERT_TRUE(prepare(
          ne, bench, settingsOf({{Ne::kRecombination, recombination}, {Ne::kPropWidth, "0.5"}})));
      std::vector<double> lower = ne.lowerLimits, upper = ne.upperLimits;
      const std::int32_t local = ne.noOfGenes * ne.parametersPerGene;
      // Positions 3, 8, 13, ... every fifth local position gets limits ±1e-3 around its start, so
      // most proposals fall outside and are drawn again.
      for (std::int32_t p = 3; p <= local; p += 5) {
        const auto i = static_cast<std::size_t>(p);
        // A fixed position, with equal limits, is never proposed, so it is left alone.
        if (lower[i] == upper[i]) continue;
        lower[i] = ne.parameters[i] - 1e-3;
        upper[i] = ne.parameters[i] + 1e-3;
      }
      NeChain fast(ne.genes()), oneByOne(ne.genes());
      fast.start(ne.parameters);
      oneByOne.start(ne.parameters);
      // Each chain adapts its own copy of the widths, so the two sets can be compared afterwards.
      std::vector<double> fastWidths = ne.steps, oneByOneWidths = ne.steps;
      const mcmc::StepDraws draws(5);
      for (std::int32_t t = 1; t <= 40; ++t) {
        // Both chains get the same step key and limits each step; only the sweep differs.
        mcmc::Moves a{draws.stepKey(t), lower, upper, fastWidths, rule};
        mcmc::Moves b{draws.stepKey(t), lower, upper, oneByOneWidths, rule};
        fast.sweepLocal(a);
        // The qualified call runs the base Chain's sweepLocal, deciding each position one at a
        // time, instead of NeChain's own sweep.
        oneByOne.mcmc::Chain::sweepLocal(b);
      }
      int moved = 0, narrowed = 0;  // under the kept rule only retries narrow a width
      for (std::int32_t p = 1; p <= local; ++p) {
        const auto i = static_cast<std::size_t>(p);
        EXPECT_NEAR(fast.parameters()[i], oneByOne.parameters()[i],
                    1e-12 * oneByOne.parameters()[i])
            << p;
        EXPECT_NEAR(fastWidths[i], oneByOneWidths[i], 1e-12 * oneByOneWidths[i]) << p;
        moved += fast.parameters()[i] != ne.parameters[i] ? 1 : 0;
        narrowed += fastWidths[i] < ne.steps[i] ? 1 : 0;
      }
      EXPECT_GT(moved, ne.noOfGenes);
      if (rule == mcmc::StepRule::KeepOnDecision) {
        // More than 10 widths narrowed shows the tight limits did force retries past the point
        // where the width shrinks.
        EXPECT_GT(narrowed, 10);
      }
      // The chains' totals must agree too, not just their parameters.
      EXPECT_NEAR(fast.total(), oneByOne.total(), 1e-9 * std::fabs(oneByOne.total()));
    }
  }
}

TEST(NeMethods, ATeamOfThreadsGivesTheNumbersOfOneThread) {
  const testing::NeTruth truth;
  // 300 genes at the default truth with seed 9, enough to split among three threads.
  AnalysisBench bench(testing::datasetText(testing::simulateGenes(truth, 300, 9)));
  Ne ne;
  ASSERT_TRUE(prepare(ne, bench, settingsOf({})));
  const std::vector<double> alone = sampled(ne, bench, 3, 50);
  NeTeam team(3);
  // Equality is exact: splitting the genes among threads must not change even the rounding.
  EXPECT_EQ(sampled(ne, bench, 3, 50, &team), alone);
}

}  // namespace
}  // namespace zelk::ne
