// Input that would give numbers that mean nothing, through the real zelk binary: numbers at
// and beyond the bounds every analysis computes with, datasets in another analysis's layout,
// spreadsheet exports, sample sizes that are not whole, lookup tables of the other layout,
// estimates without meaning (an undefined shared alpha, one gene, one sample), and what the
// run says instead.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// The folder of bundled example files, taken from the ZELK_EXAMPLES_DIR macro; the layout tests
// give its files to analyses that read another layout.
const std::string kExamples = ZELK_EXAMPLES_DIR;

// "nan", "inf" or "-inf" as a word of the text (not inside a word such as "information").
bool holdsNonFinite(const std::string& text) {
  // Both words are three letters long, which is why the neighbour after a hit is read at at + 3
  // for either word. "-inf" is caught through "inf", as '-' is not a letter, while "information"
  // or "infinity" is passed over because a letter follows. The match is case-sensitive.
  for (const char* word : {"nan", "inf"}) {
    // Searching again from at + 1 visits every occurrence, so a word buried in "information" does
    // not hide a bare "inf" later in the same text.
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
      // A hit at the very start has no letter before it, and one at the very end has none after
      // it; both count as standing alone.
      const bool before = at > 0 && std::isalpha(static_cast<unsigned char>(text[at - 1]));
      const bool after =
          at + 3 < text.size() && std::isalpha(static_cast<unsigned char>(text[at + 3]));
      if (!before && !after) return true;
    }
  }
  return false;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Each count is followed by its own number of sites (Dn, LnD, Pn, LnP, …), so with the gene name
// as field 1, Pn is field 4 and its sites field 5, as the refusal and warning messages below
// expect.
const std::string kEightHeader = "gene\tDn\tLnD\tPn\tLnP\tDs\tLsD\tPs\tLsP\n";

// Two genes of the eight-column layout, each holding the same eight numbers.
std::string eightColumns(const std::string& numbers) {
  // The eight numbers must be one tab-separated string. Two genes are written so that analyses
  // needing at least two genes (bootstrap, homogeneity) run their full path.
  return kEightHeader + "a\t" + numbers + "\nb\t" + numbers + "\n";
}

// Unlike the chain options of the formats test, these hold no --quiet or --seed; each run appends
// those itself.
const std::string kChain = "--burn-in 20 --reps 200 --sampling 10";

// Each run must exit 0, print a report, and have no bare nan, inf or -inf word on standard output;
// standard error is not checked.
TEST(ZelkInputCli, NumbersAtTheBoundsGiveNoInfinityOrNotANumberInAnyReport) {
  TempDir dir;
  makeTable(dir, "t6.txt", 6);
  // Every value at the largest or the smallest bound, and the two mixed so that the estimators'
  // products and quotients are the largest and the smallest they can be.
  const std::vector<std::pair<std::string, std::string>> eight = {
      {"largest", eightColumns("1e15\t1e15\t1e15\t1e15\t1e15\t1e15\t1e15\t1e15")},
      {"smallest", eightColumns("1e-15\t1e-15\t1e-15\t1e-15\t1e-15\t1e-15\t1e-15\t1e-15")},
      {"quotients up", eightColumns("1e-15\t1e15\t1e15\t1e-15\t1e15\t1e-15\t1e-15\t1e15")},
      {"quotients down", eightColumns("1e15\t1e-15\t1e-15\t1e15\t1e-15\t1e15\t1e15\t1e-15")},
      {"one gene apart", kEightHeader + "a\t1e-15\t900\t6\t900\t20\t300\t14\t300\n"
                                        "b\t3\t500\t1e15\t500\t9\t200\t8\t200\n"
                                        "c\t1e15\t1e-15\t1e15\t800\t1e15\t200\t1e-15\t200\n"},
  };
  // Every eight-column file is run under each of these six argument strings; castane-rp appears
  // twice, once with the exact search and once with its default.
  const std::vector<std::string> alphaRuns = {
      "fww",       "lrp", "fwwuw", "neutrality-index --bootstraps 100", "castane-rp --search exact",
      "castane-rp"};
  // what labels the trace, so a failure names the bound case (for example "quotients up") beside
  // the arguments.
  struct Run {
    std::string what;
    std::string file;
    std::string arguments;
  };
  std::vector<Run> runs;
  // Five files times six analyses gives 30 runs, in files eight0.tsv to eight4.tsv, before the
  // sampler runs are added.
  for (std::size_t d = 0; d < eight.size(); ++d) {
    const std::string file = "eight" + std::to_string(d) + ".tsv";
    dir.write(file, eight[d].second);
    for (const auto& analysis : alphaRuns) runs.push_back({eight[d].first, file, analysis});
  }
  // The samplers: a DFE run, Ne with and without divergence and recombination, citation.
  const std::string dfeHeader = "gene\tn\tLn\tPn1\tPn2\tPn3\tLs\tPs1\tPs2\tPs3\n";
  // n = 6 with three frequency classes, matching t6.txt; g1 and g2 mix 1e15 and 1e-15 within one
  // gene, and g3 is an ordinary gene.
  dir.write("dfe.tsv", dfeHeader +
                           "g1\t6\t1e15\t1e15\t1e-15\t3\t1e15\t1e15\t2\t1e-15\n"
                           "g2\t6\t1e15\t4\t1e15\t1e-15\t1e15\t1e-15\t1e15\t2\n"
                           "g3\t6\t900\t4\t1\t1\t300\t5\t2\t1\n");
  runs.push_back({"bounds", "dfe.tsv", "rppq --table t6.txt " + kChain});
  dir.write("ne.tsv",
            "gene\tLp\tP\tLd\tD\tn\n"
            "g1\t1e15\t1e15\t1e15\t1e-15\t10\n"
            "g2\t1e-15\t1e-15\t1e15\t1e15\t10\n"
            "g3\t900\t12\t900\t20\t10\n");
  // ne is run twice on the same file, once with its default recombination and once with none.
  runs.push_back({"bounds", "ne.tsv", "ne " + kChain});
  runs.push_back({"bounds", "ne.tsv", "ne --recombination none " + kChain});
  // Papers 101 to 401 are traced in the report, so the dataset has them all.
  std::string papers =
      "paper\tIF\tscore\tcitations\np1\t1e15\t1e-15\t1e15\np2\t1e-15\t1e15\t1e-15\n";
  // p1 and p2 carry the extremes; papers 3 to 401 get plain values, e.g. p = 3 gives IF 5 + 3 = 8,
  // score 1 + 0 = 1, citations 3 + 3 = 6.
  for (int p = 3; p <= 401; ++p)
    papers += "p" + std::to_string(p) + "\t" + std::to_string(5 + p % 20) + "\t" +
              std::to_string(1 + p % 3) + "\t" + std::to_string(3 + p % 50) + "\n";
  dir.write("citation.tsv", papers);
  runs.push_back({"bounds", "citation.tsv", "citation " + kChain});
  for (const Run& run : runs) {
    SCOPED_TRACE(run.what + ": " + run.arguments);
    // The file comes last, after the analysis's own options and the shared --quiet --seed 1.
    const Outcome outcome = zelk(dir, run.arguments + " --quiet --seed 1 " + run.file);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_FALSE(outcome.out.empty());
    EXPECT_FALSE(holdsNonFinite(outcome.out)) << outcome.out;
  }
}

TEST(ZelkInputCli, NumbersBeyondTheBoundsAreRefusedNamingFileLineAndField) {
  TempDir dir;
  const struct {
    std::string cell;
    std::string reason;
  } cases[] = {
      {"1e200",
       "is too large to compute with: counts, numbers of sites and sample sizes go up "
       "to 1e15"},
      {"1.5e15", "is too large to compute with"},
      {"1e999", "is too large to compute with"},
      {"4.9e-324",
       "is too small to compute with: a count or number of sites other than 0 is at "
       "least 1e-15"},
      {"1e-16", "is too small to compute with"},
      {"1e-400", "is too small to compute with"},
  };
  // beyond.tsv is overwritten for each case, so every analysis sees only the current bad cell.
  for (const auto& c : cases) {
    dir.write("beyond.tsv", kEightHeader + "a\t12\t900\t6\t900\t20\t300\t14\t300\nb\t7\t800\t" +
                                c.cell + "\t800\t11\t250\t9\t250\n");
    for (const char* analysis : {"fww", "neutrality-index", "castane-rp --search exact"}) {
      SCOPED_TRACE(c.cell + " " + analysis);
      const Outcome run = zelk(dir, std::string(analysis) + " --quiet --seed 1 beyond.tsv");
      EXPECT_EQ(run.status, 1);
      EXPECT_TRUE(contains(
          run.err, "zelk: beyond.tsv: line 3, field 4 (Pn): the number " + c.cell + " " + c.reason))
          << run.err;
      // A refusal must not leave a partial report with non-finite numbers on standard output.
      EXPECT_FALSE(holdsNonFinite(run.out)) << run.out;
    }
  }
}

TEST(ZelkInputCli, ASharedAlphaWithoutAnEstimateIsSaidInWordsByBothSearches) {
  TempDir dir;
  // Every count is 0 in both genes while the sites stay 900 and 300, so alpha has no estimate.
  dir.write("zero.tsv", eightColumns("0\t900\t0\t900\t0\t300\t0\t300"));
  const Outcome fww = zelk(dir, "fww --quiet --seed 1 zero.tsv");
  const std::string reason =
      "No non-synonymous substitutions (Dn is 0 in every gene); alpha is undefined";
  // fww puts the reason where the estimate would be, after the file name and "n = 2" and four
  // spaces.
  EXPECT_TRUE(contains(fww.out, "zero.tsv\tn = 2    " + reason)) << fww.out;
  // The exact search and the annealing search must give the same report text, word for word.
  for (const char* search : {"exact", "annealing"}) {
    SCOPED_TRACE(search);
    const Outcome run = zelk(dir, std::string("castane-rp --quiet --seed 1 --json run.json "
                                              "--search ") +
                                      search + " zero.tsv");
    EXPECT_EQ(run.status, 0) << run.err;
    // An undefined alpha is reported as a result, not as a warning or error.
    EXPECT_EQ(run.err, "");
    // Each later line of the report says "none: alpha is undefined" where a number would stand.
    EXPECT_EQ(run.out,
              "\nMethod of Castane and Rensley-Pike (2004) Mol. Biol. Evol.\t\n\n"
              "ML value of alpha : \t" +
                  reason +
                  "\t\n"
                  "Log likelihood value at ML : \tnone: alpha is undefined\t\n\n"
                  "LLR test. Twice the difference in LogL = \tnone: alpha is undefined\t\n"
                  "95% CIs : \tnone: alpha is undefined\t\n\n"
                  "Likelihood surface : \tnone: alpha is undefined\t\n\n");
    const std::string json = dir.read("run.json");
    EXPECT_TRUE(contains(json, reason)) << json;
    EXPECT_FALSE(contains(json, "-10000")) << json;
  }
}

TEST(ZelkInputCli, OneSampleIsSaidToGiveNoSpreadByEverySampler) {
  TempDir dir;
  makeTable(dir, "t6.txt", 6);
  // Three genes of n = 6 with three classes and the divergence columns Lnd, Dn, Lsd, Ds, which rpm
  // reads.
  const std::string dfeGenes =
      "g1\t6\t900\t4\t1\t1\t300\t5\t2\t1\t900\t8\t300\t15\n"
      "g2\t6\t1200\t6\t2\t0\t400\t7\t3\t2\t1200\t10\t400\t22\n"
      "g3\t6\t600\t2\t0\t1\t200\t3\t2\t0\t600\t5\t200\t9\n";
  const std::string dfeHeader = "gene\tn\tLn\tPn1\tPn2\tPn3\tLs\tPs1\tPs2\tPs3\tLnd\tDn\tLsd\tDs\n";
  dir.write("rpm.tsv", dfeHeader + dfeGenes);
  // A line holding only "#" separates two datasets, each with its own header, so the multi files
  // hold the same data twice.
  dir.write("rpm_multi.tsv", dfeHeader + dfeGenes + "#\n" + dfeHeader + dfeGenes);
  const std::string neGenes =
      "g1\t660\t3\t660\t8\t10\ng2\t1006\t24\t1006\t19\t10\n"
      "g3\t1443\t3\t1443\t36\t10\n";
  const std::string neHeader = "gene\tLp\tP\tLd\tD\tn\n";
  dir.write("ne.tsv", neHeader + neGenes);
  dir.write("ne_multi.tsv", neHeader + neGenes + "#\n" + neHeader + neGenes);
  // Papers 101 to 401 are traced in the report, so the datasets have them all.
  std::string papers;
  for (int p = 1; p <= 401; ++p)
    papers += "p" + std::to_string(p) + "\t" + std::to_string(5 + p % 20) + "\t" +
              std::to_string(1 + p % 3) + "\t" + std::to_string(3 + p % 50) + "\n";
  const std::string paperHeader = "paper\tIF\tscore\tcitations\n";
  dir.write("citation.tsv", paperHeader + papers);
  dir.write("citation_multi.tsv", paperHeader + papers + "#\n" + paperHeader + papers);
  // One sample: the ten steps after no burn-in, sampled every ten.
  const std::string one = " --burn-in 0 --reps 10 --sampling 10 --quiet --seed 1 ";
  // Lines are matched as substrings with their leading spaces. One-dataset reports set "none: one
  // sample gives no spread" under a parameter, and multi-dataset reports give "(one sample gives
  // no spread)" and "none" apart.
  const struct {
    std::string arguments;
    std::vector<std::string> lines;  // report lines expected
  } cases[] = {
      {"rpm --table t6.txt" + one + "rpm.tsv",
       {"Shape parameter : ", "Ns(0-1) : ", "alpha : ", "   ( none: one sample gives no spread )"}},
      {"rpm --table t6.txt" + one + "rpm_multi.tsv", {"(one sample gives no spread)", "none"}},
      {"ne" + one + "ne.tsv",
       {"Shape for mutation = ", "  (none: one sample gives no spread)", "Shape for Ne = "}},
      {"ne" + one + "ne_multi.tsv", {"(one sample gives no spread)", "none"}},
      {"citation" + one + "citation.tsv",
       {"Parameter 2  ", "  (none: one sample gives no spread)"}},
      {"citation" + one + "citation_multi.tsv", {"(one sample gives no spread)", "none"}},
      {"ne --diagnostics yes" + one + "ne.tsv", {"  (none: one sample gives no spread)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    // Every case writes run.json, which must also hold the no-spread wording.
    const Outcome run = zelk(dir, c.arguments + " --json run.json");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(holdsNonFinite(run.out)) << run.out;
    for (const auto& line : c.lines)
      EXPECT_TRUE(contains(run.out, line)) << line << "\n" << run.out;
    EXPECT_TRUE(contains(dir.read("run.json"), "none: one sample gives no spread"));
  }
}

TEST(ZelkInputCli, AFileInAnotherAnalysissLayoutIsRefusedSayingWhoseLayoutItIs) {
  TempDir dir;
  // The bundled files given to analyses that read another layout.
  const struct {
    std::string arguments;
    std::string names;   // what the message says the header names
    std::string reads;   // what this analysis reads
    std::string likely;  // whose layout the names are
  } cases[] = {
      {"fww " + kExamples + "/dfe_rpm.tsv", "\"n\", \"Ln\", \"Pn1\"",
       "Dn, sites, Pn, sites, Ds, sites, Ps, sites", "the frequency-class layout"},
      {"neutrality-index " + kExamples + "/dfe_rppq.tsv", "\"n\", \"Ln\", \"Pn1\"",
       "Dn, sites, Pn, sites", "the frequency-class layout"},
      {"castane-rp --search exact " + kExamples + "/ne.tsv", "\"Lp\", \"P\", \"Ld\", \"D\"",
       "Dn, sites, Pn", "the layout of ne"},
      {"citation " + kExamples + "/four_column.tsv", "\"Dn\", \"Pn\", \"Ds\"",
       "impact factor, score, citations", "the layout of the alpha estimators"},
      {"ne " + kExamples + "/dfe_rpm.tsv", "\"n\", \"Ln\", \"Pn1\"", "L_P, P, L_D, D, n",
       "the frequency-class layout"},
      {"rppq --table t.txt " + kExamples + "/four_column.tsv", "\"Dn\", \"Pn\", \"Ds\",",
       "n, Ln, Pn of each frequency class", "the layout of the alpha estimators"},
      {"fww " + kExamples + "/citation.tsv", "\"IF\", \"score\", \"citations\"", "Dn, sites, Pn",
       "the layout of citation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    // The options are put after the analysis name, before the rest, e.g. "castane-rp --search
    // exact X" becomes "castane-rp --quiet --seed 1 --search exact X".
    const auto command = c.arguments.find(' ');
    const Outcome run = zelk(
        dir, c.arguments.substr(0, command) + " --quiet --seed 1" + c.arguments.substr(command));
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(holdsNonFinite(run.out));
    // The message must name the header's columns, what this analysis reads, and whose layout the
    // names fit.
    EXPECT_TRUE(contains(run.err,
                         ": the dataset starting on line 1: the header (line 1) names the "
                         "columns " +
                             c.names))
        << run.err;
    EXPECT_TRUE(contains(run.err, ", where this analysis reads " + c.reads)) << run.err;
    EXPECT_TRUE(contains(run.err, ": the names are those of " + c.likely)) << run.err;
  }

  // Without column names, a first column of one sample size in a table as wide as the
  // frequency-class layout is refused where the analysis reads counts.
  std::string unnamed = "25 genes of a sample of 10\n";
  {
    // The first getline drops the bundled file's header, which is replaced by a line of words that
    // names no columns.
    std::ifstream in(kExamples + "/dfe_rpm.tsv");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) unnamed += line + "\n";
  }
  dir.write("unnamed.tsv", unnamed);
  // Each of the five alpha analyses must refuse the unnamed table, since its first column holds 10
  // in every gene.
  for (const char* analysis : {"fww", "lrp", "fwwuw", "neutrality-index", "castane-rp"}) {
    const Outcome run = zelk(dir, std::string(analysis) + " --quiet --seed 1 unnamed.tsv");
    EXPECT_EQ(run.status, 1) << analysis;
    EXPECT_TRUE(contains(run.err,
                         "unnamed.tsv: the dataset starting on line 1: column 1 holds "
                         "10 in every gene, as the sample size n does in the "
                         "frequency-class layout"))
        << analysis << "\n"
        << run.err;
  }
  // Counts that happen to be equal, in tables that are not that wide or whose header names
  // Dn, are read; a name that fits another layout among names that fit gets a warning.
  const struct {
    // The first two tables are too narrow to be the frequency-class layout, even with a column of
    // equal values (all 0, or all 4 and all 1). The third names Dn first. Only the fourth, whose
    // first column is named "n", gets a warning, and it is still read.
    std::string content;
    std::string warning;  // empty: none
  } read[] = {
      {"no names\ng1\t0\t3\t9\t4\ng2\t0\t2\t5\t4\ng3\t0\t7\t5\t1\n", ""},
      {"no names\ng1\t4\t3\t9\t4\t1\ng2\t4\t2\t5\t4\t1\ng3\t4\t7\t5\t1\t1\n", ""},
      {"g\tDn\tx\tPn\ty\tDs\tz\tPs\tw\tv\n"
       "g1\t6\t900\t4\t900\t8\t300\t5\t300\t1\ng2\t6\t800\t2\t800\t9\t300\t4\t300\t1\n",
       ""},
      {"g\tn\tPn\tDs\tPs\ng1\t5\t3\t9\t4\ng2\t8\t2\t5\t4\n",
       "the header (line 1) names column 1 \"n\", where this analysis reads Dn. Check that the "
       "columns are in the order Dn, sites, Pn, sites, Ds, sites, Ps, sites (or Dn, Pn, Ds, Ps)"},
  };
  // Each case overwrites read.tsv and must be read by fww, with a report holding "alpha".
  for (const auto& c : read) {
    dir.write("read.tsv", c.content);
    const Outcome run = zelk(dir, "fww --quiet --seed 1 read.tsv");
    EXPECT_EQ(run.status, 0) << c.content << run.err;
    EXPECT_TRUE(contains(run.out, "alpha")) << run.out;
    if (c.warning.empty()) {
      // An empty warning means standard error must be empty.
      EXPECT_EQ(run.err, "") << c.content;
    } else {
      EXPECT_TRUE(contains(run.err,
                           "zelk: warning: read.tsv: the dataset starting on line 1: " + c.warning))
          << run.err;
    }
  }
}

TEST(ZelkInputCli, ASampleSizeThatIsNotWholeIsRefusedNamingLineAndField) {
  TempDir dir;
  makeTable(dir, "t6.txt", 6);
  dir.write("rppq.tsv",
            "gene\tn\tLn\tPn1\tPn2\tPn3\tLs\tPs1\tPs2\tPs3\n"
            "g1\t6.5\t900\t4\t1\t1\t300\t5\t2\t1\n"
            "g2\t6.5\t1200\t6\t2\t0\t400\t7\t3\t2\n");
  dir.write("strength.tsv",
            "gene\tn\tLn\tPn1\tPn2\tPn3\tLs\tPs1\tPs2\tPs3\tLnd\tDn\tLsd\tDs\n"
            "g1\t4.5\t900\t4\t1\t1\t300\t5\t2\t1\t900\t8\t300\t15\n");
  // An ne file without divergence columns, run below with --recombination none; n is field 4 here.
  dir.write("ne.tsv", "gene\tLp\tP\tn\ng1\t660\t3\t2.5\ng2\t1006\t24\t2.5\n");
  const struct {
    std::string arguments;
    std::string message;
  } cases[] = {
      {"rppq --table t6.txt rppq.tsv",
       "zelk: rppq.tsv: line 2, field 2 (n): the sample size 6.5 is not a whole number"},
      {"adaptive-strength --table t6.txt strength.tsv",
       "zelk: strength.tsv: line 2, field 2 (n): the sample size 4.5 is not a whole number"},
      {"ne --recombination none ne.tsv",
       "zelk: ne.tsv: line 2, field 4 (n): the number of sequences 2.5 is not a whole number"},
  };
  for (const auto& c : cases) {
    const Outcome run = zelk(dir, c.arguments + " --quiet --seed 1");
    EXPECT_EQ(run.status, 1) << c.arguments;
    EXPECT_TRUE(contains(run.err, c.message)) << run.err;
  }
  // Counts stay real-valued: pooled and projected spectra hold fractions.
  dir.write("fractions.tsv",
            "gene\tn\tLn\tPn1\tPn2\tPn3\tLs\tPs1\tPs2\tPs3\n"
            "g1\t6\t900\t4.25\t1.5\t0.75\t300\t5.5\t2\t1\n"
            "g2\t6\t1200\t6\t2.125\t0\t400\t7\t3.5\t2\n");
  const Outcome fractions =
      zelk(dir, "rppq --table t6.txt " + kChain + " --quiet --seed 1 fractions.tsv");
  EXPECT_EQ(fractions.status, 0) << fractions.err;
}

TEST(ZelkInputCli, ATableOfTheOtherLayoutOrSampleSizeIsRefusedSayingWhichIsNeeded) {
  TempDir dir;
  // core6.txt is the core layout and extended6.txt the extended one, both for sample size 6.
  makeTable(dir, "core6.txt", 6);
  dir.write("extended6.txt", zelk::testing::extendedTableText(5, 8, 16, 5));  // 6 classes
  // strength6.tsv has n = 6 and five classes, the n - 1 unfolded classes adaptive-strength reads;
  // strength4.tsv and rpm6.tsv have three classes each.
  const std::string strengthHeader =
      "gene\tn\tLn\tPn1\tPn2\tPn3\tPn4\tPn5\tLs\tPs1\tPs2\tPs3\tPs4\tPs5\tLnd\tDn\tLsd\tDs\n";
  dir.write("strength6.tsv",
            strengthHeader + "g1\t6\t900\t4\t1\t1\t1\t1\t300\t5\t2\t1\t1\t1\t900\t8\t300\t15\n");
  const std::string smallHeader =
      "gene\tn\tLn\tPn1\tPn2\tPn3\tLs\tPs1\tPs2\tPs3\tLnd\tDn\tLsd\tDs\n";
  dir.write("strength4.tsv", smallHeader + "g1\t4\t900\t4\t1\t1\t300\t5\t2\t1\t900\t8\t300\t15\n");
  dir.write("rpm6.tsv", smallHeader + "g1\t6\t900\t4\t1\t1\t300\t5\t2\t1\t900\t8\t300\t15\n");
  // The generator's own extended table states its classes and sample size on line 2.
  const Outcome made = runIn(dir, VORREL_BINARY,
                             "--quiet --sample-size 6 --layout extended --precision high "
                             "--beta-steps 4 --mean-steps 4 --sa-steps 3 --out vorrel6.txt");
  ASSERT_EQ(made.status, 0) << made.err;
  // One refusal per mismatch: a core table given to the extended reader, an extended table given
  // to a core reader, and an extended table whose sample size differs from the dataset's.
  const struct {
    std::string arguments;
    std::string message;
  } cases[] = {
      {"adaptive-strength --table core6.txt strength6.tsv",
       "core6.txt line 1 holds a lookup table in the core layout (line 1 lists its frequency "
       "classes), which rppq and rpm read; adaptive-strength reads the extended layout, which "
       "vorrel --layout extended writes"},
      {"rpm --table vorrel6.txt rpm6.tsv",
       "vorrel6.txt line 1 holds a lookup table in the extended layout, which only "
       "adaptive-strength reads; rppq and rpm read the core layout"},
      {"adaptive-strength --table vorrel6.txt strength4.tsv",
       "vorrel6.txt line 2 gives 6 unfolded classes and sample size 6, but the dataset has "
       "sample size 4, which needs a table of 4 classes (vorrel --sample-size 4 --layout "
       "extended)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Outcome run = zelk(dir, c.arguments + " --quiet --seed 1");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.err, c.message)) << run.err;
  }
  // The tables that fit are read.
  for (const char* table : {"extended6.txt", "vorrel6.txt"}) {
    // Both extended tables of sample size 6 must be accepted with strength6.tsv, one written by
    // the fixture and one by the generator.
    const Outcome run = zelk(dir, std::string("adaptive-strength --table ") + table + " " + kChain +
                                      " --strength 5 --quiet --seed 1 strength6.tsv");
    EXPECT_EQ(run.status, 0) << table << run.err;
  }
}

TEST(ZelkInputCli, ASpreadsheetExportIsRefusedSayingHowToSaveIt) {
  TempDir dir;
  // The second case adds quoted names, CRLF line ends and leading bytes and is still named
  // comma-separated. The third holds "5,5" in a semicolon line and is still named
  // semicolon-separated.
  const struct {
    std::string content;
    std::string kind;
  } cases[] = {
      {"gene,Dn,Pn,Ds,Ps\ng1,5,3,9,4\ng2,4,2,5,4\n", "comma"},
      {"\xef\xbb\xbf\"gene\",\"Dn\",\"Pn\",\"Ds\",\"Ps\"\r\n\"g1\",5,3,9,4\r\n", "comma"},
      {"gene;Dn;Pn;Ds;Ps\ng1;5,5;3;9;4\ng2;4;2;5;4\n", "semicolon"},
  };
  for (const auto& c : cases) {
    dir.write("export.csv", c.content);
    const Outcome run = zelk(dir, "fww --quiet --seed 1 export.csv");
    EXPECT_EQ(run.status, 1) << c.content;
    // The plural is formed by appending "s" to the kind, giving "commas" or "semicolons".
    EXPECT_TRUE(contains(run.err,
                         "zelk: export.csv: the dataset starting on line 1 has no tabs, "
                         "and its lines hold " +
                             c.kind + "s (line 2 "))
        << run.err;
    EXPECT_TRUE(contains(run.err, "the file looks " + c.kind +
                                      "-separated, as a spreadsheet exports it. A dataset is "
                                      "tab-separated text: save the file as tab-delimited text "
                                      "and run again"))
        << run.err;
  }
}

TEST(ZelkInputCli, PolymorphismsBeyondTheSitesAreNamedInAWarning) {
  TempDir dir;
  makeTable(dir, "t6.txt", 6);
  // Gene b has Pn 900 against 800 sites and gene c has Ps 300 against 250 sites; fww still runs,
  // and one warning names both fields.
  dir.write("eight.tsv", kEightHeader +
                             "a\t12\t900\t6\t900\t20\t300\t14\t300\n"
                             "b\t7\t800\t900\t800\t11\t250\t9\t250\n"
                             "c\t7\t800\t9\t800\t11\t250\t300\t250\n");
  const Outcome eight = zelk(dir, "fww --quiet --seed 1 eight.tsv");
  EXPECT_EQ(eight.status, 0);
  EXPECT_TRUE(contains(eight.err,
                       "zelk: warning: eight.tsv: the dataset starting on line 1: 2 counts of "
                       "polymorphisms exceed their numbers of sites: line 3, field 4 (Pn) holds "
                       "900, more than the 800 sites of field 5; line 4, field 8 (Ps) holds 300, "
                       "more than the 250 sites of field 9."))
      << eight.err;
  // g2 gives Ln = 12, fewer than its Pn classes add up to (6 + 5 + 3 = 14), so the sum, not any
  // single class, is checked against the sites.
  dir.write("dfe.tsv",
            "gene\tn\tLn\tPn1\tPn2\tPn3\tLs\tPs1\tPs2\tPs3\n"
            "g1\t6\t900\t4\t1\t1\t300\t5\t2\t1\n"
            "g2\t6\t12\t6\t5\t3\t400\t7\t3\t2\n");
  const Outcome dfe = zelk(dir, "rppq --table t6.txt " + kChain + " --quiet --seed 1 dfe.tsv");
  EXPECT_EQ(dfe.status, 0) << dfe.err;
  EXPECT_TRUE(contains(dfe.err,
                       "zelk: warning: dfe.tsv: the dataset starting on line 1: 1 sum of "
                       "polymorphisms exceeds its number of sites: line 3, field 3 (Ln) "
                       "gives 12 sites, fewer than the 14 Pn of the gene's classes"))
      << dfe.err;
}

TEST(ZelkInputCli, OneGeneGivesNoBootstrapAndNoHomogeneityTest) {
  TempDir dir;
  // One gene: NI = (Pn/Ps)/(Dn/Ds) = (6/14)/(12/20) ≈ 0.71429, which the report must print with no
  // standard error or confidence intervals.
  dir.write("one.tsv", kEightHeader + "a\t12\t900\t6\t900\t20\t300\t14\t300\n");
  const Outcome ni = zelk(dir, "neutrality-index --quiet --seed 1 --json ni.json one.tsv");
  EXPECT_EQ(ni.status, 0);
  EXPECT_EQ(ni.err, "");
  EXPECT_EQ(
      ni.out,
      "Method of Tarone and Greenland\n\none.tsv\tn = 1   NI = 0.71429  SE and CIs = none: the "
      "bootstrap needs at least two genes\n\tHomogeneity p-value : none: the homogeneity "
      "test needs at least two genes\n\n");
  EXPECT_TRUE(contains(dir.read("ni.json"), "the homogeneity test needs at least two genes"));
  // fww on the same single gene must also give no standard error, with the same reason.
  const Outcome fww = zelk(dir, "fww --quiet --seed 1 one.tsv");
  EXPECT_TRUE(contains(fww.out, "  SE and CIs = none: the bootstrap needs at least two genes\n"))
      << fww.out;
}

TEST(ZelkInputCli, SamplesAskedOfAFileOfSeveralDatasetsAreSaidNotToBeWritten) {
  TempDir dir;
  makeTable(dir, "t6.txt", 6);
  const std::string dataset =
      "gene\tn\tLn\tPn1\tPn2\tPn3\tLs\tPs1\tPs2\tPs3\n"
      "g1\t6\t900\t4\t1\t1\t300\t5\t2\t1\ng2\t6\t1200\t6\t2\t0\t400\t7\t3\t2\n";
  dir.write("two.tsv", dataset + "#\n" + dataset);
  // Samples are asked for a file of two datasets; the run must still succeed, warn, record the
  // warning in run.json and leave no s.txt.
  const Outcome run = zelk(dir, "rppq --table t6.txt --samples s.txt --json run.json " + kChain +
                                    " --quiet --seed 1 two.tsv");
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string warning =
      "--samples s.txt: two.tsv holds several datasets, and a sample file is written for a file "
      "of one dataset only, so none is written; --json keeps the samples of every dataset";
  EXPECT_TRUE(contains(run.err, "zelk: warning: " + warning)) << run.err;
  EXPECT_TRUE(contains(dir.read("run.json"), warning));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "s.txt"));
}

TEST(ZelkInputCli, TheSharedAlphasProgressLabelsItsNumbers) {
  TempDir dir;
  // ZELK_PROGRESS_SECONDS is set to 0.001 ahead of the binary, and --quiet is left out, so
  // progress lines reach standard error during the run.
  const Outcome run =
      runIn(dir, "ZELK_PROGRESS_SECONDS=0.001 " + std::string(ZELK_BINARY),
            "castane-rp --seed 1 --llr no --cis no --surface no " + kExamples + "/four_column.tsv");
  EXPECT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.err);
  int labelled = 0;
  for (std::string line; std::getline(lines, line);) {
    // Only lines beginning "sweep " are progress lines; each must label its numbers as alpha and
    // log likelihood.
    if (!line.starts_with("sweep ")) continue;
    EXPECT_TRUE(contains(line, ": alpha ")) << line;
    EXPECT_TRUE(contains(line, ", log likelihood ")) << line;
    ++labelled;
  }
  // At least one labelled line is needed, so the test cannot pass when no progress is printed.
  EXPECT_GT(labelled, 0) << run.err;
}

}  // namespace
