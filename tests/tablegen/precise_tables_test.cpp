// Tables of high precision and tables in the extended layout, against independent
// quadratures of the same integrals: the Romberg scheme written from its definition for the
// default precision, and the extended-precision Gauss-Legendre reference for high.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "support/platform_double.h"
#include "tablegen/high_precision.h"
#include "tablegen/options_folded_window.h"
#include "tablegen/reference_quadrature.h"
#include "tablegen/table_generator.h"
#include "tablegen/tablegen_fixtures.h"

namespace {

using namespace zelk::tablegen;
using zelk::OptionValues;
using zelk::testing::independentFixation;
using zelk::testing::independentIntegrals;
using zelk::testing::ReferenceClassFactors;
using zelk::testing::ReferenceFixation;
using zelk::testing::referenceIntegrals;
using zelk::testing::referenceZeta;
using zelk::testing::windowSettings;
using Window = optionsFoldedWindow;

// Equal values return 0 before dividing, which covers two zeros (no 0/0) and two equal infinities
// (no inf - inf). Otherwise the gap is scaled by the larger magnitude, so the result is symmetric:
// a = 1, b = 1.1 gives 0.1 / 1.1 ≈ 0.091. A NaN on either side makes the result NaN, and every
// EXPECT_LT on it then fails.
double relativeDifference(double a, double b) {
  if (a == b) return 0.0;
  return std::fabs(a - b) / std::max(std::fabs(a), std::fabs(b));
}

// The plan of the settings, with its values computed.
TablePlan generated(const OptionValues& values) {
  // Planning is only checked with a non-fatal expectation, and the plan is then used as it is. The
  // options copy the plan's precision and layout, so high-precision and extended settings reach
  // the generator. A null stopStages records no stop stages.
  auto planned = Window::plan(values);
  EXPECT_TRUE(planned) << planned.refusal().message;
  TablePlan plan = *planned;
  zelk::testing::RecordingPlatform platform;
  EXPECT_TRUE(generateTable(plan.table, plan.grid,
                            {.threads = 2,
                             .accuracy = kTableAccuracy,
                             .stopStages = nullptr,
                             .precision = plan.precision,
                             .layout = plan.layout},
                            platform, zelk::CancelState{}, nullptr));
  // Only the extended layout has adaptive columns. They are filled after the main table, with the
  // one-thread overload that takes the sample size and the precision.
  if (plan.layout == Layout::Extended)
    generateAdaptiveColumns(plan.adaptive, plan.table.sampleSize, plan.precision);
  return plan;
}

// Column a sits at log strength logSaMin + (a + 1) steps. With Sa from 1e-12 to 1e4 in 4 steps,
// the extended test expects column 0 at 1e-12 and column 4 at 1e4.
double strengthOf(const zelk::tables::AdaptiveGrid& adaptive, int a) {
  return std::exp(adaptive.logSaMin + (a + 1) * adaptive.logSaStepSize);
}

// Known values: zeta(2, 1) = pi^2/6, and zeta(2, 1/2) = (2^2 - 1) zeta(2) = pi^2/2. The cases also
// cover s below 1, s = 0 where zeta(0, q) = 1/2 - q, and a tiny q.
TEST(HurwitzZeta, MatchesKnownValues) {
  const double pi2 = std::numbers::pi * std::numbers::pi;
  struct Case {
    double s, q, expected;
  };
  // The last case: zeta(4, q) = q^-4 + zeta(4, q + 1). At q = 1e-3 the first term is 1e12, and
  // zeta(4, 1.001) differs from zeta(4) by about 4e-3. That is far inside the 1e-13 relative
  // tolerance, which is about 0.1 absolute here.
  const Case cases[] = {
      {2.0, 1.0, pi2 / 6},
      {2.0, 0.5, pi2 / 2},
      {3.0, 1.0, 1.2020569031595942854},
      {1.5, 1.0, 2.6123753486854883433},
      {0.5, 1.0, -1.4603545088095868129},
      {0.0, 0.3, 0.5 - 0.3},
      {4.0, 1e-3, 1e12 + 1.0823232337111381915},
  };
  for (const auto& c : cases)
    EXPECT_LT(relativeDifference(hurwitzZeta(c.s, c.q), c.expected), 1e-13) << c.s << ", " << c.q;
}

TEST(ExactFixation, MatchesTheReferenceSumNearBothEndsAndAtItsLimits) {
  // The shapes run from near 0 past exactly 1 to 2.5, and the means span six decades.
  for (const double beta : {0.005, 0.2, 0.495, 1.0, 2.5}) {
    for (const double meanS : {0.5, 10.0, 1e6}) {
      const ExactFixation fixation(beta, meanS);
      const ReferenceFixation<long double> reference(beta, meanS);
      // 1 - x is exact from 0.5 on; below, the integrand is computed from x.
      for (const double x : {1e-20, 1e-6, 0.3, 0.5, 0.999, 1.0 - std::ldexp(1.0, -20)}) {
        // ReferenceFixation ignores its second argument, so the expected value depends on x alone.
        // It is evaluated in long double and rounded once to double.
        const double expected = static_cast<double>(reference(x, 1 - static_cast<long double>(x)));
        EXPECT_LT(relativeDifference(fixation(x, 1.0 - x), expected), 1e-11)
            << "beta " << beta << " meanS " << meanS << " x " << x;
      }
    }
  }
  // Shape 0 is neutrality: 1 - x.
  const ExactFixation neutral(0.0, 100.0);
  // At shape 0 the fixation must equal 1 - x. At x = 1e-30, 1.0 - x rounds to exactly 1, so the
  // check also pins the value at the lower end.
  for (const double x : {1e-30, 0.25, 0.5, 0.75})
    EXPECT_LT(relativeDifference(neutral(x, 1.0 - x), 1.0 - x), 1e-15) << x;
  // The short form of the default scheme is off by up to about 4e-4 relative.
  const ExactFixation exact(0.3, 1000.0);
  // The default scheme's fixation differs from the exact one by more than 1e-5 here. For that
  // reason the high-precision checks below use ReferenceFixation and not independentFixation.
  EXPECT_GT(relativeDifference(exact(0.5, 0.5), independentFixation(0.5, 0.3, 1000.0)), 1e-5);
}

// The extended layout against the independent quadratures, for n = 2, 7 and 20 at both
// precisions, with its neutral limits: shape 0 and a vanishing adaptive strength give 1/f,
// and the adaptive divergence S / (1 - e^-S) tends to 1.
TEST(ExtendedTable, ValuesEqualIndependentQuadraturesAndTheNeutralLimits) {
  // Every n is run at both precisions. Each precision is checked against its own reference:
  // Gauss-Legendre for high, the independent quadrature for the default.
  for (const char* n : {"2", "7", "20"}) {
    for (const char* precision : {"specified", "high"}) {
      const bool high = std::string(precision) == "high";
      // Each grid axis gets one more point than its step count: 2 beta steps give the rows, and 3
      // mean steps give the four mean columns the divergence index assumes. Sa from 1e-12 to 1e4
      // in 4 steps gives 5 adaptive columns.
      const TablePlan plan = generated(windowSettings({{Window::kSampleSize, n},
                                                       {Window::kLayout, "extended"},
                                                       {Window::kPrecision, precision},
                                                       {Window::kBetaUpper, "0.5"},
                                                       {Window::kBetaSteps, "2"},
                                                       {Window::kMeanLower, "0.5"},
                                                       {Window::kMeanSteps, "3"},
                                                       {Window::kSaLower, "1e-12"},
                                                       {Window::kSaUpper, "10000"},
                                                       {Window::kSaSteps, "4"}}));
      const auto& table = plan.table;
      const auto& adaptive = plan.adaptive;
      const int size = table.sampleSize;
      const std::string where = std::string("n = ") + n + ", " + precision;
      // The extended layout keeps one unfolded class per allele count 1..n, so there are exactly n
      // classes.
      ASSERT_EQ(table.classCount(), size) << where;
      ASSERT_EQ(adaptive.columns, 5) << where;
      EXPECT_NEAR(strengthOf(adaptive, 0), 1e-12, 1e-24);
      EXPECT_NEAR(strengthOf(adaptive, 4), 10000.0, 1e-8);
      // Both precisions are held to 1e-9 against their own reference integrals. Only the
      // neutral-limit tolerance below differs.
      const double tolerance = high ? 1e-9 : 1e-9;
      // The default scheme's stop test estimates the error; the error itself may pass the
      // tolerance of 1e-5 by a little.
      const double limitTolerance = high ? 1e-12 : 2e-5;

      for (int j = 0; j < table.beta.count; ++j) {
        // Shapes are stored directly; means are stored as logarithms and exponentiated here.
        const double beta = plan.grid.betas[static_cast<std::size_t>(j)];
        for (int l = 0; l < table.logMeanS.count; ++l) {
          const double meanS = std::exp(plan.grid.logMeans[static_cast<std::size_t>(l)]);
          std::vector<double> expected(static_cast<std::size_t>(size));
          ReferenceClassFactors factors(size);
          // Each component integrates fixation times the unfolded class factor C(n, f) x^(f-1)
          // (1-x)^(n-f-1). High precision feeds the reference fixation both x and y. The default
          // scheme's integrand takes x alone, with y formed as 1 - x.
          if (high) {
            const ReferenceFixation<double> fixation(beta, meanS);
            expected = referenceIntegrals(size, [&](double x, double y, double* out) {
              const double F = fixation(x, y);
              factors.at(x, y);
              for (int f = 1; f <= size; ++f) out[f - 1] = F * factors.factor(f, false);
            });
          } else {
            expected = independentIntegrals(size, [&](double x, double* out) {
              const double F = independentFixation(x, beta, meanS);
              factors.at(x, 1 - x);
              for (int f = 1; f <= size; ++f) out[f - 1] = F * factors.factor(f, false);
            });
          }
          for (int f = 0; f < size; ++f) {
            EXPECT_LT(relativeDifference(table.ePn(f, j, l), expected[f]), tolerance)
                << where << ": class " << f + 1 << " beta " << beta << " meanS " << meanS;
            // Row 0 is shape 0, where the fixation is 1 - x. The integral C(n, f) B(f, n - f + 1)
            // reduces to 1/f. For n = 2, class 1 the integrand is 2(1 - x), with integral 1.
            if (j == 0) {
              EXPECT_LT(relativeDifference(table.ePn(f, j, l), 1.0 / (f + 1)), limitTolerance)
                  << where << ": class " << f + 1;
            }
          }
          // The divergence is stored row-major with four mean columns per shape row.
          const double divergence = table.divergence[static_cast<std::size_t>(j) * 4 + l];
          if (j == 0) {
            // At shape 0 the divergence is not a number.
            EXPECT_TRUE(std::isnan(divergence)) << where;
          } else {
            // The reference divergence is beta a^beta zeta(beta + 1, a + 1) with a = beta / meanS,
            // in long double. The default precision is allowed 1e-6.
            const long double a = beta / static_cast<long double>(meanS);
            const double reference = static_cast<double>(
                beta * std::pow(a, beta) * referenceZeta<long double>(beta + 1, a + 1));
            EXPECT_LT(relativeDifference(divergence, reference), high ? 1e-13 : 1e-6) << where;
          }
        }
      }

      // The adaptive integrand is (1 - e^(-S y)) / (1 - e^(-S)), written with expm1. At S = 1e-12
      // the plain form would keep only a few digits in double. As S tends to 0 it tends to y = 1 -
      // x, so column 0 must give 1/f like the neutral row.
      for (int a = 0; a < adaptive.columns; ++a) {
        const double strength = strengthOf(adaptive, a);
        std::vector<double> expected;
        ReferenceClassFactors factors(size);
        auto integrand = [&](double x, double y, double* out) {
          const double advantage = std::expm1(-strength * y) / std::expm1(-strength);
          factors.at(x, y);
          for (int f = 1; f <= size; ++f) out[f - 1] = advantage * factors.factor(f, false);
        };
        // The same integrand serves both precisions; for the default scheme y is passed as 1 - x.
        if (high) {
          expected = referenceIntegrals(size, integrand);
        } else {
          expected =
              independentIntegrals(size, [&](double x, double* out) { integrand(x, 1 - x, out); });
        }
        for (int f = 0; f < size; ++f) {
          // Adaptive values are class-major, with five strength columns per class.
          const double value = adaptive.polymorphism[static_cast<std::size_t>(f) * 5 + a];
          EXPECT_LT(relativeDifference(value, expected[f]), tolerance)
              << where << ": adaptive class " << f + 1 << " strength " << strength;
          if (a == 0) {
            EXPECT_LT(relativeDifference(value, 1.0 / (f + 1)), limitTolerance)
                << where << ": adaptive class " << f + 1;
          }
        }
        // The adaptive divergence must match S / (1 - e^(-S)) to 1e-14 at either precision.
        EXPECT_LT(relativeDifference(adaptive.divergence[static_cast<std::size_t>(a)],
                                     strength / -std::expm1(-strength)),
                  1e-14);
      }
      // At S = 1e-12, S / (1 - e^(-S)) ≈ 1 + S/2, so column 0 must be 1 to within 1e-9.
      EXPECT_LT(std::fabs(adaptive.divergence[0] - 1.0), 1e-9);
    }
  }
}

// Unfolded and folded tables hold the same integrals: the folded class (f, n - f) is the sum
// of the unfolded f and n - f.
TEST(ExtendedTable, TheFoldedClassIsTheSumOfItsTwoUnfoldedCounts) {
  // The two plans differ only in layout: n = 7, high precision, the same 3 shape and 3 mean steps.
  auto settings = [](const char* layout) {
    return windowSettings({{Window::kSampleSize, "7"},
                           {Window::kLayout, layout},
                           {Window::kPrecision, "high"},
                           {Window::kBetaSteps, "3"},
                           {Window::kMeanSteps, "3"}});
  };
  const TablePlan core = generated(settings("core"));
  const TablePlan extended = generated(settings("extended"));
  for (int j = 0; j < core.table.beta.count; ++j) {
    for (int l = 0; l < core.table.logMeanS.count; ++l) {
      // With n = 7 odd, the folded classes are (1,6), (2,5) and (3,4), and none is its own mirror.
      // For f = 1 the core class 1 must equal extended indices 0 and 5 added.
      for (int f = 1; f <= 3; ++f) {
        EXPECT_LT(relativeDifference(
                      core.table.ePn(f - 1, j, l),
                      extended.table.ePn(f - 1, j, l) + extended.table.ePn(7 - f - 1, j, l)),
                  1e-13)
            << "class " << f << " row " << j << " column " << l;
      }
    }
  }
  // The divergence does not depend on the layout, so it must agree bit for bit, with NaN matching
  // NaN.
  EXPECT_EQ(core.table.divergence.size(), extended.table.divergence.size());
  for (std::size_t i = 0; i < core.table.divergence.size(); ++i) {
    const double a = core.table.divergence[i];
    const double b = extended.table.divergence[i];
    EXPECT_TRUE(a == b || (std::isnan(a) && std::isnan(b)));
  }
}

// The default grid of n = 20 at high precision, every ninth shape row and tenth mean column
// with the last of each (the full grid is checked by bench_tablegen accuracy): every class,
// the heterozygosity and the divergence within 1e-9 of the reference, not-a-number values
// where the reference has them (the divergence at shape 0).
TEST(HighPrecision, TheDefaultGridOfTwentyMatchesTheReference) {
  const TablePlan plan =
      generated(windowSettings({{Window::kSampleSize, "20"}, {Window::kPrecision, "high"}}));
  const auto& table = plan.table;
  ASSERT_EQ(table.beta.count, 100);
  ASSERT_EQ(table.logMeanS.count, 101);
  const int M = table.logMeanS.count;
  double worst = 0.0;
  // A step of 9 from 0 reaches 99, the last row. A step of 10 over the 101 mean columns likewise
  // ends on column 100.
  for (int j = 0; j < 100; j += 9) {  // rows 0, 9, ..., 99
    const double beta = plan.grid.betas[static_cast<std::size_t>(j)];
    for (int l = 0; l < M; l += 10) {
      const double meanS = std::exp(plan.grid.logMeans[static_cast<std::size_t>(l)]);
      const ReferenceFixation<double> fixation(beta, meanS);
      ReferenceClassFactors factors(20);
      // There are eleven components: the ten folded classes of n = 20, then 2F for the
      // heterozygosity. Class 10 is its own mirror, so factor adds it once.
      const auto sums = referenceIntegrals(11, [&](double x, double y, double* out) {
        const double F = fixation(x, y);
        factors.at(x, y);
        for (int f = 1; f <= 10; ++f) out[f - 1] = F * factors.factor(f, true);
        out[10] = 2 * F;
      });
      // Heterozygosity and divergence are stored row-major over the M mean columns.
      const std::size_t cell = static_cast<std::size_t>(j) * M + static_cast<std::size_t>(l);
      for (int f = 0; f < 10; ++f) {
        const double difference =
            relativeDifference(table.ePn(f, j, l), static_cast<double>(sums[f]));
        worst = std::max(worst, difference);
        EXPECT_LT(difference, 1e-9) << "class " << f + 1 << " beta " << beta << " meanS " << meanS;
      }
      const double het =
          relativeDifference(table.heterozygosity[cell], static_cast<double>(sums[10]));
      worst = std::max(worst, het);
      EXPECT_LT(het, 1e-9) << "heterozygosity, beta " << beta << " meanS " << meanS;
      const long double a = beta / static_cast<long double>(meanS);
      const double divergence = static_cast<double>(beta * std::pow(a, beta) *
                                                    referenceZeta<long double>(beta + 1, a + 1));
      // At shape 0, a = 0 and s = 1. referenceZeta's tail term 1/(s - 1) is then infinite, and 0
      // times infinity makes the reference NaN, which the table must match.
      if (std::isnan(divergence)) {
        EXPECT_TRUE(std::isnan(table.divergence[cell])) << "beta " << beta;
      } else {
        EXPECT_LT(relativeDifference(table.divergence[cell], divergence), 1e-12)
            << "divergence, beta " << beta << " meanS " << meanS;
      }
    }
  }
  // The worst relative difference over all checked values is stored in the test report.
  RecordProperty("largest relative difference", std::to_string(worst));
}

// A shape of exactly 1 makes the default scheme's integrands 0/0, and it writes 0; the
// expectations are finite there, and high precision gives them.
TEST(HighPrecision, ShapeOneHasItsTrueValues) {
  // n = 4 with shapes 1 to 2 in one step gives shape rows {1, 2}. One mean step gives two mean
  // columns. Only row 0, shape exactly 1, is checked.
  const TablePlan plan = generated(windowSettings({{Window::kSampleSize, "4"},
                                                   {Window::kPrecision, "high"},
                                                   {Window::kBetaLower, "1"},
                                                   {Window::kBetaUpper, "2"},
                                                   {Window::kBetaSteps, "1"},
                                                   {Window::kMeanSteps, "1"}}));
  // The check is exact, so shape 1 itself is tested and not a neighbour of it.
  ASSERT_EQ(plan.grid.betas[0], 1.0);
  for (int l = 0; l < 2; ++l) {
    const double meanS = std::exp(plan.grid.logMeans[static_cast<std::size_t>(l)]);
    const ReferenceFixation<double> fixation(1.0, meanS);
    ReferenceClassFactors factors(4);
    // The components are the folded classes (1,3) and (2,2), the latter counted once, then 2F for
    // the heterozygosity.
    const auto sums = referenceIntegrals(3, [&](double x, double y, double* out) {
      const double F = fixation(x, y);
      factors.at(x, y);
      for (int f = 1; f <= 2; ++f) out[f - 1] = F * factors.factor(f, true);
      out[2] = 2 * F;
    });
    for (int f = 0; f < 2; ++f)
      EXPECT_LT(relativeDifference(plan.table.ePn(f, 0, l), static_cast<double>(sums[f])), 1e-9);
    // In row 0 the heterozygosity cell index is the mean column itself.
    EXPECT_LT(relativeDifference(plan.table.heterozygosity[static_cast<std::size_t>(l)],
                                 static_cast<double>(sums[2])),
              1e-9);
  }
}

// Only the sample size and the layout are set, so the adaptive fields keep their defaults. The
// refusal message below shows the default lower limit as 0.1.
TEST(ExtendedTablePlan, TheAdaptiveGridRunsFromTheLowerToTheUpperStrength) {
  const auto planned =
      Window::plan(windowSettings({{Window::kSampleSize, "20"}, {Window::kLayout, "extended"}}));
  ASSERT_TRUE(planned) << planned.refusal().message;
  const auto& adaptive = planned->adaptive;
  EXPECT_EQ(adaptive.columns, 101);
  EXPECT_EQ(adaptive.logSaSteps, 101.0);
  EXPECT_NEAR(strengthOf(adaptive, 0), 0.1, 1e-14);
  EXPECT_NEAR(strengthOf(adaptive, 100), 10000.0, 1e-9);
  EXPECT_DOUBLE_EQ(adaptive.logSaMax, std::log(10000.0));
  EXPECT_EQ(planned->table.classCount(), 20);
  EXPECT_EQ(planned->table.neutral[19], 1.0 / 20);

  struct Case {
    std::initializer_list<std::pair<const char*, const char*>> settings;
    const char* message;
  };
  // Each case changes one or two fields of an otherwise valid extended plan, and the refusal
  // message must match word for word.
  const Case refused[] = {
      {{{Window::kAllFrequencies, "no"}, {Window::kClassList, "1:1"}},
       "The extended layout has one class per allele count 1 to n: it takes no class list."},
      {{{Window::kSaLower, "0"}}, "The Sa lower limit must be positive, not \"0\"."},
      {{{Window::kSaUpper, "0.05"}},
       "The Sa lower limit \"0.1\" is above its upper limit \"0.05\"."},
      {{{Window::kSaSteps, "2.5"}},
       "The number of Sa steps must be a positive whole number, not \"2.5\"."},
      {{{Window::kSaSteps, "2000000"}},
       "The number of Sa steps must be at most 1000000, not \"2000000\"."},
  };
  for (const auto& c : refused) {
    OptionValues values =
        windowSettings({{Window::kSampleSize, "20"}, {Window::kLayout, "extended"}});
    // set overwrites the defaults that windowSettings filled in.
    for (const auto& [field, text] : c.settings) values.set(field, text);
    const auto result = Window::plan(values);
    // ASSERT_FALSE stops the test at the first case that is wrongly accepted.
    ASSERT_FALSE(result) << c.message;
    EXPECT_EQ(result.refusal().message, c.message);
  }
  // The core layout reads none of the adaptive fields.
  EXPECT_TRUE(Window::plan(windowSettings({{Window::kSampleSize, "20"}, {Window::kSaLower, "0"}})));
}

}  // namespace
