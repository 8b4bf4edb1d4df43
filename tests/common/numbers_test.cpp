/*
 * Tests four number routines. leadingNumber reads the longest decimal number after leading blanks
 * and gives 0 when there is none. isWholeNumberText accepts a number only with blanks around it.
 * formatReportNumber rounds to five decimals, keeps the point, drops trailing zeros and never uses
 * an exponent. shortestText writes text that reads back to the same double.
 */
#include "common/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

namespace zelk {
namespace {

// Only a sign, digits, a point and an exponent are taken, so hex, inf and nan give 0; an exponent
// without digits, as in "1e" or "1e+", is left off.
TEST(LeadingNumber, TakesTheLongestLeadingNumberElseZero) {
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"12", 12},  {"  -3.5", -3.5}, {"+4", 4},    {"1e3", 1000},    {"2.5E-2x", 0.025},
      {"7abc", 7}, {"abc", 0},       {"", 0},      {"-", 0},         {".5", 0.5},
      {"5.", 5},   {"1e", 1},        {"1e+", 1},   {"3 4", 3},       {"inf", 0},
      {"nan", 0},  {"0x10", 0},      {"\t8\t", 8}, {"-.25e1", -2.5}, {"1,5", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(leadingNumber(c.text), c.value) << '"' << c.text << '"';
  // Overflow keeps its sign as infinity, and a value below the smallest denormal gives 0.
  EXPECT_TRUE(std::isinf(leadingNumber("1e999")));
  EXPECT_EQ(leadingNumber("-1e999"), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(leadingNumber("1e-400"), 0);
  EXPECT_EQ(leadingNumber("4.9e-324x"), std::numeric_limits<double>::denorm_min());
  // Long decimals, halfway cases among them, round as strtod rounds them.
  std::mt19937_64 random(5);
  for (int i = 0; i < 2000; ++i) {
    // The integer part is below 100000 and the fraction has up to 20 digits; every third text gets
    // an exponent from -300 to 299.
    std::string text = std::to_string(random() % 100000) + "." + std::to_string(random());
    if (i % 3 == 0) text += "e" + std::to_string(static_cast<int>(random() % 600) - 300);
    EXPECT_EQ(leadingNumber(text), std::strtod(text.c_str(), nullptr)) << text;
  }
  // 2^53 + 1 lies halfway between 2^53 and 2^53 + 2, and ties-to-even picks 2^53.
  EXPECT_EQ(leadingNumber("9007199254740993"), 9007199254740992.0);
}

TEST(LeadingNumber, WholeNumberTextAllowsOnlyBlanksAround) {
  EXPECT_TRUE(isWholeNumberText(" 12 "));
  EXPECT_TRUE(isWholeNumberText("-1.5e3"));
  EXPECT_FALSE(isWholeNumberText("12x"));
  EXPECT_FALSE(isWholeNumberText(""));
  EXPECT_FALSE(isWholeNumberText("x12"));
}

TEST(FormatReportNumber, RoundsToFiveDecimalsWithoutTrailingZeros) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1.000004, "1."},
      {3, "3."},
      {0, "0."},
      {-1.5, "-1.5"},
      {0.123456789, "0.12346"},
      {2.25, "2.25"},
      {-0.000001, "0."},
      {-0.25, "-0.25"},
      {123456789.5, "123456789.5"},
      {1e20, "100000000000000000000."},
      {0.000005, "0.00001"},
  };
  // 1.000004 rounds to 1.00000 and loses its zeros to "1."; -0.000001 rounds to zero and prints
  // without a sign.
  for (const auto& c : cases) EXPECT_EQ(formatReportNumber(c.value), c.text) << c.value;
  EXPECT_EQ(formatReportNumber(std::numeric_limits<double>::quiet_NaN()), "nan");
  EXPECT_EQ(formatReportNumber(-std::numeric_limits<double>::infinity()), "-inf");
  // Never an exponent, even for the largest double.
  EXPECT_EQ(formatReportNumber(std::numeric_limits<double>::max()).find('e'), std::string::npos);
}

TEST(ShortestText, ReadsBackToTheSameDouble) {
  std::mt19937_64 generator(3);
  std::uniform_real_distribution<double> exponent(-300, 300);
  for (int i = 0; i < 1000; ++i) {
    const double value = std::pow(10.0, exponent(generator)) * (i % 2 ? -1 : 1);
    EXPECT_EQ(std::strtod(shortestText(value).c_str(), nullptr), value);
  }
  EXPECT_EQ(shortestText(0.1), "0.1");
  EXPECT_EQ(shortestText(std::numeric_limits<double>::quiet_NaN()), "nan");
}

}  // namespace
}  // namespace zelk
