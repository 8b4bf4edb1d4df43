// zelk count through the real binary: the hand-made genome of count/count_fixture.h to tables
// that the analyses read (fww, lrp, fwwuw, neutrality-index and castane-rp the eight-column
// layout; rppq, rpm and adaptive-strength the DFE layouts, with tables from the real vorrel),
// the report on standard error and the JSON document, the table written whole or not at all,
// flags that cannot be used together, and a reference in a folder that cannot be written.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "count/count_fixture.h"
#include "support/programs.h"
#include "support/temp_dir.h"

namespace {

using zelk::testing::Outcome;
using zelk::testing::runIn;
using zelk::testing::TempDir;
using zelk::testing::zelk;

// Holds a temporary folder with the fixture's calls, reference and annotation, so each test starts
// from the same three inputs and can add or replace files beside them.
struct Genome {
  TempDir dir;
  // Writes the three inputs at construction, so count can be called right away; a test that moves
  // or overwrites one of them does so after this.
  Genome() {
    dir.write("calls.vcf", zelk::testing::countCalls());
    dir.write("reference.fa", zelk::testing::countReference());
    dir.write("genes.gff3", zelk::testing::countAnnotation());
  }
  // Runs zelk count on the three fixture inputs by their bare names, relative to the folder, and
  // appends the caller's flags; the outgroup, layout and output are left to each test.
  Outcome count(const std::string& arguments) const {
    return zelk(
        dir, "count --vcf calls.vcf --reference reference.fa --annotation genes.gff3 " + arguments);
  }
};

// Lists the bare file names in the folder, with no subfolders walked.
std::vector<std::string> filesIn(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().string());
  // Sorts the names because directory iteration order is unspecified, so two listings of the same
  // folder compare equal.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ZelkCount, TheTablesAreReadByTheAnalysesOfTheirLayout) {
  Genome genome;
  // The default layout with an outgroup gives the eight-column table; gC and gE have no row, which
  // leaves three genes.
  const Outcome mk = genome.count("--outgroup out --out mk.tsv");
  ASSERT_EQ(mk.status, 0) << mk.err;
  EXPECT_EQ(genome.dir.read("mk.tsv"),
            "gene\tDn\tLnD\tPn\tLnP\tDs\tLsD\tPs\tLsP\ngA\t1\t8\t1\t8\t0\t1\t2\t2\n"
            "gB\t2\t10\t0\t10\t0\t2\t3\t4\ngD\t0\t4\t1\t4\t1\t2\t1\t2\n");
  // With --out naming a file, nothing goes to standard output.
  EXPECT_TRUE(mk.out.empty()) << mk.out;
  // Each reads the three genes.
  for (const auto& [analysis, said] :
       std::vector<std::pair<std::string, std::string>>{{"fww", "mk.tsv\tn = 3"},
                                                        {"lrp", "mk.tsv\tn = 3"},
                                                        {"fwwuw", "mk.tsv\tn = 3"},
                                                        {"neutrality-index", "mk.tsv\tn = 3"},
                                                        {"castane-rp", "ML value of alpha"}}) {
    // Each analysis reads the table from the folder; the fixed seed makes the runs repeatable.
    const Outcome run = zelk(genome.dir, analysis + " --quiet --seed 1 mk.tsv");
    EXPECT_EQ(run.status, 0) << analysis << ": " << run.err;
    EXPECT_EQ(run.err.find("refused"), std::string::npos) << analysis << ": " << run.err;
    // castane-rp prints no "n = 3" line, so its check looks for its own result line instead.
    EXPECT_NE(run.out.find(said), std::string::npos) << analysis << ": " << run.out;
  }

  // VORREL_BINARY comes from the build; vorrel writes the lookup tables that the DFE analyses
  // need.
  const std::string vorrel = VORREL_BINARY;
  // The grid is kept small so that building the tables stays quick; the DFE runs only need a table
  // of the right shape.
  const std::string grid = " --quiet --mean-steps 8 --beta-steps 6";
  ASSERT_EQ(runIn(genome.dir, vorrel + grid + " --sample-size 6 --out t6.txt").status, 0);
  ASSERT_EQ(runIn(genome.dir, vorrel + grid + " --sample-size 4 --out t4.txt").status, 0);
  // The extended layout adds the adaptive part that adaptive-strength reads.
  ASSERT_EQ(runIn(genome.dir, vorrel + grid +
                                  " --sample-size 6 --layout extended --sa-steps 4 "
                                  "--out x6.txt")
                .status,
            0);
  struct Dfe {
    const char* count;
    const char* analysis;
    const char* table;
  };
  // Each count layout is paired with a table of its sample size: the DFE default is 6, and one
  // case asks for 4, which the t4 table matches.
  const std::vector<Dfe> runs = {
      {"--layout dfe", "rpm", "t6.txt"},
      {"--layout dfe --sample-size 4", "rpm", "t4.txt"},
      {"--layout dfe --no-divergence", "rppq", "t6.txt"},
      {"--layout dfe --unfolded", "adaptive-strength", "x6.txt"},
  };
  for (const Dfe& run : runs) {
    // Each case rewrites dfe.tsv, so each analysis reads the table from its own count.
    const Outcome counted = genome.count(std::string("--outgroup out --out dfe.tsv ") + run.count);
    ASSERT_EQ(counted.status, 0) << run.count << ": " << counted.err;
    // The chain is short, 200 steps after a burn-in of 20, because only acceptance of the table is
    // under test.
    const Outcome analysed =
        zelk(genome.dir, std::string(run.analysis) + " --table " + run.table +
                             " --burn-in 20 --reps 200 --sampling 10 --quiet --seed 1 dfe.tsv");
    EXPECT_EQ(analysed.status, 0) << run.count << " " << run.analysis << ": " << analysed.err;
    EXPECT_EQ(analysed.err.find("refused"), std::string::npos) << analysed.err;
  }
}

TEST(ZelkCount, TheReportAndTheDocumentSayWhatWasSkippedAndWhy) {
  Genome genome;
  // The unfolded DFE layout gives the five-class spectrum checked below, with the JSON document
  // written beside the table.
  const Outcome run = genome.count(
      "--outgroup out --layout dfe --unfolded --out t.tsv --json "
      "counts.json");
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char* text :
       {"3 of 5 genes written to t.tsv", "sample size n = 6", "outgroup: the sample out",
        "24 records on 2 chromosomes", "14 counted", "too few calls", "unpolarised",
        "gC: its CDS length (7, less the phase 0 of its first part) is not a multiple of 3",
        "gE: no record of the calls lies on its chromosome chr3"}) {
    EXPECT_NE(run.err.find(text), std::string::npos) << text << "\n" << run.err;
  }
  // The document is written whole, so parse throws if the file is missing or cut short.
  const auto document = nlohmann::json::parse(genome.dir.read("counts.json"));
  EXPECT_EQ(document["status"], "completed");
  EXPECT_EQ(document["settings"]["sample size"], 6);
  EXPECT_EQ(document["settings"]["classes"], 5);
  EXPECT_EQ(document["records"]["read"], 24);
  EXPECT_EQ(document["records"]["counted"], 14);
  // Skip reasons come as a list, so the test looks for the entry by its reason text.
  bool tooFew = false;
  for (const auto& reason : document["skipped"]) {
    if (reason["reason"] == "too few calls") {
      tooFew = true;
      EXPECT_EQ(reason["records"], 1);
      EXPECT_EQ(reason["positions"], 1);
    }
  }
  EXPECT_TRUE(tooFew);
  // All five genes are listed, including the two without a row; entries keep the annotation's
  // order, so gB is at index 1.
  ASSERT_EQ(document["per gene"].size(), 5u);
  const auto& gB = document["per gene"][1];
  EXPECT_EQ(gB["gene"], "gB");
  EXPECT_EQ(gB["strand"], "-");
  EXPECT_EQ(gB["row"], true);
  EXPECT_EQ(gB["synonymous"]["sites"], 4);
  EXPECT_EQ(gB["synonymous"]["sites for polymorphism"], 1);  // 48, 61, 51 left (unfolded)
  // The spectrum has one entry per class, five for n = 6 unfolded, matching settings.classes.
  EXPECT_EQ(gB["synonymous"]["spectrum"], nlohmann::json({0, 0, 0, 1, 0}));
  EXPECT_EQ(gB["positions left out of site counts"]["outgroup not usable"], 2);
  // gE, the fifth gene, lies on chr3, which has no calls, so it has no row.
  EXPECT_EQ(document["per gene"][4]["row"], false);

  // Progress in a log: a line at least every ZELK_PROGRESS_SECONDS.
  const Outcome logged =
      runIn(genome.dir, "ZELK_PROGRESS_SECONDS=0.0001 " + std::string(ZELK_BINARY) +
                            " count --vcf calls.vcf --reference reference.fa "
                            "--annotation genes.gff3 --outgroup out --out t.tsv");
  // ZELK_PROGRESS_SECONDS set far below any run time forces a line at each update, so chr2 is
  // named even in this short run.
  ASSERT_EQ(logged.status, 0) << logged.err;
  EXPECT_NE(logged.err.find("Counting calls.vcf (chr2): "), std::string::npos) << logged.err;
}

TEST(ZelkCount, ARefusedCountLeavesTheTargetAsItWas) {
  Genome genome;
  // An earlier table stands at the target so the test can show that a refused count leaves it
  // untouched.
  genome.dir.write("t.tsv", "an earlier table\n");
  // The second record, at 19, follows one at 20 on chr1; this out-of-order pair is the refusal the
  // test wants.
  genome.dir.write("bad.vcf", zelk::testing::countVcfHeader() +
                                  "chr1\t20\t.\tA\tG\t.\tPASS\t.\tGT\t0/1\t0/0\t0/0\t0/0\n"
                                  "chr1\t19\t.\tA\tG\t.\tPASS\t.\tGT\t0/1\t0/0\t0/0\t0/0\n");
  // The listing is taken before the run, so any leftover temporary file would show up as a
  // difference.
  const auto before = filesIn(genome.dir);
  const Outcome run = zelk(genome.dir,
                           "count --vcf bad.vcf --reference reference.fa --annotation genes.gff3 "
                           "--outgroup out --out t.tsv --json counts.json");
  // Status 1 marks a refusal found while reading input, as opposed to 2 for flags refused up
  // front.
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("bad.vcf line 9: position 19 of chr1 comes after position 20"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("No table was written"), std::string::npos) << run.err;
  EXPECT_EQ(genome.dir.read("t.tsv"), "an earlier table\n");
  // The JSON document is still written on refusal, carrying the status and the line that caused
  // it.
  const auto document = nlohmann::json::parse(genome.dir.read("counts.json"));
  EXPECT_EQ(document["status"], "refused");
  EXPECT_EQ(document["refusal"]["line"], 9);
  // Nothing else was left behind (the index of the reference aside).
  auto after = filesIn(genome.dir);
  // std::erase drops every matching name and does nothing when the name is absent, so these lines
  // hold whether or not the run made the file.
  std::erase(after, "counts.json");
  std::erase(after, "reference.fa.fai");
  std::erase(after, "stdout");
  std::erase(after, "stderr");
  // stdout and stderr are dropped from both listings, so their presence before or after the run
  // does not matter.
  auto expected = before;
  std::erase(expected, "stdout");
  std::erase(expected, "stderr");
  EXPECT_EQ(after, expected);
}

TEST(ZelkCount, FlagsThatCannotGoTogetherAreRefusedBeforeAnythingIsRead) {
  Genome genome;
  struct Case {
    const char* flags;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"--out t.tsv", "needs an outgroup"},
      {"--layout dfe --out t.tsv", "--no-divergence leaves them out"},
      {"--outgroup out --unfolded --out t.tsv", "--unfolded is for the dfe layout"},
      {"--outgroup out --ancestral-tag AA --out t.tsv", "give one"},
      {"--outgroup out --sample-size 1 --out t.tsv", "2 or more"},
      {"--outgroup out --genetic-code 7 --out t.tsv", "no translation table"},
      {"--outgroup out --layout dfe --out - --json -", "cannot both"},
  };
  for (const auto& c : cases) {
    const Outcome run = genome.count(c.flags);
    // Status 2 is the exit for flags refused before reading; the message part names the conflict.
    EXPECT_EQ(run.status, 2) << c.flags << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.flags << ": " << run.err;
    // No table may appear, not even an empty one, since each case is refused before any input is
    // read.
    EXPECT_FALSE(std::filesystem::exists(genome.dir.path() / "t.tsv")) << c.flags;
  }
  // An output that is an input is refused before anything is written.
  const Outcome over = genome.count("--outgroup out --out calls.vcf");
  EXPECT_EQ(over.status, 1);
  EXPECT_NE(over.err.find("would destroy"), std::string::npos) << over.err;
  EXPECT_EQ(genome.dir.read("calls.vcf"), zelk::testing::countCalls());
}

TEST(ZelkCount, AReferenceInAFolderThatCannotBeWrittenIsIndexedElsewhere) {
  Genome genome;
  std::filesystem::create_directory(genome.dir.path() / "shelf");
  std::filesystem::create_directory(genome.dir.path() / "readonly");
  std::filesystem::create_directory(genome.dir.path() / "tmp");
  // Moving the reference into shelf lets the read-only view below cover only that file's folder.
  std::filesystem::rename(genome.dir.path() / "reference.fa",
                          genome.dir.path() / "shelf" / "reference.fa");
  // A read-only view of the folder, in a mount namespace of this command alone (root inside a
  // user namespace, so no privilege is needed where user namespaces are allowed).
  const std::string inside =
      "mount --bind shelf readonly && mount -o remount,bind,ro readonly && "
      "! touch readonly/probe 2>/dev/null && TMPDIR=$PWD/tmp " +
      std::string(ZELK_BINARY) +
      " count --vcf calls.vcf --reference readonly/reference.fa --annotation genes.gff3 "
      "--outgroup out --out t.tsv";
  // unshare -r maps the caller to root and -m gives a new mount namespace; the command is wrapped
  // in single quotes, so it must hold none itself.
  const Outcome run = runIn(genome.dir, "unshare -rm sh -c '" + inside + "'");
  // A failure with no table and no zelk count message means the namespace or mount could not be
  // set up, so the test is skipped instead of failed.
  if (run.status != 0 && !std::filesystem::exists(genome.dir.path() / "t.tsv") &&
      run.err.find("zelk count") == std::string::npos) {
    GTEST_SKIP() << "a read-only bind mount cannot be made here (no mount namespace): " << run.err;
  }
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("cannot be written, so its index was built in a temporary folder"),
            std::string::npos)
      << run.err;
  // The same flags as the first test, so the table must match it exactly.
  EXPECT_EQ(genome.dir.read("t.tsv"),
            "gene\tDn\tLnD\tPn\tLnP\tDs\tLsD\tPs\tLsP\ngA\t1\t8\t1\t8\t0\t1\t2\t2\n"
            "gB\t2\t10\t0\t10\t0\t2\t3\t4\ngD\t0\t4\t1\t4\t1\t2\t1\t2\n");
  // No index beside the reference, and the temporary one is gone.
  EXPECT_FALSE(std::filesystem::exists(genome.dir.path() / "shelf" / "reference.fa.fai"));
  // An empty tmp shows that the temporary index was removed once counting ended.
  EXPECT_TRUE(std::filesystem::is_empty(genome.dir.path() / "tmp"));
}

}  // namespace
