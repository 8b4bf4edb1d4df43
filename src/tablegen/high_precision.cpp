#include "tablegen/high_precision.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zelk::tablegen {
namespace {

// B_2j / (2j)! for j = 1..6.
constexpr double kBernoulli[] = {1.0 / 12.0,       -1.0 / 720.0,     1.0 / 30240.0,
                                 -1.0 / 1209600.0, 1.0 / 47900160.0, -691.0 / 1307674368000.0};

// expm1(r) / r, 1 at r = 0.
double expm1Ratio(double r) {
  return r == 0.0 ? 1.0 : std::expm1(r) / r;
}

// Explicit terms before the Euler-Maclaurin tail: the tail's remainder shrinks like
// ((s + 12) / (2 pi (q + N)))^12, so q + N grows with s.
int explicitTermsFor(double s) {
  return 12 + static_cast<int>(std::ceil(std::max(s, 0.0)));
}

}  // namespace

double hurwitzZeta(double s, double q) {
  const int terms = explicitTermsFor(s);
  double sum = 0.0;
  for (int k = 0; k < terms; ++k) sum += std::pow(q + k, -s);
  const double v = q + terms;
  // The tail from v on: its integral, half its first term, and the derivative terms
  // -B_2j/(2j)! f^(2j-1)(v) of f(t) = t^-s.
  double tail = std::pow(v, 1.0 - s) / (s - 1.0) + 0.5 * std::pow(v, -s);
  double factor = s;  // s (s + 1) ... (s + 2j - 2)
  double power = std::pow(v, -s - 1.0);
  for (int j = 0; j < 6; ++j) {
    tail += kBernoulli[j] * factor * power;
    factor *= (s + 2.0 * j + 1.0) * (s + 2.0 * j + 2.0);
    power /= v * v;
  }
  return sum + tail;
}

double exactDivergence(double beta, double meanS) {
  const double a = beta / meanS;
  return beta * std::pow(a, beta) * hurwitzZeta(beta + 1.0, a + 1.0);
}

ExactFixation::ExactFixation(double beta, double meanS)
    : beta_(beta),
      a_(beta / meanS),
      scale_(std::pow(a_, beta)),
      explicitTerms_(explicitTermsFor(beta)) {
  basePowers_.resize(static_cast<std::size_t>(explicitTerms_) + 1);
  for (int k = 0; k <= explicitTerms_; ++k)
    basePowers_[static_cast<std::size_t>(k)] = std::pow(1.0 + a_ + k, -beta);
  const double v = 1.0 + a_ + explicitTerms_;
  tailPower_ = std::pow(v, 1.0 - beta);
  // -B_2j/(2j)! times the derivative factor of g^(2j-1)(t) = (-beta)(-beta-1)...(-beta-2j+2)
  // (t^(-beta-2j+1) difference).
  double factor = -beta;
  for (int j = 0; j < kBernoulliTerms; ++j) {
    tailExponents_[j] = -beta - (2.0 * j + 1.0);
    tailPowers_[j] = std::pow(v, tailExponents_[j]);
    tailTerms_[j] = -kBernoulli[j] * factor;
    factor *= (-beta - 2.0 * j - 1.0) * (-beta - 2.0 * j - 2.0);
  }
}

double ExactFixation::operator()(double x, double y) const {
  // log((x + a + k) / (1 + a + k)): from y where the ratio is near 1, from x where it is not.
  auto logRatio = [&](int k) {
    const double v = 1.0 + a_ + k;
    if (y < 0.5 * v) return std::log1p(-y / v);
    return std::log((x + a_ + k) / v);
  };
  double sum = 0.0;
  for (int k = 0; k < explicitTerms_; ++k)
    sum += basePowers_[static_cast<std::size_t>(k)] * std::expm1(-beta_ * logRatio(k));
  // The tail from N on, as the difference of the two tails: the integral
  // ((x + a + N)^(1-beta) - (1 + a + N)^(1-beta)) / (beta - 1), half the first term and the
  // derivative terms.
  const double L = logRatio(explicitTerms_);
  const double p = 1.0 - beta_;
  double tail = -tailPower_ * L * expm1Ratio(p * L);
  tail += 0.5 * basePowers_[static_cast<std::size_t>(explicitTerms_)] * std::expm1(-beta_ * L);
  for (int j = 0; j < kBernoulliTerms; ++j)
    tail += tailTerms_[j] * tailPowers_[j] * std::expm1(tailExponents_[j] * L);
  return scale_ * (sum + tail);
}

double advantageousFixation(double y, double strength) {
  if (strength == 0.0) return y;
  return std::expm1(-strength * y) / std::expm1(-strength);
}

const TanhSinhRule& TanhSinhRule::instance() {
  static const TanhSinhRule rule;
  return rule;
}

double TanhSinhRule::step(int level) const {
  return std::ldexp(1.0, -level - 1);
}

TanhSinhRule::TanhSinhRule() {
  constexpr double kLimit = 4.0;
  auto add = [](std::vector<Point>& points, double t) {
    // x = 1 / (1 + e), y = e / (1 + e), e = exp(-2u), u = pi/2 sinh |t|; dx/dt =
    // pi cosh t e / (1 + e)^2.
    const double u = std::numbers::pi / 2 * std::sinh(std::fabs(t));
    const double e = std::exp(-2.0 * u);
    const double near = e / (1.0 + e);
    const double far = 1.0 / (1.0 + e);
    const double weight = std::numbers::pi * std::cosh(t) * e / ((1.0 + e) * (1.0 + e));
    if (t >= 0) {
      points.push_back({far, near, weight});
    } else {
      points.push_back({near, far, weight});
    }
  };
  for (int k = -8; k <= 8; ++k) add(points_[0], k * 0.5);
  for (int level = 1; level < kLevels; ++level) {
    const double h = step(level);
    const int most = static_cast<int>(kLimit / h);
    for (int k = -most + 1; k < most; k += 2) add(points_[level], k * h);
  }
}

}  // namespace zelk::tablegen
