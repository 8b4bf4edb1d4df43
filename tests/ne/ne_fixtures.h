#pragma once
// Datasets for the Ne analysis: simulated at known parameters with a fixed seed, and as
// the text of a dataset file; and the analysis's sampler written out plainly, as the oracle
// of the fast chain.

#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "mcmc/step_draws.h"
#include "ne/ne_methods.h"
#include "shell/matrix.h"

namespace zelk::ne::testing {

struct NeTruth {
  Distribution distribution = Distribution::LogNormal;
  double shapeNe = 0.5;
  double shapeU = 0.3;
  double theta = 0.01;   // polymorphisms per unit of length
  double lambda = 0.02;  // substitutions per unit of length
  bool divergence = true;
  std::int32_t sequences = 0;  // > 0: a last column n, and tree-length factors of n sequences
};

// A factor with mean 1: lognormal with log-scale deviation `shape`, or gamma with shape and
// rate `shape`.
inline double factor(Distribution d, double shape, std::mt19937_64& random) {
  if (d == Distribution::LogNormal)
    return std::lognormal_distribution<double>(-shape * shape / 2, shape)(random);
  return std::gamma_distribution<double>(shape, 1 / shape)(random);
}

// Genes with lengths from 500 to 2000: L_P, P[, L_D, D][, n].
inline Matrix simulateGenes(const NeTruth& truth, std::int32_t genes, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  const int width = (truth.divergence ? 4 : 2) + (truth.sequences > 0 ? 1 : 0);
  Matrix m(genes, std::max(width, 3));
  for (std::int32_t g = 1; g <= genes; ++g) {
    const double length = std::uniform_real_distribution<double>(500, 2000)(random);
    const double ne = factor(truth.distribution, truth.shapeNe, random);
    const double u = truth.divergence ? factor(truth.distribution, truth.shapeU, random) : 1.0;
    double tree = 1;
    if (truth.sequences > 0) {
      double a = 0;
      double sum = 0;
      for (int k = 1; k < truth.sequences; ++k) {
        a += 1.0 / k;
        sum += std::exponential_distribution<double>(1)(random) / k;
      }
      tree = sum / a;
    }
    m(g, 1) = std::round(length);
    m(g, 2) = static_cast<double>(
        std::poisson_distribution<long>(m(g, 1) * truth.theta * ne * u * tree)(random));
    int column = 3;
    if (truth.divergence) {
      m(g, 3) = m(g, 1);
      m(g, 4) =
          static_cast<double>(std::poisson_distribution<long>(m(g, 3) * truth.lambda * u)(random));
      column = 5;
    }
    if (truth.sequences > 0) m(g, column) = truth.sequences;
  }
  return m;
}

// The text of a dataset file: a header, then a named line per gene.
inline std::string datasetText(const Matrix& m, const std::string& header = "") {
  std::string text = header.empty() ? "gene" : header;
  if (header.empty()) {
    for (int j = 1; j <= m.cols(); ++j) text += "\tc" + std::to_string(j);
  }
  text += "\n";
  for (int g = 1; g <= m.rows(); ++g) {
    text += "g" + std::to_string(g);
    for (int j = 1; j <= m.cols(); ++j) {
      char cell[40];
      std::snprintf(cell, sizeof cell, "\t%.17g", m(g, j));
      text += cell;
    }
    text += "\n";
  }
  return text;
}

// The sampler as the model describes it, written out plainly: every free position of a
// step in order; a gene's position re-evaluates its gene, a shared position every gene, with
// the analysis's own term-by-term logLikelihood. It draws as the program's sampler does
// (the counter-based draws of each position), so both take the same steps.
inline void literalSteps(NeMethodsMutationDistribution& m, std::uint64_t seed, std::int32_t steps) {
  const mcmc::StepDraws draws(seed);
  const std::int32_t q = m.parametersPerGene;
  const std::int32_t genes = m.noOfGenes;
  for (std::int32_t g = 1; g <= genes; ++g)
    m.logLikelihoods[static_cast<std::size_t>(g)] = m.logLikelihood(g * q);
  std::vector<double> candidates(static_cast<std::size_t>(genes) + 1);
  for (std::int32_t t = 1; t <= steps; ++t) {
    const std::uint64_t key = draws.stepKey(t);
    for (std::int32_t p = 1; p <= m.noOfParameters; ++p) {
      const auto i = static_cast<std::size_t>(p);
      if (m.lowerLimits[i] == m.upperLimits[i]) continue;
      mcmc::PositionDraws d(key, p);
      const double old = m.parameters[i];
      m.parameters[i] = mcmc::proposeValue(old, m.steps[i], m.lowerLimits[i], m.upperLimits[i], d);
      double before = 0;
      double after = 0;
      std::int32_t gene = 0;
      if (m.evaluateAll[i]) {
        for (std::int32_t g = 1; g <= genes; ++g) {
          before += m.logLikelihoods[static_cast<std::size_t>(g)];
          candidates[static_cast<std::size_t>(g)] = m.logLikelihood(g * q);
          after += candidates[static_cast<std::size_t>(g)];
        }
      } else {
        gene = (p - 1) / q + 1;
        before = m.logLikelihoods[static_cast<std::size_t>(gene)];
        after = m.logLikelihood(p);
      }
      const double u = d.next();
      if (before < after || std::log(u) < after - before) {
        if (gene == 0) {
          for (std::int32_t g = 1; g <= genes; ++g)
            m.logLikelihoods[static_cast<std::size_t>(g)] = candidates[static_cast<std::size_t>(g)];
        } else {
          m.logLikelihoods[static_cast<std::size_t>(gene)] = after;
        }
      } else {
        m.parameters[i] = old;
      }
    }
  }
}

}  // namespace zelk::ne::testing
