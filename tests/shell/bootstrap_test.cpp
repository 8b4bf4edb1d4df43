#include "shell/bootstrap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "support/recording_platform.h"

namespace zelk {
namespace {

Matrix numbered(int genes, int columns) {
  Matrix m(genes, columns);
  for (int i = 1; i <= genes; ++i)
    for (int j = 1; j <= columns; ++j) m(i, j) = 100 * i + j;
  return m;
}

TEST(Bootstrap, EveryReplicateRowIsAWholeSourceRow) {
  const Matrix source = numbered(5, 3);
  Matrix target;
  Generator generator(1);
  for (int r = 0; r < 50; ++r) {
    bootstrap(source, target, 1, generator);
    ASSERT_EQ(target.rows(), 5);
    ASSERT_EQ(target.cols(), 3);
    for (int j = 0; j <= 3; ++j) EXPECT_EQ(target(0, j), 0);
    for (int i = 1; i <= 5; ++i) {
      EXPECT_EQ(target(i, 0), 0);
      const int gene = static_cast<int>(target(i, 1)) / 100;
      ASSERT_GE(gene, 1);
      ASSERT_LE(gene, 5);
      for (int j = 1; j <= 3; ++j) EXPECT_EQ(target(i, j), source(gene, j));
    }
  }
}

TEST(Bootstrap, OneGeneGivesTheSourceBack) {
  const Matrix source = numbered(1, 8);
  Matrix target;
  Generator generator(2);
  bootstrap(source, target, 1, generator);
  EXPECT_EQ(target, source);
}

TEST(Bootstrap, RowsAreDrawnUniformly) {
  const int genes = 4;
  const Matrix source = numbered(genes, 1);
  Matrix target;
  Generator generator(3);
  std::vector<int> drawn(genes + 1, 0);
  const int replicates = 20000;
  for (int r = 0; r < replicates; ++r) {
    bootstrap(source, target, 1, generator);
    for (int i = 1; i <= genes; ++i) ++drawn[static_cast<std::size_t>(target(i, 1)) / 100];
  }
  const double expected = replicates;  // genes draws per replicate, each row 1/genes of them
  for (int g = 1; g <= genes; ++g)
    EXPECT_NEAR(drawn[static_cast<std::size_t>(g)], expected, 0.03 * expected);
}

TEST(Bootstrap, OtherModesResampleColumns) {
  const Matrix source = numbered(3, 4);
  Matrix target;
  Generator generator(4);
  bootstrap(source, target, 2, generator);
  for (int i = 1; i <= 4; ++i) {
    const int column = static_cast<int>(target(1, i)) % 100;
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(target(j, i), source(j, column));
  }
}

TEST(Bootstrap, ReplicatesAreReproducibleAndNeverRepeatWhenDrawnQuickly) {
  testing::RecordingPlatform platform;
  const Matrix source = numbered(50, 1);
  // A fingerprint of the sequence of drawn rows.
  auto replicateSum = [&](Generator& g) {
    Matrix target;
    bootstrap(source, target, 1, g);
    std::uint64_t hash = 0;
    for (int i = 1; i <= 50; ++i) hash = hash * 1000003u + static_cast<std::uint64_t>(target(i, 1));
    return static_cast<double>(hash >> 11);
  };
  Generator first(99);
  Generator second(99);
  // Small and large gene counts take the one-thread and the many-thread paths.
  const CancelState cancel;
  const auto a = runReplicates(250, 1, first, platform, cancel, replicateSum);
  const auto b = runReplicates(250, 1'000'000, second, platform, cancel, replicateSum);
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::set<double>(a.begin(), a.end()).size(), a.size());
  EXPECT_EQ(platform.eventCalls, 6);  // once after every block of 100
}

TEST(Bootstrap, ACancelledRunStopsAfterTheCurrentBlock) {
  testing::RecordingPlatform platform;
  CancelState cancel;
  platform.cancelTarget = &cancel;
  platform.cancelAfterEvents = 2;
  Generator generator(5);
  int evaluated = 0;
  const auto values = runReplicates(1000, 1, generator, platform, cancel, [&](Generator&) {
    ++evaluated;
    return 1.0;
  });
  EXPECT_EQ(values.size(), 200u);
  EXPECT_EQ(evaluated, 200);
}

// Terms with fractions in every field, so that the order of additions shows in the sums, and
// a few genes that take no part.
std::vector<GeneTerms> fractionalTerms(const Matrix& genes) {
  std::vector<GeneTerms> terms(static_cast<std::size_t>(genes.rows()) + 1);
  for (int i = 1; i <= genes.rows(); ++i)
    for (std::size_t k = 0; k < 8; ++k)
      terms[static_cast<std::size_t>(i)].v[k] = genes(i, static_cast<int>(k) + 1);
  return terms;
}

Matrix fractionalGenes(int genes) {
  Generator data(11);
  Matrix m(genes, 8);
  for (int i = 1; i <= genes; ++i)
    for (int j = 1; j <= 8; ++j) m(i, j) = i % 13 == 0 ? 0.0 : data.uniform() * 100 / j;
  return m;
}

// The sums of the copied replicate, row by row in the order drawn.
GeneTerms copiedSums(const Matrix& genes, std::uint64_t seed) {
  Generator generator(seed);
  Matrix replicate;
  bootstrap(genes, replicate, 1, generator);
  GeneTerms sums;
  for (int i = 1; i <= replicate.rows(); ++i)
    for (std::size_t k = 0; k < 8; ++k) sums.v[k] += replicate(i, static_cast<int>(k) + 1);
  return sums;
}

std::vector<GeneTerms> counted(const std::vector<GeneTerms>& terms,
                               const std::vector<std::uint64_t>& seeds, int mostCounted = 255) {
  std::vector<Generator> generators;
  for (const auto seed : seeds) generators.emplace_back(seed);
  std::vector<GeneTerms> sums(seeds.size());
  std::vector<std::uint8_t> counts;
  countedSums(terms, generators, sums, counts, mostCounted);
  return sums;
}

// Agreement to rounding: a sum of n non-negative numbers is off the exact sum by at most
// n - 1 roundings of the sum (each product of a count and a term adds one more).
void expectSameToRounding(const GeneTerms& a, const GeneTerms& b, int genes) {
  for (std::size_t k = 0; k < 8; ++k) {
    const double tolerance = 2.0 * genes * std::max(a.v[k], b.v[k]) * 0x1.0p-53;
    EXPECT_NEAR(a.v[k], b.v[k], tolerance) << "field " << k;
  }
}

TEST(CountedSums, AgreeWithTheCopiedReplicatesToRoundingWhateverTheCountsHold) {
  const int genes = 300;
  const Matrix source = fractionalGenes(genes);
  const std::vector<GeneTerms> terms = fractionalTerms(source);
  std::vector<std::uint64_t> seeds;
  for (std::uint64_t seed = 1; seed <= 9; ++seed) seeds.push_back(seed * 7919);
  // Counts of at most 1 or 2 send most repeated draws the long way, one by one.
  for (const int mostCounted : {255, 2, 1}) {
    const auto sums = counted(terms, seeds, mostCounted);
    bool orderShows = false;
    for (std::size_t r = 0; r < seeds.size(); ++r) {
      const GeneTerms copied = copiedSums(source, seeds[r]);
      expectSameToRounding(sums[r], copied, genes);
      orderShows = orderShows || sums[r].v != copied.v;
    }
    // Otherwise the test would not tell a changed order of additions from an unchanged one.
    EXPECT_TRUE(orderShows) << mostCounted;
  }
}

TEST(CountedSums, DrawAsTheFusedPassAndDoNotDependOnTheGrouping) {
  const int genes = 5000;
  const Matrix source = fractionalGenes(genes);
  const std::vector<GeneTerms> terms = fractionalTerms(source);
  const std::vector<std::uint64_t> seeds{3, 1, 4, 1, 5};
  const auto together = counted(terms, seeds);
  for (std::size_t r = 0; r < seeds.size(); ++r) {
    EXPECT_EQ(counted(terms, {seeds[r]})[0].v, together[r].v);
    Generator fused(seeds[r]);
    expectSameToRounding(together[r], resampledSums(terms, fused), genes);
  }
  EXPECT_EQ(together[1].v, together[3].v);  // the same seed draws the same genes
  // Whole-number terms add up exactly in any order.
  std::vector<GeneTerms> whole(terms.size());
  for (std::size_t i = 1; i < terms.size(); ++i)
    for (std::size_t k = 0; k < 8; ++k) whole[i].v[k] = std::floor(terms[i].v[k]);
  const auto wholeSums = counted(whole, seeds, 1);
  for (std::size_t r = 0; r < seeds.size(); ++r) {
    Generator fused(seeds[r]);
    EXPECT_EQ(wholeSums[r].v, resampledSums(whole, fused).v);
  }
}

TEST(RunSummedReplicates, SumInTheOrderDrawnBelowTheCountedSizeAndInGroupsFromIt) {
  testing::RecordingPlatform platform;
  const CancelState cancel;
  const auto estimate = [](const GeneTerms& s) { return s.v[0] / s.v[1] + s.v[7]; };
  // Seeded reports of smaller datasets keep the sums of the order drawn, bit for bit.
  for (const int genes : {kGenesCounted - 1, kGenesCounted}) {
    const std::vector<GeneTerms> terms = fractionalTerms(fractionalGenes(genes));
    Generator run(21);
    const auto values = runSummedReplicates(2, terms, run, platform, cancel, estimate);
    Generator seeds(21);
    for (const double value : values) {
      const std::uint64_t seed = seeds();
      Generator fused(seed);
      EXPECT_EQ(value, genes < kGenesCounted ? estimate(resampledSums(terms, fused))
                                             : estimate(counted(terms, {seed})[0]));
    }
  }
  // Groups within blocks of 100, on every thread: each replicate as if counted alone; a term
  // that is not finite (times a count of 0 it would be not-a-number) sends the run the
  // order drawn.
  const int genes = 3000;
  std::vector<GeneTerms> terms = fractionalTerms(fractionalGenes(genes));
  for (const bool finite : {true, false}) {
    if (!finite) terms[7].v[7] = HUGE_VAL;
    Generator run(22);
    const auto values = runSummedReplicates(130, terms, run, platform, cancel, estimate, genes);
    ASSERT_EQ(values.size(), 130u);
    Generator seeds(22);
    for (const double value : values) {
      const std::uint64_t seed = seeds();
      Generator fused(seed);
      const double inOrder = estimate(resampledSums(terms, fused));
      if (finite) {
        EXPECT_EQ(value, estimate(counted(terms, {seed})[0]));
        EXPECT_NEAR(value, inOrder, 1e-9 * std::abs(inOrder));
      } else {
        EXPECT_EQ(value, inOrder);
      }
    }
  }
}

TEST(RunSummedReplicates, ACancelledGroupedRunStopsAfterTheCurrentBlock) {
  testing::RecordingPlatform platform;
  CancelState cancel;
  platform.cancelTarget = &cancel;
  platform.cancelAfterEvents = 1;
  const std::vector<GeneTerms> terms(1001);
  Generator generator(5);
  const auto values = runSummedReplicates(
      1000, terms, generator, platform, cancel, [](const GeneTerms& s) { return s.v[0]; }, 1000);
  EXPECT_EQ(values.size(), 100u);
}

}  // namespace
}  // namespace zelk
