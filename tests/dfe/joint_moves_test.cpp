#include "dfe/joint_moves.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <numeric>

#include "dfe/adaptive_strength.h"
#include "dfe/dfe_likelihood.h"
#include "dfe/dfe_methods.h"
#include "dfe/gamma_chain.h"
#include "dfe_fixtures.h"
#include "generated_table.h"
#include "mcmc/diagnostics.h"
#include "mcmc/sampler.h"
#include "support/analysis_bench.h"
#include "tablegen/options_folded_window.h"
#include "tablegen/tablegen_fixtures.h"

namespace zelk::dfe {
namespace {

using testing::AnalysisBench;
using testing::SimulatedTruth;

// The determinant of the 3 by 3 matrix m.
double determinant(const double m[3][3]) {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
         m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

TEST(JointMoves, TheMoveIsUndoneByItsReverseAndItsRatioCarriesTheJacobianOfTheMap) {
  // Detailed balance of a deterministic move with a symmetric auxiliary draw needs the reverse
  // draw to map back, and the factor beside the likelihood ratio to equal the Jacobian
  // determinant of the map in the parameters' own coordinates (shape, S-bar, A), whose prior
  // is flat. The determinant is taken here by central differences, independently of the
  // derivation behind the factor.
  const DfeTables tables = testing::madeUpTables(4, 8, 24);
  struct Case {
    const char* name;
    AdaptiveRule rule;
    RidgePoint from;
    double logShapeChange, x0, logMeanN;
    bool adaptiveMoves;  // the grid points at both ends have divergence entries
  };
  const Case cases[] = {
      {"no A, shape up", AdaptiveRule::None, {0.2, 0.1, 0}, 0.3, 8, std::log(10000.0), false},
      {"no A, shape down, weak x0", AdaptiveRule::None, {0.31, 0.02, 0}, -0.45, 1.3, 9.0, false},
      {"alpha, shape up", AdaptiveRule::Alpha, {0.16, 0.05, 0.3}, 0.28, 8, std::log(10000.0), true},
      {"alpha, shape down", AdaptiveRule::Alpha, {0.3, 0.01, -0.4}, -0.35, 50, 9.5, true},
      {"omegaA, shape up", AdaptiveRule::OmegaA, {0.12, 0.2, 0.1}, 0.4, 3, 8.0, true},
      {"alpha, leaving the grid", AdaptiveRule::Alpha, {0.35, 0.05, 0.3}, 0.45, 8, 9.0, false},
  };
  for (const Case& c : cases) {
    const RidgePoint to = ridgeMap(c.from, c.logShapeChange, c.x0, c.logMeanN, c.rule, tables);
    EXPECT_NEAR(to.shape, c.from.shape * std::exp(c.logShapeChange), 1e-15) << c.name;
    EXPECT_EQ(to.adaptive != c.from.adaptive, c.adaptiveMoves) << c.name;
    const RidgePoint back = ridgeMap(to, -c.logShapeChange, c.x0, c.logMeanN, c.rule, tables);
    EXPECT_NEAR(back.shape, c.from.shape, 1e-14) << c.name;
    EXPECT_NEAR(back.meanS / c.from.meanS, 1, 1e-12) << c.name;
    EXPECT_NEAR(back.adaptive, c.from.adaptive, 1e-12) << c.name;

    const auto coordinates = [](const RidgePoint& p) {
      return std::array<double, 3>{p.shape, p.meanS, p.adaptive};
    };
    double jacobian[3][3];
    for (int j = 0; j < 3; ++j) {
      const double h = 1e-7 * std::fmax(std::fabs(coordinates(c.from)[j]), 1e-3);
      RidgePoint up = c.from, down = c.from;
      (j == 0 ? up.shape : j == 1 ? up.meanS : up.adaptive) += h;
      (j == 0 ? down.shape : j == 1 ? down.meanS : down.adaptive) -= h;
      const auto high =
          coordinates(ridgeMap(up, c.logShapeChange, c.x0, c.logMeanN, c.rule, tables));
      const auto low =
          coordinates(ridgeMap(down, c.logShapeChange, c.x0, c.logMeanN, c.rule, tables));
      for (int i = 0; i < 3; ++i) jacobian[i][j] = (high[i] - low[i]) / (2 * h);
    }
    if (c.rule == AdaptiveRule::None) jacobian[2][2] = 1;  // A is not a parameter
    EXPECT_NEAR(std::exp(ridgeLogFactor(c.from, to, c.rule)) / std::fabs(determinant(jacobian)), 1,
                1e-6)
        << c.name;
  }
}

// A run of DFEmethods on a dataset with a table in memory, with some options changed.
std::unique_ptr<DFEmethods> runOn(AnalysisBench& bench, const char* type, const Matrix& genes,
                                  const DfeTables& tables,
                                  const std::vector<std::pair<const char*, std::string>>& changes) {
  auto method = std::make_unique<DFEmethods>(type);
  OptionValues values(DFEmethods::options(type));
  for (const auto& [field, text] : changes) values.set(field, text);
  EXPECT_TRUE(method->readSettings(values));
  method->data = genes;
  EXPECT_TRUE(method->initialiseParameters(bench.context));
  method->calculateConstants();
  method->tables = tables;
  method->currentLookUpTable = method->sampleSize;
  EXPECT_TRUE(method->MCMC(bench.context));
  return method;
}

TEST(JointMoves, TheChainAfterEveryMoveHoldsTheLikelihoodOfItsParameters) {
  // A taken move must leave every gene evaluated at the new parameters, and a refused one must
  // leave every parameter as it was: after each step, the chain's total equals a fresh
  // evaluation of its parameters by the general likelihood. GammaChain evaluates the move in
  // one pass; the general likelihood one parameter at a time, putting them back when refused.
  const std::int32_t k = 4;
  const DfeTables tables = testing::madeUpTables(k, 8, 24);
  SimulatedTruth truth;
  truth.meanS = 100;
  for (const bool alpha : {true, false})
    for (const bool batched : {true, false}) {
      const std::string where = std::string(alpha ? "alpha" : "omegaA") +
                                (batched ? ", GammaChain" : ", general likelihood");
      const ModelSettings settings{Model::RPM, true, false, alpha};
      const Matrix genes = testing::simulateGenes(tables, Model::RPM, 20, k, 2 * k, truth, 5);
      AnalysisBench bench(testing::datasetText(genes), 3);
      auto method = runOn(bench, "RPM", genes, tables,
                          {{DFEmethods::kBurnIn, "0"},
                           {DFEmethods::kReps, "0"},
                           {DFEmethods::kEstimate, alpha ? "alpha" : "omegaA"}});
      std::unique_ptr<DfeChain> inner;
      if (batched) {
        inner = std::make_unique<GammaChain>(settings, genes, k, tables, method->logFact);
      } else {
        inner = std::make_unique<DfeLikelihood>(settings, genes, k, tables, method->logFact);
      }
      JointMoves chain(*inner, settings, tables);
      DfeLikelihood fresh(settings, genes, k, tables, method->logFact);
      chain.start(method->parameters);
      std::vector<double> steps = method->steps;
      const mcmc::StepDraws draws(11);
      for (std::int64_t t = 1; t <= 400; ++t) {
        mcmc::Moves moves{draws.stepKey(t), method->lowerLimits, method->upperLimits, steps};
        chain.sweepLocal(moves);
        fresh.start(chain.parameters());
        ASSERT_NEAR(chain.total(), fresh.total(), 1e-8 * std::fabs(fresh.total()))
            << where << ", step " << t;
      }
      // One move every fourth step, less the few that fell outside the limits.
      EXPECT_LE(chain.proposed(), 100) << where;
      EXPECT_GT(chain.proposed(), 90) << where;
      EXPECT_GT(chain.taken(), 0) << where;
      EXPECT_LT(chain.taken(), chain.proposed()) << where;
    }
}

TEST(JointMoves, IsAnOptionOfTheCommandLineThatTheDialogLeavesOut) {
  for (const auto& record :
       {DFEmethods::options("RPPQ"), DFEmethods::options("RPM"), AdaptiveStrength::options()}) {
    const OptionSpec& last = record.back();
    EXPECT_EQ(last.field, DFEmethods::kJointMoves);
    EXPECT_EQ(last.flag, "joint-moves");
    EXPECT_EQ(last.defaultText, "no");
    EXPECT_FALSE(last.dialog);
    for (std::size_t i = 0; i + 1 < record.size(); ++i) EXPECT_TRUE(record[i].dialog);
  }
}

// The statistical checks below run long chains: builds with a sanitizer, several times
// slower, leave them out.
#ifndef ZELK_SANITIZED

using testing::generatedTable;

TEST(JointMoves, LeavesThePosteriorOfAnExactSamplerAsItIs) {
  // On a few genes, whose chains cross the grid's cells without help, the move must not shift
  // the posterior. The program's sampler adapts its step widths at every decision and redraws
  // a proposal outside the limits, so it is not exactly invariant itself (on these genes its
  // means differ from the exact ones by several Monte Carlo errors, with the move or without
  // it); the move is therefore tested beside an exact Metropolis sampler: the widths the
  // program's sampler reaches in a burn-in, then kept, and a proposal outside the limits
  // refused. The means over independent chains with the move and without it agree within
  // their Monte Carlo error, for every model (on the general likelihood, which few genes use).
  struct Case {
    const char* name;
    ModelSettings settings;
    std::vector<std::int32_t> reported;  // beside the shape and the mean: A or Pa
  };
  const Case cases[] = {
      {"RPPQ", {Model::RPPQ, true, false, true}, {}},
      {"RPM, alpha", {Model::RPM, true, false, true}, {0}},
      {"adaptive strength", {Model::AdaptiveStrength, true, false, true}, {0}},
  };
  constexpr int kChains = 8;
  constexpr std::int64_t kBurnIn = 4000, kSteps = 60000, kInterval = 10;
  for (const Case& c : cases) {
    const bool adaptiveClass = c.settings.model == Model::AdaptiveStrength;
    // The gamma models on a generated table for n = 10 (k = 5); the adaptive-class model on a
    // made-up extended table.
    const std::int32_t k = adaptiveClass ? 4 : 5;
    const DfeTables tables =
        adaptiveClass ? testing::madeUpTables(k, 8, 24, 9) : fromCoreLayout(generatedTable(10));
    SimulatedTruth truth;
    if (adaptiveClass) truth.meanS = 100;
    const Matrix genes = testing::simulateGenes(tables, c.settings.model, 6, k,
                                                adaptiveClass ? k + 1 : 10, truth, 7);
    const std::size_t quantities = 2 + c.reported.size();
    std::vector<double> chainMeans[2][3];
    for (const bool joint : {false, true}) {
      for (int chain = 0; chain < kChains; ++chain) {
        AnalysisBench bench(testing::datasetText(genes), 1);
        std::unique_ptr<DFEmethods> method =
            adaptiveClass
                ? std::make_unique<AdaptiveStrength>()
                : std::make_unique<DFEmethods>(c.settings.model == Model::RPM ? "RPM" : "RPPQ");
        OptionValues values(adaptiveClass ? AdaptiveStrength::options()
                                          : DFEmethods::options(method->analysisType));
        values.set(DFEmethods::kMeanS, "100");
        ASSERT_TRUE(method->readSettings(values));
        method->data = genes;
        ASSERT_TRUE(method->initialiseParameters(bench.context));
        method->calculateConstants();
        DfeLikelihood base(c.settings, genes, k, tables, method->logFact);
        JointMoves moves(base, c.settings, tables);
        base.start(method->parameters);
        std::vector<double>& steps = method->steps;
        const auto& lower = method->lowerLimits;
        const auto& upper = method->upperLimits;
        const auto seed = static_cast<std::uint64_t>(100 * joint + chain + 1);
        struct Ignore : mcmc::SampleRecorder {
          std::string record(const mcmc::Chain&, std::int32_t, std::int32_t) override { return {}; }
        } ignore;
        mcmc::runSampler(base, {lower, upper, steps}, mcmc::StepRule::AdaptOnDecision,
                         {.burnIn = static_cast<std::int32_t>(kBurnIn), .reps = 0, .sampling = 0},
                         seed, ignore, bench.progress, bench.context.cancelState());
        const ParameterLayout& at = base.layout();
        const std::int32_t own[] = {at.adaptive != 0 ? at.adaptive : at.proportion};
        const mcmc::StepDraws draws(seed + 1000);
        double sums[3] = {0, 0, 0};
        double recorded = 0;
        for (std::int64_t t = 1; t <= kSteps; ++t) {
          const std::uint64_t key = draws.stepKey(t);
          for (std::int32_t p = 1; p <= at.count; ++p) {
            const auto i = static_cast<std::size_t>(p);
            if (lower[i] == upper[i]) continue;
            PositionDraws position(key, p);
            const double x = base.parameters()[i] + steps[i] * (position.next() - 0.5);
            const double v = position.next();
            if (lower[i] < x && x < upper[i] && metropolisTakes(base.propose(p, x), v))
              base.accept();
          }
          if (joint) moves.move({key, lower, upper, steps});
          if (t % kInterval != 0) continue;
          const auto& now = base.parameters();
          double sizes = 0;
          for (std::int32_t g = 1; g <= at.genes; ++g)
            sizes += now[static_cast<std::size_t>(2 * g - 1)];
          sums[0] += now[static_cast<std::size_t>(at.shape)];
          sums[1] += std::log(now[static_cast<std::size_t>(at.meanS)] * sizes / at.genes);
          if (quantities > 2) sums[2] += now[static_cast<std::size_t>(own[0])];
          ++recorded;
        }
        if (joint) {
          EXPECT_GT(moves.taken(), kSteps / 10) << c.name;
        }
        for (std::size_t q = 0; q < quantities; ++q)
          chainMeans[joint][q].push_back(sums[q] / recorded);
      }
    }
    for (std::size_t q = 0; q < quantities; ++q) {
      double mean[2], variance[2];
      for (const int joint : {0, 1}) {
        const auto& values = chainMeans[joint][q];
        mean[joint] = std::accumulate(values.begin(), values.end(), 0.0) / kChains;
        variance[joint] = 0;
        for (const double v : values)
          variance[joint] += (v - mean[joint]) * (v - mean[joint]) / (kChains - 1);
      }
      const double error = std::sqrt((variance[0] + variance[1]) / kChains);
      EXPECT_LT(std::fabs(mean[1] - mean[0]), 4 * error)
          << c.name << ", quantity " << q << " (shape, ln mean, A or Pa): " << mean[1]
          << " with the move against " << mean[0] << " without (Monte Carlo error " << error << ")";
    }
  }
}

// The chains' rank-normalised split R-hat, as a run's diagnostics report it.
double splitRhat(const std::vector<std::vector<double>>& chains) {
  return mcmc::diagnose(chains).rhat;
}

TEST(JointMoves, FourChainsFromDispersedStartsAgreeWithTheMoveAndNotWithout) {
  // 100 genes simulated at shape 0.2, mean 4Ns 1000 and alpha 0.3 from a coarse generated
  // table: from the default start, from the truth and from two starts far on either side, the
  // chains without the move each keep the shape row they reach first; with it they agree.
  const DfeTables tables = fromCoreLayout(generatedTable(20));
  SimulatedTruth truth;
  const struct {
    const char* type;
    Model model;
  } models[] = {{"RPM", Model::RPM}, {"RPPQ", Model::RPPQ}};
  const std::vector<std::vector<std::pair<const char*, std::string>>> starts = {
      {},
      {{DFEmethods::kShape, "0.2"}, {DFEmethods::kMeanS, "1000"}, {DFEmethods::kAlpha, "0.3"}},
      {{DFEmethods::kShape, "0.1"}, {DFEmethods::kMeanS, "50000"}, {DFEmethods::kAlpha, "0.1"}},
      {{DFEmethods::kShape, "0.4"}, {DFEmethods::kMeanS, "100"}, {DFEmethods::kAlpha, "0.5"}}};
  for (const auto& [type, model] : models) {
    const Matrix genes = testing::simulateGenes(tables, model, 100, 10, 20, truth, 1);
    const std::vector<std::size_t> columns =
        model == Model::RPM ? std::vector<std::size_t>{3, 4, 9} : std::vector<std::size_t>{3, 4};
    double seconds[2] = {0, 0};
    double worst[2] = {0, 0};
    for (const bool joint : {false, true}) {
      std::vector<std::vector<std::vector<double>>> draws(columns.size());
      for (std::size_t s = 0; s < starts.size(); ++s) {
        AnalysisBench bench(testing::datasetText(genes), s + 1);
        std::vector<std::pair<const char*, std::string>> changes;
        for (const auto& change : starts[s])
          if (model == Model::RPM || change.first != DFEmethods::kAlpha) changes.push_back(change);
        changes.insert(changes.end(), {{DFEmethods::kBurnIn, "8000"},
                                       {DFEmethods::kReps, "32000"},
                                       {DFEmethods::kSampling, "20"},
                                       {DFEmethods::kJointMoves, joint ? "yes" : "no"}});
        const auto begin = std::chrono::steady_clock::now();
        auto method = runOn(bench, type, genes, tables, changes);
        seconds[joint] +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        for (std::size_t c = 0; c < columns.size(); ++c) {
          std::vector<double> values;
          for (int r = 1; r <= method->recordedSamples; ++r) {
            const double v = method->samples.data(r, static_cast<int>(columns[c]));
            values.push_back(columns[c] == 4 ? std::log(v) : v);  // the mean on its log scale
          }
          draws[c].push_back(std::move(values));
        }
      }
      for (std::size_t c = 0; c < columns.size(); ++c) {
        const double rhat = splitRhat(draws[c]);
        worst[joint] = std::fmax(worst[joint], rhat);
        if (joint) {
          EXPECT_LT(rhat, 1.05) << type << ", column " << columns[c] << " with the move";
        }
      }
    }
    EXPECT_GT(worst[0], 1.05) << type << ": the chains agreed without the move";
    std::printf("%s: largest split R-hat %.3f without the move, %.3f with it; %.2f s and %.2f s\n",
                type, worst[0], worst[1], seconds[0], seconds[1]);
  }
}
#endif  // ZELK_SANITIZED

}  // namespace
}  // namespace zelk::dfe
