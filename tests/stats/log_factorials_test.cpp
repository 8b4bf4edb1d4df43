/*
 * Checks that LogFactorials gives ln k! within 1e-9 relative of lgamma(k + 1), inside and beyond
 * its table of 1000001 values, and truncates fractional counts.
 */
#include "stats/log_factorials.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace zelk {
namespace {

TEST(LogFactorials, ComeFromTheTableAndBeyondItFromTheLogGammaFunction) {
  LogFactorials table;
  table.build(2500000);
  EXPECT_EQ(table.tabled(), 1000001u);
  for (const double k : {0.0, 1.0, 7.0, 170.0, 1000000.0, 1000001.0, 2500000.0})
    EXPECT_NEAR(table(k), std::lgamma(k + 1), 1e-9 * std::max(1.0, std::lgamma(k + 1))) << k;
  EXPECT_EQ(table(7.9), table(7));          // counts are taken as whole numbers
}

}  // namespace
}  // namespace zelk
