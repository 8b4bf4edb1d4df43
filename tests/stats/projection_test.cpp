/*
 * Checks the sample-size projection helpers. hypergeometricWeights is compared term by term with
 * exact binomial-coefficient ratios. projectSpectrum must keep a spectrum's total count and scale
 * its expected derived-allele count by n / m. foldSpectrum must merge each class with its mirror
 * class.
 */
#include "stats/projection.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace zelk {
namespace {

// C(a, b) exactly, as an integer (the sizes below keep it within 64 bits).
std::uint64_t choose(int a, int b) {
  if (b < 0 || b > a) return 0;
  std::uint64_t value = 1;
  // Multiplying before dividing keeps every intermediate an exact integer, since after step i the
  // value is C(a - b + i, i); for C(5, 2) it goes 4, then 4 * 5 / 2 = 10.
  for (int i = 1; i <= b; ++i) value = value * static_cast<std::uint64_t>(a - b + i) / i;
  return value;
}

TEST(Projection, WeightsAreTheHypergeometricProbabilitiesComputedExactly) {
  struct Case {
    int k, m, n;
  };
  // The cases include k at 0 and at m (one nonzero weight), n of 0 (a single weight of 1) and n
  // equal to m.
  const Case cases[] = {{0, 10, 4},   {10, 10, 4}, {3, 10, 4},   {7, 10, 9}, {1, 20, 2},
                        {25, 60, 30}, {59, 60, 1}, {30, 60, 60}, {5, 40, 0}, {12, 50, 20}};
  for (const Case& c : cases) {
    const auto weights = hypergeometricWeights(c.k, c.m, c.n);
    ASSERT_EQ(weights.size(), static_cast<std::size_t>(c.n) + 1);
    const double all = static_cast<double>(choose(c.m, c.n));
    for (int j = 0; j <= c.n; ++j) {
      const double exact = static_cast<double>(choose(c.k, j)) *
                           static_cast<double>(choose(c.m - c.k, c.n - j)) / all;
      // The tolerance is relative, and the 1e-300 floor keeps it positive where the exact weight
      // is 0, as for any j above k.
      EXPECT_NEAR(weights[static_cast<std::size_t>(j)], exact, 1e-13 * std::max(exact, 1e-300))
          << "k " << c.k << " m " << c.m << " n " << c.n << " j " << j;
    }
  }
}

TEST(Projection, ASpectrumKeepsItsTotalAndItsExpectedDerivedAlleles) {
  // Expected derived alleles per site scale by n / m: Σ j S'_j = (n / m) Σ k S_k.
  const std::vector<double> spectrum = {120, 33.5, 14, 9, 6.25, 4, 3, 2, 1, 0.5, 7};
  const int m = 10;
  for (const int n : {10, 7, 4, 1}) {
    const auto projected = projectSpectrum(spectrum, n);
    const double total = std::accumulate(spectrum.begin(), spectrum.end(), 0.0);
    EXPECT_NEAR(std::accumulate(projected.begin(), projected.end(), 0.0), total, 1e-12 * total);
    double derived = 0, projectedDerived = 0;
    for (int k = 0; k <= m; ++k) derived += k * spectrum[static_cast<std::size_t>(k)];
    for (int j = 0; j <= n; ++j) projectedDerived += j * projected[static_cast<std::size_t>(j)];
    // The tolerance is taken relative to the unprojected derived count.
    EXPECT_NEAR(projectedDerived, derived * n / m, 1e-12 * derived) << n;
  }
  // To the same size, the spectrum is itself.
  const auto same = projectSpectrum(spectrum, m);
  for (int k = 0; k <= m; ++k)
    EXPECT_NEAR(same[static_cast<std::size_t>(k)], spectrum[static_cast<std::size_t>(k)], 1e-13);
}

TEST(Projection, FoldingAddsEachClassToItsMinorCount) {
  // Worked: with m = 4, {1,2,3,4,5} folds to 1 + 5 = 6, 2 + 4 = 6 and the middle class 3 alone.
  // With m = 5 there is no middle class, so 1 + 6, 2 + 5 and 3 + 4 each give 7.
  EXPECT_EQ(foldSpectrum(std::vector<double>{1, 2, 3, 4, 5}), (std::vector<double>{6, 6, 3}));
  EXPECT_EQ(foldSpectrum(std::vector<double>{1, 2, 3, 4, 5, 6}), (std::vector<double>{7, 7, 7}));
}

}  // namespace
}  // namespace zelk
