// The command line, driven through its real binary.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "support/temp_dir.h"

namespace {

using zelk::testing::TempDir;

// The folder of example datasets, fixed at build time; the tests append file names such as
// "/four_column.tsv" to it.
const std::string kExamples = ZELK_EXAMPLES_DIR;

// The exit status and the whole text of both output streams of one run.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Builds one shell command that runs ZELK_BINARY with the arguments pasted in unquoted, so the
// shell splits them on spaces. Standard output and standard error go to the folder's "stdout" and
// "stderr" files, and standard input comes from the input path; the default /dev/null means no run
// waits for typed input. Each call overwrites both files, so a result has to be read before the
// next call.
Outcome zelk(const TempDir& dir, const std::string& arguments,
             const std::string& input = "/dev/null") {
  const std::string command = std::string(ZELK_BINARY) + " " + arguments + " >" +
                              (dir.path() / "stdout").string() + " 2>" +
                              (dir.path() / "stderr").string() + " <" + input;
  // std::system returns a wait status rather than the exit code. WEXITSTATUS is read only when the
  // program exited normally; a run ended by a signal is reported as -1, which matches no expected
  // status.
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, dir.read("stdout"), dir.read("stderr")};
}

TEST(ZelkCli, ListShowsEveryAnalysisWithItsOptionsAndDefaults) {
  TempDir dir;
  const Outcome run = zelk(dir, "list");
  EXPECT_EQ(run.status, 0);
  for (const char* expected :
       {"fww  (Adaptive > Fay, Wycoff and Wu)", "lrp  (Adaptive > Larkwell and RP)",
        // The desktop program's menu bar has no item for the unweighted estimator.
        "fwwuw  (Fay, Wycoff and Wu (unweighted); command line only, no menu item)",
        "neutrality-index  (Other > Neutrality index)", "--bootstraps N",
        "No. of bootstraps (default: 1000)", "--method tg|mh", "(default: tg)",
        "--homogeneity yes|no", "Test for Homogeneity (default: yes)"}) {
    EXPECT_NE(run.out.find(expected), std::string::npos) << expected;
  }
  // The unweighted estimator may only appear with its command-line-only label, never under the
  // Adaptive menu path that the weighted estimator uses.
  EXPECT_EQ(run.out.find("Adaptive > Fay, Wycoff and Wu (unweighted)"), std::string::npos);
}

TEST(ZelkCli, HelpIsBuiltFromTheOptionsRecord) {
  TempDir dir;
  // Every flag and argument name must appear in the help text, including the shared ones (--seed,
  // --mirror, --quiet) and the DATASET operand.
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
  // The mirror is read straight after the first run; the second run has no --mirror and so leaves
  // m.txt alone.
  const std::string mirror = dir.read("m.txt");
  const Outcome second = zelk(dir, "fww --quiet --seed 7 " + dataset);
  ASSERT_EQ(first.status, 0) << first.err;
  // With --quiet a successful run writes nothing to standard error.
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(first.out, second.out);
  EXPECT_TRUE(first.out.starts_with("Method of Fay, Wycoff and Wu (2001) Genetics\n\n"));
  EXPECT_NE(first.out.find("Sample C: 8 genes simulated with alpha = 0.3\tn = 8   alpha= "),
            std::string::npos);
  // The mirror keeps the sink's carriage returns; standard output shows them as newlines.
  std::string translated = mirror;
  // Turning every carriage return into a newline must give exactly the standard output. The check
  // after it finds no newline in the mirror at all, so every line break there is a carriage
  // return.
  for (char& c : translated)
    if (c == '\r') c = '\n';
  EXPECT_EQ(translated, first.out);
  EXPECT_EQ(mirror.find('\n'), std::string::npos);

  // A different seed must change the output, which shows the seed reaches the random draws.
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
  // With --homogeneity no the output must have no Homogeneity section.
  EXPECT_EQ(run.out.find("Homogeneity"), std::string::npos);
}

TEST(ZelkCli, SharedAlphaTakesItsOptionsAndShowsItsStages) {
  TempDir dir;
  const std::string dataset = kExamples + "/four_column.tsv";
  // This run has no --quiet, so standard error holds one stage line each for the ML search, both
  // CIs and the surface. The test expects the CI stage lines and a "95% CIs" line in the output
  // even with --cis no.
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

  // No --search is given here; with a starting alpha of 0.5 the ML value is only expected to begin
  // with 0.6.
  const Outcome annealing =
      zelk(dir, "castane-rp --quiet --seed 1 --initial-alpha 0.5 --llr no --cis no --surface no " +
                    dataset);
  ASSERT_EQ(annealing.status, 0) << annealing.err;
  EXPECT_NE(annealing.out.find("ML value of alpha : \t0.6"), std::string::npos) << annealing.out;

  // A starting alpha of exactly 1 sits on the open bound, so it is refused: status 1 and nothing
  // on standard output.
  const Outcome refused = zelk(dir, "castane-rp --quiet --initial-alpha 1 " + dataset);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("zelk: Initial alpha: the starting value \"1\" must lie strictly "
                             "between -10000 and 1"),
            std::string::npos)
      << refused.err;
  // "newton" is not a search the option accepts, so the run is a usage error with status 2.
  EXPECT_EQ(zelk(dir, "castane-rp --search newton " + dataset).status, 2);
}

// Status 0 means the run completed, 1 means the files, data or values were refused, and 2 means a
// usage error. For instance, --bootstraps=-3 is expected to give 1 while 1.5 gives 2.
TEST(ZelkCli, ExitStatusTellsCompletedRefusedAndUsageErrorsApart) {
  TempDir dir;
  dir.write("binary.tsv", std::string("h\tx\n\0\1\2", 7));
  // A header and one gene with a single numeric column, fewer than the four or eight columns the
  // analysis reads.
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
       "zelk: four_column.tsv: the dataset starting on line 1: Error : can't do an unweighted "
       "analysis without the number of sites (the dataset has 4 numeric columns; the unweighted "
       "estimator reads eight: Dn, sites, Pn, sites, Ds, sites, Ps, sites)\n"},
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
    // An empty message means standard error is not compared. Cases with status 2 must still write
    // something there, as the next check requires.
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
  // The mirror's folder "no" is never created, so the run is refused with status 1 and nothing is
  // written to standard output.
  const Outcome run = zelk(dir, "fww --quiet --mirror " + (dir.path() / "no" / "m.txt").string() +
                                    " " + kExamples + "/four_column.tsv");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("zelk: --mirror " + (dir.path() / "no" / "m.txt").string() +
                         ": its folder " + (dir.path() / "no").string() + " does not exist"),
            std::string::npos)
      << run.err;
}

TEST(ZelkCli, OutputsThatWouldDestroyAnInputOrEachOtherAreRefusedBeforeAnythingIsWritten) {
  TempDir dir;
  const std::string data = dir.write("data.tsv", "d\tDn\tPn\tDs\tPs\ng1\t5\t3\t9\t4\n").string();
  const std::string original = dir.read("data.tsv");
  // The dataset is reached through a symlink, "./data.tsv" and "../<folder>/out.json", so one file
  // is named in several spellings; each spelling is expected to count as that same file.
  std::filesystem::create_symlink(data, dir.path() / "link.tsv");
  // A FIFO, like /dev/null, exists but is not a regular file, and both are expected to be refused.
  ASSERT_EQ(mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  const std::string in = dir.path().string() + "/";
  const struct {
    std::string flags;
    std::string message;
  } cases[] = {
      {"--mirror " + data, "--mirror " + data + ": is the dataset of this run"},
      {"--json " + in + "./data.tsv", "--json " + in + "./data.tsv: is the dataset of this run"},
      {"--tsv " + in + "link.tsv", "--tsv " + in + "link.tsv: is the dataset of this run"},
      {"--json " + in + "out.json --tsv " + in + "../" + dir.path().filename().string() +
           "/out.json",
       "is also --json; each output needs a file of its own"},
      {"--mirror " + in + "m.txt --json " + in + "m.txt", "is also --mirror"},
      {"--json " + in + "fifo", "--json " + in + "fifo: is not a regular file"},
      {"--json /dev/null", "--json /dev/null: is not a regular file"},
      {"--mirror " + dir.path().string(), "--mirror " + dir.path().string() + ": is a folder"},
  };
  // In each case the run must fail with status 1, print nothing, leave data.tsv byte for byte as
  // it was, and create neither out.json nor m.txt. That shows the refusal comes before any output
  // file is opened for writing.
  for (const auto& c : cases) {
    const Outcome run = zelk(dir, "fww --quiet --seed 1 " + c.flags + " " + data);
    EXPECT_EQ(run.status, 1) << c.flags;
    EXPECT_EQ(run.out, "") << c.flags;
    EXPECT_TRUE(run.err.starts_with("zelk: --")) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.flags << "\n" << run.err;
    EXPECT_EQ(dir.read("data.tsv"), original) << c.flags;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.json")) << c.flags;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "m.txt")) << c.flags;
  }
}

TEST(ZelkCli, TheDatasetReaderSaysWhatItDidAndRefusesWhatCannotBeCounts) {
  TempDir dir;
  const std::string header = "d\tDn\tPn\tDs\tPs\n";
  std::string genes;
  for (int g = 1; g <= 5; ++g) genes += "g" + std::to_string(g) + "\t8\t3\t9\t4\n";
  // A gene named with "#" ends the dataset: the reader says which line it took as a separator.
  dir.write("hash.tsv", header + genes + "gene#3\t4\t3\t9\t5\nx\t1\t2\t3\t4\ny\t1\t1\t1\t1\n");
  const Outcome hash = zelk(dir, "fww --quiet --seed 1 " + (dir.path() / "hash.tsv").string());
  EXPECT_EQ(hash.status, 0);
  EXPECT_NE(hash.err.find("zelk: warning: hash.tsv: line 7 \"gene#3 4 3 9 5\" contains \"#\", so "
                          "it was read as a line that ends a dataset"),
            std::string::npos)
      << hash.err;
  // Cells of text are counted as 0, with one warning per dataset naming the first places.
  dir.write("text.tsv", header + genes + "h\tNA\t2\tfive\tinf\ni\tNaN\t1\t1\t1\n");
  const Outcome text = zelk(dir, "fww --quiet --seed 1 " + (dir.path() / "text.tsv").string());
  EXPECT_EQ(text.status, 0);
  EXPECT_NE(text.err.find("zelk: warning: text.tsv: the dataset starting on line 1: 4 cells hold "
                          "text that is not a number, read as its leading number or as 0: line 7, "
                          "field 2 (Dn) holds \"NA\"; line 7, field 4 (Ds) holds \"five\"; line 7, "
                          "field 5 (Ps) holds \"inf\"; and 1 more\n"),
            std::string::npos)
      << text.err;
  // The same file on standard input reads the same.
  const Outcome piped = zelk(dir, "fww --quiet --seed 1 -", (dir.path() / "text.tsv").string());
  EXPECT_EQ(piped.status, 0);
  std::string expected = text.out;
  // Only the first "text.tsv" in the output becomes "standard input"; the rest of the output must
  // match exactly.
  expected.replace(expected.find("text.tsv"), 8, "standard input");
  EXPECT_EQ(piped.out, expected);
  EXPECT_NE(piped.err.find("zelk: warning: standard input: the dataset starting on line 1"),
            std::string::npos);

  const struct {
    std::string content;
    std::string message;
  } refused[] = {
      {header + genes + "bad\t4\t-2\t9\t5\n",
       "rows.tsv: line 7, field 3 (Pn): the count -2 is negative"},
      {header + "wide" + std::string(200000, '\t') + "1\n",
       "rows.tsv: line 2 has more than 100008 fields, more than any analysis reads"},
  };
  // Each refused file must give status 1 and the same message under fww and under
  // neutrality-index.
  for (const auto& c : refused) {
    dir.write("rows.tsv", c.content);
    for (const char* analysis : {"fww", "neutrality-index"}) {
      const Outcome run = zelk(
          dir, std::string(analysis) + " --quiet --seed 1 " + (dir.path() / "rows.tsv").string());
      EXPECT_EQ(run.status, 1) << analysis;
      EXPECT_NE(run.err.find("zelk: " + c.message), std::string::npos) << run.err;
    }
  }
}

TEST(ZelkCli, MistypedWordsAreNamedWithWhatWasMeant) {
  TempDir dir;
  const struct {
    std::string arguments;
    std::string message;  // the first line on standard error
  } cases[] = {
      {"FWW x.tsv", "zelk: there is no analysis called \"FWW\"; did you mean \"fww\"?"},
      {"neutrality x.tsv",
       "zelk: there is no analysis called \"neutrality\"; did you mean "
       "\"neutrality-index\"?"},
      {"fww --bootstraps 10 x.tsv",
       "zelk: fww does not take --bootstraps (neutrality-index takes it)"},
      {"rppq --estimate alpha x.tsv", "zelk: rppq does not take --estimate (rpm takes it)"},
      {"fww --qiet x.tsv", "zelk: fww does not take --qiet; did you mean --quiet?"},
      {"fww --seed -1 x.tsv",
       "--seed: expected a whole number from 0 to 18446744073709551615, got \"-1\""},
      {"fww --seed 18446744073709551616 x.tsv",
       "--seed: expected a whole number from 0 to 18446744073709551615, got "
       "\"18446744073709551616\""},
      {"fww --seed 1.5 x.tsv",
       "--seed: expected a whole number from 0 to 18446744073709551615, got \"1.5\""},
  };
  for (const auto& c : cases) {
    const Outcome run = zelk(dir, c.arguments);
    EXPECT_EQ(run.status, 2) << c.arguments;
    // Only the first line of standard error is compared, so any hint lines after it are free.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.message) << c.arguments;
  }
  // The largest seed is a seed.
  const Outcome largest =
      zelk(dir, "fww --quiet --seed 18446744073709551615 " + kExamples + "/four_column.tsv");
  // 18446744073709551615 is 2^64 - 1, the top of the range the seed messages name; one more than
  // it is refused above, while the top value itself runs.
  EXPECT_EQ(largest.status, 0) << largest.err;
}

TEST(ZelkCli, EstimatesWithoutMeaningSayWhyInWords) {
  TempDir dir;
  const Outcome none = zelk(
      dir, "neutrality-index --quiet --seed 1 --bootstraps 0 " + kExamples + "/four_column.tsv");
  EXPECT_EQ(none.status, 0);
  // With zero bootstrap replicates the estimate is still printed, and SE and CIs are given as
  // "none" with the reason instead of a NaN.
  EXPECT_NE(none.out.find("NI = 0.38952  SE and CIs = none: no bootstrap replicates were run\n"),
            std::string::npos)
      << none.out;
  EXPECT_EQ(none.out.find("nan"), std::string::npos);
  // Dn is 0 in both genes, so alpha cannot be estimated and the output line says why in words.
  const std::string data =
      dir.write("nodn.tsv", "d\tDn\tPn\tDs\tPs\ng1\t0\t3\t9\t4\ng2\t0\t2\t5\t4\n").string();
  const Outcome noDn = zelk(dir, "fww --quiet --seed 1 " + data);
  EXPECT_NE(noDn.out.find("nodn.tsv\tn = 2    No non-synonymous substitutions (Dn is 0 in every "
                          "gene); alpha is undefined\n"),
            std::string::npos)
      << noDn.out;
}

}  // namespace
