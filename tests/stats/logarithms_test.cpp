#include "stats/logarithms.h"
#include "stats/lane_logarithms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "common/lanes.h"

#pragma GCC diagnostic ignored "-Wpsabi"

namespace zelk {
namespace {

// The distance between two doubles in units in the last place of the second.
double ulps(double a, double b) {
  return std::fabs(a - b) /
         std::fabs(std::nextafter(b, std::numeric_limits<double>::infinity()) - b);
}

TEST(Logarithms, WithinOneUnitInTheLastPlaceOfTheLibraryOverTheWholeRange) {
  // Batches of lengths that are and are not multiples of the vector width, over the whole
  // exponent range, around 1 (where ln x is small), and uniforms in [0, 1).
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> exponent(-708, 709), nearOne(0.5, 2), uniform(0, 1);
  double worst = 0;
  for (std::size_t n : {1u, 3u, 4u, 7u, 64u, 257u}) {
    for (int round = 0; round < 300; ++round) {
      std::vector<double> x(n), out(n);
      for (double& v : x)
        v = round % 3 == 0   ? std::exp(exponent(random))
            : round % 3 == 1 ? nearOne(random)
                             : uniform(random);
      logarithms(x.data(), out.data(), n);
      for (std::size_t i = 0; i < n; ++i) {
        const double expected = std::log(x[i]);
        if (expected == 0) {
          EXPECT_EQ(out[i], 0) << x[i];
          continue;
        }
        worst = std::fmax(worst, ulps(out[i], expected));
        EXPECT_EQ(logarithm(x[i]), out[i]);
      }
    }
  }
  EXPECT_LE(worst, 1.0);
}

TEST(Logarithms, ArgumentsOutsideThePositiveNormalsGiveWhatTheLibraryGives) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double tiny = std::numeric_limits<double>::denorm_min();
  const std::vector<double> x = {0.0,
                                 -0.0,
                                 -1.0,
                                 inf,
                                 -inf,
                                 nan,
                                 tiny,
                                 1e-310,
                                 std::numeric_limits<double>::min(),
                                 std::numeric_limits<double>::max(),
                                 1.0};
  std::vector<double> out(x.size());
  logarithms(x.data(), out.data(), x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double expected = std::log(x[i]);
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(out[i])) << x[i];
    } else if (std::isinf(expected) || expected == 0) {
      EXPECT_EQ(out[i], expected) << x[i];
    } else {
      EXPECT_LE(ulps(out[i], expected), 1.0) << x[i];
    }
  }
}

// logsBelow decides ln v < t as comparing logarithms(v) with t does, lane by lane: for
// uniforms, for t on either side of the logarithm by less than the bounds' band and by
// one unit in the last place, at v of zero and one, and at infinite and undefined t.
TEST(Logarithms, TheBoundedComparisonDecidesAsTheLogarithmDoes) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::vector<double> vs = {
      0.0, 1.0, 0.5, 0x1.0p-53, 1.0 - 0x1.0p-53, 0.7071067811865476, 0.7071067811865475};
  for (int i = 0; i < 20000; ++i) vs.push_back(uniform(random));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::size_t checked = 0;
  for (const double v : vs) {
    double lnV = 0.0;
    logarithms(&v, &lnV, 1);
    std::vector<double> ts = {lnV,
                              std::nextafter(lnV, inf),
                              std::nextafter(lnV, -inf),
                              0.0,
                              -0.0,
                              inf,
                              -inf,
                              nan,
                              lnV + 0.005,
                              lnV - 0.005,
                              lnV + 0.02,
                              lnV - 0.02,
                              lnV + 1e-9,
                              lnV - 1e-9};
    for (int j = 0; j < 4; ++j) ts.push_back(-6 * uniform(random));
    for (std::size_t at = 0; at + lanes::kWidth <= ts.size(); at += 2) {
      lanes::Doubles t{}, v4{};
      for (std::size_t lane = 0; lane < lanes::kWidth; ++lane) {
        t[lane] = ts[at + lane];
        v4[lane] = lane == 3 ? vs[(checked + 1) % vs.size()] : v;
      }
      const lanes::Masks below = logsBelow(v4, t);
      for (std::size_t lane = 0; lane < lanes::kWidth; ++lane) {
        const double vLane = v4[lane];
        double logV = 0.0;
        logarithms(&vLane, &logV, 1);
        ASSERT_EQ(below[lane] != 0, logV < t[lane]) << "v = " << v4[lane] << ", t = " << t[lane];
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 100000u);
}

}  // namespace
}  // namespace zelk
