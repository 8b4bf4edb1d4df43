#pragma once
// A slow reference for the tables' expectations, written independently of the generator:
// the Hurwitz zeta differences summed as plain differences of powers over 30 explicit terms
// with an Euler-Maclaurin tail (in long double for single values, in double inside
// integrals, where the few digits lost next to x = 1 weigh nothing), and composite 20-point
// Gauss-Legendre quadrature on a mesh graded by halving towards both ends of (0, 1) down to
// 2^-52. The tests and the accuracy check of bench_tablegen compare the tables of high
// precision with it.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace zelk::testing {

// Gauss-Legendre nodes and weights of 20 points on (-1, 1), by Newton's method on the
// Legendre polynomial.
struct GaussLegendre20 {
  long double node[20];
  long double weight[20];
  GaussLegendre20() {
    constexpr int n = 20;
    for (int i = 0; i < n; ++i) {
      long double z = std::cos(std::numbers::pi_v<long double> * (i + 0.75L) / (n + 0.5L));
      long double derivative = 1;
      for (int iteration = 0; iteration < 100; ++iteration) {
        long double p1 = 1;
        long double p2 = 0;
        for (int j = 1; j <= n; ++j) {
          const long double p3 = p2;
          p2 = p1;
          p1 = ((2 * j - 1) * z * p2 - (j - 1) * p3) / j;
        }
        derivative = n * (z * p1 - p2) / (z * z - 1);
        const long double previous = z;
        z = previous - p1 / derivative;
        if (std::fabs(z - previous) < 1e-19L) break;
      }
      node[i] = z;
      weight[i] = 2 / ((1 - z * z) * derivative * derivative);
    }
  }
};

// The integrals over (0, 1) of `components` integrands; f(x, y, out) with y = 1 - x, each
// computed without loss near its own end.
template <class F>
std::vector<double> referenceIntegrals(int components, F&& f) {
  static const GaussLegendre20 rule;
  std::vector<double> sums(static_cast<std::size_t>(components), 0.0);
  std::vector<double> values(static_cast<std::size_t>(components));
  for (int side = 0; side < 2; ++side) {
    for (int m = 1; m <= 52; ++m) {
      const double upper = std::ldexp(1.0, -m);
      const double half = upper / 4;  // the interval [upper / 2, upper]
      const double middle = upper * 3 / 4;
      for (int i = 0; i < 20; ++i) {
        const double near = middle + half * static_cast<double>(rule.node[i]);
        const double far = 1 - near;
        if (side == 0) {
          f(near, far, values.data());
        } else {
          f(far, near, values.data());
        }
        for (int c = 0; c < components; ++c)
          sums[static_cast<std::size_t>(c)] +=
              half * static_cast<double>(rule.weight[i]) * values[static_cast<std::size_t>(c)];
      }
    }
  }
  return sums;
}

// u^p - v^p divided by -p, its limit -ln(u/v) at p = 0.
template <class Real>
Real powerDifferenceOverMinusP(Real u, Real v, Real p) {
  if (p == 0) return -std::log(u / v);
  return (std::pow(u, p) - std::pow(v, p)) / -p;
}

// The gamma average of (e^(-Sx) - e^(-S)) / (1 - e^(-S)) for shape beta and mean meanS:
// a^beta times the sum over k of (x + a + k)^-beta - (1 + a + k)^-beta (continued for
// beta = 0, where it is 1 - x).
template <class Real = long double>
class ReferenceFixation {
 public:
  ReferenceFixation(Real beta, Real meanS) : beta_(beta), a_(beta / meanS) {
    scale_ = std::pow(a_, beta);
    for (int k = 0; k <= kTerms; ++k) far_[k] = std::pow(1 + a_ + k, -beta);
  }
  Real operator()(Real x, Real) const {
    Real sum = 0;
    for (int k = 0; k < kTerms; ++k) sum += std::pow(x + a_ + k, -beta_) - far_[k];
    const Real u = x + a_ + kTerms;
    const Real v = 1 + a_ + kTerms;
    const Real b = beta_;
    auto difference = [&](Real e) { return std::pow(u, e) - std::pow(v, e); };
    sum += powerDifferenceOverMinusP(u, v, 1 - b) + (std::pow(u, -b) - far_[kTerms]) / 2 +
           b / 12 * difference(-b - 1) - b * (b + 1) * (b + 2) / 720 * difference(-b - 3) +
           b * (b + 1) * (b + 2) * (b + 3) * (b + 4) / 30240 * difference(-b - 5);
    return scale_ * sum;
  }

 private:
  static constexpr int kTerms = 30;
  Real beta_;
  Real a_;
  Real scale_;
  Real far_[kTerms + 1];
};

// Hurwitz zeta(s, q), s > 1, from 30 explicit terms and the Euler-Maclaurin tail.
template <class Real>
Real referenceZeta(Real s, Real q) {
  Real sum = 0;
  for (int k = 0; k < 30; ++k) sum += std::pow(q + k, -s);
  const Real v = q + 30;
  return sum + std::pow(v, 1 - s) / (s - 1) + std::pow(v, -s) / 2 + s / 12 * std::pow(v, -s - 1) -
         s * (s + 1) * (s + 2) / 720 * std::pow(v, -s - 3) +
         s * (s + 1) * (s + 2) * (s + 3) * (s + 4) / 30240 * std::pow(v, -s - 5);
}

// C(n, i) by multiplication.
inline double referenceBinomial(int n, int i) {
  double c = 1;
  for (int r = 1; r <= i; ++r) c = c * (n - i + r) / r;
  return c;
}

// The class factors C(n, i) x^i (1 - x)^(n - i) / (x (1 - x)) of a sample of n at one x, by
// powers of x and y = 1 - x built up by multiplication: factor(i) for i = 1..n.
class ReferenceClassFactors {
 public:
  explicit ReferenceClassFactors(int n) : n_(n), binomial_(static_cast<std::size_t>(n) + 1) {
    for (int i = 0; i <= n; ++i) binomial_[static_cast<std::size_t>(i)] = referenceBinomial(n, i);
  }
  void at(double x, double y) {
    powersX_.assign(static_cast<std::size_t>(n_) + 1, 1.0);
    powersY_.assign(static_cast<std::size_t>(n_) + 1, 1.0);
    for (int i = 1; i <= n_; ++i) {
      powersX_[static_cast<std::size_t>(i)] = powersX_[static_cast<std::size_t>(i - 1)] * x;
      powersY_[static_cast<std::size_t>(i)] = powersY_[static_cast<std::size_t>(i - 1)] * y;
    }
    x_ = x;
    y_ = y;
  }
  // Count i alone, or with its mirror n - i when folded (once when i = n - i).
  double factor(int i, bool folded) const {
    auto term = [&](int count) {
      return binomial_[static_cast<std::size_t>(count)] *
             (count >= 1 ? powersX_[static_cast<std::size_t>(count - 1)] : 1.0 / x_) *
             (n_ - count >= 1 ? powersY_[static_cast<std::size_t>(n_ - count - 1)] : 1.0 / y_);
    };
    double sum = term(i);
    if (folded && 2 * i != n_) sum += term(n_ - i);
    return sum;
  }

 private:
  int n_;
  std::vector<double> binomial_;
  std::vector<double> powersX_;
  std::vector<double> powersY_;
  double x_ = 0.5;
  double y_ = 0.5;
};

}  // namespace zelk::testing
