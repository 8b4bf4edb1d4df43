#pragma once
// The expectations of a table to full double precision: the Hurwitz zeta function and the
// gamma average of the fixation term without short forms, and a tanh-sinh rule on (0, 1)
// whose abscissae come with their distance from both ends, so that integrands with steep
// features near an end (a mean selection strength of a million, an adaptive strength of
// ten thousand) are integrated to a relative error near the rounding of a double.

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace zelk::tablegen {

// The Hurwitz zeta function zeta(s, q) for q > 0 and s != 1, continued analytically for
// s < 1 (zeta(0, q) = 1/2 - q): explicit terms, then the Euler-Maclaurin tail through its
// sixth Bernoulli term, with enough explicit terms that the remainder lies below the
// rounding of the result.
double hurwitzZeta(double s, double q);

// The expected divergence relative to neutral, beta a^beta zeta(beta + 1, a + 1) with
// a = beta / meanS, the gamma average of S / (e^S - 1). Not a number at beta = 0 (0 times
// infinity), as in the table of the default scheme.
double exactDivergence(double beta, double meanS);

// The gamma average of (e^(-S x) - e^(-S)) / (1 - e^(-S)) over S of shape beta and mean
// meanS: a^beta [zeta(beta, x + a) - zeta(beta, 1 + a)], a = beta / meanS. The difference
// of the two zeta values is summed term by term as differences of powers, each taken from
// the logarithm of the ratio of its bases, so that it keeps its relative precision where it
// tends to 0 (x near 1) and where its terms are large (x and a near 0). Shape 0 gives
// 1 - x exactly, shape 1 its limit.
class ExactFixation {
 public:
  ExactFixation(double beta, double meanS);
  // F at x, given y = 1 - x computed without loss (both in (0, 1)).
  double operator()(double x, double y) const;

 private:
  static constexpr int kBernoulliTerms = 6;
  double beta_;
  double a_;
  double scale_;  // a^beta
  int explicitTerms_;
  std::vector<double> basePowers_;  // (1 + a + k)^-beta, k = 0..explicitTerms_
  double tailPower_;                // (1 + a + N)^(1 - beta)
  double tailTerms_[kBernoulliTerms];
  double tailPowers_[kBernoulliTerms];
  double tailExponents_[kBernoulliTerms];
};

// The expected polymorphism factor of an advantageous mutation of strength S at population
// frequency x, (1 - e^(-S y)) / (1 - e^(-S)) with y = 1 - x; y itself in the limit S -> 0.
double advantageousFixation(double y, double strength);

// The tanh-sinh rule on (0, 1): x = (1 + tanh(pi/2 sinh t)) / 2 summed over t = k h,
// |t| <= 4, level by level, each level halving h and adding the points between the
// previous ones. Each point carries x, y = 1 - x (both computed from t without loss, so
// points within 1e-37 of either end keep their distance from it) and the weight dx/dt.
class TanhSinhRule {
 public:
  static constexpr int kLevels = 10;  // h = 1/2 down to 1/1024

  struct Point {
    double x;
    double y;
    double weight;
  };

  static const TanhSinhRule& instance();

  // The points that level `level` adds (level 0: all points of h = 1/2).
  const std::vector<Point>& points(int level) const { return points_[level]; }
  double step(int level) const;

 private:
  TanhSinhRule();
  std::vector<Point> points_[kLevels];
};

// Integrates several components over (0, 1) together with the tanh-sinh rule, each keeping
// its own convergence test: a component is done when two successive levels agree to
// `tolerance` relative (or exactly), which leaves an error far below that tolerance, since
// each level of the rule roughly squares the error of the one before. `evaluate(point,
// level, index, values)` writes every component's integrand at the point (the index-th of
// its level). A component that does not settle by the last level, or whose sum is not
// finite, comes back as not a number.
template <class Evaluate>
void integrateTanhSinh(int components, double tolerance, Evaluate&& evaluate, double* results,
                       double* scratch, double* sums, bool* done) {
  const TanhSinhRule& rule = TanhSinhRule::instance();
  int open = components;
  for (int c = 0; c < components; ++c) {
    sums[c] = 0.0;
    done[c] = false;
    results[c] = 0.0;
  }
  for (int level = 0; level < TanhSinhRule::kLevels && open > 0; ++level) {
    const auto& points = rule.points(level);
    for (std::size_t p = 0; p < points.size(); ++p) {
      evaluate(points[p], level, p, scratch);
      for (int c = 0; c < components; ++c) sums[c] += points[p].weight * scratch[c];
    }
    const double h = rule.step(level);
    for (int c = 0; c < components; ++c) {
      const double estimate = h * sums[c];
      // Coarse levels can agree by chance; the test starts at level 3 (h = 1/16).
      if (!done[c] && level >= 3 &&
          (estimate == results[c] ||
           std::fabs(estimate - results[c]) <= tolerance * std::fabs(estimate))) {
        done[c] = true;
        --open;
      }
      results[c] = estimate;
    }
  }
  for (int c = 0; c < components; ++c) {
    if (!done[c] || !std::isfinite(results[c]))
      results[c] = std::numeric_limits<double>::quiet_NaN();
  }
}

// The relative agreement of two successive levels at which an integral of `high` precision
// is done.
inline constexpr double kHighLevelAgreement = 1e-10;

}  // namespace zelk::tablegen
