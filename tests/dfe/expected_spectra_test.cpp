#include "dfe/expected_spectra.h"

#include <gtest/gtest.h>

#include <cmath>

#include "dfe/dfe_methods.h"
#include "dfe_fixtures.h"
#include "generated_table.h"
#include "literal_dfe.h"
#include "support/analysis_bench.h"

namespace zelk::dfe {
namespace {

using testing::datasetText;
using testing::SimulatedTruth;

double logPoisson(double x, double mean) {
  return -mean + x * std::log(mean) - std::lgamma(x + 1);
}

// Gene g of `genes` as a dataset of its own.
Matrix oneGene(const Matrix& genes, std::int32_t g) {
  Matrix gene(1, genes.cols());
  for (std::int32_t j = 1; j <= genes.cols(); ++j) gene(1, j) = genes(g, j);
  return gene;
}

// A gene's expected counts are the Poisson means of its likelihood: the Poisson
// log-probabilities of its counts at them add up to the literal log-likelihood, for every
// gene, with and without the singletons (then class 1 expects nothing).
TEST(ExpectedSpectra, AreThePoissonMeansOfTheLikelihood) {
  const std::int32_t k = 4;
  const DfeTables tables = testing::madeUpTables(k, 8, 12);
  SimulatedTruth truth;
  truth.meanS = 300;
  const Matrix genes = testing::simulateGenes(tables, Model::RPPQ, 5, k, 2 * k, truth, 7);
  for (const bool singletons : {true, false}) {
    const ModelSettings settings{Model::RPPQ, singletons, false, true};
    const ParameterLayout layout = ParameterLayout::of(Model::RPPQ, 1, k);
    std::vector<double> parameters(static_cast<std::size_t>(layout.count) + 1, 0.0);
    parameters[static_cast<std::size_t>(layout.shape)] = 0.2;
    parameters[static_cast<std::size_t>(layout.meanS)] = 250;
    for (std::int32_t f = 2; f <= k; ++f)
      parameters[static_cast<std::size_t>(layout.rOffset + f)] = 1 + 0.1 * f;
    for (std::int32_t g = 1; g <= genes.rows(); ++g) {
      parameters[1] = 0.5 + 0.25 * g;  // N
      parameters[2] = 0.004 * g;       // u
      const Matrix gene = oneGene(genes, g);
      std::vector<double> pn(k, 0.0), ps(k, 0.0);
      ASSERT_EQ(addExpectedSpectra(settings, gene, k, tables, parameters, pn, ps), 0);
      double sum = 0;
      for (std::int32_t f = singletons ? 1 : 2; f <= k; ++f)
        sum += logPoisson(gene(1, 2 + f), pn[static_cast<std::size_t>(f - 1)]) +
               logPoisson(gene(1, k + 3 + f), ps[static_cast<std::size_t>(f - 1)]);
      if (!singletons) {
        EXPECT_EQ(pn[0] + ps[0], 0.0);
      }
      const testing::LiteralDfe literal(settings, gene, k, tables);
      const double expected = literal.logLikelihood(1, parameters);
      EXPECT_NEAR(sum, expected, 1e-9 * std::fabs(expected))
          << "gene " << g << (singletons ? "" : ", without singletons");
    }
  }
}

// Every model, divergence and the adaptive class included: one more polymorphism in class f
// changes the literal log-likelihood by ln E_f - ln(x + 1), which gives E_f independently
// of how the likelihood is computed.
TEST(ExpectedSpectra, AreThePoissonMeansOfEveryModel) {
  struct Case {
    const char* name;
    ModelSettings settings;
  };
  const Case cases[] = {
      {"RPM, alpha, with polymorphism", {Model::RPM, true, true, true}},
      {"adaptive strength", {Model::AdaptiveStrength, true, false, true}},
      {"adaptive strength without singletons", {Model::AdaptiveStrength, false, true, true}},
  };
  const std::int32_t k = 4;
  for (const Case& c : cases) {
    const bool adaptiveClass = c.settings.model == Model::AdaptiveStrength;
    const DfeTables tables = testing::madeUpTables(k, 8, 12, adaptiveClass ? 9 : 0);
    SimulatedTruth truth;
    truth.meanS = 300;
    const Matrix genes = testing::simulateGenes(tables, c.settings.model, 1, k,
                                                adaptiveClass ? k + 1 : 2 * k, truth, 13);
    const ParameterLayout layout = ParameterLayout::of(c.settings.model, 1, k);
    std::vector<double> parameters(static_cast<std::size_t>(layout.count) + 1, 0.0);
    const auto set = [&](std::int32_t p, double value) {
      if (p > 0) parameters[static_cast<std::size_t>(p)] = value;
    };
    set(1, 1.5);
    set(2, 0.008);
    for (std::int32_t f = 2; f <= k; ++f) set(layout.rOffset + f, 0.8 + 0.15 * f);
    set(layout.meanS, 250);
    set(layout.shape, 0.2);
    set(layout.adaptive, 0.3);
    set(layout.divergence, 0.05);
    set(layout.proportion, 0.25);
    set(layout.strength, 20);
    std::vector<double> pn(k, 0.0), ps(k, 0.0);
    ASSERT_EQ(addExpectedSpectra(c.settings, genes, k, tables, parameters, pn, ps), 0) << c.name;
    const double before =
        testing::LiteralDfe(c.settings, genes, k, tables).logLikelihood(1, parameters);
    const std::int32_t first = c.settings.includeSingletons ? 1 : 2;
    for (std::int32_t f = first; f <= k; ++f) {
      for (const bool synonymous : {false, true}) {
        Matrix bumped = genes;
        const std::int32_t column = synonymous ? k + 3 + f : 2 + f;
        bumped(1, column) += 1;
        const double after =
            testing::LiteralDfe(c.settings, bumped, k, tables).logLikelihood(1, parameters);
        const double mean = bumped(1, column) * std::exp(after - before);
        const double expected = (synonymous ? ps : pn)[static_cast<std::size_t>(f - 1)];
        EXPECT_NEAR(expected, mean, 1e-9 * mean)
            << c.name << ", class " << f << (synonymous ? ", synonymous" : "");
      }
    }
  }
}

// A gene whose mean lies above the grid has no spectrum: it is counted and adds nothing.
TEST(ExpectedSpectra, AGeneOutsideTheGridAddsNothing) {
  const std::int32_t k = 3;
  const DfeTables tables = testing::madeUpTables(k, 8, 12);
  const Matrix genes =
      testing::simulateGenes(tables, Model::RPPQ, 2, k, 2 * k, SimulatedTruth{}, 3);
  const ParameterLayout layout = ParameterLayout::of(Model::RPPQ, 2, k);
  std::vector<double> parameters(static_cast<std::size_t>(layout.count) + 1, 1.0);
  parameters[static_cast<std::size_t>(layout.shape)] = 0.2;
  parameters[static_cast<std::size_t>(layout.meanS)] = 100;
  parameters[3] = 1e12;  // gene 2's size factor: its mean lies far above the grid
  std::vector<double> both(k, 0.0), ps(k, 0.0);
  EXPECT_EQ(addExpectedSpectra({}, genes, k, tables, parameters, both, ps), 1);
  std::vector<double> first(k, 0.0);
  EXPECT_EQ(
      addExpectedSpectra({}, oneGene(genes, 1), k, tables, {0, 1, 1, 1, 1, 100, 0.2}, first, ps),
      0);
  EXPECT_EQ(both, first);
}

// The run's table: the observed spectra are the dataset's column sums, and the posterior
// mean of the expected ones accounts for the same number of polymorphisms, give or take the
// sampling error (the expectations at the parameters' posterior means would not: the genes'
// size and rate factors are known mostly through their product).
TEST(DFEmethods, ARunWritesTheObservedSpectraBesideThePosteriorMeanOfTheExpected) {
  const tables::LookupTable& table = testing::generatedTable(8);
  const std::int32_t k = 4;
  const Matrix genes =
      testing::simulateGenes(fromCoreLayout(table), Model::RPPQ, 12, k, 8, SimulatedTruth{}, 5);
  testing::AnalysisBench bench(datasetText(genes), 11);
  std::ofstream(bench.dir.path() / "table.txt", std::ios::binary) << [&] {
    std::ostringstream out;
    tables::writeLookupTable(out, table);
    return out.str();
  }();
  bench.platform.openAnswers.push_back(bench.dir.path() / "table.txt");
  OptionValues values(DFEmethods::options("RPPQ"));
  values.set(DFEmethods::kBurnIn, "2000");
  values.set(DFEmethods::kReps, "20000");
  values.set(DFEmethods::kSampling, "50");
  DFEmethods("RPPQ").run(bench.context, values);
  ASSERT_EQ(bench.context.refusals(), 0);
  ASSERT_TRUE(bench.writer.smallTables.contains("expected spectra"));
  const auto& rows = bench.writer.smallTables.at("expected spectra");
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(k));
  double observed = 0, expected = 0;
  for (std::int32_t f = 1; f <= k; ++f) {
    const auto& row = rows[static_cast<std::size_t>(f - 1)];
    double pn = 0, ps = 0;
    for (std::int32_t g = 1; g <= genes.rows(); ++g) {
      pn += genes(g, 2 + f);
      ps += genes(g, k + 3 + f);
    }
    EXPECT_EQ(row[0], f);
    EXPECT_EQ(row[1], pn);
    EXPECT_EQ(row[3], ps);
    observed += pn + ps;
    expected += row[2] + row[4];
  }
  EXPECT_NEAR(expected / observed, 1.0, 0.1);
}

}  // namespace
}  // namespace zelk::dfe
