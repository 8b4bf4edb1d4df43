// Every file the programs write is written whole or not at all, driven through the real
// binaries: on a full disk (a small tmpfs the test mounts itself) each output fails with
// status 1 naming the file, leaves an earlier file byte for byte as it was and no temporary
// file; two runs writing one document leave one whole document; interrupted runs leave the
// outputs as they were (or, for the results as data, a whole document that says the run was
// cancelled) and no temporary file; and an output whose folder is missing or read-only is
// refused before the run.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/small_disk.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using zelk::testing::SmallDisk;
using zelk::testing::TempDir;

const std::string kExamples = ZELK_EXAMPLES_DIR;
const std::string kEarlier = "an earlier file of this name\n";

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Runs a command line inside the folder; standard output and error are kept there.
Outcome run(const TempDir& dir, const std::string& command) {
  const std::string line =
      "cd " + dir.path().string() + " && " + command + " >stdout 2>stderr </dev/null";
  const int raw = std::system(line.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, dir.read("stdout"), dir.read("stderr")};
}

std::string zelk(const std::string& arguments) {
  return std::string(ZELK_BINARY) + " " + arguments;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary files left anywhere under the folder.
std::vector<std::string> partialFiles(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".partial-") != std::string::npos) names.push_back(entry.path().string());
  }
  return names;
}

std::string lastLine(const std::string& text) {
  const std::string body = text.ends_with('\n') ? text.substr(0, text.size() - 1) : text;
  return body.substr(body.rfind('\n') + 1);
}

TEST(WholeOutputs, AFullDiskLeavesTheEarlierFileAndNoTemporary) {
  TempDir dir;
  SmallDisk disk(dir.path() / "full", 256);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const std::string full = disk.path().string() + "/";
  const std::string multi = kExamples + "/multi_dataset.tsv";
  const struct {
    std::string output;   // the file written, in the full folder
    std::string command;  // with FILE for its path
    std::size_t room;     // bytes left on the disk: the output starts to fit, then does not
    std::string message;
  } cases[] = {
      {"r.json", zelk("fww --quiet --seed 1 --json FILE " + multi), 4096,
       "zelk: cannot write the results as JSON to FILE: No space left on device"},
      {"r.tsv", zelk("fww --quiet --seed 1 --tsv FILE " + multi), 0,
       "zelk: cannot write the results as TSV to FILE: No space left on device"},
      {"s.txt",
       zelk("ne --quiet --seed 3 --burn-in 100 --reps 1000 --sampling 10 --recombination none "
            "--posteriors yes --samples FILE " +
            kExamples + "/ne.tsv"),
       4096, "zelk: cannot write the samples to FILE: No space left on device"},
      {"m.txt", zelk("fww --quiet --seed 1 --mirror FILE " + multi), 0,
       "zelk: cannot write the mirror to FILE: No space left on device"},
      {"t.txt",
       std::string(VORREL_BINARY) +
           " --quiet --sample-size 7 --beta-steps 2 --mean-steps 2 --out FILE",
       0, "vorrel: cannot write the lookup table to FILE: No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string target = full + c.output;
    auto named = [&](std::string text) {
      for (auto at = text.find("FILE"); at != std::string::npos; at = text.find("FILE"))
        text.replace(at, 4, target);
      return text;
    };
    disk.empty();
    dir.write("full/" + c.output, kEarlier);
    disk.fill(c.room);
    const Outcome outcome = run(dir, named(c.command));
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    EXPECT_NE(outcome.err.find(named(c.message)), std::string::npos) << outcome.err;
    EXPECT_EQ(readFile(target), kEarlier);
    EXPECT_EQ(partialFiles(disk.path()), std::vector<std::string>{});
    fs::remove(target);
  }
  // With room enough, the outputs are written.
  disk.empty();
  const Outcome written =
      run(dir, zelk("fww --quiet --seed 1 --json " + full + "r.json --tsv " + full +
                    "r.tsv --mirror " + full + "m.txt " + kExamples + "/four_column.tsv"));
  EXPECT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(nlohmann::json::parse(readFile(full + "r.json")).at("status"), "completed");
}

TEST(WholeOutputs, TwoRunsWritingOneDocumentLeaveOneWholeDocument) {
  TempDir dir;
  // Documents of a few megabytes, so that the two runs write them at the same time.
  const auto command = [](int seed, const std::string& json) {
    return zelk("neutrality-index --quiet --seed " + std::to_string(seed) +
                " --bootstraps 20000 --json " + json + " " + kExamples + "/multi_dataset.tsv");
  };
  ASSERT_EQ(run(dir, command(1, "one.json")).status, 0);
  ASSERT_EQ(run(dir, command(2, "two.json")).status, 0);
  const std::string one = dir.read("one.json");
  const std::string two = dir.read("two.json");
  ASSERT_NE(one, two);
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    const Outcome both =
        run(dir, "(" + command(1, "same.json") + " & " + command(2, "same.json") + " & wait)");
    EXPECT_EQ(both.status, 0) << both.err;
    const std::string same = dir.read("same.json");
    EXPECT_TRUE(same == one || same == two) << "a mixture of " << same.size() << " bytes";
    EXPECT_EQ(partialFiles(dir.path()), std::vector<std::string>{});
  }
}

// Starts zelk in the folder with standard output and error kept there.
pid_t startZelk(const TempDir& dir, const std::vector<std::string>& arguments) {
  std::vector<std::string> words = {ZELK_BINARY};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string folder = dir.path().string();
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(folder.c_str()) != 0) _exit(126);
    const int out = open("stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open("stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || null < 0) _exit(126);
    dup2(null, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// A sampler run of many minutes, with every output it can write over an earlier file; the
// run is under way once the mirror's temporary file is there.
class InterruptedRun {
 public:
  static constexpr const char* kOutputs[] = {"m.txt", "r.json", "r.tsv", "s.txt"};

  explicit InterruptedRun(const TempDir& dir) : dir_(dir) {
    for (const char* output : kOutputs) dir.write(output, kEarlier);
    pid_ = startZelk(dir, {"ne",
                           "--quiet",
                           "--seed",
                           "3",
                           "--burn-in",
                           "100",
                           "--reps",
                           "100000000",
                           "--sampling",
                           "100000",
                           "--recombination",
                           "none",
                           "--posteriors",
                           "yes",
                           "--mirror",
                           "m.txt",
                           "--json",
                           "r.json",
                           "--tsv",
                           "r.tsv",
                           "--samples",
                           "s.txt",
                           kExamples + "/ne.tsv"});
  }
  ~InterruptedRun() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  InterruptedRun(const InterruptedRun&) = delete;
  InterruptedRun& operator=(const InterruptedRun&) = delete;

  // Whether the run is under way: its mirror's temporary file is there, and the sampler has had
  // a moment to start.
  bool underWay() {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < giveUp) {
      if (!partialFiles(dir_.path()).empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return true;
      }
      if (waitpid(pid_, &status_, WNOHANG) == pid_) {
        ended_ = true;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  pid_t pid() const { return pid_; }
  // Waits for the end; the wait status.
  int end() {
    if (!ended_) waitpid(pid_, &status_, 0);
    ended_ = true;
    return status_;
  }

 private:
  const TempDir& dir_;
  pid_t pid_ = -1;
  int status_ = 0;
  bool ended_ = false;
};

TEST(WholeOutputs, AnInterruptedRunKeepsTheEarlierFilesAndSaysCancelledInItsData) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
    TempDir dir;
    InterruptedRun zelkRun(dir);
    ASSERT_TRUE(zelkRun.underWay()) << dir.read("stderr");
    ASSERT_EQ(kill(zelkRun.pid(), signal), 0);
    const int status = zelkRun.end();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string err = dir.read("stderr");
    EXPECT_NE(err.find("zelk: the run was cancelled"), std::string::npos) << err;
    EXPECT_NE(err.find("zelk: --mirror m.txt: not written, since the report did not end; a file "
                       "of that name is as it was"),
              std::string::npos)
        << err;
    // The report and the samples of a run cut short do not replace the earlier files.
    EXPECT_EQ(dir.read("m.txt"), kEarlier);
    EXPECT_EQ(dir.read("s.txt"), kEarlier);
    // The results as data are whole documents that say the run and its dataset were cancelled.
    const auto document = nlohmann::json::parse(dir.read("r.json"));
    EXPECT_EQ(document.at("status"), "cancelled");
    ASSERT_EQ(document.at("datasets").size(), 1u);
    EXPECT_EQ(document.at("datasets")[0].at("status"), "cancelled");
    const Outcome valid = run(dir, std::string(ZELK_SOURCE_DIR) + "/scripts/validate-results " +
                                       ZELK_SOURCE_DIR + "/docs/results.schema.json r.json");
    EXPECT_EQ(valid.status, 0) << valid.out << valid.err;
    const std::string tsv = dir.read("r.tsv");
    EXPECT_TRUE(tsv.starts_with("dataset\tdescription\tquantity\t")) << tsv;
    EXPECT_EQ(lastLine(tsv),
              "NA\tNA\tcancelled\tNA\tNA\tNA\tNA\tNA\tthe run was cancelled before it finished: "
              "this table is incomplete");
    EXPECT_EQ(partialFiles(dir.path()), std::vector<std::string>{});
  }
}

TEST(WholeOutputs, ASecondInterruptEndsTheRunAtOnceAndLeavesNoTemporaryFile) {
  TempDir dir;
  InterruptedRun zelkRun(dir);
  ASSERT_TRUE(zelkRun.underWay()) << dir.read("stderr");
  // Two interrupts, one after the other: held while the program is stopped, they reach it
  // together when it continues (signals of one kind would merge into one).
  ASSERT_EQ(kill(zelkRun.pid(), SIGSTOP), 0);
  ASSERT_EQ(kill(zelkRun.pid(), SIGINT), 0);
  ASSERT_EQ(kill(zelkRun.pid(), SIGTERM), 0);
  ASSERT_EQ(kill(zelkRun.pid(), SIGCONT), 0);
  const int status = zelkRun.end();
  ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status) << "\n"
                                   << dir.read("stderr");
  // The later of the two to be handled ends it (the kernel may hand over either first).
  EXPECT_TRUE(WTERMSIG(status) == SIGINT || WTERMSIG(status) == SIGTERM) << WTERMSIG(status);
  for (const char* output : InterruptedRun::kOutputs)
    EXPECT_EQ(dir.read(output), kEarlier) << output;
  EXPECT_EQ(partialFiles(dir.path()), std::vector<std::string>{});
}

TEST(WholeOutputs, AnOutputWhoseFolderIsMissingIsRefusedBeforeTheRun) {
  TempDir dir;
  const std::string missing = (dir.path() / "none").string();
  for (const char* flag : {"--json", "--tsv", "--mirror", "--samples"}) {
    SCOPED_TRACE(flag);
    const std::string target = missing + "/out.txt";
    const Outcome outcome =
        run(dir, zelk("ne --quiet --seed 3 --burn-in 100 --reps 1000 --sampling 10 " +
                      std::string(flag) + " " + target + " " + kExamples + "/ne.tsv"));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");  // nothing ran
    EXPECT_EQ(outcome.err, "zelk: " + std::string(flag) + " " + target + ": its folder " + missing +
                               " does not exist; create it or choose another file.\n");
  }
  EXPECT_FALSE(fs::exists(missing));
}

TEST(WholeOutputs, AnOutputInAReadOnlyFolderIsRefusedBeforeTheRun) {
  TempDir dir;
  // Permissions do not stop the superuser, so the folder is a file system mounted read-only.
  SmallDisk readOnly(dir.path() / "ro", 64, true);
  if (!readOnly.mounted()) GTEST_SKIP() << readOnly.why();
  const std::string folder = readOnly.path().string();
  for (const char* flag : {"--json", "--tsv", "--mirror", "--samples"}) {
    SCOPED_TRACE(flag);
    const std::string target = folder + "/out.txt";
    const Outcome outcome =
        run(dir, zelk("ne --quiet --seed 3 --burn-in 100 --reps 1000 --sampling 10 " +
                      std::string(flag) + " " + target + " " + kExamples + "/ne.tsv"));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "zelk: " + std::string(flag) + " " + target + ": its folder " + folder +
                               " cannot be written in (Read-only file system); choose another "
                               "file.\n");
  }
  // vorrel refuses it before computing the table.
  const Outcome table =
      run(dir, std::string(VORREL_BINARY) +
                   " --sample-size 7 --beta-steps 2 --mean-steps 2 --out " + folder + "/t.txt");
  EXPECT_EQ(table.status, 1);
  EXPECT_NE(table.err.find("vorrel: cannot create a file beside " + folder + "/t.txt"),
            std::string::npos)
      << table.err;
  EXPECT_EQ(table.err.find("Generating"), std::string::npos) << table.err;
}

}  // namespace
