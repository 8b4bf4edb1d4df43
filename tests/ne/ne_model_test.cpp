// The Ne model: its functions, the tree-length histogram, the per-gene log-likelihood
// against values computed independently, the fast chain against it, the layout of the
// parameter vector and every refusal.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ne/ne_chain.h"
#include "ne/ne_methods.h"
#include "ne_fixtures.h"
#include "support/analysis_bench.h"

namespace zelk::ne {
namespace {

using zelk::testing::AnalysisBench;
using zelk::testing::genesOf;
using Ne = NeMethodsMutationDistribution;

// Starts from the values Ne::options() gives and applies each pair with set in turn; an empty list
// keeps every default.
OptionValues settingsOf(std::initializer_list<std::pair<const char*, const char*>> changes) {
  OptionValues values(Ne::options());
  for (const auto& [field, text] : changes) values.set(field, text);
  return values;
}

// Reads the settings and lays out the dataset of a bench's file, as a run does.
bool prepare(Ne& ne, AnalysisBench& bench, const OptionValues& values) {
  // The first step that fails stops preparation and makes it return false.
  if (!ne.readSettings(values)) return false;
  // Lets the bench's data window go ahead to the analysis, as a run does before reading data.
  bench.dataWindow.startAnalysis = true;
  if (!bench.context.getData(ne.description, ne.data)) return false;
  if (!ne.initialiseParameters(bench.context)) return false;
  ne.calculateConstants();
  return true;
}

TEST(NeModel, FunctionsAgreeWithTheirClosedForms) {
  // The series gives ln Gamma(1) = -1.9e-7 or so rather than 0.
  EXPECT_NEAR(Ne::logGamma(1), 0, 3e-7);
  // The series' short coefficients hold it within a few millionths of ln Gamma.
  for (const double x : {0.3, 1.0, 4.5, 20.0, 99.0})
    EXPECT_NEAR(Ne::logGamma(x), std::lgamma(x), 3e-6 * std::max(1.0, std::fabs(std::lgamma(x))))
        << x;
  // Shape 1 is the exponential density.
  for (const double x : {0.1, 1.0, 3.0})
    EXPECT_DOUBLE_EQ(Ne::logGammaDistribution(1, x), -x - Ne::logGamma(1)) << x;
  // At x = 1, ln x = 0 and mu = -s²/2, so the exponent (0 - mu)²/(2s²) = s⁴/4/(2s²) = s²/8; for s
  // = 1 this gives exp(-1/8)/√6.28318.
  for (const double s : {0.2, 1.0, 3.0}) {
    // DOUBLE_EQ holds only if the model uses the same constant 6.28318 for 2π.
    EXPECT_DOUBLE_EQ(Ne::logNormal(s, 1), std::exp(-s * s / 8) / std::sqrt(6.28318 * s * s)) << s;
    for (const double x : {0.05, 0.7, 2.0})
      EXPECT_NEAR(logLogNormal(s, x), std::log(Ne::logNormal(s, x)), 1e-12) << s << " " << x;
  }
  // Far out the density underflows to 0; its logarithm stays finite.
  EXPECT_EQ(Ne::logNormal(0.01, 5), 0);
  // logLogNormal works in logs and so stays finite where logNormal, taken then logged, would give
  // -inf.
  EXPECT_TRUE(std::isfinite(logLogNormal(0.01, 5)));
}

TEST(NeModel, TheTreeHistogramAnswersByBinAsTheBisectionFindsIt) {
  TreeLengthHistogram h;
  for (int i = 1; i <= 100; ++i) {
    // Edges 0.5, 0.52, 0.54, ... step 0.02, so edge i is 0.5 + 0.02(i - 1) and edge 100 is 2.48.
    h.edge[static_cast<std::size_t>(i)] = 0.5 + (i - 1) * 0.02;
    // Every seventh bin holds probability 0; the others hold 0.001 × i.
    h.probability[static_cast<std::size_t>(i)] = i % 7 == 0 ? 0 : 0.001 * i;
  }
  struct Case {
    double x;
    int bin;
  };
  // binOf gives the least bin from 2 whose edge is at least x, and 100 above edge 99: 0.52 equals
  // edge 2 so bin 2, 0.5201 passes it to bin 3, 1.0 equals edge 26, and 5.0 is held at 100.
  for (const Case c : {Case{0.1, 2}, Case{0.5, 2}, Case{0.52, 2}, Case{0.5201, 3}, Case{1.0, 26},
                       Case{2.48, 100}, Case{5.0, 100}}) {
    EXPECT_EQ(h.binOf(c.x), c.bin) << c.x;
  }
  // 0.52 lies in bin 2, whose probability is 0.002.
  EXPECT_DOUBLE_EQ(h.pdf(0.52), 0.002);
  // 0.62 equals edge 7, and bin 7 (7 % 7 == 0) is empty, so pdf gives the floor 0.00001 instead of
  // 0.
  EXPECT_DOUBLE_EQ(h.pdf(0.62), 0.00001);  // bin 7 holds no tree
}

TEST(NeModel, SimulatedTreesHaveMeanOneAndASeededGeneratorRepeatsThem) {
  for (const std::int32_t n : {2, 10}) {
    // A generator seeded with the fixed value 4242 so that the second one below repeats its draws.
    randomNumberClass random([] { return 4242; });
    const auto h = TreeLengthHistogram::simulate(n, random);
    double mass = 0;
    double mean = 0;
    for (int i = 2; i <= 100; ++i) {
      const auto b = static_cast<std::size_t>(i);
      mass += h.probability[b];
      // Each bin stands for its midpoint: its edge less half the common width edge 2 - edge 1.
      mean += h.probability[b] * (h.edge[b] - (h.edge[2] - h.edge[1]) / 2);
    }
    // Bin 1 is always empty: bins start at 2, as binOf never answers 1.
    EXPECT_EQ(h.probability[1], 0) << n;
    // Trees above the last edge (the top bin's width) are counted in no bin.
    EXPECT_GT(mass, 0.98) << n;
    EXPECT_LT(mass, 1.0) << n;
    // Divided by the mass, the mean tree length is 1 within 0.05, for n = 2 and n = 10 alike.
    EXPECT_NEAR(mean / mass, 1.0, 0.05) << n;
    randomNumberClass again([] { return 4242; });
    EXPECT_EQ(TreeLengthHistogram::simulate(n, again).probability, h.probability) << n;
  }
}

// ln of a gene's likelihood, from the model's description with the library's functions.
double independentGene(const Matrix& d, int g, bool divergence, Distribution distribution,
                       double ne, double u, double tree, double shapeU, double theta,
                       double shapeNe, double lambda, const TreeLengthHistogram* h) {
  // ln of the Poisson probability of k with the given mean, with ln k! from the library's lgamma.
  const auto logPoisson = [](double k, double mean) {
    return k * std::log(mean) - mean - std::lgamma(k + 1);
  };
  // Mean-one priors: lognormal with mu = -s²/2, or gamma with shape and rate both s.
  const auto prior = [&](double s, double x) {
    if (distribution == Distribution::LogNormal) {
      const double mu = -s * s / 2;
      return std::log(std::exp(-std::pow(std::log(x) - mu, 2) / (2 * s * s)) /
                      (x * std::sqrt(6.28318 * s * s)));
    }
    return std::log(std::pow(s, s) * std::pow(x, s - 1) * std::exp(-s * x) / std::tgamma(s));
  };
  // The polymorphism count is Poisson with mean L_P × Ne × u × theta × tree.
  double ll = logPoisson(d(g, 2), d(g, 1) * ne * u * theta * tree);
  if (divergence) ll += logPoisson(d(g, 4), d(g, 3) * u * lambda);
  ll += prior(shapeNe, ne) + prior(shapeU, u);
  // A null histogram means the model has no tree length, as with free recombination.
  if (h != nullptr) {
    int bin = 100;
    // Scanning down from 99 leaves bin at the least edge at or above tree, or 100 when none is, as
    // binOf does.
    for (int i = 99; i >= 2; --i)
      if (h->edge[static_cast<std::size_t>(i)] >= tree) bin = i;
    const double p = h->probability[static_cast<std::size_t>(bin)];
    // An empty bin counts as 0.00001, as pdf does, so the log stays finite.
    ll += std::log(p == 0 ? 0.00001 : p);
  }
  return ll;
}

TEST(NeModel, AGenesLogLikelihoodEqualsTheModelsTermsForEveryVariant) {
  //                  L_P  P   L_D  D   n
  const Matrix five = genesOf({{800, 9, 750, 14, 12}, {1500, 23, 1400, 30, 12}});
  // The same genes without divergence: L_P, P and n.
  const Matrix three = genesOf({{800, 9, 12}, {1500, 23, 12}});
  struct Case {
    const char* distribution;
    const char* recombination;
    bool divergence;
  };
  for (const Case c :
       {Case{"ln", "free", true}, Case{"ln", "free", false}, Case{"ln", "none", true},
        Case{"ln", "none", false}, Case{"gamma", "free", true}, Case{"gamma", "free", false},
        Case{"gamma", "none", true}, Case{"gamma", "none", false}}) {
    SCOPED_TRACE(std::string(c.distribution) + " " + c.recombination +
                 (c.divergence ? " with divergence" : " without"));
    const Matrix& genes = c.divergence ? five : three;
    AnalysisBench bench(testing::datasetText(genes));
    Ne ne;
    ASSERT_TRUE(prepare(
        ne, bench,
        settingsOf({{Ne::kDistribution, c.distribution}, {Ne::kRecombination, c.recombination}})));
    const std::int32_t q = ne.parametersPerGene;
    const std::int32_t n = ne.noOfParameters;
    // A parameter vector away from the start.
    const double shapeU = c.divergence ? 0.4 : 1;
    // The last three positions are the shared ones: shape for u at n - 2, theta at n - 1, shape
    // for Ne at n.
    ne.parameters[static_cast<std::size_t>(n - 2)] = shapeU;
    ne.parameters[static_cast<std::size_t>(n - 1)] = 0.012;
    ne.parameters[static_cast<std::size_t>(n)] = 0.8;
    const double neOf[] = {0, 1.3, 0.6};
    // Without divergence u is fixed at 1 for every gene.
    const double uOf[] = {0, c.divergence ? 0.7 : 1, c.divergence ? 1.9 : 1};
    const double treeOf[] = {0, 1.6, 0.45};
    for (std::int32_t g = 1; g <= 2; ++g) {
      // b is the offset of gene g's block: its positions are b + 1 (Ne), b + 2 (u) and b + 3 (tree
      // length) when q is 3.
      const auto b = static_cast<std::size_t>((g - 1) * q);
      ne.parameters[b + 1] = neOf[g];
      ne.parameters[b + 2] = uOf[g];
      if (q == 3) ne.parameters[b + 3] = treeOf[g];
    }
    // lambda is total D over total L_D: (14 + 30)/(750 + 1400) = 44/2150; 0 without divergence.
    const double lambda = c.divergence ? 44.0 / 2150 : 0;
    EXPECT_DOUBLE_EQ(ne.lambda, lambda);
    NeChain chain(ne.genes());
    chain.start(ne.parameters);
    for (std::int32_t g = 1; g <= 2; ++g) {
      const double expected = independentGene(genes, g, c.divergence, ne.distributionType, neOf[g],
                                              uOf[g], q == 3 ? treeOf[g] : 1, shapeU, 0.012, 0.8,
                                              lambda, q == 3 ? &ne.treeLengthPDF : nullptr);
      // The gamma prior's ln Gamma(shape) comes from the series, within a few millionths.
      const double within = ne.distributionType == Distribution::Gamma ? 3e-6 : 1e-9;
      // logLikelihood of a position evaluates the gene that holds it; g × q is gene g's last
      // position.
      EXPECT_NEAR(ne.logLikelihood(g * q), expected, within * std::fabs(expected)) << g;
      // The block's first position gives the same value, as any position maps to its gene by (p -
      // 1)/q + 1.
      EXPECT_EQ(ne.logLikelihood((g - 1) * q + 1), ne.logLikelihood(g * q)) << g;
      // The chain, started from the same parameters, must hold each gene's value as the model
      // computes it.
      EXPECT_NEAR(chain.geneValue(g), ne.logLikelihood(g * q), 1e-12 * std::fabs(expected)) << g;
    }

    // Every position's change in the chain is the difference of the term-by-term totals.
    const auto totalAt = [&](std::int32_t p, double x) {
      const double kept = ne.parameters[static_cast<std::size_t>(p)];
      ne.parameters[static_cast<std::size_t>(p)] = x;
      double sum = 0;
      for (std::int32_t g = 1; g <= 2; ++g) sum += ne.logLikelihood(g * q);
      ne.parameters[static_cast<std::size_t>(p)] = kept;
      return sum;
    };
    for (std::int32_t p = 1; p <= n; ++p) {
      // Fixed positions, with equal limits, are never proposed, so they are skipped.
      if (ne.lowerLimits[static_cast<std::size_t>(p)] ==
          ne.upperLimits[static_cast<std::size_t>(p)])
        continue;
      // A 37% move from the current value, away from any special point.
      const double x = ne.parameters[static_cast<std::size_t>(p)] * 1.37;
      const double change = totalAt(p, x) - totalAt(p, ne.parameters[static_cast<std::size_t>(p)]);
      // Proposals not followed by accept leave the chain as it was, since each later one is
      // compared with totals at the unchanged parameters.
      EXPECT_NEAR(chain.propose(p, x), change, 1e-9 * (1 + std::fabs(change))) << "position " << p;
    }
    // Taking a proposal moves the total by its change.
    const double before = chain.total();
    // Position n is the shape for Ne, shared by every gene.
    const double change = chain.propose(n, 0.95);
    chain.accept();
    EXPECT_NEAR(chain.total() - before, change, 1e-9);
  }
}

TEST(NeModel, TheLayoutFollowsTheDatasetsWidthAndTheOptions) {
  // Three columns, no recombination: no divergence, u and its shape fixed at 1, n from
  // column 3. Five columns, free recombination: column 5 (an n of 1 here) is never read.
  struct Case {
    Matrix genes;
    const char* recombination;
    std::int32_t perGene;
    bool divergence;
  };
  const Case cases[] = {
      {genesOf({{100, 4, 7}, {300, 8, 7}}), "none", 3, false},
      {genesOf({{100, 4, 50, 2, 1}, {300, 8, 150, 6, 0}}), "free", 2, true},
  };
  for (const Case& c : cases) {
    AnalysisBench bench(testing::datasetText(c.genes));
    Ne ne;
    ASSERT_TRUE(prepare(
        ne, bench,
        settingsOf(
            {{Ne::kRecombination, c.recombination}, {Ne::kShape, "2.5"}, {Ne::kPropWidth, "0.5"}})))
        << bench.platform.messages.front();
    EXPECT_EQ(ne.divergenceData, c.divergence);
    EXPECT_EQ(ne.parametersPerGene, c.perGene);
    const std::int32_t n = ne.noOfParameters;
    // Two genes' blocks plus the three shared positions: 3 × 2 + 3 = 9, or 2 × 2 + 3 = 7.
    EXPECT_EQ(n, c.perGene * 2 + 3);
    struct Expected {
      std::int32_t p;
      double start, lower, upper;
      bool shared;
    };
    // Without divergence u is fixed, with lower and upper both 1.
    const double fixedU = c.divergence ? 0 : 1;
    std::vector<Expected> expected = {
        {c.perGene + 1, 1, 0, 1e6, false},  // Ne of gene 2
        {c.perGene + 2, 1, fixedU, c.divergence ? 1e6 : 1, false},
        {n - 2, c.divergence ? 2.5 : 1, fixedU, c.divergence ? 100.0 : 1.0, true},
        {n - 1, 12.0 / 400, 0, 1000, true},
        {n, 2.5, 0, 100, true}};
    // Gene 2's tree length sits at 3 + 3 = 6.
    if (c.perGene == 3) expected.push_back({6, 1, 0, 1000, false});  // T of gene 2
    for (const Expected& x : expected) {
      const auto i = static_cast<std::size_t>(x.p);
      EXPECT_DOUBLE_EQ(ne.parameters[i], x.start) << x.p;
      EXPECT_EQ(ne.lowerLimits[i], x.lower) << x.p;
      EXPECT_EQ(ne.upperLimits[i], x.upper) << x.p;
      // Each step is the proposal width times the start, even for fixed positions: 0.5 × 1 for a
      // fixed u.
      EXPECT_DOUBLE_EQ(ne.steps[i], 0.5 * x.start) << x.p;
      EXPECT_EQ(ne.evaluateAll[i], x.shared) << x.p;
    }
    if (c.divergence) {
      // lambda is total D over total L_D: (2 + 6)/(50 + 150) = 8/200.
      EXPECT_DOUBLE_EQ(ne.lambda, 8.0 / 200);
    }
  }
}

TEST(NeModel, SettingsWithoutRoomToMoveOrWithoutSamplesAreRefusedNamingTheField) {
  struct Case {
    const char* field;
    const char* text;
    const char* named;  // empty: accepted
  };
  const Case cases[] = {
      {Ne::kShape, "0", "Shape"},
      {Ne::kShape, "-1", "Shape"},
      {Ne::kShape, "100", "Shape"},
      {Ne::kShape, "abc", "Shape"},
      {Ne::kShape, "99.9", ""},
      {Ne::kPropWidth, "-0.1", "Prop. width"},
      {Ne::kPropWidth, "0", ""},
      {Ne::kSampling, "0", "Sampling"},
      {Ne::kBurnIn, "-5", "Burn-in"},
      {Ne::kReps, "3000000000", "No. of reps"},
      {Ne::kReps, "9", "No. of reps"},  // no multiple of 10 among steps 1001..1009
      {Ne::kReps, "10", ""},
      {Ne::kBurnIn, "20000", ""},  // a burn-in longer than the reps still records samples
  };
  for (const Case& c : cases) {
    Ne ne;
    // Only the named field changes; every other field keeps its default.
    const auto checked = ne.readSettings(settingsOf({{c.field, c.text}}));
    // An empty name marks a setting that must be accepted.
    if (*c.named == '\0') {
      EXPECT_TRUE(checked) << c.field << " " << c.text << ": " << checked.refusal().message;
    } else {
      ASSERT_FALSE(checked) << c.field << " " << c.text;
      // The message must begin with the field's name, and the refusal must name the same field.
      EXPECT_EQ(checked.refusal().message.rfind(c.named, 0), 0u) << checked.refusal().message;
      EXPECT_EQ(checked.refusal().field, c.named);
    }
  }
}

TEST(NeModel, DatasetsTheModelCannotReadAreRefusedNamingThePlace) {
  struct Case {
    const char* file;
    const char* recombination;
    const char* says;
  };
  const Case cases[] = {
      {"gene\ta\tb\ng1\t100\t4\n", "free", "has 2 numeric columns"},
      {"gene\ta\tb\tc\td\ng1\t100\t4\t50\t2\n", "none", "only 4 numeric columns"},
      {"gene\ta\tb\tc\ng1\t100\t4\t1\n", "none", "a whole number from 2 to 100000"},
      {"gene\ta\tb\tc\ng1\t100\t0\t5\ng2\t50\t0\t5\n", "free",
       "polymorphism rate would start at 0"},
      {"gene\ta\tb\tc\ng1\t100\t4\t5\ng2\t0\t1\t5\n", "free",
       "gene \"g2\" (line 3) has no polymorphism length (column 2"},
      {"gene\ta\tb\tc\td\ng1\t100\t4\t50\t0\n", "free", "no gene has a substitution"},
      {"gene\ta\tb\tc\td\ng1\t100\t4\t0\t3\n", "free", "has no divergence length (column 4"},
      {"gene\ta\tb\tc\ng1\t0.001\t4\t5\n", "free", "outside its limits 0 and 1000"},
  };
  for (const Case& c : cases) {
    AnalysisBench bench(c.file);
    Ne ne;
    // The settings are valid, so any refusal must come from the dataset.
    ASSERT_TRUE(ne.readSettings(settingsOf({{Ne::kRecombination, c.recombination}})));
    bench.dataWindow.startAnalysis = true;
    // Reading the file succeeds; the refusal comes only when parameters are laid out.
    ASSERT_TRUE(bench.context.getData(ne.description, ne.data)) << c.file;
    EXPECT_FALSE(ne.initialiseParameters(bench.context)) << c.file;
    // Exactly one refusal per dataset: the first problem found.
    ASSERT_EQ(bench.writer.refusals.size(), 1u) << c.file;
    EXPECT_NE(bench.writer.refusals[0].message.find(c.says), std::string::npos)
        << bench.writer.refusals[0].message;
    // The refusal names the dataset's file.
    EXPECT_EQ(bench.writer.refusals[0].file, "genes.tsv");
  }
}

TEST(NeModel, CountsAboveAMillionAreAnalysedWithoutAMessage) {
  AnalysisBench bench(
      "gene\tL\tP\tLd\tD\ng1\t1000000\t1500000\t1000000\t2500000\n"
      "g2\t2000000\t2900000\t2000000\t5200000\n");
  Ne ne;
  ASSERT_TRUE(prepare(ne, bench, settingsOf({})));
  // The table of ln k! holds 1000001 entries, for k from 0 to 1000000, so counts of 1.5 and more
  // millions fall beyond it.
  EXPECT_EQ(ne.logFact.tabled(), 1000001u);
  // At the start every gene's Ne, u and tree factor and both shapes are 1; theta = (1.5 + 2.9)M/(1
  // + 2)M and lambda = (2.5 + 5.2)M/(1 + 2)M.
  const double expected = independentGene(ne.data, 2, true, Distribution::LogNormal, 1, 1, 1, 1,
                                          4400000.0 / 3000000, 1, 7700000.0 / 3000000, nullptr);
  // Position 4 is gene 2's last with two per gene.
  EXPECT_NEAR(ne.logLikelihood(4), expected, 1e-9 * std::fabs(expected));
  // Large counts bring no message to the user.
  EXPECT_TRUE(bench.platform.messages.empty());
}

TEST(NeModel, TheRememberedTreeAnswerIsForgottenWithItsHistogram) {
  Ne ne;
  randomNumberClass first([] { return 1; });
  // Trees of 2 sequences; getTreeLengthPDF then answers from this histogram.
  ne.generateTreeLengthDistribution(2, first);
  const double old = ne.getTreeLengthPDF(1.0);
  randomNumberClass second([] { return 99999; });
  // A new histogram, of 30 sequences with another seed, must replace what getTreeLengthPDF
  // remembered.
  ne.generateTreeLengthDistribution(30, second);
  // The two histograms differ at 1.0, so a stale answer would show.
  EXPECT_NE(ne.treeLengthPDF.pdf(1.0), old);
  // After regenerating, the answer is the new histogram's, not the one remembered.
  EXPECT_EQ(ne.getTreeLengthPDF(1.0), ne.treeLengthPDF.pdf(1.0));
}

}  // namespace
}  // namespace zelk::ne
