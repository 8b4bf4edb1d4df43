#pragma once
// The pieces of the Ne model that both the analysis's own gene-by-gene likelihood and the
// fast chain use: the priors of the genes' factors, ln k!, and the tree-length histogram
// that is the prior of a gene's tree-length factor without recombination.

#include <array>
#include <cstdint>
#include <vector>

#include "stats/log_factorials.h"

#include "stats/random_number.h"

namespace zelk::ne {

enum class Distribution { LogNormal, Gamma };

// ln Gamma(x) by a six-term series, without reflection (x > 0).
double logGamma(double x);
// The lognormal density with mean 1 and log-scale standard deviation `shape` at x.
double logNormalDensity(double shape, double x);
// Its logarithm, taken in closed form so that it never underflows to minus infinity.
double logLogNormal(double shape, double x);
// The logarithm of the gamma density with shape s and rate s (mean 1) at x.
double logGammaDistribution(double shape, double x);

// The prior of a gene's factor given ln x as well as x, from constants of the shape that
// stay the same while the shape does, so that a gene's update costs a few multiply-adds.
struct FactorPrior {
  Distribution distribution = Distribution::LogNormal;
  double shape = 1;
  // Lognormal: ln p = -(ln x - mu)^2 * halfInverse - ln x + constant.
  // Gamma:     ln p = (shape - 1) ln x - shape x + constant.
  double mu = 0;
  double halfInverse = 0;
  double constant = 0;

  FactorPrior() = default;
  FactorPrior(Distribution d, double s);
  double operator()(double x, double lnX) const {
    if (distribution == Distribution::LogNormal) {
      const double d = lnX - mu;
      return -d * d * halfInverse - lnX + constant;
    }
    return (shape - 1) * lnX - shape * x + constant;
  }
  // The prior summed over factors whose count, sum of logarithms, sum of squared
  // logarithms and sum are given.
  double ofSums(double count, double sumLn, double sumLn2, double sum) const;
};

// The distribution of a coalescent tree's total length, scaled to mean 1, as a histogram of
// 10000 simulated trees of n sequences: bin i (1..100) has the upper edge lo + (i - 1) m and
// holds the share of the trees strictly between the previous edge and its own; row 0 is
// (0, 0).
struct TreeLengthHistogram {
  static constexpr int kBins = 100;
  static constexpr int kTrees = 10000;
  std::array<double, kBins + 1> edge{};
  std::array<double, kBins + 1> probability{};

  static TreeLengthHistogram simulate(std::int32_t n, randomNumberClass& random);
  // The bin answering for x: the smallest bin from 2 on whose upper edge is at least x, or
  // bin 100 above every edge; found by bisection.
  int binOf(double x) const;
  // The probability of x's bin, or 0.00001 for a bin without trees.
  double pdf(double x) const;
};

}  // namespace zelk::ne
