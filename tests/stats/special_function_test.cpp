/*
 * Checks specialFunctionClass, which provides the regularised incomplete gamma functions P and Q,
 * a chi-square upper tail, a log-gamma and the gamma mass between two points. Warnings are
 * collected as strings in problems() until clearProblems is called. Results are compared with
 * closed forms for whole and half-whole shapes and with std::lgamma. The message tests fix which
 * warnings each bad input produces, and in what order.
 */
#include "stats/special_function.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace zelk {
namespace {

// The tests compare these warning texts as whole strings, so any change in wording breaks them.
const std::string kInvalidArguments = "Warning - gamma distribution called with invalid arguments";
const std::string kInvalidParameters = "Gamma distribution called with invalid parameter values";
const std::string kNoConvergence = "Gamma distribution failed to converge";

using Messages = std::vector<std::string>;

// P(a, x) in closed form: a finite sum for whole a, the error function for half-whole a.
double closedFormP(double a, double x) {
  // For whole a, P = 1 - e^-x times the sum over k < a of x^k / k!, so a = 1 gives 1 - e^-x.
  if (a == std::floor(a)) {
    double term = 1.0;
    double sum = 0.0;
    for (int k = 0; k < static_cast<int>(a); ++k) {
      sum += term;
      term *= x / (k + 1);
    }
    return 1.0 - std::exp(-x) * sum;
  }
  // P(a + 1, x) = P(a, x) - x^a e^-x / Gamma(a + 1), starting from P(1/2, x) = erf(sqrt x).
  double p = std::erf(std::sqrt(x));
  // For half-whole a the loop steps up from 1/2; a = 1.5 subtracts x^0.5 e^-x / Gamma(1.5) once.
  for (double s = 0.5; s < a; s += 1.0) {
    p -= std::exp(s * std::log(x) - x - std::lgamma(s + 1.0));
  }
  return p;
}

class SpecialFunctions : public ::testing::Test {
 protected:
  specialFunctionClass functions;
};

TEST_F(SpecialFunctions, IncompleteGammaMatchesClosedForms) {
  struct Case {
    double a, x;
  };
  // Shapes span 0.5 to 30, with x on both sides of a + 1 (for example 5.999999 against 6 for a =
  // 5).
  for (const Case c : {Case{1, 0.5}, Case{1, 3}, Case{3, 2}, Case{3, 4.5}, Case{10, 3},
                       Case{10, 15}, Case{0.5, 0.2}, Case{0.5, 2.25}, Case{1.5, 1}, Case{1.5, 6},
                       Case{5, 5.999999}, Case{5, 6}, Case{2.5, 30}, Case{30, 20}}) {
    const double expected = closedFormP(c.a, c.x);
    EXPECT_NEAR(functions.gammaP(c.a, c.x), expected, 1e-6) << c.a << " " << c.x;
    EXPECT_NEAR(functions.gammaQ(c.a, c.x), 1.0 - expected, 1e-6) << c.a << " " << c.x;
    // gammaRegularized with two arguments is expected to equal the upper tail Q.
    EXPECT_EQ(functions.gammaRegularized(c.a, c.x), functions.gammaQ(c.a, c.x));
  }
  EXPECT_EQ(functions.problems(), Messages{});
}

TEST_F(SpecialFunctions, SeriesAndContinuedFractionAgreeAtTheSwitch) {
  for (const double a : {0.5, 3.0, 20.0, 150.0}) {
    // gser is evaluated at the largest double below a + 1 and gcf at a + 1 itself. gcf gives the
    // upper tail, so the comparison uses 1 - gcf.
    const double justBelow = std::nextafter(a + 1.0, 0.0);
    EXPECT_NEAR(functions.gser(a, justBelow), 1.0 - functions.gcf(a, a + 1.0), 1e-6) << a;
    EXPECT_NEAR(functions.gammaP(a, justBelow), functions.gammaP(a, a + 1.0), 1e-6) << a;
    EXPECT_NEAR(functions.gammaQ(a, justBelow), functions.gammaQ(a, a + 1.0), 1e-6) << a;
  }
  EXPECT_EQ(functions.problems(), Messages{});
}

TEST_F(SpecialFunctions, ChiSquareUpperTail) {
  struct Case {
    double x;
    int df;
    double tail;
  };
  // With 2 degrees of freedom the tail is e^{-x/2}, so x = 1 gives e^-0.5. At x = 0 the tail is 1
  // for any degrees of freedom.
  for (const Case c : {Case{3.841458820694124, 1, 0.05}, Case{11.07049769, 5, 0.05},
                       Case{10, 5, 0.0752352}, Case{1, 2, std::exp(-0.5)},
                       Case{6.634896601021214, 1, 0.01}, Case{0.5, 1, 0.4795001221869535},
                       Case{0, 1, 1}, Case{0, 5, 1}, Case{5.991464547107979, 2, 0.05}}) {
    EXPECT_NEAR(functions.CDFchiSquareDistribution(c.x, c.df), c.tail, 1e-6)
        << c.x << " df " << c.df;
  }
  EXPECT_EQ(functions.problems(), Messages{});

  // No degrees of freedom: a shape of 0 is reported, the tail at 0 is still 1.
  EXPECT_EQ(functions.CDFchiSquareDistribution(0, 0), 1.0);
  EXPECT_EQ(functions.problems(), Messages{kInvalidParameters});
}

TEST_F(SpecialFunctions, ZeroArgumentGivesExactBoundsWithoutMessages) {
  for (const double a : {0.1, 1.0, 7.0, 1000.0}) {
    // At x = 0 the results must be exactly 0 and 1, not merely close.
    EXPECT_EQ(functions.gammaP(a, 0.0), 0.0) << a;
    EXPECT_EQ(functions.gammaQ(a, 0.0), 1.0) << a;
  }
  EXPECT_EQ(functions.problems(), Messages{});
}

TEST_F(SpecialFunctions, InvalidArgumentsAreReportedAndTheComputationGoesOn) {
  // A negative x still returns 0 from P and 1 from Q. P logs the argument warning and then the
  // parameter warning, while Q logs the parameter warning twice.
  EXPECT_EQ(functions.gammaP(2.0, -1.0), 0.0);
  EXPECT_EQ(functions.problems(), (Messages{kInvalidArguments, kInvalidParameters}));

  // Messages accumulate across calls until they are cleared.
  functions.clearProblems();
  EXPECT_EQ(functions.gammaQ(2.0, -1.0), 1.0);
  EXPECT_EQ(functions.problems(), (Messages{kInvalidParameters, kInvalidParameters}));

  // A shape of zero or below: the first message names the calling function.
  for (const double a : {0.0, -1.5}) {
    functions.clearProblems();
    functions.gammaP(a, 0.5);
    ASSERT_FALSE(functions.problems().empty());
    EXPECT_EQ(functions.problems().front(), kInvalidArguments) << a;
    functions.clearProblems();
    functions.gammaQ(a, 0.5);
    ASSERT_FALSE(functions.problems().empty());
    EXPECT_EQ(functions.problems().front(), kInvalidParameters) << a;
  }
}

TEST_F(SpecialFunctions, SlowConvergenceIsReportedWithThePartialValue) {
  // Far from x = a both expansions settle quickly.
  const double farBelow = functions.gammaP(1000.0, 10.0);
  EXPECT_GE(farBelow, 0.0);
  // Far below the shape, P underflows to a tiny value that must not be negative.
  EXPECT_LT(farBelow, 1e-300);
  EXPECT_NEAR(functions.gammaQ(5.0, 200.0), 0.0, 1e-70);
  EXPECT_EQ(functions.problems(), Messages{});

  // Near x = a with a large shape neither does within 100 terms.
  struct Case {
    double x;
    bool lower;
  };
  // x = 9999 and 10001 sit just either side of a = 10000. Each call must log exactly one
  // convergence warning and still return a finite value.
  for (const Case c :
       {Case{9999.0, true}, Case{9999.0, false}, Case{10001.0, true}, Case{10001.0, false}}) {
    functions.clearProblems();
    const double value = c.lower ? functions.gammaP(10000.0, c.x) : functions.gammaQ(10000.0, c.x);
    EXPECT_TRUE(std::isfinite(value)) << c.x;
    EXPECT_EQ(functions.problems(), Messages{kNoConvergence}) << c.x << " " << c.lower;
  }
}

TEST_F(SpecialFunctions, LogGammaWithReflectionBelowOne) {
  // The six-term series is good to about 1.5e-6 in ln Gamma (relative for large x).
  EXPECT_NEAR(functions.gammaln(1.0), 0.0, 1e-6);
  EXPECT_NEAR(functions.gammaln(2.0), 0.0, 1e-6);
  EXPECT_NEAR(functions.gammaln(0.5), std::log(std::sqrt(std::numbers::pi)), 1e-6);
  // The points run from 0.01 to 1e5 on both sides of 1 and are compared with std::lgamma to the
  // series' accuracy.
  for (const double x : {0.01, 0.1, 0.3, 0.75, 0.999, 1.001, 2.5, 7.0, 50.0, 1e5}) {
    EXPECT_NEAR(functions.gammaln(x), std::lgamma(x), 1.5e-6 * std::max(1.0, std::lgamma(x))) << x;
  }
  // Both sides of 1 join within the series' accuracy (the reflected error changes sign),
  // including at the last double below 1, where 2 - x rounds to 1.
  for (const double step : {1e-9, 1e-15, 0.0}) {
    const double below = functions.gammaln(step == 0.0 ? std::nextafter(1.0, 0.0) : 1.0 - step);
    const double above = functions.gammaln(1.0 + step);
    EXPECT_NEAR(below, above, 1e-6) << step;
  }
}

TEST_F(SpecialFunctions, GammaMassBetweenTwoPoints) {
  struct Case {
    double a, x0, x1;
  };
  for (const Case c :
       {Case{2, 1, 3}, Case{2, 1, 5}, Case{0.5, 0.1, 4}, Case{3, 0, 2.5}, Case{10, 12, 30}}) {
    // The mass between x0 and x1 is P(a, x1) - P(a, x0); for a = 2 from 1 to 3 this is 2e^-1 -
    // 4e^-3, about 0.537.
    EXPECT_NEAR(functions.gammaRegularized(c.a, c.x0, c.x1),
                closedFormP(c.a, c.x1) - closedFormP(c.a, c.x0), 1e-6)
        << c.a << " " << c.x0 << " " << c.x1;
  }
  for (const double x : {0.5, 2.0, 9.0}) {
    // From 0, the mass equals P itself, and an empty interval holds none, both to within 1e-15.
    EXPECT_NEAR(functions.gammaRegularized(4.0, 0.0, x), functions.gammaP(4.0, x), 1e-15);
    EXPECT_NEAR(functions.gammaRegularized(4.0, x, x), 0.0, 1e-15);
  }
  EXPECT_EQ(functions.problems(), Messages{});
}

}  // namespace
}  // namespace zelk
