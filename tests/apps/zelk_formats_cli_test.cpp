// Files of other programs' formats through the real zelk binary: analyses that read them as the
// same data in Zelk's layout (the same report, byte for byte), the note that says how, what is
// refused and why, zelk convert through every format and back, and zelk project against exact
// hypergeometric expectations.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "dfe/dfe_fixtures.h"
#include "support/programs.h"
#include "support/temp_dir.h"

namespace {

using zelk::testing::makeTable;
using zelk::testing::Outcome;
using zelk::testing::runIn;
using zelk::testing::TempDir;
using zelk::testing::zelk;

const std::string kChain = "--burn-in 20 --reps 200 --sampling 10 --quiet --seed 1";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Every number of a text, in order (words and separators aside).
std::vector<double> numbersOf(const std::string& text) {
  std::vector<double> numbers;
  std::string token;
  const auto flush = [&] {
    if (!token.empty() && (std::isdigit(static_cast<unsigned char>(token[0])) != 0))
      numbers.push_back(std::stod(token));
    token.clear();
  };
  for (const char c : text) {
    if (c == '\t' || c == '\n' || c == ' ' || c == ',') {
      flush();
    } else {
      token += c;
    }
  }
  flush();
  return numbers;
}

// Two pooled folded spectra of n = 6 (three classes) with divergence, real-valued counts.
const std::string kDofe =
    "two samples, written by hand\n"
    "north\t6\t1500.5\t12\t5.25\t3\t500\t20\t9\t6\t1500\t30\t500\t45\n"
    "south\t6\t1400\t10\t4\t2\t450\t18\t8\t5.5\t1400\t25\t450\t40\n";
// The same data in Zelk's layout: a dataset per line, its name the dataset's description.
const std::string kZelk =
    "north\nnorth\t6\t1500.5\t12\t5.25\t3\t500\t20\t9\t6\t1500\t30\t500\t45\n#\n"
    "south\nsouth\t6\t1400\t10\t4\t2\t450\t18\t8\t5.5\t1400\t25\t450\t40\n";

TEST(ZelkFormatsCli, ADfeRunOnADofeFileGivesTheReportOfTheSameDataInZelksLayout) {
  TempDir dir;
  makeTable(dir, "t6.txt", 6);
  dir.write("pooled.dofe", kDofe);
  std::filesystem::create_directories(dir.path() / "own");
  // rppq reads no divergence: its Zelk file has none.
  std::string noDivergence = kZelk;
  for (const char* columns : {"\t1500\t30\t500\t45", "\t1400\t25\t450\t40"})
    noDivergence.erase(noDivergence.find(columns), std::string(columns).size());
  for (const auto& [analysis, zelkText] :
       {std::pair<std::string, std::string>{"rpm", kZelk}, {"rppq", noDivergence}}) {
    SCOPED_TRACE(analysis);
    dir.write("own/pooled.dofe", zelkText);
    const std::string run = analysis + " --table t6.txt " + kChain + " ";
    const Outcome dofe = zelk(dir, run + "pooled.dofe");
    ASSERT_EQ(dofe.status, 0) << dofe.err;
    // The same name, in Zelk's layout: the report is the same, byte for byte.
    const Outcome own = zelk(dir, run + "--format zelk own/pooled.dofe");
    ASSERT_EQ(own.status, 0) << own.err;
    EXPECT_EQ(dofe.out, own.out);
    EXPECT_TRUE(contains(dofe.out, "north")) << dofe.out;
    // How the file was read is said once, on standard error, and not in the report.
    EXPECT_EQ(occurrences(dofe.err,
                          "zelk: pooled.dofe: read as a .dofe file: 2 lines of folded "
                          "spectra of n = 6 (3 classes); each line is one dataset of "
                          "one gene (a pooled spectrum), with divergence; laid out in "
                          "the frequency-class layout"),
              1u)
        << dofe.err;
    EXPECT_FALSE(contains(dofe.out, "read as"));
    EXPECT_FALSE(contains(own.err, "read as"));
  }
  // What zelk convert writes for rpm is the Zelk file above, and rpm reads it the same.
  const Outcome converted = zelk(dir, "convert pooled.dofe --to zelk --for rpm --out out.tsv");
  ASSERT_EQ(converted.status, 0) << converted.err;
  EXPECT_EQ(dir.read("out.tsv"), kZelk);

  // An unfolded polyDFE file read by rppq is folded, and said so; the report is that of the
  // folded spectra written in Zelk's layout by hand.
  dir.write("poly.txt",
            "# one pair of lines\n1 1 6\n10 5 3.5 2 1 500 20 480\n6 3 2 1 0 1500 30 1490\n");
  dir.write("own/poly.txt",
            "gene\tn\tLn\tPn1\tPn2\tPn3\tLs\tPs1\tPs2\tPs3\n"
            "pair1\t6\t1500\t6\t4\t2\t500\t11\t7\t3.5\n");
  const Outcome poly = zelk(dir, "rppq --table t6.txt " + kChain + " poly.txt");
  ASSERT_EQ(poly.status, 0) << poly.err;
  const Outcome ownPoly = zelk(dir, "rppq --table t6.txt " + kChain + " own/poly.txt");
  EXPECT_EQ(poly.out, ownPoly.out);
  EXPECT_TRUE(contains(poly.err,
                       "the unfolded spectra of 5 classes were folded to 3 (class j "
                       "and class n - j added into the minor allele count), as rppq "
                       "reads folded classes; the divergence was left out, as rppq "
                       "reads none"))
      << poly.err;
}

TEST(ZelkFormatsCli, TheMkAnalysesReadMkTablesAndSpectraWithDivergence) {
  TempDir dir;
  dir.write("mk.tsv",
            "gene\tPs\tDs\tPn\tDn\tLs\tLn\talpha\n"
            "g1\t8\t10\t3\t5\t300\t900\tNA\ng2\t9\t12\t2\t7\t310\t1000\t0.3\n"
            "g3\t6\t9\t4\t4\t280\t800\t0.1\n");
  dir.write("eight.tsv",
            "gene\tDn\tLnD\tPn\tLnP\tDs\tLsD\tPs\tLsP\n"
            "g1\t5\t900\t3\t900\t10\t300\t8\t300\ng2\t7\t1000\t2\t1000\t12\t310\t9\t310\n"
            "g3\t4\t800\t4\t800\t9\t280\t6\t280\n");
  for (const std::string analysis : {"fww", "lrp", "fwwuw", "neutrality-index"}) {
    const Outcome mk = zelk(dir, analysis + " --quiet --seed 3 mk.tsv");
    ASSERT_EQ(mk.status, 0) << analysis << mk.err;
    const Outcome eight = zelk(dir, analysis + " --quiet --seed 3 eight.tsv");
    ASSERT_EQ(eight.status, 0) << analysis << eight.err;
    // The reports differ only in the file's name.
    std::string expected = eight.out;
    for (auto at = expected.find("eight.tsv"); at != std::string::npos;
         at = expected.find("eight.tsv"))
      expected.replace(at, 9, "mk.tsv");
    EXPECT_EQ(mk.out, expected) << analysis;
    EXPECT_TRUE(contains(mk.err,
                         "zelk: mk.tsv: read as a per-gene MK table: 3 genes, read by "
                         "the header's names (Dn, Ds, Pn, Ps, Ln, Ls); not read: alpha"))
        << mk.err;
  }
  // A format named on the command line is kept with the run's options.
  const Outcome named = zelk(dir, "fww --quiet --seed 3 --format mk-table --json run.json mk.tsv");
  ASSERT_EQ(named.status, 0) << named.err;
  EXPECT_TRUE(contains(dir.read("run.json"), "\"format\": \"mk-table\"")) << dir.read("run.json");
}

TEST(ZelkFormatsCli, WhatCannotBeMappedIsRefusedSayingWhatIsMissing) {
  TempDir dir;
  makeTable(dir, "t4.txt", 4);
  dir.write("plain.dofe", "no divergence\nsolo\t4\t100\t3\t2\t50\t4\t1\n");
  dir.write("s.fs", "5\n0 10 6 4 0\n");
  dir.write("broken.dofe", "c\nsolo\t4\t100\t3\t2\t50\t4\t-1\n");
  const struct {
    std::string arguments;
    std::string message;
  } cases[] = {
      {"rpm --table t4.txt plain.dofe --quiet",
       "zelk: plain.dofe: line 2 (gene \"solo\"): rpm needs the divergence columns Lnd, Dn, Lsd, "
       "Ds, and a .dofe file gives no divergence there"},
      {"fww plain.dofe --quiet",
       "zelk: plain.dofe: line 2 (gene \"solo\"): fww needs the divergence columns Dn, Ds and "
       "their sites (LnD, LsD)"},
      {"adaptive-strength --table t4.txt plain.dofe --quiet",
       "zelk: plain.dofe: holds folded spectra (2 minor allele classes of n = 4), but "
       "adaptive-strength reads the n - 1 = 3 unfolded classes"},
      {"ne plain.dofe --quiet",
       "zelk: plain.dofe: is a .dofe file, which holds spectra or MK counts; ne "
       "reads its own layout only"},
      {"rppq --table t4.txt s.fs --quiet",
       "zelk: s.fs: a dadi spectrum holds one kind of sites and no site counts; a DFE dataset "
       "needs the synonymous and the non-synonymous spectrum with their sites: zelk convert "
       "SYNONYMOUS.fs NONSYNONYMOUS.fs --sites-neutral N --sites-selected N --to zelk --out "
       "DATASET.tsv"},
      {"rppq --table t4.txt broken.dofe --quiet",
       "zelk: broken.dofe: line 2, field 8 (Ps class 2): the number -1 is negative"},
      {"convert s.fs s.fs --to zelk --out x.tsv",
       "zelk: s.fs: a dadi spectrum holds no site counts; give the number of synonymous "
       "(neutral) sites it was counted on with --sites-neutral N"},
      {"convert plain.dofe --to polydfe --out x.txt",
       "zelk: a polyDFE file holds unfolded spectra (n - 1 = 3 derived allele classes), and the "
       "data holds folded ones (2 minor allele classes), which cannot be unfolded"},
      {"convert plain.dofe --to dadi --out x.fs",
       "zelk: --to dadi writes two spectra: --out FILE for the synonymous one and --out2 FILE for "
       "the non-synonymous one"},
      {"project plain.dofe --sample-size 6 --out x.dofe",
       "zelk: plain.dofe: the spectra are of a sample of 4; a projection goes to a smaller "
       "sample, from 2 to 4, not to 6"},
      {"convert plain.dofe plain.dofe --to zelk --out x.tsv",
       "zelk: plain.dofe: is a .dofe file; a second input is read only with dadi spectra"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Outcome run = zelk(dir, c.arguments);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.err, c.message)) << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "x.tsv"));
  }
  // A format name the program does not know is a usage error.
  const Outcome unknown = zelk(dir, "fww --format grapes plain.dofe");
  EXPECT_EQ(unknown.status, 2);
  EXPECT_TRUE(contains(unknown.err, "--format")) << unknown.err;
}

// The numbers of a file after its first line (a comment), in order.
std::vector<double> numbersAfterLine1(const std::string& text) {
  return numbersOf(text.substr(text.find('\n') + 1));
}

void expectNear(const std::vector<double>& a, const std::vector<double>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i)
    EXPECT_LE(std::abs(a[i] - b[i]), 1e-12 * std::max(std::abs(a[i]), std::abs(b[i]))) << i;
}

TEST(ZelkFormatsCli, ConversionsThroughEveryFormatKeepEveryValue) {
  TempDir dir;
  // One unfolded spectrum of n = 5 with divergence on the polymorphism sites.
  dir.write("one.dofe",
            "start\n#unfolded\nall\t5\t1234.5678901234\t7.125\t3.3333333333333\t2\t1\t"
            "456.25\t11\t6.5\t3\t2.75\t1234.5678901234\t21\t456.25\t33.5\n");
  const struct {
    std::string arguments;
  } steps[] = {
      {"convert one.dofe --to polydfe --out a.txt"},
      {"convert a.txt --to fastdfe --out b.csv"},
      {"convert b.csv --to zelk --out c.tsv"},
      {"convert c.tsv --to dofe --out d.dofe"},
      {"convert d.dofe --to dadi --out e.fs --out2 f.fs"},
      {"convert e.fs f.fs --to dofe --sites-neutral 456.25 --sites-selected 1234.5678901234 "
       "--out g.dofe"},
  };
  for (const auto& step : steps) {
    const Outcome run = zelk(dir, step.arguments);
    ASSERT_EQ(run.status, 0) << step.arguments << "\n" << run.err;
    EXPECT_TRUE(contains(run.err, ": read as ")) << run.err;
    EXPECT_TRUE(contains(run.err, "zelk: written as ")) << run.err;
  }
  const auto original = numbersAfterLine1(dir.read("one.dofe"));
  // .dofe to .dofe through polyDFE, fastDFE and Zelk's layout: every value.
  expectNear(numbersAfterLine1(dir.read("d.dofe")), original);
  // Through dadi: the spectra, the sites given back, no divergence.
  const auto dadi = numbersAfterLine1(dir.read("g.dofe"));
  expectNear(dadi, std::vector<double>(original.begin(), original.end() - 4));
  // No temporary file is left beside the outputs.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();

  // A file that cannot be written is refused, and the file already there keeps its content.
  dir.write("kept.dofe", "kept\n");
  const Outcome folder = zelk(dir, "convert one.dofe --to dofe --out no-such-folder/x.dofe");
  EXPECT_EQ(folder.status, 1);
  EXPECT_TRUE(contains(folder.err,
                       "zelk: --out no-such-folder/x.dofe: its folder no-such-folder "
                       "does not exist"))
      << folder.err;
  const Outcome refused = zelk(dir, "convert one.dofe --to dadi --out kept.dofe");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(dir.read("kept.dofe"), "kept\n");
  const Outcome overInput = zelk(dir, "convert one.dofe --to dofe --out one.dofe");
  EXPECT_EQ(overInput.status, 1);
  EXPECT_TRUE(contains(overInput.err, "one.dofe")) << overInput.err;
}

std::uint64_t choose(int a, int b) {
  if (b < 0 || b > a) return 0;
  std::uint64_t value = 1;
  for (int i = 1; i <= b; ++i) value = value * static_cast<std::uint64_t>(a - b + i) / i;
  return value;
}

TEST(ZelkFormatsCli, AProjectionGivesTheExactHypergeometricExpectations) {
  TempDir dir;
  const std::vector<double> selected = {7, 3, 2, 1.5, 1, 0.5, 0.25};  // n = 8, unfolded
  const std::vector<double> neutral = {9, 4, 3, 2, 1, 1, 1};
  std::string line = "x\t8\t1000";
  for (const double v : selected) line += "\t" + std::to_string(v);
  line += "\t300";
  for (const double v : neutral) line += "\t" + std::to_string(v);
  dir.write("eight.dofe", "c\n#unfolded\n" + line + "\t1000\t12\t300\t20\n");
  const Outcome run = zelk(dir, "project eight.dofe --sample-size 5 --out five.dofe");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(contains(run.err, "projected from a sample of 8 to 5 by hypergeometric sampling"))
      << run.err;
  const std::string written = dir.read("five.dofe");
  EXPECT_TRUE(contains(written, "\n#unfolded\n")) << written;
  const auto numbers = numbersAfterLine1(written);
  ASSERT_EQ(numbers.size(), 1u + 1 + 4 + 1 + 4 + 4);
  const auto exact = [&](const std::vector<double>& classes, int i) {
    double sum = 0;
    for (int j = 1; j < 8; ++j)
      sum += classes[static_cast<std::size_t>(j - 1)] *
             static_cast<double>(choose(j, i) * choose(8 - j, 5 - i)) /
             static_cast<double>(choose(8, 5));
    return sum;
  };
  EXPECT_EQ(numbers[0], 5);
  EXPECT_EQ(numbers[1], 1000);
  for (int i = 1; i <= 4; ++i) {
    EXPECT_NEAR(numbers[static_cast<std::size_t>(1 + i)], exact(selected, i), 1e-12) << i;
    EXPECT_NEAR(numbers[static_cast<std::size_t>(6 + i)], exact(neutral, i), 1e-12) << i;
  }
  EXPECT_EQ(numbers[6], 300);
  EXPECT_EQ(std::vector<double>(numbers.end() - 4, numbers.end()),
            (std::vector<double>{1000, 12, 300, 20}));

  // Per-SNP frequencies counted among 20 alleles, projected to 4 and folded, for rpm.
  dir.write("snps.txt",
            "g1\t3\t,0.1,0.25,0.5,\t2\t,0.2,0.95,\t5\t10\t900\t300\n"
            "g2\t1\t,0.35,\t0\t,\t7\t12\t1000\t310\n");
  const Outcome snps = zelk(dir,
                            "project snps.txt --sample-size 4 --snp-sample-size 20 --fold "
                            "--out snps4.tsv");
  ASSERT_EQ(snps.status, 0) << snps.err;
  const auto table = numbersOf(dir.read("snps4.tsv").substr(dir.read("snps4.tsv").find("\ng1")));
  // g1: n, Ln, Pn1, Pn2, Ls, Ps1, Ps2, Lnd, Dn, Lsd, Ds (the names "g1" skipped).
  ASSERT_GE(table.size(), 11u);
  // The probability of i derived alleles of 4 for a SNP of k of 20, added over the SNPs and
  // over the two counts of each minor allele class.
  const auto folded = [&](std::initializer_list<int> counts, int minor) {
    double sum = 0;
    for (const int k : counts) {
      for (int i = 1; i <= 3; ++i) {
        if (std::min(i, 4 - i) != minor) continue;
        sum += static_cast<double>(choose(k, i) * choose(20 - k, 4 - i)) /
               static_cast<double>(choose(20, 4));
      }
    }
    return sum;
  };
  EXPECT_NEAR(table[2], folded({2, 5, 10}, 1), 1e-12);
  EXPECT_NEAR(table[3], folded({2, 5, 10}, 2), 1e-12);
  EXPECT_NEAR(table[5], folded({4, 19}, 1), 1e-12);
  EXPECT_NEAR(table[6], folded({4, 19}, 2), 1e-12);
}

TEST(ZelkFormatsCli, TheFormatFlagIsListedWithTheFlagsEveryAnalysisTakes) {
  TempDir dir;
  const Outcome list = zelk(dir, "list");
  EXPECT_TRUE(contains(list.out, "--format NAME")) << list.out;
  const Outcome help = zelk(dir, "fww --help");
  EXPECT_TRUE(contains(help.out, "dofe, polydfe, fastdfe, dadi, mk-table, mk-snp")) << help.out;
  const Outcome convert = zelk(dir, "convert --help");
  EXPECT_EQ(convert.status, 0);
  EXPECT_TRUE(contains(convert.out, "--sites-neutral")) << convert.out;
}

}  // namespace
