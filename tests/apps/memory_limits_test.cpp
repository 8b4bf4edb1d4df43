// The programs under a limit on their memory (setrlimit in the child, as `ulimit -v` and
// `ulimit -d` set it): a run that would not fit is refused before it starts where the need
// can be estimated, and one that runs out of memory later still ends with status 1 and a
// message saying what to reduce, never with an abort (std::bad_alloc escaping, SIGABRT).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

using zelk::testing::TempDir;

constexpr rlim_t kMB = 1000 * 1000;

struct Ended {
  bool signalled;
  int signal;
  int status;
  std::string err;
};

// Runs `program` with `arguments`, the resource `resource` (RLIMIT_AS or RLIMIT_DATA) limited
// to `limit` bytes; standard output goes to the folder's "stdout", standard error to "stderr".
Ended limited(const TempDir& dir, const std::string& program,
              const std::vector<std::string>& arguments, int resource, rlim_t limit) {
  std::vector<std::string> words = {program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string out = (dir.path() / "stdout").string();
  const std::string err = (dir.path() / "stderr").string();
  const pid_t pid = fork();
  if (pid == 0) {
    const int outFile = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int errFile = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = open("/dev/null", O_RDONLY);
    if (outFile < 0 || errFile < 0 || null < 0) _exit(126);
    dup2(null, STDIN_FILENO);
    dup2(outFile, STDOUT_FILENO);
    dup2(errFile, STDERR_FILENO);
    const rlimit bound{limit, limit};
    if (setrlimit(resource, &bound) != 0) _exit(125);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int raw = 0;
  waitpid(pid, &raw, 0);
  return {WIFSIGNALED(raw), WIFSIGNALED(raw) ? WTERMSIG(raw) : 0,
          WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, dir.read("stderr")};
}

void expectRefused(const Ended& run, const std::string& message, const std::string& what) {
  EXPECT_FALSE(run.signalled) << what << ": ended by signal " << run.signal << "\n" << run.err;
  EXPECT_EQ(run.status, 1) << what << "\n" << run.err;
  EXPECT_NE(run.err.find(message), std::string::npos) << what << "\n" << run.err;
  EXPECT_EQ(run.err.find("terminate called"), std::string::npos) << what << "\n" << run.err;
}

// Gene lines "gNUMBER\t..." of a dataset, the fields made from the gene's number.
std::string genes(int count, const std::string& header, int fields, int modulus) {
  std::string text = header;
  text.reserve(static_cast<std::size_t>(count) * (8 + 5 * fields));
  char line[128];
  for (int g = 0; g < count; ++g) {
    int length = std::snprintf(line, sizeof line, "g%d", g);
    for (int f = 0; f < fields; ++f)
      length += std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length), "\t%d",
                              (g * (f + 3) + f) % modulus);
    text.append(line, static_cast<std::size_t>(length)).push_back('\n');
  }
  return text;
}

// The sampler of Ne with each gene's factor recorded: 1000 samples of 20004 values, 160 MB.
// Under either limit the estimate refuses the run at once, saying what to change.
TEST(MemoryLimits, AnNeRunWithPosteriorsOfTwentyThousandGenesIsRefusedBeforeItStarts) {
#ifdef ZELK_SANITIZED
  GTEST_SKIP() << "a sanitizer reserves address space beyond any limit worth setting";
#endif
  TempDir dir;
  std::string text = "gene\tLp\tP\tLd\tD\tn\n";
  for (int g = 0; g < 20000; ++g) {
    const int sites = 500 + g % 1500;
    text += "g" + std::to_string(g) + "\t" + std::to_string(sites) + "\t" + std::to_string(g % 31) +
            "\t" + std::to_string(sites) + "\t" + std::to_string(g % 41) + "\t10\n";
  }
  const std::string data = dir.write("ne.tsv", text).string();
  const std::vector<std::string> arguments = {
      "ne", "--posteriors", "yes",  "--quiet",    "--seed", "1", "--burn-in",
      "0",  "--reps",       "1000", "--sampling", "1",      data};
  const struct {
    int resource;
    rlim_t limit;
    const char* name;
  } limits[] = {{RLIMIT_AS, 150 * kMB, "address space 150 MB"},
                {RLIMIT_DATA, 100 * kMB, "data segment 100 MB"}};
  for (const auto& c : limits) {
    expectRefused(limited(dir, ZELK_BINARY, arguments, c.resource, c.limit),
                  "zelk: This run would need about 160 MB of memory for 1000 samples of 20004 "
                  "values, but only ",
                  c.name);
    EXPECT_NE(dir.read("stderr").find("Record fewer samples: raise Sampling (--sampling) or "
                                      "lower No. of reps (--reps)."),
              std::string::npos);
  }
}

// fww on a million genes needs about 400 MB. Under 150 MB the dataset is refused before it is
// taken apart; under 335 MB it is read (the estimate of reading it passes), and the run runs
// out of memory while analysing it: still a refusal with status 1, not an abort.
TEST(MemoryLimits, FwwOnAMillionGenesIsRefusedWhereverTheMemoryRunsOut) {
#ifdef ZELK_SANITIZED
  GTEST_SKIP() << "a sanitizer reserves address space beyond any limit worth setting";
#endif
  TempDir dir;
  const std::string data =
      dir.write("million.tsv", genes(1000000, "gene\tDn\tPn\tDs\tPs\n", 4, 31)).string();
  const std::vector<std::string> arguments = {"fww", "--quiet", "--seed", "1", data};
  expectRefused(limited(dir, ZELK_BINARY, arguments, RLIMIT_AS, 150 * kMB),
                "zelk: million.tsv: the dataset starting on line 1 has 1000001 lines of 5 "
                "fields, which need about 232 MB of memory to read, but only ",
                "150 MB");
  expectRefused(limited(dir, ZELK_BINARY, arguments, RLIMIT_AS, 335 * kMB),
                "zelk: million.tsv: the dataset starting on line 1: there is not enough memory "
                "for fww: reduce the genes of a dataset (split the file), or run it where more "
                "memory is available\n",
                "335 MB");
  EXPECT_EQ(dir.read("stdout").find("alpha="), std::string::npos);
}

// A table too large for the limit is refused before any work, leaving nothing in the folder;
// one whose shared class terms do not fit under the limit computes them cell by cell instead,
// on threads that run out of memory while building them, and writes the same table.
TEST(MemoryLimits, VorrelRefusesATableThatCannotFitAndDoesWithoutTheCacheThatCannot) {
#ifdef ZELK_SANITIZED
  GTEST_SKIP() << "a sanitizer reserves address space beyond any limit worth setting";
#endif
  TempDir dir;
  const std::string big = (dir.path() / "big.txt").string();
  expectRefused(limited(dir, VORREL_BINARY,
                        {"--sample-size", "100", "--beta-steps", "1000", "--mean-steps", "1000",
                         "--quiet", "--out", big},
                        RLIMIT_AS, 100 * kMB),
                "vorrel: This table would need about 416 MB of memory for 1001000 grid cells and "
                "50 classes, but only ",
                "a grid of a million cells");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "stdout"));
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left.size(), 2u) << "only stdout and stderr";

  const auto settings = [&](const std::string& out) {
    return std::vector<std::string>{"--sample-size",
                                    "1000",
                                    "--beta-steps",
                                    "10",
                                    "--mean-steps",
                                    "10",
                                    "--mean-upper",
                                    "100000",
                                    "--threads",
                                    "2",
                                    "--quiet",
                                    "--out",
                                    out};
  };
  const Ended free = limited(dir, VORREL_BINARY, settings((dir.path() / "free.txt").string()),
                             RLIMIT_AS, RLIM_INFINITY);
  ASSERT_EQ(free.status, 0) << free.err;
  const Ended tight = limited(dir, VORREL_BINARY, settings((dir.path() / "tight.txt").string()),
                              RLIMIT_AS, 80 * kMB);
  EXPECT_FALSE(tight.signalled) << tight.err;
  ASSERT_EQ(tight.status, 0) << tight.err;
  EXPECT_EQ(dir.read("tight.txt"), dir.read("free.txt"));
}

}  // namespace
