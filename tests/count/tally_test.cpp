// The rules of one counted position: polymorphism, divergence, projection and polarisation,
// case by case.

#include <gtest/gtest.h>

#include <vector>

#include "count/tally.h"

namespace zelk::count {
namespace {

// Base codes as Calls::add takes them and as the outgroup argument of SiteCounter::count, where
// the outgroup may instead be kOutgroupNotUsable or kNoOutgroup.
constexpr int A = 0, C = 1, G = 2, T = 3;

// Builds the ingroup's calls by adding each base once per copy; for example {{A, 3}, {C, 1}} gives
// four calls, three of A and one of C, and an empty list gives no calls.
Calls calls(std::initializer_list<std::pair<int, int>> counts) {
  Calls c;
  for (const auto& [base, copies] : counts)
    for (int k = 0; k < copies; ++k) c.add(base);
  return c;
}

// One row of the table: the counter's sample size and spectrum choice, the ingroup's calls and the
// outgroup, then what the count should leave behind in the outcome and in the tally.
struct Case {
  const char* name;
  int n;
  bool unfoldedSpectrum;
  Calls ingroup;
  int outgroup;
  // Expected:
  bool skipped;
  bool leftPolymorphism;
  bool leftDivergence;
  Reason reason;
  std::int64_t divergences;
  // The folded spectrum has n/2 classes and the unfolded one n - 1, so for n = 4 these vectors
  // hold two and three weights.
  std::vector<double> folded;    // classes 1..n/2
  std::vector<double> unfolded;  // classes 1..n-1
};

TEST(SiteCounter, EachPositionCountsAsTheRulesSay) {
  // Any value will do here, because the loop compares the reason only for rows that leave
  // polymorphism or divergence.
  const Reason none = Reason::OutsideCoding;  // unread when nothing left
  // Projection rows: taking 4 of the 6 calls, C twice, gives C once with weight 8/15 and twice
  // with 6/15; the 1/15 for none appears in no class, so the weights sum to 14/15.
  const std::vector<Case> cases = {
      {"fixed for the outgroup's base",
       4,
       false,
       calls({{A, 4}}),
       A,
       false,
       false,
       false,
       none,
       0,
       {0, 0},
       {0, 0, 0}},
      {"fixed for another base: a divergence",
       4,
       false,
       calls({{G, 4}}),
       A,
       false,
       false,
       false,
       none,
       1,
       {0, 0},
       {0, 0, 0}},
      {"shared alternative base: no divergence",
       4,
       false,
       calls({{G, 4}}),
       G,
       false,
       false,
       false,
       none,
       0,
       {0, 0},
       {0, 0, 0}},
      {"heterozygous outgroup: no divergence",
       4,
       false,
       calls({{G, 4}}),
       kOutgroupNotUsable,
       false,
       false,
       true,
       Reason::OutgroupNotUsable,
       0,
       {0, 0},
       {0, 0, 0}},
      {"and, unfolded, no polymorphism site",
       4,
       true,
       calls({{G, 4}}),
       kOutgroupNotUsable,
       false,
       true,
       true,
       Reason::OutgroupNotUsable,
       0,
       {0, 0},
       {0, 0, 0}},
      {"no outgroup at all: no divergence counted",
       4,
       false,
       calls({{G, 4}}),
       kNoOutgroup,
       false,
       false,
       false,
       none,
       0,
       {0, 0},
       {0, 0, 0}},
      {"a polymorphism, derived once",
       4,
       false,
       calls({{A, 3}, {C, 1}}),
       A,
       false,
       false,
       false,
       none,
       0,
       {1, 0},
       {1, 0, 0}},
      {"derived three times: folded to class 1",
       4,
       false,
       calls({{A, 1}, {C, 3}}),
       A,
       false,
       false,
       false,
       none,
       0,
       {1, 0},
       {0, 0, 1}},
      {"the outgroup has the other allele",
       4,
       false,
       calls({{A, 1}, {C, 3}}),
       C,
       false,
       false,
       false,
       none,
       0,
       {1, 0},
       {1, 0, 0}},
      {"unpolarised: folded only",
       4,
       false,
       calls({{A, 2}, {C, 2}}),
       T,
       false,
       false,
       false,
       none,
       0,
       {0, 1},
       {0, 0, 0}},
      {"unpolarised: out of the unfolded sites",
       4,
       true,
       calls({{A, 2}, {C, 2}}),
       T,
       false,
       true,
       false,
       Reason::Unpolarised,
       0,
       {0, 1},
       {0, 0, 0}},
      {"three bases: multi-allelic",
       4,
       false,
       calls({{A, 2}, {C, 1}, {G, 1}}),
       A,
       true,
       true,
       true,
       Reason::MultiAllelic,
       0,
       {0, 0},
       {0, 0, 0}},
      {"three calls for n = 4",
       4,
       false,
       calls({{A, 2}, {C, 1}}),
       A,
       true,
       true,
       true,
       Reason::TooFewCalls,
       0,
       {0, 0},
       {0, 0, 0}},
      // 6 calls projected to 4, C twice: j = 1 with 8/15, j = 2 with 6/15, j = 0 (1/15) lost.
      {"projected from 6 to 4",
       4,
       false,
       calls({{A, 4}, {C, 2}}),
       A,
       false,
       false,
       false,
       none,
       0,
       {8.0 / 15, 6.0 / 15},
       {8.0 / 15, 6.0 / 15, 0}},
      // Derived A four times of 6: j = 2 with 6/15, 3 with 8/15 (4: 1/15 lost).
      {"projected, the reference derived",
       4,
       false,
       calls({{A, 4}, {C, 2}}),
       C,
       false,
       false,
       false,
       none,
       0,
       {8.0 / 15, 6.0 / 15},
       {0, 6.0 / 15, 8.0 / 15}},
  };
  // Each row gets a counter and tally of its own, so counts from one row never carry into the
  // next.
  for (const Case& c : cases) {
    const SiteCounter counter(c.n, c.unfoldedSpectrum);
    Tally tally = counter.tally();
    const SiteOutcome outcome = counter.count(tally, c.ingroup, c.outgroup);
    EXPECT_EQ(outcome.skipped, c.skipped) << c.name;
    EXPECT_EQ(outcome.leftPolymorphism, c.leftPolymorphism) << c.name;
    EXPECT_EQ(outcome.leftDivergence, c.leftDivergence) << c.name;
    // The reason is only meaningful when something is left, so rows that leave nothing skip this
    // check.
    if (c.leftPolymorphism || c.leftDivergence) {
      EXPECT_EQ(outcome.reason, c.reason) << c.name;
    }
    // Only a fixed ingroup whose base differs from a usable outgroup adds a divergence; a
    // heterozygous or absent outgroup adds none.
    EXPECT_EQ(tally.divergences, c.divergences) << c.name;
    double folded = 0;
    for (std::size_t j = 0; j < c.folded.size(); ++j) {
      // Spectrum classes are indexed from 1, so expected entry j is compared with tally class j +
      // 1.
      EXPECT_NEAR(tally.folded[j + 1], c.folded[j], 1e-12) << c.name << " folded " << j + 1;
      folded += c.folded[j];
    }
    double polarised = 0;
    for (std::size_t j = 0; j < c.unfolded.size(); ++j) {
      EXPECT_NEAR(tally.unfolded[j + 1], c.unfolded[j], 1e-12) << c.name << " unfolded " << j + 1;
      polarised += c.unfolded[j];
    }
    // The tally's totals must equal the sums of its class weights; in the projected rows that is
    // 8/15 + 6/15, less than one site.
    EXPECT_NEAR(tally.polymorphisms, folded, 1e-12) << c.name;
    EXPECT_NEAR(tally.polarised, polarised, 1e-12) << c.name;
  }
}

}  // namespace
}  // namespace zelk::count
