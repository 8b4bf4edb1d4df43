#pragma once
// Regularised incomplete gamma functions and the chi-square upper tail.
// P(a, x) is the lower and Q(a, x) = 1 - P(a, x) the upper regularised incomplete gamma
// function. Series and continued fraction stop after 100 terms or at a relative change below
// 3e-7. A problem (invalid arguments, no convergence) does not stop a computation, which goes
// on with the values it has; the instance records the problem's message for the caller to
// show, in the order met.

#include <string>
#include <vector>

namespace zelk {

class specialFunctionClass {
 public:
  static constexpr int maximumIterations = 100;
  static constexpr double tolerance = 3e-7;

  // The messages of the problems met so far, in order, for the caller to show.
  const std::vector<std::string>& problems() const { return problems_; }
  void clearProblems() { problems_.clear(); }

  // P(a, x); series below x = a + 1, continued fraction from there on.
  double gammaP(double a, double x) const;
  // Q(a, x).
  double gammaQ(double a, double x) const;
  // P(a, x) by its series.
  double gser(double a, double x) const;
  // Q(a, x) by its continued fraction.
  double gcf(double a, double x) const;
  // ln Gamma(x) for x > 0 (Lanczos series, reflected below 1).
  double gammaln(double x) const;
  // Q(a, x).
  double gammaRegularized(double a, double x) const;
  // Probability that a gamma variate of shape a and scale 1 lies between x0 and x1.
  double gammaRegularized(double a, double x0, double x1) const;
  // Probability that a chi-square variate with df degrees of freedom exceeds x.
  double CDFchiSquareDistribution(double x, int df) const;

 private:
  void message(const char* text) const;

  mutable std::vector<std::string> problems_;
};

}  // namespace zelk
