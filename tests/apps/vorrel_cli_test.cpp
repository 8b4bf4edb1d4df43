// The lookup-table generator's command line, driven through its real binary: the file a run
// writes, the settings it refuses, its usage errors, and a run cancelled by a signal. Every
// run that does not complete must leave nothing behind: no file under the target name (or
// the old one untouched) and no temporary ".partial-" file beside it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "tables/lookup_table.h"

namespace {

using zelk::tables::readLookupTable;
using zelk::tables::tableLineCount;
using zelk::testing::TempDir;

struct Outcome {
  int status;
  std::string err;
};

// Runs vorrel with the arguments (and the environment settings, "NAME=VALUE ..."); standard
// error is kept in the folder's "stderr" file.
Outcome vorrel(const TempDir& dir, const std::string& arguments,
               const std::string& environment = "") {
  const std::string command = environment + " " + std::string(VORREL_BINARY) + " " + arguments +
                              " >/dev/null 2>" + (dir.path() / "stderr").string() + " </dev/null";
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, dir.read("stderr")};
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

// The temporary files a run left in the folder.
std::vector<std::string> partialFiles(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".partial-") != std::string::npos) names.push_back(name);
  }
  return names;
}

// A grid small enough to compute in a few milliseconds.
const std::string kTinyGrid = "--beta-steps 2 --mean-steps 2";

TEST(VorrelCliTable, AllFrequenciesRunWritesTheWholeTableAndItReadsBack) {
  TempDir dir;
  const auto target = dir.path() / "table.txt";
  const Outcome run = vorrel(dir,
                             "--sample-size 7 --beta-steps 5 --mean-lower 10 --mean-upper 100000 "
                             "--mean-steps 4 --out " +
                                 target.string());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("vorrel: Finished"), std::string::npos) << run.err;
  EXPECT_TRUE(partialFiles(dir.path()).empty());
  // The mean axis ends a step short of the upper limit asked for, and the run says so.
  EXPECT_NE(run.err.find("vorrel: The meanS axis ends at 10000, below its upper limit "
                         "\"100000\": the last step, rounded, passes the limit, so the table has 4 "
                         "meanS columns, not 5. An upper limit of 100000.0001 keeps the last "
                         "step: 5 columns from 10 to 100000."),
            std::string::npos)
      << run.err;

  const std::string text = dir.read("table.txt");
  ASSERT_TRUE(text.ends_with('\n'));
  const auto lines = split(text, '\n');
  // k = 3 classes (1..n/2), B = 6 shape rows (0 to 0.5 by 0.1).
  ASSERT_EQ(static_cast<std::int64_t>(lines.size()), tableLineCount(3, 6));
  EXPECT_EQ(lines[0], "Frequency classes : (1,1)(2,2)(3,3)");
  EXPECT_EQ(lines[1], "No of freq classes and sample size : \t3\t7");
  EXPECT_TRUE(lines[2].starts_with('\t')) << lines[2];
  EXPECT_EQ(split(lines[2], '\t').size(), 1u + 3u);  // E0 per class
  EXPECT_TRUE(lines[3].starts_with("0\t6\t0.1\t")) << lines[3];
  const auto meanAxis = split(lines[4], '\t');
  ASSERT_EQ(meanAxis.size(), 4u) << lines[4];
  EXPECT_DOUBLE_EQ(std::stod(meanAxis[0]), std::log(10.0));
  // The fifth accumulated log-mean lies just above ln 100000, so the grid has 4 columns.
  const std::size_t columns = std::stoul(meanAxis[1]);
  ASSERT_EQ(columns, 4u);

  // Each class opens with an empty line; every data row starts with a tab and holds one
  // value per mean column.
  for (std::size_t i = 5; i < lines.size(); ++i) {
    if (i < 5 + 3 * 7 && (i - 5) % 7 == 0) {
      EXPECT_EQ(lines[i], "") << "line " << i + 1;
    } else {
      EXPECT_TRUE(lines[i].starts_with('\t')) << "line " << i + 1 << ": " << lines[i];
      EXPECT_EQ(split(lines[i], '\t').size(), columns + 1) << "line " << i + 1;
    }
  }

  const auto read = readLookupTable(target);
  ASSERT_TRUE(read) << read.refusal().message;
  EXPECT_EQ(read->sampleSize, 7);
  EXPECT_EQ(read->classCount(), 3);
  EXPECT_EQ(read->beta.count, 6);
  EXPECT_EQ(read->logMeanS.count, static_cast<std::int32_t>(columns));
  EXPECT_EQ(read->polymorphism.size(), 3 * 6 * columns);
}

TEST(VorrelCliTable, ListModeKeepsTheClassTextsAsTypedAndUsesTheirCounts) {
  TempDir dir;
  const auto target = dir.path() / "list.txt";
  const Outcome run = vorrel(
      dir, "--quiet --sample-size 7 --classes 1:1,02:3 " + kTinyGrid + " --out " + target.string());
  ASSERT_EQ(run.status, 0) << run.err;
  const auto lines = split(dir.read("list.txt"), '\n');
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Frequency classes : (1,1)(02,3)");
  EXPECT_EQ(lines[1], "No of freq classes and sample size : \t2\t7");

  const auto read = readLookupTable(target);
  ASSERT_TRUE(read) << read.refusal().message;
  EXPECT_EQ(static_cast<std::int64_t>(lines.size()), tableLineCount(2, read->beta.count));
  ASSERT_EQ(read->classCount(), 2);
  EXPECT_EQ(read->classes[1].lower, 2);
  EXPECT_EQ(read->classes[1].upper, 3);
  // The folded class of counts 2..3 of a sample of 7 holds counts 2, 3, 4 and 5: its neutral
  // expectation is 1/2 + 1/3 + 1/4 + 1/5.
  ASSERT_EQ(read->neutral.size(), 2u);
  EXPECT_NEAR(read->neutral[0], 1.0 + 1.0 / 6, 1e-12);
  EXPECT_NEAR(read->neutral[1], 77.0 / 60, 1e-12);
}

TEST(VorrelCliTable, TheThreadCountDoesNotChangeTheFile) {
  TempDir dir;
  const std::string settings = "--quiet --sample-size 10 --beta-steps 3 --mean-steps 3";
  const Outcome one =
      vorrel(dir, settings + " --threads 1 --out " + (dir.path() / "one.txt").string());
  const Outcome three =
      vorrel(dir, settings + " --threads 3 --out " + (dir.path() / "three.txt").string());
  ASSERT_EQ(one.status, 0) << one.err;
  ASSERT_EQ(three.status, 0) << three.err;
  EXPECT_FALSE(dir.read("one.txt").empty());
  EXPECT_EQ(dir.read("one.txt"), dir.read("three.txt"));
}

// The extended layout as the adaptive-strength analysis reads it: written by vorrel, read
// by zelk, refused by the core layout's reader with a message naming the layout.
TEST(VorrelCliTable, AnExtendedTableRunsTheAdaptiveStrengthAnalysis) {
  TempDir dir;
  const Outcome run = vorrel(dir,
                             "--quiet --sample-size 4 --layout extended --precision high "
                             "--beta-steps 4 --mean-steps 4 --sa-steps 3 --out " +
                                 (dir.path() / "extended.txt").string());
  ASSERT_EQ(run.status, 0) << run.err;
  const auto lines = split(dir.read("extended.txt"), '\n');
  // 5 header lines, 4 class blocks of 1 + 5 rows, 5 divergence rows, then the adaptive part:
  // its label, its grid line, 4 rows, the divergence label and row.
  ASSERT_EQ(lines.size(), 5u + 4 * 6 + 5 + 1 + 1 + 4 + 1 + 1);
  EXPECT_EQ(lines[0], "Extended layout, unfolded allele counts 1 to 4");
  EXPECT_EQ(lines[1], "No of unfolded classes and sample size : \t4\t4");
  EXPECT_EQ(lines[2], "\t1\t0.5\t0.3333333333333333\t0.25");
  const auto grid = split(lines[35], '\t');
  ASSERT_EQ(grid.size(), 4u) << lines[35];
  EXPECT_EQ(grid[3], "4");
  EXPECT_NEAR(std::exp(std::stod(grid[0]) + std::stod(grid[2])), 0.1, 1e-12);
  EXPECT_NEAR(std::exp(std::stod(grid[0]) + 4 * std::stod(grid[2])), 10000, 1e-8);

  // Two genes of a sample of 4: n, Ln, Pn of 3 classes, Ls, Ps of 3 classes, Lnd, Dn, Lsd, Ds.
  dir.write("genes.tsv",
            "gene\tn\tLn\tP1\tP2\tP3\tLs\tS1\tS2\tS3\tLnd\tDn\tLsd\tDs\n"
            "g1\t4\t900\t5\t2\t1\t300\t4\t2\t1\t900\t20\t300\t9\n"
            "g2\t4\t1200\t7\t1\t2\t400\t6\t3\t1\t1200\t31\t400\t12\n");
  const std::string zelk = std::string(ZELK_BINARY) + " ";
  const std::string table = (dir.path() / "extended.txt").string();
  const std::string genes = (dir.path() / "genes.tsv").string();
  const std::string out = (dir.path() / "out").string();
  const int analysed =
      std::system((zelk +
                   "adaptive-strength --quiet --seed 1 --burn-in 20 --reps 200 --sampling "
                   "10 --table " +
                   table + " " + genes + " >" + out + " 2>&1")
                      .c_str());
  ASSERT_EQ(WEXITSTATUS(analysed), 0) << dir.read("out");
  EXPECT_NE(dir.read("out").find("Proportion of adaptive mutations : "), std::string::npos)
      << dir.read("out");
  const int refused = std::system(
      (zelk + "rpm --quiet --seed 1 --table " + table + " " + genes + " >" + out + " 2>&1")
          .c_str());
  EXPECT_EQ(WEXITSTATUS(refused), 1);
  EXPECT_NE(dir.read("out").find("extended.txt line 1 holds a lookup table in the extended "
                                 "layout, which only adaptive-strength reads"),
            std::string::npos)
      << dir.read("out");

  // A class list has no place in the extended layout.
  const Outcome listed = vorrel(dir, "--sample-size 4 --layout extended --classes 1:2 --out " +
                                         (dir.path() / "list.txt").string());
  EXPECT_EQ(listed.status, 1);
  EXPECT_NE(listed.err.find("it takes no class list"), std::string::npos) << listed.err;
}

TEST(VorrelCliRefusal, UnusableSettingsAreRefusedNamingTheFieldAndWriteNothing) {
  const struct {
    std::string arguments;
    std::string message;  // how the message on standard error begins
  } cases[] = {
      {"--sample-size 1 " + kTinyGrid,
       "The sample size must be a whole number of at least 2, not \"1\"."},
      {"--sample-size 0 " + kTinyGrid,
       "The sample size must be a whole number of at least 2, not \"0\"."},
      {"--sample-size 7.5 " + kTinyGrid,
       "The sample size must be a whole number of at least 2, not \"7.5\"."},
      {"--sample-size 7 --beta-steps 2 --mean-steps 0",
       "The number of meanS steps must be a positive whole number, not \"0\"."},
      {"--sample-size 7 --beta-steps 2.5 --mean-steps 2",
       "The number of beta steps must be a positive whole number, not \"2.5\"."},
      {"--sample-size 7 --beta-steps -3 --mean-steps 2",
       "The number of beta steps must be a positive whole number, not \"-3\"."},
      {"--sample-size 7 --mean-lower 10 --mean-upper 10 " + kTinyGrid,
       "The meanS lower and upper limits are equal (\"10\" and \"10\")"},
      {"--sample-size 7 --beta-lower 0.3 --beta-upper 0.3 " + kTinyGrid,
       "The beta lower and upper limits are equal (\"0.3\" and \"0.3\")"},
      {"--sample-size 7 --mean-lower 0 " + kTinyGrid,
       "The meanS lower limit must be positive, not \"0\"."},
      {"--sample-size 7 --mean-lower -5 " + kTinyGrid,
       "The meanS lower limit must be positive, not \"-5\"."},
      {"--sample-size 7 --mean-upper 0 " + kTinyGrid,
       "The meanS upper limit must be positive, not \"0\"."},
      // A negative shape would give a table of negative expectations.
      {"--sample-size 7 --beta-lower -1 " + kTinyGrid,
       "The beta lower limit must be 0 or more, not \"-1\"."},
      {"--sample-size 7 --beta-lower -1 --beta-upper -0.5 " + kTinyGrid,
       "The beta lower limit must be 0 or more, not \"-1\"."},
      {"--sample-size 7 --beta-upper -0.5 " + kTinyGrid,
       "The beta upper limit must be 0 or more, not \"-0.5\"."},
      {"--sample-size 7 --beta-lower 0.6 --beta-upper 0.5 " + kTinyGrid,
       "The beta lower limit \"0.6\" is above its upper limit \"0.5\"."},
      {"--sample-size 7 --mean-lower 1000 --mean-upper 10 " + kTinyGrid,
       "The meanS lower limit \"1000\" is above its upper limit \"10\"."},
      {"--sample-size 7 --classes 0:1 " + kTinyGrid,
       "Class 1 of the list, (0,1), must have whole-number bounds from 1 to 6 for a sample of 7."},
      {"--sample-size 7 --classes 1:7 " + kTinyGrid,
       "Class 1 of the list, (1,7), must have whole-number bounds from 1 to 6"},
      // The row number counts from the start of the list.
      {"--sample-size 7 --classes 1:1,4:9 " + kTinyGrid,
       "Class 2 of the list, (4,9), must have whole-number bounds from 1 to 6"},
      {"--sample-size 7 --classes 3:2 " + kTinyGrid,
       "Class 1 of the list, (3,2), has its lower bound above its upper bound."},
      // An empty lower bound ends the list, so a first row without one leaves it empty.
      {"--sample-size 7 --classes :3 " + kTinyGrid, "The class list is empty"},
      {"--sample-size 7 --classes 2 " + kTinyGrid,
       "Class 1 of the list, (2,), has no upper bound: write each class as LOWER:UPPER."},
      // Steps too small to move the value in double precision: the stepping would not end.
      {"--sample-size 7 --beta-lower 1 --beta-upper 1.0000000000000002 " + kTinyGrid,
       "The beta limits \"1\" and \"1.0000000000000002\" are too close together to be divided "
       "into 2 steps."},
      // Different limits whose logarithms are equal.
      {"--sample-size 7 --mean-lower 10 --mean-upper 10.000000000000002 " + kTinyGrid,
       "The meanS limits \"10\" and \"10.000000000000002\" are too close together"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    TempDir dir;
    const auto target = dir.path() / "table.txt";
    const Outcome run = vorrel(dir, "--quiet " + c.arguments + " --out " + target.string());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("vorrel: " + c.message), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_TRUE(partialFiles(dir.path()).empty());
  }
}

TEST(VorrelCliTable, ClassesAfterAnEmptyLowerBoundAreIgnoredWithANote) {
  TempDir dir;
  const auto target = dir.path() / "t.txt";
  const Outcome run = vorrel(
      dir, "--quiet --sample-size 7 --classes 1:1,,9:9 " + kTinyGrid + " --out " + target.string());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("vorrel: The class list ends at row 2, whose lower bound is empty; the "
                         "classes after it were ignored."),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(dir.read("t.txt").starts_with("Frequency classes : (1,1)\n"));
}

TEST(VorrelCliRefusal, AnExistingFileIsKeptWhenARunIsRefused) {
  TempDir dir;
  const std::string old = "an older table\n";
  const auto target = dir.write("table.txt", old);
  const Outcome run = vorrel(
      dir, "--quiet --sample-size 7 --mean-lower 0 " + kTinyGrid + " --out " + target.string());
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(dir.read("table.txt"), old);
  EXPECT_TRUE(partialFiles(dir.path()).empty());
}

TEST(VorrelCliRefusal, ATargetThatCannotBeWrittenIsRefusedWithoutLeftovers) {
  TempDir dir;
  const struct {
    std::string target;
    std::string message;
  } cases[] = {
      {(dir.path() / "missing" / "table.txt").string(), "cannot create a file beside "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const Outcome run = vorrel(dir, "--quiet --sample-size 7 " + kTinyGrid + " --out " + c.target);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("vorrel: " + c.message + c.target), std::string::npos) << run.err;
    EXPECT_TRUE(partialFiles(dir.path()).empty());
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

// Only a regular file under the target name is replaced: a folder, a named pipe, a device or
// a link to one is refused before the table is computed (no progress line, no temporary
// file) and stays as it was.
TEST(VorrelCliRefusal, ATargetThatIsNotARegularFileIsRefusedBeforeAnyWork) {
  namespace fs = std::filesystem;
  TempDir dir;
  fs::create_directory(dir.path() / "folder");
  ASSERT_EQ(mkfifo((dir.path() / "pipe").c_str(), 0644), 0);
  fs::create_symlink(dir.path() / "pipe", dir.path() / "link-to-pipe");
  // A device node of its own (the null device's numbers), so that a fault replaces nothing
  // outside the folder; creating one needs the privilege to, so it may be missing.
  const bool device = mknod((dir.path() / "device").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  const struct {
    std::string name;
    std::string what;
    fs::file_type type;  // the type the name still has after the run
  } cases[] = {
      {"folder", "it is a folder", fs::file_type::directory},
      {"pipe", "it is a named pipe (FIFO)", fs::file_type::fifo},
      {"link-to-pipe", "it is a named pipe (FIFO)", fs::file_type::symlink},
      {"device", "it is a device", fs::file_type::character},
  };
  for (const auto& c : cases) {
    if (c.name == "device" && !device) continue;
    SCOPED_TRACE(c.name);
    const std::string target = (dir.path() / c.name).string();
    const Outcome run = vorrel(dir, "--sample-size 7 " + kTinyGrid + " --out " + target);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("vorrel: cannot write the lookup table to " + target + ": " + c.what +
                           ", and only a regular file is replaced by the table; give the name of "
                           "a new file or of an earlier table"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("Generating"), std::string::npos) << run.err;
    EXPECT_TRUE(partialFiles(dir.path()).empty());
    EXPECT_EQ(fs::symlink_status(target).type(), c.type);
  }
  EXPECT_TRUE(fs::is_empty(dir.path() / "folder"));
}

TEST(VorrelCliUsage, MalformedCommandLinesExitWithStatusTwo) {
  const struct {
    std::string arguments;
    std::string flag;  // the flag the message names
  } cases[] = {
      {"--sample-size 7 --mean-lower abc " + kTinyGrid + " --out OUT", "--mean-lower"},
      {"--sample-size 7 " + kTinyGrid, "--out"},
      {kTinyGrid + " --out OUT", "--sample-size"},
      {"--sample-size 7 --threads 0 " + kTinyGrid + " --out OUT", "--threads"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    TempDir dir;
    const auto target = dir.path() / "table.txt";
    std::string arguments = c.arguments;
    if (const auto at = arguments.find("OUT"); at != std::string::npos)
      arguments.replace(at, 3, target.string());
    const Outcome run = vorrel(dir, arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(c.flag), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_TRUE(partialFiles(dir.path()).empty());
  }
}

TEST(VorrelCliTable, TheMeanAxisNoteAppearsOnlyWhenTheLastStepIsLost) {
  const struct {
    std::string grid;
    std::string note;  // the note's start, or empty for none
  } cases[] = {
      {"--mean-upper 1000000 --mean-steps 5", ""},
      {"--mean-upper 1000000 --mean-steps 10",
       "The meanS axis ends at 316228, below its upper limit \"1000000\": the last step, rounded, "
       "passes the limit, so the table has 10 meanS columns, not 11. An upper limit of 1000010 "
       "keeps the last step: 11 columns from 10 to 1000010."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.grid);
    TempDir dir;
    const auto target = dir.path() / "t.txt";
    const Outcome run = vorrel(
        dir, "--quiet --sample-size 7 --beta-steps 2 " + c.grid + " --out " + target.string());
    ASSERT_EQ(run.status, 0) << run.err;
    if (c.note.empty()) {
      EXPECT_EQ(run.err.find("meanS axis"), std::string::npos) << run.err;
    } else {
      EXPECT_NE(run.err.find("vorrel: " + c.note), std::string::npos) << run.err;
      // The note's suggestion does keep the last step.
      const Outcome suggested =
          vorrel(dir,
                 "--quiet --sample-size 7 --beta-steps 2 --mean-upper 1000010 --mean-steps 10 "
                 "--out " +
                     target.string());
      ASSERT_EQ(suggested.status, 0) << suggested.err;
      EXPECT_EQ(suggested.err.find("meanS axis"), std::string::npos) << suggested.err;
      const auto read = readLookupTable(target);
      ASSERT_TRUE(read) << read.refusal().message;
      EXPECT_EQ(read->logMeanS.count, 11);
    }
  }
}

// In a log, a line at least every VORREL_PROGRESS_SECONDS (10 s unless set) while cells are
// computed, also before the first tenth of the grid is done: the stage, the cells done of
// the total and the time left. Four slow cells on one thread, and lines every update (an
// interval far below the tenth of a second between updates).
TEST(VorrelCliProgress, ALogGetsALineAtLeastEveryIntervalOfALongRun) {
  TempDir dir;
  const Outcome run = vorrel(dir,
                             "--sample-size 2000 --beta-steps 1 --mean-steps 1 --threads 1 --out " +
                                 (dir.path() / "t.txt").string(),
                             "VORREL_PROGRESS_SECONDS=0.0001");
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<int> done;
  for (const auto& text : split(run.err, '\n')) {
    if (text.starts_with("vorrel: ") || text == "Writing the table") continue;
    int cells = 0;
    int total = 0;
    int percent = 0;
    double rate = 0;
    char left[16] = {};
    ASSERT_EQ(std::sscanf(text.c_str(), "Generating: %d/%d cells (%d%%), %lf cells/s, %15s left",
                          &cells, &total, &percent, &rate, left),
              5)
        << text;
    EXPECT_EQ(total, 4) << text;
    EXPECT_EQ(percent, cells * 25) << text;
    EXPECT_TRUE(text.ends_with(std::string(left) + " left")) << text;
    done.push_back(cells);
  }
  // The run takes most of a second: more lines than the four cells would give by tenths.
  EXPECT_GE(done.size(), 5u) << run.err;
  EXPECT_TRUE(std::is_sorted(done.begin(), done.end())) << run.err;
  ASSERT_FALSE(done.empty());
  EXPECT_EQ(done.back(), 4);
  EXPECT_NE(run.err.find("Generating: 4/4 cells (100%)"), std::string::npos) << run.err;
}

// Starts vorrel in the background with its standard error in the folder's "stderr" file.
pid_t startVorrel(const TempDir& dir, const std::vector<std::string>& arguments) {
  std::vector<std::string> words = {VORREL_BINARY};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string err = (dir.path() / "stderr").string();
  const pid_t pid = fork();
  if (pid == 0) {
    const int errFile = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = open("/dev/null", O_RDWR);
    if (errFile < 0 || null < 0) _exit(126);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(errFile, STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

TEST(VorrelCliInterrupt, ASignalCancelsTheRunAndLeavesTheFolderAsItWas) {
  const struct {
    int signal;
    bool targetExists;  // a table from an earlier run is under the target name
  } cases[] = {{SIGINT, false}, {SIGTERM, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signal == SIGINT ? "SIGINT" : "SIGTERM");
    TempDir dir;
    const auto target = dir.path() / "table.txt";
    const std::string old = "an older table\n";
    if (c.targetExists) dir.write("table.txt", old);
    // A grid that takes seconds on one thread; it is cancelled long before it completes.
    const pid_t pid =
        startVorrel(dir, {"--sample-size", "100", "--beta-steps", "400", "--mean-steps", "400",
                          "--threads", "1", "--out", target.string()});
    ASSERT_GT(pid, 0);

    // The temporary file appears once the settings are checked and the computing starts.
    bool started = false;
    bool ended = false;
    int status = 0;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!started && !ended && std::chrono::steady_clock::now() < giveUp) {
      started = !partialFiles(dir.path()).empty();
      if (!started) {
        ended = waitpid(pid, &status, WNOHANG) == pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    if (!started) {
      if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
      }
      FAIL() << "no temporary file appeared; standard error: " << dir.read("stderr");
    }

    ASSERT_EQ(kill(pid, c.signal), 0);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string err = dir.read("stderr");
    EXPECT_NE(err.find("vorrel: the run was cancelled; nothing was written to " + target.string()),
              std::string::npos)
        << err;
    EXPECT_TRUE(partialFiles(dir.path()).empty());
    if (c.targetExists) {
      EXPECT_EQ(dir.read("table.txt"), old);
    } else {
      EXPECT_FALSE(std::filesystem::exists(target));
    }
  }
}

// A second interrupt ends the program at once (by the signal, as a shell expects), and still
// leaves no temporary file: the table's hidden partial file is removed on the way out.
TEST(VorrelCliInterrupt, ASecondInterruptEndsAtOnceAndLeavesNoTemporaryFile) {
  TempDir dir;
  const auto target = dir.path() / "table.txt";
  const std::string old = "an older table\n";
  dir.write("table.txt", old);
  const pid_t pid = startVorrel(dir, {"--sample-size", "100", "--beta-steps", "400", "--mean-steps",
                                      "400", "--threads", "1", "--out", target.string()});
  ASSERT_GT(pid, 0);
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (partialFiles(dir.path()).empty() && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (partialFiles(dir.path()).empty()) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    FAIL() << "no temporary file appeared; standard error: " << dir.read("stderr");
  }
  // Held while the program is stopped, both interrupts reach it when it continues: the first
  // cancels the run, the second ends the program before the run can clean up by itself.
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  ASSERT_EQ(kill(pid, SIGINT), 0);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  ASSERT_EQ(kill(pid, SIGCONT), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
  // The later of the two to be handled ends it (the kernel may hand over either first).
  EXPECT_TRUE(WTERMSIG(status) == SIGINT || WTERMSIG(status) == SIGTERM) << WTERMSIG(status);
  EXPECT_TRUE(partialFiles(dir.path()).empty());
  EXPECT_EQ(dir.read("table.txt"), old);
}

}  // namespace
