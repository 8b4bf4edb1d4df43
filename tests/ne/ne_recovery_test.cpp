// Datasets simulated at known shapes, each with its own seed: the reported 95% intervals of
// both shapes contain the simulated values in most seeds.

#include <gtest/gtest.h>

#include <cstdio>

#include "ne/ne_methods.h"
#include "ne_fixtures.h"
#include "support/analysis_bench.h"

namespace zelk::ne {
namespace {

using Ne = NeMethodsMutationDistribution;

struct Coverage {
  int seeds = 0;
  int mutation = 0;  // intervals of the mutation shape that hold the simulated value
  int ne = 0;
};

Coverage coverage(const testing::NeTruth& truth, std::int32_t genes, int seeds,
                  std::initializer_list<std::pair<const char*, const char*>> options) {
  Coverage c;
  for (int seed = 1; seed <= seeds; ++seed) {
    zelk::testing::AnalysisBench bench(
        testing::datasetText(testing::simulateGenes(truth, genes, 1000 + seed)),
        static_cast<std::uint64_t>(seed));
    OptionValues values(Ne::options());
    for (const auto& [field, text] : options) values.set(field, text);
    Ne().run(bench.context, values);
    EXPECT_EQ(bench.context.refusals(), 0);
    const auto& q = bench.writer.quantities;
    if (q.size() != 2) continue;
    ++c.seeds;
    const auto holds = [](const Quantity& x, double value) {
      return *x.lower <= value && value <= *x.upper;
    };
    c.mutation += holds(q[0], truth.shapeU) ? 1 : 0;
    c.ne += holds(q[1], truth.shapeNe) ? 1 : 0;
  }
  std::printf("%d genes: mutation shape %d of %d, Ne shape %d of %d\n", genes, c.mutation, c.seeds,
              c.ne, c.seeds);
  return c;
}

TEST(NeRecovery, IntervalsHoldTheSimulatedShapesInMostSeeds) {
  const testing::NeTruth truth{.shapeNe = 0.5, .shapeU = 0.3};
  for (const std::int32_t genes : {50, 500}) {
    const Coverage c = coverage(truth, genes, 20, {{Ne::kBurnIn, "2000"}, {Ne::kReps, "10000"}});
    ASSERT_EQ(c.seeds, 20);
    EXPECT_GE(c.mutation, 16) << genes;
    EXPECT_GE(c.ne, 16) << genes;
  }
}

}  // namespace
}  // namespace zelk::ne
