// The table file: its layout, reading it back, refusing damaged files, and the values of a
// small table against an independent computation.

#include "tables/lookup_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>

#include "support/platform_double.h"
#include "support/temp_dir.h"
#include "tablegen/options_folded_window.h"
#include "tablegen/tablegen_fixtures.h"

namespace zelk::tables {
namespace {

using testing::independentFixation;
using testing::independentIntegral;
using testing::TempDir;
using testing::windowSettings;
using Window = tablegen::optionsFoldedWindow;
using tablegen::TablePlan;

// Splits on newlines with getline, so a final newline adds no empty element while empty lines
// inside the text stay as empty strings. For example, "a\n\nb\n" gives {"a", "", "b"}.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// --- An independent computation of the expectations, written from their definitions: the
// open Romberg scheme of tablegen_fixtures.h, binomial coefficients by multiplication.

double binomial(int n, int i) {
  // Each partial product equals C(n-i+r, r), which is a whole number, so multiplying before
  // dividing keeps it exact for small n. For C(7,2): r=1 gives 6, r=2 gives 6*7/2 = 21. An i of 0
  // returns 1.
  double c = 1.0;
  for (int r = 1; r <= i; ++r) c = c * (n - i + r) / r;
  return c;
}

// Sums the first 100 terms of (q+i)^-s and adds an Euler–Maclaurin tail: half the next term plus
// (q+100)^(1-s)/(s-1). An s of exactly 1 divides by zero, so the result is infinite.
double hurwitz(double s, double q) {
  double sum = 0.0;
  for (int i = 0; i < 100; ++i) sum += std::pow(q + i, -s);
  return sum + 0.5 * std::pow(q + 100, -s) + std::pow(q + 100, 1 - s) / (s - 1);
}

// Expected values at one grid cell. Only the polymorphism depends on the frequency class.
struct Independent {
  double polymorphism;  // of the class lower..upper
  double heterozygosity;
  double divergence;
};

// Uses the same a = beta/meanS and b = beta as independentFixation. Each value comes from its
// definition rather than from the generator's code.
Independent independentValues(int n, int lower, int upper, double beta, double meanS) {
  const double a = beta / meanS;
  const double b = beta;
  // Probability that a sample of n shows a derived count inside the class, counting the mirror
  // count n-i as well. When 2i equals n the mirror is the same count, so it is not added twice.
  // For n=7, i=1 this is 7x(1-x)^6 + 7x^6(1-x).
  auto folded = [&](double x) {
    double p = 0.0;
    for (int i = lower; i <= upper; ++i) {
      p += binomial(n, i) * std::pow(x, i) * std::pow(1 - x, n - i);
      if (2 * i != n) p += binomial(n, i) * std::pow(x, n - i) * std::pow(1 - x, i);
    }
    return p;
  };
  // The midpoint rule never evaluates at 0 or 1, so dividing by x(1-x) is finite. The divergence
  // has a closed form and is not integrated.
  return {independentIntegral([&](double x) {
            return independentFixation(x, beta, meanS) * folded(x) / (x * (1 - x));
          }),
          independentIntegral([&](double x) {
            // At beta 0, a is 0 and pow(0,0) is 1. The two hurwitz calls then differ by 1-x, and
            // 2(1-x) integrates to 1, the neutral heterozygosity checked below.
            return 2 * std::pow(a, b) * (hurwitz(b, x + a) - hurwitz(b, a + 1));
          }),
          b * std::pow(a, b) * hurwitz(b + 1, a + 1)};
}

// The written table's text, for settings that are usable.
std::string generatedText(const OptionValues& values) {
  // The queued save answer directs the window's output to the temporary directory. EXPECT is used
  // rather than ASSERT because gtest's ASSERT macros can only appear in functions returning void,
  // so on failure the file is still read and later checks fail.
  TempDir dir;
  zelk::testing::RecordingPlatform platform;
  platform.saveAnswers.push_back(dir.path() / "table.txt");
  EXPECT_EQ(Window::run(values, platform, zelk::CancelState{}, 2, nullptr),
            Window::Outcome::Completed);
  return dir.read("table.txt");
}

// Returning 0 for equal values covers two equal infinities, whose difference would be NaN, and two
// zeros, which would divide by zero. A NaN input yields NaN, which makes the EXPECT_LT checks
// below fail. For example, 1.0 against 1.00001 gives about 1e-5.
double relativeDifference(double a, double b) {
  if (a == b) return 0.0;
  return std::fabs(a - b) / std::max(std::fabs(a), std::fabs(b));
}

TEST(LookupTableFile, ASmallTableMatchesAnIndependentComputation) {
  // The mean range spans a factor of 10^4 over 4 steps, so each log step is ln 10.
  const std::string text = generatedText(windowSettings({{Window::kSampleSize, "7"},
                                                         {Window::kBetaSteps, "5"},
                                                         {Window::kMeanLower, "10"},
                                                         {Window::kMeanUpper, "100000"},
                                                         {Window::kMeanSteps, "4"}}));
  const auto lines = linesOf(text);
  // k = 3 classes, B = 6 shape rows (0 to 0.5 in steps of 0.1), M = 4 columns: the fifth
  // accumulated log-mean lies just above ln 100000.
  ASSERT_EQ(lines.size(), 5u + 3 * 7 + 2 * 6);
  // A folded sample of 7 has classes 1 to 3, each a single count.
  EXPECT_EQ(lines[0], "Frequency classes : (1,1)(2,2)(3,3)");
  EXPECT_EQ(lines[1], "No of freq classes and sample size : \t3\t7");
  EXPECT_EQ(lines[3], "0\t6\t0.1\tBeta lower limit, no of values and step size");
  // Only the text from the count onward is compared. The step is ln(100000/10)/4 = ln 10.
  EXPECT_EQ(lines[4].substr(lines[4].find("\t4\t")),
            "\t4\t2.302585092994046\tLogMeanS lower limit, no of values and step size");

  TempDir dir;
  const auto read = readLookupTable(dir.write("t.txt", text));
  ASSERT_TRUE(read) << read.refusal().message;
  const LookupTable& table = *read;
  ASSERT_EQ(table.beta.count, 6);
  ASSERT_EQ(table.logMeanS.count, 4);
  // The heterozygosity and divergence arrays are row-major by shape then mean, so cell (j, l) is
  // at j*M + l.
  const int M = 4;
  // The neutral expectation of class i is 1/i + 1/(n-i). For n=7 and i=1 that is 1 + 1/6.
  EXPECT_NEAR(table.neutral[0], 1 + 1.0 / 6, 1e-15);
  EXPECT_NEAR(table.neutral[1], 1.0 / 2 + 1.0 / 5, 1e-15);
  EXPECT_NEAR(table.neutral[2], 1.0 / 3 + 1.0 / 4, 1e-15);

  // The shape is advanced by repeated addition of 0.1, as the grid accumulates it, so the values
  // keep the same rounding rather than being computed as j*0.1.
  double beta = 0.0;
  for (int j = 0; j < 6; ++j, beta = beta + 0.1) {
    // The log-mean starts at ln 10 and adds ln 10 per column, so meanS is about 10, 100, 1000 and
    // 10000.
    double logMean = std::log(10.0);
    for (int l = 0; l < M; ++l, logMean = logMean + std::log(10.0)) {
      const double meanS = std::exp(logMean);
      for (int f = 0; f < 3; ++f) {
        // Lower and upper bounds both equal f+1, so the expectation covers that single count.
        const auto expected = independentValues(7, f + 1, f + 1, beta, meanS);
        EXPECT_LT(relativeDifference(table.ePn(f, j, l), expected.polymorphism), 1e-9)
            << "class " << f + 1 << " beta " << beta << " meanS " << meanS;
        // These two values do not depend on the class, so they are checked once per cell.
        if (f == 0) {
          EXPECT_LT(relativeDifference(table.heterozygosity[j * M + l], expected.heterozygosity),
                    1e-9)
              << "beta " << beta << " meanS " << meanS;
          // At shape 0 the divergence is 0 times hurwitz(1, ...), which is infinite, giving NaN. A
          // closed form allows the tighter 1e-12 tolerance.
          if (j > 0) {
            EXPECT_LT(relativeDifference(table.divergence[j * M + l], expected.divergence), 1e-12);
          }
        }
      }
      if (j == 0) {
        // Shape 0 is neutrality: E0 and 1 within the integration tolerance, divergence 0 * inf.
        for (int f = 0; f < 3; ++f)
          EXPECT_LT(relativeDifference(table.ePn(f, 0, l), table.neutral[f]), 1e-5);
        // Row 0 starts at index 0, so column l alone is the index.
        EXPECT_LT(relativeDifference(table.heterozygosity[l], 1.0), 1e-5);
        EXPECT_TRUE(std::isnan(table.divergence[l]));
      }
    }
  }
}

TEST(LookupTableFile, TheDefaultGridHas100ShapeRowsAnd101MeanColumns) {
  // Only the sample size is changed from the defaults.
  const auto planned = Window::plan(windowSettings({{Window::kSampleSize, "20"}}));
  ASSERT_TRUE(planned) << planned.refusal().message;
  const LookupTable& table = planned->table;
  // The 101st accumulated shape lies just above 0.5.
  EXPECT_EQ(table.beta.count, 100);
  EXPECT_EQ(table.logMeanS.count, 101);
  // A sample of 20 folds into classes 1 to 10. Class 10 is the midpoint, so its neutral value is
  // the single term 1/10.
  EXPECT_EQ(table.classCount(), 10);
  EXPECT_EQ(table.neutral[9], 1.0 / 10);

  // The layout at this size, with values of every kind, written and read back.
  LookupTable written = table;
  // Sizes the value arrays from the class count and grid counts.
  written.allocate();
  for (std::size_t i = 0; i < written.polymorphism.size(); ++i)
    written.polymorphism[i] = 1.0 / (static_cast<double>(i) + 3.0);
  // NaN, infinity and a tiny negative value check that special and extreme doubles survive the
  // text round trip.
  written.divergence[0] = std::numeric_limits<double>::quiet_NaN();
  written.divergence[1] = std::numeric_limits<double>::infinity();
  written.heterozygosity[2] = -1.25e-300;
  std::ostringstream out;
  ASSERT_TRUE(writeLookupTable(out, written));
  const auto lines = linesOf(out.str());
  ASSERT_EQ(static_cast<std::int64_t>(lines.size()), tableLineCount(10, 100));
  // 5 header lines, 10 class blocks of one opening line plus 100 rows, then 100 heterozygosity
  // rows and 100 divergence rows.
  EXPECT_EQ(lines.size(), 5u + 10 * 101 + 2 * 100);
  // Every row holds one tab before each of the 101 column values, so its first character is a tab.
  for (std::size_t i = 5; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;  // the line opening a class block
    ASSERT_EQ(lines[i][0], '\t') << "line " << i + 1;
    EXPECT_EQ(std::count(lines[i].begin(), lines[i].end(), '\t'), 101) << "line " << i + 1;
  }
  EXPECT_EQ(lines[5], "");
  // Each class block opens with an empty line followed by 100 rows, so the next block opens 101
  // lines later.
  EXPECT_EQ(lines[5 + 101], "");

  TempDir dir;
  const auto read = readLookupTable(dir.write("t.txt", out.str()));
  ASSERT_TRUE(read) << read.refusal().message;
  // Exact equality requires the written text to reproduce every double bit for bit.
  EXPECT_EQ(read->polymorphism, written.polymorphism);
  EXPECT_TRUE(std::isnan(read->divergence[0]));
  EXPECT_EQ(read->divergence[1], std::numeric_limits<double>::infinity());
  EXPECT_EQ(read->heterozygosity[2], -1.25e-300);
  EXPECT_EQ(read->beta.step, table.beta.step);
  EXPECT_EQ(read->logMeanS.first, table.logMeanS.first);
  EXPECT_EQ(read->sampleSize, 20);
}

TEST(LookupTableFile, DamagedFilesAreRefusedNamingTheFileAndLine) {
  LookupTable table;
  table.sampleSize = 5;
  // Two classes with 2 shape rows and 3 mean columns give 5 + 2*(1+2) + 2*2 = 15 lines.
  table.classes = {{1, 1, "1", "1"}, {2, 2, "2", "2"}};
  table.neutral = {1.25, 0.8333};
  table.beta = {0.0, 0.25, 2};
  table.logMeanS = {2.0, 1.5, 3};
  table.allocate();
  std::ostringstream out;
  writeLookupTable(out, table);
  const auto lines = linesOf(out.str());
  ASSERT_EQ(lines.size(), 5u + 2 * 3 + 2 * 2);

  auto joined = [](const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& part : parts) text += part + "\n";
    return text;
  };
  struct Case {
    const char* name;
    std::function<void(std::vector<std::string>&)> damage;
    const char* expected;
  };
  // Each case damages a copy of the good lines. The expected text is matched as a substring of the
  // refusal message.
  const Case cases[] = {
      {"ends early", [](auto& l) { l.resize(12); }, "ends after line 12"},
      {"short row", [](auto& l) { l[7] = "\t1\t2"; }, "line 8 holds 2 values where 3 are needed"},
      {"short first line of values", [](auto& l) { l[2] = "\t1.25"; }, "line 3 holds 1 values"},
      {"no size line", [](auto& l) { l[1] = "hello"; }, "line 2 should hold"},
      {"classes disagree", [](auto& l) { l[1] = "No of freq classes and sample size : \t3\t5"; },
       "line 2 gives 3 classes but line 1 lists 2"},
      {"impossible grid count", [](auto& l) { l[3] = "0\t-4\t0.25\tBeta"; },
       "line 4 gives an impossible number of grid values: -4"},
      {"empty file", [](auto& l) { l.clear(); }, "is empty"},
      // A bound past the range of counts was converted with undefined behaviour.
      {"class bound out of range", [](auto& l) { l[0] = "Frequency classes : (1,1)(1e999,2)"; },
       "line 1 holds the class (1e999,2), whose bounds are not counts"},
      // Grids whose values the file cannot hold were allocated in full first (gigabytes).
      {"grid larger than the file", [](auto& l) { l[4] = "2\t99999999\t1.5\tLogMeanS"; },
       "line 5 declares a grid of 599999994 values, more than the file's "},
  };
  TempDir dir;
  for (const auto& c : cases) {
    auto damaged = lines;
    c.damage(damaged);
    // Every case writes the same file name, replacing the previous damaged file.
    const auto path = dir.write("damaged.txt", joined(damaged));
    const auto read = readLookupTable(path);
    EXPECT_FALSE(read) << c.name;
    EXPECT_NE(read.refusal().message.find(c.expected), std::string::npos)
        << c.name << ": " << read.refusal().message;
    EXPECT_NE(read.refusal().message.find(path.string()), std::string::npos) << c.name;
  }
  // The undamaged text reads, so each refusal above comes from its damage alone.
  EXPECT_TRUE(readLookupTable(dir.write("whole.txt", joined(lines))));
  EXPECT_NE(readLookupTable(dir.path() / "missing.txt").refusal().message.find("cannot open"),
            std::string::npos);
}

// A header may declare a grid of no columns or no rows; the table is written and read back
// without touching a value (the sanitizer build checks that no element of the empty arrays
// is referred to).
TEST(LookupTableFile, AGridOfNoColumnsOrNoRowsIsWrittenAndReadBack) {
  // One shape has two rows and no columns, the other no rows and three columns. Either way rows
  // times columns is zero.
  for (const auto& [rows, columns] : {std::pair{2, 0}, std::pair{0, 3}}) {
    SCOPED_TRACE(std::to_string(rows) + " rows, " + std::to_string(columns) + " columns");
    LookupTable table;
    table.sampleSize = 5;
    table.classes = {{1, 1, "1", "1"}, {2, 2, "2", "2"}};
    table.beta = {0.0, 0.25, rows};
    table.logMeanS = {2.0, 1.5, columns};
    table.allocate();
    table.neutral = {1.25, 0.8333};
    std::ostringstream out;
    ASSERT_TRUE(writeLookupTable(out, table));
    TempDir dir;
    const auto read = readLookupTable(dir.write("t.txt", out.str()));
    ASSERT_TRUE(read) << read.refusal().message;
    EXPECT_EQ(read->beta.count, rows);
    EXPECT_EQ(read->logMeanS.count, columns);
    EXPECT_EQ(read->neutral, table.neutral);
    // With a zero-sized grid there are no polymorphism values to hold.
    EXPECT_TRUE(read->polymorphism.empty());
  }
}

TEST(LookupTableFile, AnExtendedTableWhoseAdaptiveGridTheFileCannotHoldIsRefused) {
  // One class, a grid of one cell, then an adaptive grid of a hundred million columns.
  const std::string text =
      "extended\nany\n\t1\n0.1\t1\t0.1\tBeta\n1\t1\t1\tLogMeanS\n\n\t0.5\n\t0.7\nadaptive\n"
      "0\t1\t0.1\t99999999\n\t1\nadaptive divergence\n\t1\n";
  TempDir dir;
  const auto path = dir.write("extended.txt", text);
  // The second argument is the dataset's sample size; the refusals in the next test compare it
  // with the table's.
  const auto read = readExtendedLookupTable(path, 1);
  ASSERT_FALSE(read);
  EXPECT_NE(read.refusal().message.find(
                path.string() + " line 10 declares an adaptive grid of 199999998 values, more "
                                "than the file's "),
            std::string::npos)
      << read.refusal().message;
  EXPECT_EQ(read.refusal().line, 10);
  // With a count the file holds, the same file reads.
  std::string fitting = text;
  // Replaces the eight digits of the column count with 1, leaving the rest of the file as it was.
  fitting.replace(fitting.find("99999999"), 8, "1");
  const auto whole = readExtendedLookupTable(dir.write("fitting.txt", fitting), 1);
  ASSERT_TRUE(whole) << whole.refusal().message;
  EXPECT_EQ(whole->adaptive.columns, 1);
}

TEST(LookupTableFile, AnExtendedReadOfACoreTableOrOfAnotherSampleSizeIsRefusedSayingSo) {
  // The one-class extended file above, with the line 1 and line 2 the generators write.
  const std::string rest =
      "\t1\n0.1\t1\t0.1\tBeta\n1\t1\t1\tLogMeanS\n\n\t0.5\n\t0.7\nadaptive\n"
      "0\t1\t0.1\t1\n\t1\nadaptive divergence\n\t1\n";
  // The header lines differ per case. The rest is shared, and each refusal is compared in full
  // after the file path.
  const struct {
    std::string lines;
    std::string refusal;  // empty: read
  } cases[] = {
      {"Extended layout, unfolded allele counts 1 to 1\n"
       "No of unfolded classes and sample size : \t1\t1\n",
       ""},
      {"any text\nany text\n", ""},
      {"Frequency classes : (1,1)\nNo of freq classes and sample size : \t1\t2\n",
       " line 1 holds a lookup table in the core layout (line 1 lists its frequency classes), "
       "which rppq and rpm read; adaptive-strength reads the extended layout, which vorrel "
       "--layout extended writes"},
      {"Extended layout, unfolded allele counts 1 to 4\n"
       "No of unfolded classes and sample size : \t4\t4\n",
       " line 2 gives 4 unfolded classes and sample size 4, but the dataset has sample size 1, "
       "which needs a table of 1 classes (vorrel --sample-size 1 --layout extended)"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const auto path = dir.write("extended.txt", c.lines + rest);
    const auto read = readExtendedLookupTable(path, 1);
    // The second case shows that header text of any kind reads, as long as it is neither a core
    // table nor a wrong size.
    if (c.refusal.empty()) {
      ASSERT_TRUE(read) << c.lines << read.refusal().message;
      continue;
    }
    ASSERT_FALSE(read) << c.lines;
    EXPECT_EQ(read.refusal().message, path.string() + c.refusal);
  }
}

TEST(LookupTablePlan, ClassesFollowTheModeAndTheListAsTyped) {
  struct Case {
    const char* name;
    const char* size;
    const char* mode;
    const char* list;
    const char* line1;
  };
  // With all frequencies on, the classes run from 1 to n/2 rounded down and any list is ignored,
  // as the even-n case with list "1:2" shows. Typed bounds keep their text, so "01" stays "01".
  const Case cases[] = {
      {"all frequencies, odd n", "21", "yes", "",
       "(1,1)(2,2)(3,3)(4,4)(5,5)(6,6)(7,7)(8,8)(9,9)(10,10)"},
      {"all frequencies, even n", "8", "yes", "1:2", "(1,1)(2,2)(3,3)(4,4)"},
      {"list as typed", "20", "no", "1:1, 2:3", "(1,1)(2,3)"},
      {"list keeps the texts", "20", "no", "01:3,4:4", "(01,3)(4,4)"},
      {"an empty lower cell ends the list", "20", "no", "1:1,2:3,:4,5:5", "(1,1)(2,3)"},
  };
  for (const auto& c : cases) {
    const auto planned = Window::plan(windowSettings({{Window::kSampleSize, c.size},
                                                      {Window::kAllFrequencies, c.mode},
                                                      {Window::kClassList, c.list}}));
    ASSERT_TRUE(planned) << c.name << ": " << planned.refusal().message;
    std::string line1;
    for (const auto& fc : planned->table.classes)
      line1 += "(" + fc.lowerText + "," + fc.upperText + ")";
    EXPECT_EQ(line1, c.line1) << c.name;
  }
  // Class 2 to 4 at n=20 sums 1/i + 1/(20-i) over each count in it.
  const auto wide = Window::plan(windowSettings(
      {{Window::kSampleSize, "20"}, {Window::kAllFrequencies, "no"}, {Window::kClassList, "2:4"}}));
  ASSERT_TRUE(wide);
  EXPECT_NEAR(wide->table.neutral[0],
              (1.0 / 2 + 1.0 / 18) + (1.0 / 3 + 1.0 / 17) + (1.0 / 4 + 1.0 / 16), 1e-15);
}

}  // namespace
}  // namespace zelk::tables
