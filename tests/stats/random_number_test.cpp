/*
 * Exercises randomNumberClass, whose constructor takes a callable returning a 32-bit tick that
 * seeds it. Uniform draws come from a table of 55 entries combined by subtraction modulo
 * 4,000,000, seeded lazily on the first draw or explicitly by initialise. Every deviate under test
 * is drawn from the same generator, so a fixed tick makes all sequences repeatable. The tests
 * reach into public state to check seeding, the cached second normal, cached Poisson constants and
 * the problem log that gamma writes for illegal shapes.
 */
#include "stats/random_number.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace zelk {
namespace {

// A fixed tick shared by most tests so that their sequences repeat from run to run.
constexpr std::int32_t kTick = 987654;

// The lambda captures the tick by value, so the generator's tick source keeps returning it after
// this function returns.
randomNumberClass seededAt(std::int32_t tick) {
  return randomNumberClass([tick] { return tick; });
}

std::vector<double> uniforms(randomNumberClass& generator, int count) {
  std::vector<double> values;
  for (int i = 0; i < count; ++i) values.push_back(generator.uniform());
  return values;
}

struct Moments {
  double mean = 0.0;
  double variance = 0.0;
};

// This is the sample variance with the n - 1 divisor, computed in two passes around the mean. It
// needs at least two values, because one value gives 0 / 0.
Moments momentsOf(const std::vector<double>& values) {
  const auto n = static_cast<double>(values.size());
  Moments m;
  for (const double v : values) m.mean += v;
  m.mean /= n;
  for (const double v : values) m.variance += (v - m.mean) * (v - m.mean);
  m.variance /= n - 1.0;
  return m;
}

// --- Seeding and the uniform generator ---

TEST(RandomNumberSeeding, FreshInstanceSeedsOnFirstDrawAndCombinesEntries1And32) {
  // Counts reads of the tick, to show the seed is read once however many draws follow.
  int ticksRead = 0;
  randomNumberClass generator([&ticksRead] {
    ++ticksRead;
    return kTick;
  });
  // A new instance has not seeded yet and holds no cached normal.
  EXPECT_FALSE(generator.initialised);
  EXPECT_EQ(generator.gasdevIset, 0);

  generator.initialise();
  EXPECT_TRUE(generator.initialised);
  // After initialise the two indices start at 0 and 31. Each draw advances both, so the first draw
  // combines entries 1 and 32.
  EXPECT_EQ(generator.idum, 1);
  EXPECT_EQ(generator.ran3next, 0);
  EXPECT_EQ(generator.ran3nextp, 31);
  // Every table entry must be a whole number in [0, 4,000,000).
  for (int i = 1; i <= 55; ++i) {
    const double entry = generator.ran3ma[i];
    EXPECT_TRUE(entry >= 0.0 && entry < 4000000.0 && entry == std::floor(entry)) << i;
  }

  const auto table = generator.ran3ma;
  // Worked: the raw draw is entry 1 minus entry 32, lifted by the modulus if negative. For
  // example, 100 - 3,999,000 = -3,998,900 becomes 1,100, which is returned as 1,100 * 2.5e-7 =
  // 2.75e-4 and written back into entry 1.
  double expectedRaw = table[1] - table[32];
  if (expectedRaw < 0.0) expectedRaw += 4000000.0;
  EXPECT_EQ(generator.uniform(), expectedRaw * 2.5e-7);
  EXPECT_EQ(generator.ran3ma[1], expectedRaw);
  EXPECT_EQ(generator.ran3next, 1);
  EXPECT_EQ(generator.ran3nextp, 32);

  uniforms(generator, 200);  // wraps both indices past 55
  EXPECT_EQ(ticksRead, 1);
}

TEST(RandomNumberSeeding, SequenceDependsOnlyOnTheTickModuloTheModulus) {
  // 1,618,033 - tick is -1, 3,999,999, -4,000,001 and 403,999,999: all congruent to 3,999,999.
  const std::vector<std::int32_t> congruentTicks = {1618034, 1618033 - 3999999, 1618033 + 4000001,
                                                    1618033 - 403999999};
  // The first tick's sequence is the reference, and each congruent tick must reproduce it exactly.
  randomNumberClass reference = seededAt(congruentTicks[0]);
  const std::vector<double> expected = uniforms(reference, 500);
  for (const std::int32_t tick : congruentTicks) {
    randomNumberClass generator = seededAt(tick);
    EXPECT_EQ(uniforms(generator, 500), expected) << tick;
  }
  // The next tick up must give a different sequence, so the matches above are not trivially true.
  randomNumberClass neighbour = seededAt(1618035);
  EXPECT_NE(uniforms(neighbour, 500), expected);
}

TEST(RandomNumberSeeding, ReseedingRestartsTheSequenceButKeepsTheNormalCache) {
  randomNumberClass generator = seededAt(kTick);
  const std::vector<double> first = uniforms(generator, 100);
  generator.normal();
  ASSERT_EQ(generator.gasdevIset, 1);
  const double cached = generator.gasdevGset;

  // Reseeding rebuilds the table from the same tick but leaves the normal cache as it was. The
  // next normal therefore returns the cached partner without drawing, and the following 100
  // uniforms repeat the first run.
  generator.initialise();
  EXPECT_EQ(generator.gasdevIset, 1);
  EXPECT_EQ(generator.normal(), cached);
  EXPECT_EQ(uniforms(generator, 100), first);
}

TEST(RandomNumberUniform, ValuesAreMultiplesOfTheStepInZeroToOneWithUniformMoments) {
  // Both 32-bit extremes, 0 and -1 are included, so ticks of every sign and at each boundary must
  // seed a working generator.
  for (const std::int32_t tick : {kTick, std::numeric_limits<std::int32_t>::min(),
                                  std::numeric_limits<std::int32_t>::max(), 0, -1}) {
    randomNumberClass generator = seededAt(tick);
    std::vector<double> values;
    for (int i = 0; i < 400000; ++i) {
      const double u = generator.uniform();
      // The raw draw is a whole number below the modulus, scaled by its reciprocal.
      ASSERT_TRUE(generator.mj >= 0.0 && generator.mj < 4000000.0 &&
                  generator.mj == std::floor(generator.mj))
          << generator.mj;
      ASSERT_EQ(u, generator.mj * 2.5e-7);
      ASSERT_TRUE(u >= 0.0 && u < 1.0) << u;
      values.push_back(u);
    }
    // With 400,000 draws the standard error of the mean is about 0.00046, so 0.003 is over six of
    // them; 1/12 is the variance of a uniform on [0, 1).
    const Moments m = momentsOf(values);
    EXPECT_NEAR(m.mean, 0.5, 0.003) << tick;
    EXPECT_NEAR(m.variance, 1.0 / 12.0, 0.001) << tick;
  }
  randomNumberClass clockSeeded;  // the default tick counter
  // Only the range is checked, since a tick read from the counter gives no repeatable sequence.
  for (const double u : uniforms(clockSeeded, 1000)) ASSERT_TRUE(u >= 0.0 && u < 1.0);
}

TEST(RandomNumberUniform, ZeroDrawIsReturnedByUniformAndRedrawnByExponential) {
  // A table whose next two combined entries are equal yields a raw draw of exactly 0.
  auto primedForZero = [] {
    randomNumberClass generator = seededAt(kTick);
    generator.initialise();
    // After initialise the next draw combines entries 1 and 32, so making them equal forces a raw
    // value of exactly 0.
    generator.ran3ma[32] = generator.ran3ma[1];
    return generator;
  };
  randomNumberClass direct = primedForZero();
  EXPECT_EQ(direct.uniform(), 0.0);

  randomNumberClass throughExponential = primedForZero();
  // A zero uniform would give an infinite exponential, so the result must be finite and positive.
  const double e = throughExponential.exponential();
  EXPECT_TRUE(std::isfinite(e));
  EXPECT_GT(e, 0.0);
  EXPECT_EQ(throughExponential.ran3next, 2);  // the zero was drawn and discarded
}

// --- Deviates ---

struct DeviateCase {
  // A readable label, which the name generator below turns into the test-name suffix.
  std::string name;
  std::function<double(randomNumberClass&)> draw;
  double mean;
  double variance;
  // The allowed error in the variance, as a fraction of the true variance. Skewed cases such as
  // gamma 0.1 get more room, because their sample variance settles more slowly.
  double relativeVarianceTolerance;
};

class DeviateMoments : public ::testing::TestWithParam<DeviateCase> {};

TEST_P(DeviateMoments, LongRunMeanAndVarianceMatchTheDistribution) {
  const DeviateCase& c = GetParam();
  // Each case uses one seed and 200,000 draws, and the tolerances below are sized for this count.
  constexpr int kDraws = 200000;
  randomNumberClass generator = seededAt(kTick);
  std::vector<double> values;
  values.reserve(kDraws);
  for (int i = 0; i < kDraws; ++i) {
    const double v = c.draw(generator);
    ASSERT_TRUE(std::isfinite(v)) << c.name;
    values.push_back(v);
  }
  const Moments m = momentsOf(values);
  // Five standard errors of the mean.
  EXPECT_NEAR(m.mean, c.mean, 5.0 * std::sqrt(c.variance / kDraws) + 1e-12) << c.name;
  EXPECT_NEAR(m.variance, c.variance, c.relativeVarianceTolerance * c.variance + 1e-12) << c.name;
}

double gammaShape(randomNumberClass& g, double shape) {
  return g.gamma(shape);
}

// Every gamma variant is expected to have mean 1 and variance 1 / shape. hypergeometric(na, nb, k)
// is expected to have mean k * na / (na + nb) and variance k p q (N - k) / (N - 1), where N = na +
// nb. For example, 8 drawn from 10 and 2 gives a mean of 80 / 12 and a factor (12 - 8) / 11 = 4 /
// 11.
INSTANTIATE_TEST_SUITE_P(
    AllDeviates, DeviateMoments,
    ::testing::Values(
        DeviateCase{"exponential", [](auto& g) { return g.exponential(); }, 1.0, 1.0, 0.03},
        DeviateCase{"normal", [](auto& g) { return g.normal(); }, 0.0, 1.0, 0.02},
        DeviateCase{"gamma 0.1", [](auto& g) { return gammaShape(g, 0.1); }, 1.0, 10.0, 0.08},
        DeviateCase{"gamma 0.5", [](auto& g) { return gammaShape(g, 0.5); }, 1.0, 2.0, 0.04},
        DeviateCase{"gamma 1", [](auto& g) { return gammaShape(g, 1.0); }, 1.0, 1.0, 0.03},
        DeviateCase{"gamma 7.5", [](auto& g) { return gammaShape(g, 7.5); }, 1.0, 1.0 / 7.5, 0.02},
        DeviateCase{"Ahrens 0.3", [](auto& g) { return g.gammaAhrens(0.3); }, 1.0, 1.0 / 0.3, 0.05},
        DeviateCase{"Cheng 2", [](auto& g) { return g.gammaCheng(2.0); }, 1.0, 0.5, 0.02},
        DeviateCase{"Fishman 1", [](auto& g) { return g.gammaFishman(1.0); }, 1.0, 1.0, 0.03},
        DeviateCase{"Fishman 3", [](auto& g) { return g.gammaFishman(3.0); }, 1.0, 1.0 / 3.0, 0.02},
        DeviateCase{"MT 1", [](auto& g) { return g.gammaMT(1.0); }, 1.0, 1.0, 0.03},
        DeviateCase{"MT 20", [](auto& g) { return g.gammaMT(20.0); }, 1.0, 0.05, 0.02},
        DeviateCase{"poisson 0.5", [](auto& g) { return double(g.poisson(0.5)); }, 0.5, 0.5, 0.02},
        DeviateCase{"poisson 11.9", [](auto& g) { return double(g.poisson(11.9)); }, 11.9, 11.9,
                    0.02},
        DeviateCase{"poisson 12", [](auto& g) { return double(g.poisson(12.0)); }, 12.0, 12.0,
                    0.02},
        DeviateCase{"poisson 1000", [](auto& g) { return double(g.poisson(1000.0)); }, 1000.0,
                    1000.0, 0.02},
        DeviateCase{"binomial 10 0.3", [](auto& g) { return double(g.binomial(10, 0.3)); }, 3.0,
                    2.1, 0.02},
        DeviateCase{"binomial 30 0.02", [](auto& g) { return double(g.binomial(30, 0.02)); }, 0.6,
                    0.588, 0.02},
        DeviateCase{"binomial 60 0.99", [](auto& g) { return double(g.binomial(60, 0.99)); }, 59.4,
                    0.594, 0.02},
        DeviateCase{"binomial 100 0.3", [](auto& g) { return double(g.binomial(100, 0.3)); }, 30.0,
                    21.0, 0.02},
        DeviateCase{"binomial 100 0.7", [](auto& g) { return double(g.binomial(100, 0.7)); }, 70.0,
                    21.0, 0.02},
        DeviateCase{"hypergeometric 50 50 50",
                    [](auto& g) { return double(g.hypergeometric(50, 50, 50)); }, 25.0,
                    50.0 * 0.25 * 50.0 / 99.0, 0.02},
        DeviateCase{"hypergeometric 10 2 8",
                    [](auto& g) { return double(g.hypergeometric(10, 2, 8)); }, 80.0 / 12.0,
                    8.0 * (10.0 / 12.0) * (2.0 / 12.0) * 4.0 / 11.0, 0.02}),
    [](const ::testing::TestParamInfo<DeviateCase>& param) {
      // Every character that is not a letter or digit becomes '_', since gtest parameter names
      // allow only letters, digits and underscores; "binomial 10 0.3" becomes binomial_10_0_3.
      std::string name = param.param.name;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST(RandomNumberDeviates, NormalReturnsTheCachedPartnerDespiteDrawsInBetween) {
  randomNumberClass generator = seededAt(kTick);
  for (int pair = 0; pair < 5; ++pair) {
    generator.normal();
    ASSERT_EQ(generator.gasdevIset, 1);
    const double partner = generator.gasdevGset;
    // Uniform, exponential and Poisson draws in between must leave the cached partner untouched.
    generator.uniform();
    generator.exponential();
    generator.poisson(3.0);
    EXPECT_EQ(generator.normal(), partner);
    // Using the cache clears the flag, so the next normal starts a new pair.
    EXPECT_EQ(generator.gasdevIset, 0);
  }
}

TEST(RandomNumberDeviates, DegenerateParametersGiveTheirOnlyPossibleValue) {
  randomNumberClass generator = seededAt(kTick);
  // A fresh instance must compute its Poisson constants even for a mean of 0.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(generator.poisson(0.0), 0);
  EXPECT_EQ(generator.poidevG, 1.0);
  // Sizes run from 0 upward, including the neighbours 24 and 25. With p of 0 or 1 only one outcome
  // is possible.
  for (const std::int32_t n : {0, 1, 24, 25, 100, 5000}) {
    for (int i = 0; i < 20; ++i) {
      ASSERT_EQ(generator.binomial(n, 0.0), 0) << n;
      ASSERT_EQ(generator.binomial(n, 1.0), n) << n;
    }
  }
  struct Hyper {
    std::int32_t na, nb, k, only;
  };
  // Each case allows one value. No first-kind items gives 0, no second kind gives k, drawing all 8
  // of 4 + 4 gives 4, and drawing none gives 0.
  for (const Hyper h :
       {Hyper{0, 5, 3, 0}, Hyper{5, 0, 3, 3}, Hyper{4, 4, 8, 4}, Hyper{7, 9, 0, 0}}) {
    for (int i = 0; i < 20; ++i) {
      ASSERT_EQ(generator.hypergeometric(h.na, h.nb, h.k), h.only) << h.na << " " << h.nb;
    }
  }
}

TEST(RandomNumberDeviates, CachedConstantsFollowChangingParameters) {
  randomNumberClass generator = seededAt(kTick);
  constexpr int kDraws = 50000;
  double poissonLarge = 0, poissonSmall = 0, binomialSmallN = 0, binomialLargeN = 0;
  // Each call uses different parameters from the one before it, so any constants cached for the
  // last parameters must be recomputed every time.
  for (int i = 0; i < kDraws; ++i) {
    poissonLarge += generator.poisson(40.0);
    poissonSmall += generator.poisson(15.0);
    binomialSmallN += generator.binomial(100, 0.4);
    binomialLargeN += generator.binomial(400, 0.2);
  }
  // Each tolerance is roughly five standard errors; for Poisson 40 over 50,000 draws, one standard
  // error is sqrt(40 / 50000), about 0.028.
  EXPECT_NEAR(poissonLarge / kDraws, 40.0, 0.15);
  EXPECT_NEAR(poissonSmall / kDraws, 15.0, 0.1);
  EXPECT_NEAR(binomialSmallN / kDraws, 40.0, 0.1);
  EXPECT_NEAR(binomialLargeN / kDraws, 80.0, 0.2);
}

TEST(RandomNumberDeviates, HypergeometricStaysWithinItsSupportAndReachesBothEnds) {
  struct Case {
    std::int32_t na, nb, k;
  };
  randomNumberClass generator = seededAt(kTick);
  for (const Case c :
       {Case{5, 5, 3}, Case{10, 2, 8}, Case{3, 20, 10}, Case{2, 3, 5}, Case{30, 1, 2}}) {
    // The support runs from max(0, k - nb) to min(na, k); for 10, 2, 8 that is 6 to 8.
    const std::int32_t lo = std::max(0, c.k - c.nb);
    const std::int32_t hi = std::min(c.na, c.k);
    // Each extreme starts at the opposite end, so the final checks prove both ends were actually
    // drawn.
    std::int32_t seenLow = hi, seenHigh = lo;
    for (int i = 0; i < 20000; ++i) {
      const std::int32_t v = generator.hypergeometric(c.na, c.nb, c.k);
      ASSERT_TRUE(v >= lo && v <= hi) << v << " for " << c.na << "," << c.nb << "," << c.k;
      seenLow = std::min(seenLow, v);
      seenHigh = std::max(seenHigh, v);
    }
    EXPECT_EQ(seenLow, lo);
    EXPECT_EQ(seenHigh, hi);
  }
}

TEST(RandomNumberGamma, ShapesBelowOneUseAhrensAndTheOthersCheng) {
  struct Case {
    double shape;
    double (randomNumberClass::*generatorUsed)(double);
  };
  for (const Case c :
       {Case{0.05, &randomNumberClass::gammaAhrens}, Case{0.5, &randomNumberClass::gammaAhrens},
        Case{0.999, &randomNumberClass::gammaAhrens}, Case{1.0, &randomNumberClass::gammaCheng},
        Case{3.7, &randomNumberClass::gammaCheng}}) {
    // The two generators are seeded identically. If gamma dispatches to the expected variant, both
    // consume the same uniforms and agree draw for draw. The shapes 0.999 and 1.0 bracket the
    // switch.
    randomNumberClass viaDispatch = seededAt(kTick);
    randomNumberClass direct = seededAt(kTick);
    for (int i = 0; i < 200; ++i) {
      ASSERT_EQ(viaDispatch.gamma(c.shape), (direct.*c.generatorUsed)(c.shape)) << c.shape;
    }
  }
}

TEST(RandomNumberGamma, IllegalShapeRecordsTheProblemAndGivesNaN) {
  randomNumberClass generator = seededAt(kTick);
  // A legal shape comes first, to show that an ordinary call logs nothing.
  EXPECT_TRUE(std::isfinite(generator.gamma(2.0)));
  EXPECT_TRUE(generator.problems().empty());

  const double inf = std::numeric_limits<double>::infinity();
  // Zero of both signs, both infinities and NaN are all refused. Each adds one identical message,
  // in call order.
  const std::vector<double> illegal = {
      -1.0, -1e-300, 0.0, -0.0, -inf, inf, std::numeric_limits<double>::quiet_NaN()};
  for (const double shape : illegal) EXPECT_TRUE(std::isnan(generator.gamma(shape))) << shape;
  EXPECT_EQ(
      generator.problems(),
      std::vector<std::string>(
          illegal.size(), "Gamma random number generator called with illegal shape parameter"));
}

// --- Log-gamma and log-factorial ---

TEST(RandomNumberLogFunctions, GammLnMatchesTheLogGammaFunction) {
  // The six-term series is good to about 1.5e-6 in ln Gamma (relative for large x).
  const randomNumberClass generator = seededAt(kTick);
  for (const double x : {0.5, 1.0, 1.5, 2.0, 3.7, 10.0, 171.5, 1e4, 1e7}) {
    EXPECT_NEAR(generator.gammLn(x), std::lgamma(x),
                1.5e-6 * std::max(1.0, std::fabs(std::lgamma(x))))
        << x;
  }
  // ln Gamma(1/2) = ln sqrt(pi) checks the value directly, not only against std::lgamma.
  EXPECT_NEAR(generator.gammLn(0.5), std::log(std::sqrt(std::numbers::pi)), 1e-6);
}

TEST(RandomNumberLogFunctions, LogFactorialApproximatesLnFactorial) {
  const randomNumberClass generator = seededAt(kTick);
  // 0 gives exactly 0. At 1 the approximation gives a tiny negative value within 1e-3 of 0 rather
  // than exactly 0.
  EXPECT_EQ(generator.logFactorial(0), 0.0);
  const double one = generator.logFactorial(1);
  EXPECT_LT(one, 0.0);
  EXPECT_GT(one, -1e-3);
  // Larger n are compared with lgamma(n + 1) to a relative 1e-4.
  for (const std::int32_t n : {2, 5, 10, 100, 1000, 1000000}) {
    const double exact = std::lgamma(static_cast<double>(n) + 1.0);
    EXPECT_NEAR(generator.logFactorial(n), exact, 1e-4 * std::max(1.0, exact)) << n;
  }
}

}  // namespace
}  // namespace zelk
