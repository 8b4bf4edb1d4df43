/*
 * Checks the DFE analyses from start to end. It covers start values, limits and steps taken from
 * the data and the options, which option values are refused, seeded runs that give exact reports
 * and sample files, multi-dataset files, and agreement with the literal sampler step for step,
 * chain by chain and in the posterior. AnalysisBench supplies the run context and a platform whose
 * queued open and save answers stand in for the dialogs. DfeBench adds a lookup table file for the
 * first open answer. prepare() drives a method through readSettings, data, initialiseParameters,
 * calculateConstants and tables in that order, keeping the start state so the literal sampler can
 * start from the same point. rowsOf then turns the recorded samples into plain rows for
 * comparison.
 */
#include "dfe/dfe_methods.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numeric>

#include "dfe/adaptive_strength.h"
#include "dfe_fixtures.h"
#include "generated_table.h"
#include "literal_dfe.h"
#include "support/analysis_bench.h"
#include "tablegen/options_folded_window.h"
#include "tablegen/tablegen_fixtures.h"

namespace zelk::dfe {
namespace {

using testing::AnalysisBench;
using testing::datasetText;
using testing::LiteralChain;
using testing::LiteralDfe;
using testing::SimulatedTruth;

using testing::generatedTable;

// Writes the table in binary mode under the given name in the temporary directory and returns that
// path, so a test can queue it as the answer to the table dialog; a second call with the same name
// writes to the same path.
std::filesystem::path writeTable(const testing::TempDir& dir, const std::string& name,
                                 const tables::LookupTable& table) {
  std::ofstream out(dir.path() / name, std::ios::binary);
  tables::writeLookupTable(out, table);
  return dir.path() / name;
}

// Options of a model with some fields changed.
OptionValues settingsOf(const std::vector<OptionSpec>& record,
                        std::initializer_list<std::pair<const char*, const char*>> changes) {
  // Starts from the defaults of the option record and applies each change in the order given, so
  // the method reads these values in place of its defaults.
  OptionValues values(record);
  for (const auto& [field, text] : changes) values.set(field, text);
  return values;
}

// Burn-in 20, then 100 steps sampled every 10: the seeded test below expects ten samples, at steps
// 30 to 120, and a burn-in progress call at step 10.
const std::initializer_list<std::pair<const char*, const char*>> kShortChain = {
    {DFEmethods::kBurnIn, "20"}, {DFEmethods::kReps, "100"}, {DFEmethods::kSampling, "10"}};

// A bench with a dataset and a table to answer the table dialog.
struct DfeBench : AnalysisBench {
  // The fixed seed makes every run on this bench repeat exactly. The table is written when the
  // bench is built, but a test must still push tablePath onto openAnswers before the table dialog
  // can be answered.
  DfeBench(const std::string& dataset, const tables::LookupTable& table)
      : AnalysisBench(dataset, 2024) {
    tablePath = writeTable(dir, "table.txt", table);
  }
  std::filesystem::path tablePath;
};

// Runs only readSettings and initialiseParameters, without a sampler, and compares each position's
// start, limits, step and shared flag with values worked out from the two genes.
TEST(DFEmethods, StartValuesLimitsAndStepsFollowTheDataAndTheOptions) {
  // Two genes, two classes, with divergence: Ps_1 sums to 10 over 200 + 300 synonymous sites
  // (the half site is dropped), Ds to 30 over 150 + 250 divergence sites.
  //               n  Ln  Pn1 Pn2 Ls     Ps1 Ps2 Lnd  Dn Lsd  Ds
  const Matrix genes = testing::genesOf(
      {{6, 600, 3, 2, 200.5, 4, 1, 610, 5, 150, 10}, {6, 900, 1, 0, 300, 6, 2, 890, 7, 250, 20}});
  AnalysisBench bench(datasetText(genes));
  DFEmethods rpm("RPM");
  ASSERT_TRUE(
      rpm.readSettings(settingsOf(DFEmethods::options("RPM"), {{DFEmethods::kEstimate, "omegaA"},
                                                               {DFEmethods::kPropWidth, "0.5"},
                                                               {DFEmethods::kMeanS, "500"}})));
  // The data is set after the settings and before initialiseParameters, because the start values
  // are computed from it.
  rpm.data = genes;
  ASSERT_TRUE(rpm.initialiseParameters(bench.context));
  EXPECT_EQ(rpm.noOfCats, 2);
  // Two positions for each of the two genes, then five shared positions (r_2, S-bar, shape, omegaA
  // and divergence), which the loop below finds at positions 5 to 9.
  EXPECT_EQ(rpm.noOfParameters, 2 * 2 + 2 + 3);
  EXPECT_EQ(rpm.RoffSet, 3);
  EXPECT_EQ(rpm.PsOffSet, 5);
  EXPECT_EQ(rpm.divOffSet, 8);
  // Worked numbers: 10 synonymous singletons over 500 sites, divided by the first gene position's
  // start of 10000, give d = 2e-6; 30 synonymous substitutions over 400 divergence sites at that
  // rate give e = 30 / (400 * 2e-6) = 37500.
  const double d = 10.0 / 500 / 10000;
  const double e = 30.0 / (400 * d);
  struct Expected {
    std::int32_t p;
    double start, lower, upper;
    bool shared;
  };
  // Positions 1 and 4 are gene positions and not shared; positions 5 to 9 are shared, with
  // evaluateAll true. The omegaA lower limit is -100 where the other shared limits start at 0.
  for (const Expected& x : std::vector<Expected>{{1, 10000, 0, 1e8, false},
                                                 {4, d, d / 10, d * 10, false},
                                                 {5, 1, 0, 100, true},        // r_2
                                                 {6, 0.05, 0, 100, true},     // S-bar
                                                 {7, 0.25, 0, 100, true},     // shape
                                                 {8, 0.25, -100, 100, true},  // omegaA
                                                 {9, e, 0, 1e13, true}}) {
    const auto i = static_cast<std::size_t>(x.p);
    EXPECT_NEAR(rpm.parameters[i], x.start, 1e-12 * x.start) << x.p;
    // The tolerance is scaled by the upper limit because several lower limits are zero, where a
    // relative tolerance on the lower limit itself would demand exact equality.
    EXPECT_NEAR(rpm.lowerLimits[i], x.lower, 1e-15 * x.upper) << x.p;
    EXPECT_NEAR(rpm.upperLimits[i], x.upper, 1e-12 * x.upper) << x.p;
    // Each step is half its start value, following the "0.5" given for Prop. width.
    EXPECT_NEAR(rpm.steps[i], 0.5 * x.start, 1e-12 * x.start) << x.p;
    EXPECT_EQ(rpm.evaluateAll[i], x.shared) << x.p;
  }

  // The adaptive-strength model takes k from the sample size and starts Sa at strength / 10^4.
  //                             n  Ln Pn1 Pn2 Ls Ps1 Ps2 Lnd Dn Lsd Ds
  const Matrix three = testing::genesOf({{3, 600, 3, 2, 200, 4, 1, 610, 5, 150, 10}});
  // With sample size 3 this model gets two classes. One gene gives 2 + 2 + 4 positions, with Pa at
  // 7 and Sa at 8; Sa starts at the default strength of 10 divided by 10^4, which is 0.001.
  AdaptiveStrength strength;
  ASSERT_TRUE(strength.readSettings(OptionValues(AdaptiveStrength::options())));
  strength.data = three;
  ASSERT_TRUE(strength.initialiseParameters(bench.context));
  EXPECT_EQ(strength.noOfCats, 2);
  EXPECT_EQ(strength.noOfParameters, 2 + 2 + 4);
  EXPECT_DOUBLE_EQ(strength.parameters[7], 0.01);   // Pa
  EXPECT_DOUBLE_EQ(strength.parameters[8], 0.001);  // Sa: Sa N starts at 10
  EXPECT_EQ(strength.lowerLimits[7], -1);
  EXPECT_EQ(strength.upperLimits[8], 1);
}

// Each case sets one option and checks that readSettings either accepts it or refuses it, with a
// message that starts with the field's display name. The pairs 999999 and 1000000, 9999 and 10000,
// and 0.99 and 1 sit on each side of a boundary.
TEST(DFEmethods, StartValuesWithoutRoomToMoveAreRefusedNamingTheField) {
  struct Case {
    const char* type;  // "RPPQ", "RPM" or "AS"
    const char* field;
    const char* text;
    const char* named;  // empty: accepted
  };
  const Case cases[] = {
      {"RPPQ", DFEmethods::kShape, "0", "Shape"},
      {"RPPQ", DFEmethods::kShape, "100", "Shape"},
      {"RPPQ", DFEmethods::kShape, "abc", "Shape"},
      {"RPPQ", DFEmethods::kMeanS, "0", "Mean S (4Ns)"},
      {"RPPQ", DFEmethods::kMeanS, "1000000", "Mean S (4Ns)"},
      {"RPPQ", DFEmethods::kMeanS, "999999", ""},
      {"RPPQ", DFEmethods::kPropWidth, "-0.1", "Prop. width"},
      {"RPPQ", DFEmethods::kPropWidth, "0", ""},
      {"RPPQ", DFEmethods::kBurnIn, "-5", "Burn-in"},
      {"RPPQ", DFEmethods::kReps, "3000000000", "No. of reps"},
      {"RPPQ", DFEmethods::kAlpha, "5", ""},  // not an option of this type: ignored
      {"RPM", DFEmethods::kAlpha, "1", "Start Value"},
      {"RPM", DFEmethods::kAlpha, "-100", "Start Value"},
      {"RPM", DFEmethods::kAlpha, "0.99", ""},
      {"AS", DFEmethods::kProportion, "1", "Proportion"},
      {"AS", DFEmethods::kProportion, "-1", "Proportion"},
      {"AS", DFEmethods::kProportion, "-0.5", ""},
      {"AS", DFEmethods::kStrength, "0", "Strength"},
      {"AS", DFEmethods::kStrength, "10000", "Strength"},
      {"AS", DFEmethods::kStrength, "9999", ""},
  };
  for (const Case& c : cases) {
    const bool adaptiveClass = std::string(c.type) == "AS";
    std::unique_ptr<DFEmethods> method =
        adaptiveClass ? std::make_unique<AdaptiveStrength>() : std::make_unique<DFEmethods>(c.type);
    OptionValues values(adaptiveClass ? AdaptiveStrength::options() : DFEmethods::options(c.type));
    // The RPPQ alpha case sets nothing, so it checks that the defaults of that type are accepted.
    if (!(std::string(c.type) == "RPPQ" && std::string(c.field) == DFEmethods::kAlpha))
      values.set(c.field, c.text);
    const auto checked = method->readSettings(values);
    // An empty expected name marks a case that must be accepted; the refusal message is streamed
    // only to explain a failure.
    if (*c.named == '\0') {
      EXPECT_TRUE(checked) << c.type << " " << c.field << " " << c.text << ": "
                           << checked.refusal().message;
    } else {
      ASSERT_FALSE(checked) << c.type << " " << c.field << " " << c.text;
      // rfind with start 0 matches only at position 0, so this checks that the message begins with
      // the field name rather than merely containing it.
      EXPECT_EQ(checked.refusal().message.rfind(c.named, 0), 0u) << checked.refusal().message;
      EXPECT_EQ(checked.refusal().field, c.named);
    }
  }
  // With omegaA the adaptive start may reach 100.
  DFEmethods rpm("RPM");
  // Under omegaA the value 50 is accepted, while under the default estimate 1 is refused.
  EXPECT_TRUE(
      rpm.readSettings(settingsOf(DFEmethods::options("RPM"), {{DFEmethods::kEstimate, "omegaA"},
                                                               {DFEmethods::kAlpha, "50"}})));
}

// A full run with a fixed seed on a table generated for sample size 8, with four genes of four
// classes. Any change to the sampler, the draws or the formatting changes this exact text.
TEST(DFEmethods, ASeededRunWritesThisExactReportAndSampleTable) {
  SimulatedTruth truth;
  truth.beta = 0.3;
  // The same table is simulated from and written to the dialog file, so the run reads the values
  // the data came from.
  const tables::LookupTable& table = generatedTable(8);
  const Matrix genes =
      testing::simulateGenes(fromCoreLayout(table), Model::RPM, 4, 4, 8, truth, 31);
  DfeBench bench(datasetText(genes), table);
  // The open answer serves the table dialog and the save answer serves the sample file, in the
  // order the run asks for them.
  bench.platform.openAnswers.push_back(bench.tablePath);
  bench.platform.saveAnswers.push_back(bench.dir.path() / "samples.txt");
  DFEmethods("RPM").run(bench.context, settingsOf(DFEmethods::options("RPM"), kShortChain));
  // The refusal count must stay zero; the first platform message is streamed only when the check
  // fails.
  EXPECT_EQ(bench.context.refusals(), 0) << bench.platform.messages.front();
  // The opening lines are written before the sink's tabulation is switched off, as every
  // analysis does.
  EXPECT_EQ(bench.report(),
            "\nRunning method of RP and Moffrey (2009) Mol. Biol. Evol.\t\n\n"
            "Dataset genes.tsv\t\n\n"
            "Shape parameter : 0.19675   ( 0.13187 , 0.24142 )\n"
            "Mean selection (4Ns) : 9306.45005   ( 4629.78974 , 15118.85885 )\n"
            "Ns(0-1) : 0.15682   ( 0.04492 )\n"
            "Ns(1-10) : 0.08653   ( 0.00661 )\n"
            "Ns(10-100) : 0.13584   ( 0.01005 )\n"
            "Ns(>100) : 0.6208   ( 0.05043 )\n"
            "alpha : -0.14658   ( -0.90124 , 0.17319 )\n");
  EXPECT_EQ(bench.platform.saveRequests, std::vector<std::string>{"resultsFile.txt|TEXT"});
  const std::string samples = bench.dir.read("samples.txt");
  // The sample file's header names nine columns: step, log likelihood, shape, mean, four Ns
  // classes and alpha.
  EXPECT_EQ(samples.substr(0, samples.find('\n')),
            "Step\tLogLike\tShape\tMean 4Nes\tNes(0-1)\tNes(1-10)\tNes(10-100)\tNes(>100)\tAlpha");
  // The header and ten samples (steps 30, 40, ..., 120) of nine columns each.
  EXPECT_EQ(std::count(samples.begin(), samples.end(), '\n'), 1 + 10);
  // Eight tabs on each of 11 lines, the header and ten samples, give 88 tabs.
  EXPECT_EQ(std::count(samples.begin(), samples.end(), '\t'), 8 * 11);
  EXPECT_NE(samples.find("\n30\t"), std::string::npos);
  EXPECT_NE(samples.find("\n120\t"), std::string::npos);

  // Progress: burn-in until step 20, then the samples from step 30 on.
  const auto& calls = bench.progressView.calls;
  ASSERT_GE(calls.size(), 4u);
  // The first progress call opens the burn-in view, the second reports step 10 of the burn-in, and
  // the sampling view follows with its first sample's alpha.
  EXPECT_EQ(calls[0].what + "|" + calls[0].title, "show|Burn-in");
  EXPECT_EQ(calls[1].title, "Burnin 10");
  EXPECT_EQ(calls[2].what + "|" + calls[2].title, "show|Analysis running ");
  EXPECT_EQ(calls[3].title.rfind("Analysis running 10   alpha = ", 0), 0u) << calls[3].title;
}

// Datasets of a multi-dataset file, separated by lines holding "#", each headed by its name.
std::string multiDataset(const std::vector<Matrix>& datasets) {
  // Each dataset's text loses its leading "gene" word: everything from its first tab is kept after
  // the name, so "gene\tc1..." becomes "dataset 1\tc1...". A "#" line is written before every
  // dataset except the first.
  std::string text;
  for (std::size_t i = 0; i < datasets.size(); ++i) {
    if (i > 0) text += "#\n";
    std::string dataset = datasetText(datasets[i]);
    text += "dataset " + std::to_string(i + 1) + dataset.substr(dataset.find('\t'));
  }
  return text;
}

// Three datasets of one sample size give a summary table with one named line each and no
// single-dataset report; the second half checks what happens when one dataset's table dialog is
// cancelled.
TEST(DFEmethods, AMultiDatasetFileGivesOneLinePerDatasetAndReusesTheTable) {
  const tables::LookupTable& table = generatedTable(8);
  const DfeTables tables = fromCoreLayout(table);
  std::vector<Matrix> datasets;
  for (std::uint64_t seed : {1, 2, 3})
    datasets.push_back(testing::simulateGenes(tables, Model::RPM, 3, 4, 8, {}, seed));
  DfeBench bench(multiDataset(datasets), table);
  bench.platform.openAnswers.push_back(bench.tablePath);
  DFEmethods("RPM").run(bench.context, settingsOf(DFEmethods::options("RPM"), kShortChain));
  EXPECT_EQ(bench.context.refusals(), 0);
  const std::string report = bench.report();
  EXPECT_NE(report.find("\nFile\t          Shape\t         SE\t            Mean 4Ns\t"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("alpha\t         SE\t"), std::string::npos);
  for (const char* dataset : {"\ndataset 1\t", "\ndataset 2\t", "\ndataset 3\t"})
    EXPECT_NE(report.find(dataset), std::string::npos) << dataset;
  // "Shape parameter" begins the single-dataset report, so its absence shows only the table format
  // was used.
  EXPECT_EQ(report.find("Shape parameter"), std::string::npos);
  // One table dialog for the three datasets of one sample size, and no sample file.
  EXPECT_EQ(std::count(bench.platform.openTitles.begin(), bench.platform.openTitles.end(),
                       "Select a lookup table"),
            1);
  EXPECT_TRUE(bench.platform.saveRequests.empty());

  // A dataset of another sample size asks for its table; cancelled, the dataset is refused
  // and the next one, of the first sample size, goes on with the table already loaded.
  datasets[1] =
      testing::simulateGenes(fromCoreLayout(generatedTable(10)), Model::RPM, 3, 5, 10, {}, 4);
  DfeBench two(multiDataset(datasets), table);
  // The first answer loads the table for dataset 1 and the second, an empty answer, cancels
  // dataset 2's dialog. Dataset 3 has sample size 8 again and must run on the table already
  // loaded, so only two dialogs appear.
  two.platform.openAnswers = {two.tablePath, std::nullopt};
  DFEmethods("RPM").run(two.context, settingsOf(DFEmethods::options("RPM"), kShortChain));
  EXPECT_EQ(std::count(two.platform.openTitles.begin(), two.platform.openTitles.end(),
                       "Select a lookup table"),
            2);
  EXPECT_EQ(two.context.refusals(), 1);
  EXPECT_NE(two.report().find("\ndataset 3\t"), std::string::npos);
}

TEST(DFEmethods, EachDatasetOfAFileDrawsItsOwnStreamAndASeedRepeatsTheRun) {
  // The same dataset twice: two different chains, and the same report on every repeat.
  const tables::LookupTable& table = generatedTable(8);
  const Matrix genes = testing::simulateGenes(fromCoreLayout(table), Model::RPM, 3, 4, 8, {}, 5);
  // Each call builds a fresh bench with the same fixed seed, so two calls must give the same
  // report.
  const auto run = [&] {
    DfeBench bench(multiDataset({genes, genes}), table);
    bench.platform.openAnswers.push_back(bench.tablePath);
    DFEmethods("RPM").run(bench.context, settingsOf(DFEmethods::options("RPM"), kShortChain));
    EXPECT_EQ(bench.context.refusals(), 0);
    return bench.report();
  };
  const std::string report = run();
  EXPECT_EQ(run(), report);
  // The figures of a dataset's line of the table, after its name.
  const auto lineOf = [&](const std::string& name) {
    // The figures start after the newline, the name and the tab, which is name.size() + 2
    // characters past the found position.
    const auto start = report.find("\n" + name + "\t") + name.size() + 2;
    return report.substr(start, report.find('\n', start) - start);
  };
  const std::string first = lineOf("dataset 1");
  const std::string second = lineOf("dataset 2");
  ASSERT_FALSE(first.empty());
  // Both lines come from identical data, so they can differ only because each dataset of the file
  // draws its own random stream.
  EXPECT_NE(first, second) << report;
}

TEST(DFEmethods, ARunWithoutSamplesSaysSo) {
  const tables::LookupTable& table = generatedTable(8);
  const Matrix genes = testing::simulateGenes(fromCoreLayout(table), Model::RPPQ, 3, 4, 8, {}, 5);
  struct Case {
    const char *burnIn, *reps, *sampling, *expected;
  };
  // First case: the 40 steps after a burn-in of 50 are steps 51 to 90, and none of them is a
  // multiple of 100. Second case: a sampling interval of 0 records nothing. Both must say so in
  // the report and leave out the estimates.
  for (const Case& c :
       {Case{"50", "40", "100",
             "No samples were recorded: no step after the "
             "burn-in of 50 fell on a multiple of the sampling "
             "interval 100 within the 40 steps that follow it"},
        Case{"10", "40", "0", "No samples were recorded: the sampling interval is 0"}}) {
    DfeBench bench(datasetText(genes), table);
    bench.platform.openAnswers.push_back(bench.tablePath);
    DFEmethods("RPPQ").run(bench.context, settingsOf(DFEmethods::options("RPPQ"),
                                                     {{DFEmethods::kBurnIn, c.burnIn},
                                                      {DFEmethods::kReps, c.reps},
                                                      {DFEmethods::kSampling, c.sampling}}));
    EXPECT_NE(bench.report().find(std::string(c.expected) + "\n"), std::string::npos)
        << bench.report();
    EXPECT_EQ(bench.report().find("Shape parameter"), std::string::npos);
  }
  // A burn-in longer than the steps after it still samples whatever falls after it.
  DfeBench bench(datasetText(genes), table);
  bench.platform.openAnswers.push_back(bench.tablePath);
  DFEmethods rppq("RPPQ");
  // Steps 51 to 90 hold the multiples of 30 at 60 and 90, so two samples are recorded although the
  // burn-in is longer than the steps that follow it.
  rppq.run(bench.context, settingsOf(DFEmethods::options("RPPQ"), {{DFEmethods::kBurnIn, "50"},
                                                                   {DFEmethods::kReps, "40"},
                                                                   {DFEmethods::kSampling, "30"}}));
  EXPECT_EQ(rppq.recordedSamples, 2);  // steps 60 and 90
  EXPECT_NE(bench.report().find("Shape parameter"), std::string::npos);
}

TEST(DFEmethods, DatasetsThatCannotGiveAMeaningfulRunAreRefusedBeforeTheSampler) {
  const tables::LookupTable& table = generatedTable(8);
  const Matrix genes = testing::simulateGenes(fromCoreLayout(table), Model::RPM, 3, 4, 8, {}, 6);
  // Dropping the last class from the class list, the neutral values and a quarter of the
  // polymorphism block leaves a table of three classes. With four classes, the polymorphism block
  // holds one quarter for each class.
  tables::LookupTable otherClasses = table;
  otherClasses.classes.pop_back();
  otherClasses.neutral.pop_back();
  otherClasses.polymorphism.resize(otherClasses.polymorphism.size() / 4 * 3);
  Matrix noSingletons = genes;
  Matrix noSites = genes;
  Matrix negative = genes;
  // With k = 4, column k + 3 + 1 = 8 holds Ps_1, the synonymous singletons, and it is zeroed for
  // every gene.
  for (int g = 1; g <= 3; ++g) noSingletons(g, 4 + 3 + 1) = 0;
  // Column 2 is Ln, so gene 2 has no non-synonymous sites.
  noSites(2, 2) = 0;
  negative(3, 5) = -1;
  struct Case {
    const char* name;
    Matrix data;
    bool tableChosen;
    const tables::LookupTable* tableFile;
    std::initializer_list<std::pair<const char*, const char*>> options;
    const char* message;
  };
  const Case cases[] = {
      {"no table", genes, false, &table, {}, "no lookup table was chosen"},
      {"other classes", genes, true, &otherClasses, {}, "line 2 gives 3 frequency classes"},
      {"shape outside the grid",
       genes,
       true,
       &table,
       {{DFEmethods::kShape, "0.7"}},
       "Shape: the start value 0.7 lies outside the lookup table's shapes"},
      {"mean above the grid",
       genes,
       true,
       &table,
       {{DFEmethods::kMeanS, "500000"}},
       "Mean S (4Ns): the start value 500000 lies above"},
      {"no synonymous singletons",
       noSingletons,
       true,
       &table,
       {},
       "no gene has a synonymous singleton"},
      {"no sites", noSites, true, &table, {}, "has no non-synonymous sites"},
      {"a negative count",
       negative,
       true,
       &table,
       {},
       "line 4, field 6 (c5): the count -1 is negative"},
  };
  for (const Case& c : cases) {
    DfeBench bench(datasetText(c.data), *c.tableFile);
    // An empty answer cancels the table dialog, which gives the "no lookup table" refusal.
    bench.platform.openAnswers.push_back(c.tableChosen ? std::optional(bench.tablePath)
                                                       : std::nullopt);
    OptionValues values = settingsOf(DFEmethods::options("RPM"), kShortChain);
    for (const auto& [field, text] : c.options) values.set(field, text);
    DFEmethods("RPM").run(bench.context, values);
    // Each case must produce exactly one refusal with the expected text, and neither a report of
    // estimates nor a sample file.
    EXPECT_EQ(bench.context.refusals(), 1) << c.name;
    ASSERT_FALSE(bench.platform.messages.empty()) << c.name;
    EXPECT_NE(bench.platform.messages.back().find(c.message), std::string::npos)
        << c.name << ": " << bench.platform.messages.back();
    EXPECT_EQ(bench.report().find("Shape parameter"), std::string::npos) << c.name;
    EXPECT_TRUE(bench.platform.saveRequests.empty()) << c.name;
  }
}

// One model's sampler set up on a dataset, with the start state kept for the literal one.
struct Prepared {
  // Owns the method, which is an AdaptiveStrength for the adaptive-class model and a DFEmethods
  // otherwise.
  std::unique_ptr<DFEmethods> method;
  LiteralChain start;
};

// Sets the options the model needs, then follows the order the sampler requires: settings, data,
// initial parameters, constants, and only then the tables. The in-memory tables are assigned
// directly rather than through a dialog, and currentLookUpTable is set to the sample size.
Prepared prepare(AnalysisBench& bench, const ModelSettings& model, const Matrix& genes,
                 const DfeTables& tables,
                 std::initializer_list<std::pair<const char*, const char*>> chain) {
  Prepared prepared;
  const bool adaptiveClass = model.model == Model::AdaptiveStrength;
  const char* type = model.model == Model::RPM ? "RPM" : "RPPQ";
  prepared.method =
      adaptiveClass ? std::make_unique<AdaptiveStrength>() : std::make_unique<DFEmethods>(type);
  OptionValues values(adaptiveClass ? AdaptiveStrength::options() : DFEmethods::options(type));
  for (const auto& [field, text] : chain) values.set(field, text);
  // Singletons apply to every model, polymorphism only to the models with divergence, and the
  // alpha or omegaA choice only to RPM.
  values.set(DFEmethods::kIncludeSingletons, model.includeSingletons ? "yes" : "no");
  if (model.model != Model::RPPQ)
    values.set(DFEmethods::kIncludePolymorphism, model.includePolymorphism ? "yes" : "no");
  if (model.model == Model::RPM)
    values.set(DFEmethods::kEstimate, model.estimateAlpha ? "alpha" : "omegaA");
  DFEmethods& m = *prepared.method;
  EXPECT_TRUE(m.readSettings(values));
  m.data = genes;
  EXPECT_TRUE(m.initialiseParameters(bench.context));
  m.calculateConstants();
  m.tables = tables;
  m.currentLookUpTable = m.sampleSize;
  // The start state is copied after initialiseParameters and before MCMC, so the literal chain
  // starts exactly where this sampler does.
  prepared.start = {m.parameters, m.lowerLimits, m.upperLimits, m.steps, m.evaluateAll};
  return prepared;
}

// Copies samples 1 to count, columns 1 to startColumns, into zero-based rows, so column 0 is the
// step, 1 the log likelihood and 2 the shape.
std::vector<std::vector<double>> rowsOf(const resultsClass& samples, std::int32_t count) {
  std::vector<std::vector<double>> rows;
  for (int r = 1; r <= count; ++r) {
    std::vector<double> row;
    for (int c = 1; c <= samples.startColumns(); ++c) row.push_back(samples.data(r, c));
    rows.push_back(std::move(row));
  }
  return rows;
}

TEST(DFEmethods, TheSamplerTakesTheSameStepsAsTheLiteralSampler) {
  // Same start, same uniform draws: the likelihoods agree to rounding, so every acceptance
  // goes the same way and the samples agree to rounding too.
  struct Case {
    const char* name;
    ModelSettings model;
  };
  // The gamma models run on the batched chain from DFEmethods::kBatchedGenes genes on, and
  // on the general likelihood below; both are taken.
  const Case cases[] = {
      {"RPPQ", {Model::RPPQ, true, false, true}},
      {"RPPQ without singletons", {Model::RPPQ, false, false, true}},
      {"RPM alpha", {Model::RPM, true, false, true}},
      {"RPM alpha with polymorphism", {Model::RPM, true, true, true}},
      {"RPM omegaA", {Model::RPM, true, false, false}},
      {"RPM omegaA with polymorphism, without singletons", {Model::RPM, false, true, false}},
      {"adaptive strength with polymorphism", {Model::AdaptiveStrength, true, true, true}},
  };
  for (const Case& c : cases)
    for (const std::int32_t count : {6, DFEmethods::kBatchedGenes + 2}) {
      const std::string where = std::string(c.name) + ", " + std::to_string(count) + " genes";
      const bool adaptiveClass = c.model.model == Model::AdaptiveStrength;
      const std::int32_t k = 4;
      const DfeTables tables = testing::madeUpTables(k, 8, 24, adaptiveClass ? 9 : 0);
      SimulatedTruth truth;
      truth.meanS = 100;
      // The sample size column is k + 1 for the adaptive-class model and 2k for the others.
      const Matrix genes = testing::simulateGenes(tables, c.model.model, count, k,
                                                  adaptiveClass ? k + 1 : 2 * k, truth, 17);
      // Seed 99 here matches the seed given to literalSamples, which gives both samplers the same
      // uniform draws.
      AnalysisBench bench(datasetText(genes), 99);
      Prepared prepared = prepare(bench, c.model, genes, tables,
                                  {{DFEmethods::kBurnIn, "50"},
                                   {DFEmethods::kReps, "400"},
                                   {DFEmethods::kSampling, "10"},
                                   {DFEmethods::kMeanS, "800"}});
      ASSERT_TRUE(prepared.method->MCMC(bench.context)) << where;
      const auto fast = rowsOf(prepared.method->samples, prepared.method->recordedSamples);
      const LiteralDfe literal(c.model, genes, prepared.method->noOfCats, tables);
      // 400 steps after a burn-in of 50, sampled every 10, give the 40 samples asserted next.
      const auto plain = testing::literalSamples(literal, prepared.start, 400, 50, 10, 99);
      ASSERT_EQ(fast.size(), 40u) << where;
      ASSERT_EQ(plain.size(), fast.size()) << where;
      double moved = 0;
      for (std::size_t r = 0; r < fast.size(); ++r) {
        ASSERT_EQ(plain[r].size(), fast[r].size()) << where;
        for (std::size_t j = 0; j < fast[r].size(); ++j)
          EXPECT_NEAR(fast[r][j], plain[r][j], 1e-8 * std::fmax(1.0, std::fabs(plain[r][j])))
              << where << ", sample " << r << ", column " << j + 1;
        // The total movement of the shape column shows the chains actually moved, so agreement is
        // not just two copies of the start state.
        moved += std::fabs(fast[r][2] - fast[0][2]);
      }
      EXPECT_GT(moved, 0) << where << ": the shape never moved";
    }
}

// Three chains on either kind of chain and model: chain k's samples are exactly those of a run
// of one chain seeded with chain k's stream and started at chain k's start, which differs from
// the first chain's only in the shared parameters, within a factor of 2; the report's
// estimates are the means of all the chains' samples together.
TEST(DFEmethods, EachOfSeveralChainsIsTheOneChainRunOfItsStreamAndStart) {
  struct Case {
    const char* name;
    ModelSettings model;
    std::int32_t genes;
  };
  const Case cases[] = {
      {"RPM, general likelihood", {Model::RPM, true, false, true}, 6},
      {"RPPQ, batched chain", {Model::RPPQ, true, false, true}, DFEmethods::kBatchedGenes + 2},
      {"adaptive strength", {Model::AdaptiveStrength, true, true, true}, 6},
  };
  const std::initializer_list<std::pair<const char*, const char*>> chain = {
      {DFEmethods::kBurnIn, "50"},
      {DFEmethods::kReps, "400"},
      {DFEmethods::kSampling, "10"},
      {DFEmethods::kMeanS, "800"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool adaptiveClass = c.model.model == Model::AdaptiveStrength;
    const std::int32_t k = 4;
    const DfeTables tables = testing::madeUpTables(k, 8, 24, adaptiveClass ? 9 : 0);
    SimulatedTruth truth;
    truth.meanS = 100;
    const Matrix genes = testing::simulateGenes(tables, c.model.model, c.genes, k,
                                                adaptiveClass ? k + 1 : 2 * k, truth, 17);
    AnalysisBench bench(datasetText(genes), 99);
    // Three chains share the bench's seed; chain k's draws must equal those of the stream the
    // single run below is seeded with.
    ASSERT_TRUE(bench.context.setChains(3));
    Prepared pooled = prepare(bench, c.model, genes, tables, chain);
    const DFEmethods& m = *pooled.method;
    ASSERT_TRUE(pooled.method->MCMC(bench.context));
    // Each chain records 40 samples, and the pooled rows hold chain 0's rows first, then chain
    // 1's, then chain 2's.
    ASSERT_EQ(m.chainRows, (std::vector<std::int32_t>{40, 40, 40}));
    const auto rows = rowsOf(m.samples, m.recordedSamples);
    ASSERT_EQ(m.chainStarts.size(), 3u);
    for (std::size_t chainIndex = 0; chainIndex < 3; ++chainIndex) {
      SCOPED_TRACE(chainIndex);
      const auto& start = m.chainStarts[chainIndex];
      for (std::size_t p = 1; p < start.size(); ++p) {
        const double first = m.chainStarts[0][p];
        // Gene positions, the first 2 * genes, start the same in every chain. The shared positions
        // may differ, but only within a factor of 2 of the first chain's, with a 1e-15 margin for
        // rounding.
        if (static_cast<std::int32_t>(p) <= 2 * c.genes) {
          EXPECT_EQ(start[p], first);
        } else {
          EXPECT_LE(std::fabs(start[p]), 2 * std::fabs(first) * (1 + 1e-15));
          EXPECT_GE(std::fabs(start[p]), std::fabs(first) / 2 * (1 - 1e-15));
        }
      }
      // A one-chain run on dataset 0 seeded with chain k's stream seed; the next assertion checks
      // that it really draws the same stream.
      AnalysisBench alone(datasetText(genes),
                          RunContext::streamSeed(99, 0, static_cast<int>(chainIndex)));
      ASSERT_EQ(alone.context.datasetStream(),
                bench.context.datasetStream(static_cast<int>(chainIndex)));
      Prepared single = prepare(alone, c.model, genes, tables, chain);
      // Overwriting the start after prepare makes the single run begin at chain k's start rather
      // than at the default start.
      single.method->parameters = start;
      ASSERT_TRUE(single.method->MCMC(alone.context));
      const auto expected = rowsOf(single.method->samples, single.method->recordedSamples);
      // Chain k's slice of the pooled rows, rows 40k to 40k + 39, must equal the single run's rows
      // exactly, not just to rounding.
      EXPECT_EQ(std::vector(rows.begin() + 40 * static_cast<std::ptrdiff_t>(chainIndex),
                            rows.begin() + 40 * static_cast<std::ptrdiff_t>(chainIndex + 1)),
                expected);
    }
    EXPECT_NE(m.chainStarts[1], m.chainStarts[0]);
    double shapes = 0;
    for (const auto& row : rows) shapes += row[2];
    ASSERT_FALSE(bench.writer.quantities.empty());
    EXPECT_EQ(bench.writer.quantities[0].name, "Shape parameter");
    // The reported shape estimate is the mean over all 120 pooled rows, not the mean of one
    // chain's rows.
    EXPECT_NEAR(*bench.writer.quantities[0].estimate, shapes / 120, 1e-12);
  }
}

TEST(DFEmethods, PosteriorsAgreeWithTheLiteralSamplerWithinMonteCarloError) {
  // Independent chains of both samplers on a dataset simulated from a generated table: the
  // posterior means of each quantity agree within the spread between chains.
  const DfeTables tables = fromCoreLayout(generatedTable(10));
  SimulatedTruth truth;
  truth.beta = 0.2;
  truth.meanS = 1000;
  truth.alpha = 0.3;
  const ModelSettings model{Model::RPM, true, false, true};
  // Enough genes for the batched chain the program runs on most datasets.
  const Matrix genes =
      testing::simulateGenes(tables, Model::RPM, DFEmethods::kBatchedGenes + 4, 5, 10, truth, 23);
  constexpr int kChains = 4;
  constexpr std::int32_t kBurnIn = 2000, kReps = 8000, kSampling = 20;
  // Zero-based columns of a sample row: shape, mean, Ns(0-1), Ns(>100) and alpha.
  const std::vector<std::size_t> columns = {2, 3, 4, 7, 8};  // shape, mean, Ns(0-1), >100, alpha
  std::vector<std::vector<double>> fastMeans(columns.size()), plainMeans(columns.size());
  const auto posteriorMeans = [&](const std::vector<std::vector<double>>& rows,
                                  std::vector<std::vector<double>>& into) {
    for (std::size_t c = 0; c < columns.size(); ++c) {
      double sum = 0;
      // The mean selection is averaged on the log scale.
      for (const auto& row : rows) sum += columns[c] == 3 ? std::log(row[3]) : row[columns[c]];
      into[c].push_back(sum / static_cast<double>(rows.size()));
    }
  };
  for (int chain = 0; chain < kChains; ++chain) {
    // The fast chains use seeds 1 to 4 and the literal chains 101 to 104, so the two samplers'
    // chains are independent rather than equal step for step.
    AnalysisBench bench(datasetText(genes), static_cast<std::uint64_t>(chain + 1));
    Prepared prepared = prepare(bench, model, genes, tables,
                                {{DFEmethods::kBurnIn, "2000"},
                                 {DFEmethods::kReps, "8000"},
                                 {DFEmethods::kSampling, "20"}});
    ASSERT_TRUE(prepared.method->MCMC(bench.context));
    posteriorMeans(rowsOf(prepared.method->samples, prepared.method->recordedSamples), fastMeans);
    const LiteralDfe literal(model, genes, 5, tables);
    posteriorMeans(testing::literalSamples(literal, prepared.start, kReps, kBurnIn, kSampling,
                                           static_cast<std::uint64_t>(chain + 101)),
                   plainMeans);
  }
  // The mean over chains of one quantity, with the sample variance between chains, which divides
  // by kChains - 1.
  const auto meanAndVariance = [](const std::vector<double>& values) {
    const double mean = std::accumulate(values.begin(), values.end(), 0.0) / kChains;
    double squares = 0;
    for (const double v : values) squares += (v - mean) * (v - mean);
    return std::pair{mean, squares / (kChains - 1)};
  };
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const auto [fastMean, fastVariance] = meanAndVariance(fastMeans[c]);
    const auto [plainMean, plainVariance] = meanAndVariance(plainMeans[c]);
    // The standard error of the difference between the two means, each taken over four chains.
    const double error = std::sqrt((fastVariance + plainVariance) / kChains);
    // The means may differ by up to four standard errors, plus 0.1% of the literal mean to keep a
    // near-zero spread from failing the test.
    EXPECT_LT(std::fabs(fastMean - plainMean), 4 * error + 1e-3 * std::fabs(plainMean))
        << "column " << columns[c] + 1 << ": " << fastMean << " against " << plainMean
        << " (Monte Carlo error " << error << ")";
  }
}

TEST(AdaptiveStrength, RunsOnAnExtendedTableAskingForItForEveryDataset) {
  const std::int32_t k = 4;
  const DfeTables tables = testing::madeUpTables(k, 8, 24, 9);
  std::vector<Matrix> datasets;
  for (std::uint64_t seed : {1, 2})
    datasets.push_back(
        testing::simulateGenes(tables, Model::AdaptiveStrength, 3, k, k + 1, {}, seed));
  // A file of one dataset gives the single-dataset report, which the report lines checked below
  // expect.
  AnalysisBench bench(multiDataset({datasets[0]}), 5);
  const auto table = bench.dir.write("extended.txt", testing::extendedTableText(k, 8, 24, 9));
  bench.platform.openAnswers.push_back(table);
  bench.platform.saveAnswers.push_back(bench.dir.path() / "samples.txt");
  AdaptiveStrength().run(bench.context, settingsOf(AdaptiveStrength::options(), kShortChain));
  EXPECT_EQ(bench.context.refusals(), 0);
  const std::string report = bench.report();
  // rfind at position 0 requires the report to begin with the new method's line, directly followed
  // by the gamma model's opening line.
  EXPECT_EQ(report.rfind("\nRunning new method\t\n\nRunning method of RP and Moffrey", 0), 0u)
      << report;
  for (const char* line :
       {"\nShape parameter : ", "\nMean selection (4Ns) : ", "\n\nNs(0-1) : ", "\nNs(>100) : ",
        "\n\nProportion of adaptive mutations : ", "\nAdaptive selection strength : "})
    EXPECT_NE(report.find(line), std::string::npos) << line;
  const std::string samples = bench.dir.read("samples.txt");
  EXPECT_EQ(samples.substr(0, samples.find('\n')),
            "Step\tLogLike\tShape\tMean 4Nes\tNes(0-1)\tNes(1-10)\tNes(10-100)\tNes(>100)\tPa\tSa");

  // Both datasets share a sample size, yet two table dialogs are counted. The second is cancelled,
  // which refuses one dataset, and the summary table is still written.
  AnalysisBench two(multiDataset(datasets), 5);
  two.platform.openAnswers = {
      two.dir.write("extended.txt", testing::extendedTableText(k, 8, 24, 9)), std::nullopt};
  AdaptiveStrength().run(two.context, settingsOf(AdaptiveStrength::options(), kShortChain));
  EXPECT_EQ(std::count(two.platform.openTitles.begin(), two.platform.openTitles.end(),
                       "Select a lookup table"),
            2);
  EXPECT_EQ(two.context.refusals(), 1);  // the second dialog was cancelled
  EXPECT_NE(two.report().find("\nFile\t          Shape\t         SE\t            Mean 4Ns\t"),
            std::string::npos);
}

}  // namespace
}  // namespace zelk::dfe
