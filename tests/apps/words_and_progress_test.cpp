// What the command lines say about the words they are given and how they report progress in
// a log: a flag an analysis does not take is named wherever it stands, vorrel suggests the
// flag nearest a mistyped one, an unusable progress interval is warned about, and every stage
// of a generation reports its progress.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

using zelk::testing::TempDir;

const std::string kExamples = ZELK_EXAMPLES_DIR;

struct Outcome {
  int status;
  std::string err;
};

// Runs a program with the arguments (and the environment settings, "NAME=VALUE ..."); standard
// error, a file here as in a log, is kept in the folder's "stderr" file.
Outcome run(const TempDir& dir, const std::string& program, const std::string& arguments,
            const std::string& environment = "") {
  const std::string command = environment + " " + program + " " + arguments + " >" +
                              (dir.path() / "stdout").string() + " 2>" +
                              (dir.path() / "stderr").string() + " </dev/null";
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, dir.read("stderr")};
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string firstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

// Flags that take no value (--quiet) and flags whose value is the next word stand anywhere;
// the flag the analysis does not take is named, with the analysis that takes it.
TEST(CommandWords, AFlagAnAnalysisDoesNotTakeIsNamedWhereverItStands) {
  TempDir dir;
  const std::string hint = "zelk: fww does not take --bootstraps (neutrality-index takes it)";
  for (const char* arguments : {
           "fww --quiet --bootstraps 10 x.tsv",
           "fww --bootstraps 10 --quiet x.tsv",
           "fww x.tsv --quiet --bootstraps 10",
           "fww --seed 3 --quiet --bootstraps 10 x.tsv",
           "fww --quiet --seed=3 --bootstraps=10 x.tsv",
           "fww --mirror m.txt --quiet --json out.json --bootstraps 10 x.tsv",
       }) {
    const Outcome refused = run(dir, ZELK_BINARY, arguments);
    EXPECT_EQ(refused.status, 2) << arguments;
    EXPECT_EQ(firstLine(refused.err), hint) << arguments << "\n" << refused.err;
  }
  // A flag's value that looks like a flag is its value, not a flag to check.
  const Outcome valued = run(dir, ZELK_BINARY, "fww --quiet --mirror --bootstraps x.tsv");
  EXPECT_EQ(firstLine(valued.err).find("does not take"), std::string::npos) << valued.err;
}

TEST(CommandWords, VorrelSuggestsTheFlagNearestAMistypedOne) {
  TempDir dir;
  const struct {
    const char* arguments;
    const char* message;
  } cases[] = {
      {"--sample-sise 10 --out t.txt",
       "vorrel: there is no flag --sample-sise; did you mean --sample-size?"},
      {"--sample-size 10 --thread 2 --out t.txt",
       "vorrel: there is no flag --thread; did you mean --threads?"},
      {"--quiet --sample-size 10 --beta-step 4 --out t.txt",
       "vorrel: there is no flag --beta-step; did you mean --beta-steps?"},
      {"--sample-size 10 --out t.txt --no-such-setting 1",
       "vorrel: there is no flag --no-such-setting"},
  };
  for (const auto& c : cases) {
    const Outcome refused = run(dir, VORREL_BINARY, c.arguments);
    EXPECT_EQ(refused.status, 2) << c.arguments;
    EXPECT_EQ(refused.err, std::string(c.message) + "\n'vorrel --help' lists the flags.\n")
        << c.arguments;
  }
}

// The progress interval of a log is a positive number of seconds; anything else is warned
// about, once, and the default is used; the run goes on.
TEST(ProgressInterval, AValueThatIsNotAPositiveNumberIsWarnedAboutAndTheDefaultUsed) {
  TempDir dir;
  const std::string dataset = kExamples + "/four_column.tsv";
  const std::string table = (dir.path() / "t.txt").string();
  for (const char* value : {"abc", "0", "-3", "10s", "inf", "''"}) {
    SCOPED_TRACE(value);
    const Outcome zelk = run(dir, ZELK_BINARY, "fww --seed 1 " + dataset,
                             std::string("ZELK_PROGRESS_SECONDS=") + value);
    EXPECT_EQ(zelk.status, 0) << zelk.err;
    const std::string shown = std::string(value) == "''" ? "" : value;
    // The warning, then the report's stage line of a log ("Analysis running...").
    EXPECT_TRUE(zelk.err.starts_with("zelk: warning: ZELK_PROGRESS_SECONDS=\"" + shown +
                                     "\" is not a positive number of seconds; progress lines "
                                     "in a log come at least every 10 seconds\n"))
        << zelk.err;
    EXPECT_EQ(zelk.err.find("warning", 10), std::string::npos) << zelk.err;
    const Outcome vorrel =
        run(dir, VORREL_BINARY, "--sample-size 5 --beta-steps 2 --mean-steps 2 --out " + table,
            std::string("VORREL_PROGRESS_SECONDS=") + value);
    EXPECT_EQ(vorrel.status, 0) << vorrel.err;
    EXPECT_TRUE(vorrel.err.starts_with("vorrel: warning: VORREL_PROGRESS_SECONDS=\"" + shown +
                                       "\" is not a positive number of seconds; progress lines "
                                       "in a log come at least every 10 seconds\n"))
        << vorrel.err;
  }
  for (const char* value : {"0.5", "30", " 2 "}) {
    const Outcome zelk = run(dir, ZELK_BINARY, "fww --seed 1 " + dataset,
                             std::string("ZELK_PROGRESS_SECONDS='") + value + "'");
    EXPECT_EQ(zelk.err.find("warning"), std::string::npos) << value << "\n" << zelk.err;
  }
}

// In a log, the extended layout reports the adaptive columns as it computes them: a line when
// the stage begins, at each tenth and at least every interval, the columns done of all, the
// rate and the time left, up to the last column.
TEST(ProgressInterval, EveryStageOfAnExtendedTableReportsItsProgress) {
  TempDir dir;
  const Outcome generated =
      run(dir, VORREL_BINARY,
          "--layout extended --sample-size 30 --beta-steps 2 --mean-steps 2 --sa-steps 20000 "
          "--threads 1 --out " +
              (dir.path() / "t.txt").string(),
          "VORREL_PROGRESS_SECONDS=0.05");
  ASSERT_EQ(generated.status, 0) << generated.err;
  std::vector<long> done;
  bool cellsBefore = false;
  for (const auto& text : lines(generated.err)) {
    if (text.starts_with("Generating: ")) {
      cellsBefore = done.empty();
      continue;
    }
    if (text.starts_with("vorrel: ") || text == "Writing the table") continue;
    long columns = 0;
    long total = 0;
    int percent = 0;
    double rate = 0;
    char left[16] = {};
    ASSERT_EQ(std::sscanf(text.c_str(),
                          "Adaptive columns: %ld/%ld columns (%d%%), %lf columns/s, %15s left",
                          &columns, &total, &percent, &rate, left),
              5)
        << text;
    EXPECT_EQ(total, 20001) << text;
    EXPECT_EQ(percent, static_cast<int>(columns * 100 / total)) << text;
    done.push_back(columns);
  }
  EXPECT_TRUE(cellsBefore) << generated.err;
  ASSERT_GE(done.size(), 2u) << generated.err;
  EXPECT_TRUE(std::is_sorted(done.begin(), done.end())) << generated.err;
  EXPECT_EQ(done.back(), 20001) << generated.err;
  // Then the table is written, which for a large extended table takes seconds too.
  const auto all = lines(generated.err);
  const auto writing = std::find(all.begin(), all.end(), "Writing the table");
  ASSERT_NE(writing, all.end()) << generated.err;
  for (auto after = writing + 1; after != all.end(); ++after)
    EXPECT_TRUE(after->starts_with("vorrel: ")) << *after;
}

}  // namespace
