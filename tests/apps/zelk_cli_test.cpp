// The command line, driven through its real binary.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "support/temp_dir.h"

namespace {

using zelk::testing::TempDir;

const std::string kExamples = ZELK_EXAMPLES_DIR;

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome zelk(const TempDir& dir, const std::string& arguments) {
  const std::string command = std::string(ZELK_BINARY) + " " + arguments + " >" +
                              (dir.path() / "stdout").string() + " 2>" +
                              (dir.path() / "stderr").string() + " </dev/null";
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, dir.read("stdout"), dir.read("stderr")};
}

TEST(ZelkCli, ListShowsEveryAnalysisWithItsOptionsAndDefaults) {
  TempDir dir;
  const Outcome run = zelk(dir, "list");
  EXPECT_EQ(run.status, 0);
  for (const char* expected :
       {"fww  (Adaptive > Fay, Wycoff and Wu)", "lrp  (Adaptive > Larkwell and RP)", "fwwuw",
        "neutrality-index  (Other > Neutrality index)", "--bootstraps N",
        "No. of bootstraps (default: 1000)", "--method tg|mh", "(default: tg)",
        "--homogeneity yes|no", "Test for Homogeneity (default: yes)"}) {
    EXPECT_NE(run.out.find(expected), std::string::npos) << expected;
  }
}

TEST(ZelkCli, HelpIsBuiltFromTheOptionsRecord) {
  TempDir dir;
  const Outcome run = zelk(dir, "neutrality-index --help");
  EXPECT_EQ(run.status, 0);
  for (const char* expected : {"--bootstraps", "No. of bootstraps", "--method", "tg|mh",
                               "--homogeneity", "--seed", "--mirror", "--quiet", "DATASET"}) {
    EXPECT_NE(run.out.find(expected), std::string::npos) << expected;
  }
}

TEST(ZelkCli, ASeededRunIsReproducibleAndTheMirrorHoldsTheSinksBytes) {
  TempDir dir;
  const std::string dataset = kExamples + "/multi_dataset.tsv";
  const Outcome first =
      zelk(dir, "fww --quiet --seed 7 --mirror " + (dir.path() / "m.txt").string() + " " + dataset);
  const std::string mirror = dir.read("m.txt");
  const Outcome second = zelk(dir, "fww --quiet --seed 7 " + dataset);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(first.out, second.out);
  EXPECT_TRUE(first.out.starts_with("Method of Fay, Wycoff and Wu (2001) Genetics\n\n"));
  EXPECT_NE(first.out.find("Sample C: 8 genes simulated with alpha = 0.3\tn = 8   alpha= "),
            std::string::npos);
  // The mirror keeps the sink's carriage returns; standard output shows them as newlines.
  std::string translated = mirror;
  for (char& c : translated)
    if (c == '\r') c = '\n';
  EXPECT_EQ(translated, first.out);
  EXPECT_EQ(mirror.find('\n'), std::string::npos);

  const Outcome other = zelk(dir, "fww --quiet --seed 8 " + dataset);
  EXPECT_NE(other.out, first.out);
}

TEST(ZelkCli, NeutralityIndexTakesItsOptions) {
  TempDir dir;
  const Outcome run = zelk(dir,
                           "neutrality-index --quiet --seed 1 --method mh --homogeneity no "
                           "--bootstraps 50 " +
                               kExamples + "/four_column.tsv");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(
      run.out.starts_with("Method of Mantel and Haenszel\n\nfour_column.tsv\tn = 20   NI = "))
      << run.out;
  EXPECT_EQ(run.out.find("Homogeneity"), std::string::npos);
}

TEST(ZelkCli, SharedAlphaTakesItsOptionsAndShowsItsStages) {
  TempDir dir;
  const std::string dataset = kExamples + "/four_column.tsv";
  const Outcome exact = zelk(dir,
                             "castane-rp --seed 1 --search exact --llr no --cis no "
                             "--surface yes " +
                                 dataset);
  ASSERT_EQ(exact.status, 0) << exact.err;
  EXPECT_TRUE(
      exact.out.starts_with("\nMethod of Castane and Rensley-Pike (2004) Mol. Biol. "
                            "Evol.\t\n\nML value of alpha : \t0.621\t"))
      << exact.out;
  EXPECT_EQ(exact.out.find("LLR test"), std::string::npos);
  EXPECT_NE(exact.out.find("95% CIs : \t0.48724\t"), std::string::npos) << exact.out;
  // In a log, progress is a line per stage.
  EXPECT_EQ(exact.err,
            "Finding ML of alpha\nFinding upper CI\nFinding lower CI\nCalculating likelihood "
            "surface\n");

  const Outcome annealing =
      zelk(dir, "castane-rp --quiet --seed 1 --initial-alpha 0.5 --llr no --cis no --surface no " +
                    dataset);
  ASSERT_EQ(annealing.status, 0) << annealing.err;
  EXPECT_NE(annealing.out.find("ML value of alpha : \t0.6"), std::string::npos) << annealing.out;

  const Outcome refused = zelk(dir, "castane-rp --quiet --initial-alpha 1 " + dataset);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("zelk: Initial alpha: the starting value \"1\" must lie strictly "
                             "between -10000 and 1"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(zelk(dir, "castane-rp --search newton " + dataset).status, 2);
}

TEST(ZelkCli, ExitStatusTellsCompletedRefusedAndUsageErrorsApart) {
  TempDir dir;
  dir.write("binary.tsv", std::string("h\tx\n\0\1\2", 7));
  dir.write("narrow.tsv", "h\tx\ng\t1\n");
  const struct {
    std::string arguments;
    int status;
    std::string message;  // expected on standard error
  } cases[] = {
      {"fww --quiet " + kExamples + "/four_column.tsv", 0, ""},
      {"fww --quiet " + (dir.path() / "missing.tsv").string(), 1,
       "zelk: cannot open " + (dir.path() / "missing.tsv").string() +
           ": No such file or directory\n"},
      {"lrp --quiet " + (dir.path() / "binary.tsv").string(), 1,
       "zelk: binary.tsv: not a text file (a NUL byte on line 2); a dataset is a tab-separated "
       "text table\n"},
      {"fwwuw --quiet --seed 1 " + kExamples + "/four_column.tsv", 1,
       "zelk: Error : can't do an unweighted analysis without the number of sites\n"},
      {"fww --quiet --seed 1 " + (dir.path() / "narrow.tsv").string(), 1,
       "zelk: narrow.tsv: the dataset starting on line 1 has 1 numeric column; this analysis "
       "reads Dn, Pn, Ds, Ps from four columns, or the eight-column layout Dn, sites, Pn, sites, "
       "Ds, sites, Ps, sites\n"},
      {"neutrality-index --quiet --seed 1 --bootstraps=-3 " + kExamples + "/four_column.tsv", 1,
       "zelk: No. of bootstraps: \"-3\" is not a usable number of replicates; enter a whole "
       "number from 0 to 100000000\n"},
      {"neutrality-index --bootstraps 1.5 x.tsv", 2, ""},
      {"neutrality-index --method xx x.tsv", 2, ""},
      {"fww", 2, ""},
      {"fww --no-such-flag x.tsv", 2, ""},
      {"no-such-analysis x.tsv", 2, ""},
      {"", 2, ""},
  };
  for (const auto& c : cases) {
    const Outcome run = zelk(dir, c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.err;
    if (!c.message.empty()) {
      EXPECT_EQ(run.err, c.message) << c.arguments;
    }
    if (c.status == 2) {
      EXPECT_FALSE(run.err.empty()) << c.arguments;
    }
  }
}

TEST(ZelkCli, AMirrorThatCannotBeCreatedIsRefusedBeforeTheRun) {
  TempDir dir;
  const Outcome run = zelk(dir, "fww --quiet --mirror " + (dir.path() / "no" / "m.txt").string() +
                                    " " + kExamples + "/four_column.tsv");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("cannot create the mirror file"), std::string::npos);
}

}  // namespace
