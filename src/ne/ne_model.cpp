/*
 * Implements the model's densities and the tree-length prior. A series gives ln Γ, and both factor
 * densities are set up to have mean 1. FactorPrior scores a whole set of factors from four sums,
 * so a caller that keeps running sums needs no per-factor work. TreeLengthHistogram::simulate
 * builds a histogram of normalised coalescent tree lengths, and pdf reads it through binOf.
 */
#include "ne/ne_model.h"

#include <algorithm>
#include <cmath>

namespace zelk::ne {
namespace {

// 2 pi as the density's normalising constant is written.
constexpr double kTwoPi = 6.28318;
constexpr double kEmptyBin = 0.00001;

}  // namespace

double logGamma(double x) {
  // Shifting by one makes the series below yield ln Γ(x).
  const double y = x - 1;
  const double t = y + 5.5;
  const double s = 1 + 76.18009173 / (y + 1) - 86.50532033 / (y + 2) + 24.01409822 / (y + 3) -
                   1.231739516 / (y + 4) + 0.00120858003 / (y + 5) - 0.0000536382 / (y + 6);
  return (y + 0.5) * std::log(t) - t + std::log(2.50662827465 * s);
}

// Returns the density itself, not its logarithm.
double logNormalDensity(double shape, double x) {
  // mu = -shape²/2 makes the mean exp(mu + shape²/2) equal 1.
  const double mu = -shape * shape / 2;
  const double d = std::log(x) - mu;
  return std::exp(-d * d / (2 * shape * shape)) / (x * std::sqrt(kTwoPi * shape * shape));
}

double logLogNormal(double shape, double x) {
  const double mu = -shape * shape / 2;
  const double lnX = std::log(x);
  const double d = lnX - mu;
  return -d * d / (2 * shape * shape) - lnX - 0.5 * std::log(kTwoPi * shape * shape);
}

// Gamma with rate equal to shape, so its mean is 1.
double logGammaDistribution(double shape, double x) {
  return shape * std::log(shape) + (shape - 1) * std::log(x) - shape * x - logGamma(shape);
}

FactorPrior::FactorPrior(Distribution d, double s) : distribution(d), shape(s) {
  if (d == Distribution::LogNormal) {
    mu = -s * s / 2;
    halfInverse = 1 / (2 * s * s);
    constant = -0.5 * std::log(kTwoPi * s * s);
  } else {
    constant = s * std::log(s) - logGamma(s);
  }
}

double FactorPrior::ofSums(double count, double sumLn, double sumLn2, double sum) const {
  if (distribution == Distribution::LogNormal) {
    // Expands Σ(ln x − mu)² into sums. For one factor x = 1 and shape 1: 0 − 0 + 0.25, which gives
    // −0.125 + constant.
    const double squares = sumLn2 - 2 * mu * sumLn + count * mu * mu;
    return -squares * halfInverse - sumLn + count * constant;
  }
  return (shape - 1) * sumLn - shape * sum + count * constant;
}

TreeLengthHistogram TreeLengthHistogram::simulate(std::int32_t n, randomNumberClass& random) {
  double harmonic = 0;
  for (std::int32_t k = 1; k <= n - 1; ++k) harmonic += 1.0 / k;
  std::vector<double> lengths(kTrees);
  for (double& length : lengths) {
    double sum = 0;
    // Each interval while j lineages remain is exponential with mean 1/(j−1) per unit rate.
    for (std::int32_t j = 2; j <= n; ++j) sum += random.exponential() / (j - 1);
    // Dividing by the harmonic sum, the expected length, gives mean 1. For n = 3 that sum is 1.5.
    length = sum / harmonic;
  }
  std::sort(lengths.begin(), lengths.end());
  const double lo = lengths.front();
  const double m = (lengths.back() - lo) / kBins;
  TreeLengthHistogram h;
  for (int i = 1; i <= kBins; ++i) h.edge[static_cast<std::size_t>(i)] = lo + (i - 1) * m;
  for (int i = 1; i <= kBins; ++i) {
    const auto bin = static_cast<std::size_t>(i);
    // Trees strictly above the previous edge and strictly below this one.
    const auto first = std::upper_bound(lengths.begin(), lengths.end(), h.edge[bin - 1]);
    const auto end = std::lower_bound(lengths.begin(), lengths.end(), h.edge[bin]);
    // A length equal to an edge falls in neither neighbouring bin.
    const auto count = end > first ? end - first : 0;
    h.probability[bin] = static_cast<double>(count) / kTrees;
  }
  return h;
}

int TreeLengthHistogram::binOf(double x) const {
  int lower = 1;
  int upper = kBins;
  // Narrows to the first edge at or above x. Past the last edge, the result is kBins.
  while (upper - lower > 1) {
    const int middle = (lower + upper) / 2;
    if (x <= edge[static_cast<std::size_t>(middle)]) {
      upper = middle;
    } else {
      lower = middle;
    }
  }
  return upper;
}

double TreeLengthHistogram::pdf(double x) const {
  const double p = probability[static_cast<std::size_t>(binOf(x))];
  // The floor keeps the log of an empty bin finite.
  return p == 0 ? kEmptyBin : p;
}

}  // namespace zelk::ne
