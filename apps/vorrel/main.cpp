// vorrel: the lookup-table generator's command line. Its flags are built from the options
// record of the generator's options window.

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "cli_markdown.h"
#include "common/options.h"
#include "common/parallel.h"
#include "durations.h"
#include "interrupt.h"
#include "option_flags.h"
#include "tablegen/options_folded_window.h"

namespace {

using namespace zelk;
using tablegen::optionsFoldedWindow;

constexpr int kCompleted = 0;
constexpr int kRefused = 1;
constexpr int kUsage = 2;

// The table's save dialog is answered by --out; messages go to standard error.
class VorrelPlatform final : public Platform {
 public:
  explicit VorrelPlatform(std::filesystem::path out) : out_(std::move(out)) {}
  std::optional<std::filesystem::path> chooseFile(const FileSlot& slot) override {
    if (slot.id == optionsFoldedWindow::tableSlot().id) return out_;
    return std::nullopt;
  }
  void showMessage(std::string_view text) override {
    std::fprintf(stderr, "vorrel: %.*s\n", static_cast<int>(text.size()), text.data());
  }
  void note(std::string_view text) override { showMessage(text); }

 private:
  std::filesystem::path out_;
};

// The progress of a generation on standard error, stage by stage (the grid cells, then for the
// extended layout the columns of the adaptive grid): a live bar on a terminal; in a log, a
// line when another tenth of the stage is done, when a stage begins, and whenever `interval`
// seconds have passed since the last line, so that a long run (of slow cells or columns, or
// before its first tenth) is never silent for longer.
class CellProgress final : public tablegen::GenerationProgress {
 public:
  CellProgress(bool quiet, double interval)
      : quiet_(quiet), terminal_(isatty(STDERR_FILENO) != 0), interval_(interval) {}

  void update(std::int64_t done, std::int64_t cells) override { show(cells_, done, cells); }
  void updateColumns(std::int64_t done, std::int64_t columns) override {
    show(columns_, done, columns);
  }

  void writing() override {
    if (quiet_) return;
    if (terminal_) {
      std::fputs("\r\033[KWriting the table", stderr);
    } else {
      std::fputs("Writing the table\n", stderr);
    }
    std::fflush(stderr);
  }

  void clear() {
    if (!quiet_ && terminal_) std::fputs("\r\033[K", stderr);
  }

 private:
  struct Stage {
    const char* title;  // "Generating", "Adaptive columns"
    const char* unit;   // "cells", "columns"
    bool begun = false;
    int lastTenth = 0;
    bool finished = false;
    std::chrono::steady_clock::time_point started{};
  };

  void show(Stage& stage, std::int64_t done, std::int64_t total) {
    if (quiet_ || total <= 0) return;
    const auto now = std::chrono::steady_clock::now();
    const bool begins = !stage.begun;
    if (begins) {
      stage.begun = true;
      // The cells are timed from the start of the run, a later stage from the last report of
      // the stage before it (its end).
      stage.started = lastReport_;
    }
    lastReport_ = now;
    const double elapsed = std::chrono::duration<double>(now - stage.started).count();
    const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0.0;
    const double left = rate > 0 ? static_cast<double>(total - done) / rate : -1.0;
    const double fraction = static_cast<double>(done) / static_cast<double>(total);
    if (terminal_) {
      constexpr int kWidth = 30;
      std::string bar(kWidth, ' ');
      for (int i = 0; i < static_cast<int>(fraction * kWidth); ++i) bar[i] = '#';
      std::fprintf(stderr, "\r\033[K%s [%s] %lld/%lld %s  %.1f %s/s  %s left", stage.title,
                   bar.c_str(), static_cast<long long>(done), static_cast<long long>(total),
                   stage.unit, rate, stage.unit,
                   done == total ? "0s" : cli::durationText(left).c_str());
      if (done == total) std::fputs("\r\033[K", stderr);
      std::fflush(stderr);
      return;
    }
    if (stage.finished) return;
    const int tenth = static_cast<int>(fraction * 10);
    const bool newTenth = tenth > stage.lastTenth && done > 0;
    const bool due = std::chrono::duration<double>(now - lastLine_).count() >= interval_;
    // A later stage says at once that it has begun.
    const bool announce = begins && &stage != &cells_;
    if (!newTenth && !due && !announce) return;
    stage.lastTenth = std::max(stage.lastTenth, tenth);
    lastLine_ = now;
    stage.finished = done == total;
    std::fprintf(stderr, "%s: %lld/%lld %s (%d%%), %.1f %s/s, %s left\n", stage.title,
                 static_cast<long long>(done), static_cast<long long>(total), stage.unit,
                 static_cast<int>(fraction * 100), rate, stage.unit,
                 done == total ? "0s" : cli::durationText(left).c_str());
    std::fflush(stderr);
  }

  bool quiet_;
  bool terminal_;
  double interval_;
  Stage cells_{.title = "Generating", .unit = "cells"};
  Stage columns_{.title = "Adaptive columns", .unit = "columns"};
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point lastLine_ = started_;
  std::chrono::steady_clock::time_point lastReport_ = started_;
};

// Says which flag a command line gives that vorrel does not take, and the flag nearest to it,
// before the general parser blames another (a required flag that looks missing). Returns the
// exit status when the command line is refused.
std::optional<int> checkFlags(const CLI::App& app, int argc, char** argv) {
  const auto unknown = cli::unknownFlag(app, 1, argc, argv);
  if (!unknown) return std::nullopt;
  std::string message = "vorrel: there is no flag " + *unknown;
  if (const auto near = cli::nearestWord(*unknown, cli::longFlags(app)))
    message += "; did you mean " + *near + "?";
  std::fprintf(stderr, "%s\n'vorrel --help' lists the flags.\n", message.c_str());
  return kUsage;
}

// vorrel's part of the command-line reference: its flags as the parser declares them.
void writeReference(std::ostream& out, const CLI::App& app) {
  out << "## vorrel\n\n" << cli::cell(app.get_description()) << "\n\n";
  out << "`vorrel --sample-size N [FLAGS] --out FILE` writes one lookup table.\n\n";
  std::vector<std::vector<std::string>> rows;
  for (const auto& row : cli::flagRows(app)) {
    if (row.flag == "--help-markdown") continue;
    rows.push_back({cli::code(row.flag), cli::code(row.value),
                    row.required ? "(required)" : cli::code(row.defaultText), cli::cell(row.help)});
  }
  rows.push_back({"`--version`", "", "", "the program's version"});
  cli::writeTable(out, {"Flag", "Value", "Default", "Meaning"}, rows);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "vorrel: writes the lookup table of expected polymorphism, divergence and heterozygosity "
      "over a grid of gamma distributions of selection strength, for the DFE analyses of "
      "zelk (--layout extended: the table of adaptive-strength).\nProgress and messages go to "
      "standard error."};
  app.set_version_flag("--version", std::string("vorrel ") + ZELK_VERSION);

  const auto& record = optionsFoldedWindow::options();
  std::map<std::string, std::string> texts;
  for (const auto& option : record) {
    if (option.flag.empty()) continue;
    std::string& text = texts[option.field];
    text = option.defaultText;
    std::string help = option.help;
    if (option.field == optionsFoldedWindow::kClassList) {
      text = "all";
    } else if (option.group != option.caption) {
      help = option.group + ", " + option.caption + ": " + help;
    }
    const bool choice = option.kind == OptionKind::Choice;
    auto* flag = app.add_option("--" + option.flag, text, help)
                     ->type_name(option.field == optionsFoldedWindow::kClassList ? "all|LIST"
                                 : choice ? cli::choiceTokens(option)
                                          : "N");
    if (option.field == optionsFoldedWindow::kSampleSize) {
      flag->required();
    } else if (option.field != optionsFoldedWindow::kClassList) {
      flag->capture_default_str();
    }
    // A choice's tokens are its values.
    if (choice) flag->check(cli::validatorFor(option));
    // Numbers are checked as numbers here; whether one is usable (a whole number, inside
    // its limits) is the generator's check, which names the field.
    if (option.kind == OptionKind::Integer || option.kind == OptionKind::Number) {
      OptionSpec asNumber = option;
      asNumber.kind = OptionKind::Number;
      flag->check(cli::validatorFor(asNumber));
    }
  }
  int threads = hardwareThreads();
  std::string out;
  bool quiet = false;
  app.add_option("--threads", threads, "threads to compute on (default: all cores)")
      ->check(CLI::Range(1, 4096));
  app.add_flag("--quiet", quiet, "draw no progress");
  app.add_option("--" + optionsFoldedWindow::tableSlot().flag, out,
                 optionsFoldedWindow::tableSlot().help)
      ->type_name("FILE")
      ->required();

  bool markdown = false;
  app.add_flag("--help-markdown", markdown,
               "print the command-line reference of docs/reference/cli.md and exit");
  // Like --help, the reference needs none of the required flags.
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--help-markdown") {
      writeReference(std::cout, app);
      return kCompleted;
    }
  }

  if (const auto status = checkFlags(app, argc, argv)) return *status;
  if (const auto status = cli::parseCommandLine(app, argc, argv, kUsage)) return *status;

  OptionValues values(record);
  for (const auto& [field, text] : texts) values.set(field, text);
  const std::string& classes = texts[optionsFoldedWindow::kClassList];
  values.set(optionsFoldedWindow::kAllFrequencies, classes == "all" ? "yes" : "no");
  if (classes == "all") values.set(optionsFoldedWindow::kClassList, "");

  CancelState cancel;
  cli::installInterruptHandler(cancel);
  VorrelPlatform platform(out);
  CellProgress progress(quiet, cli::progressSeconds("vorrel", "VORREL_PROGRESS_SECONDS", 10));
  auto outcome = optionsFoldedWindow::Outcome::Refused;
  try {
    outcome = optionsFoldedWindow::run(values, platform, cancel, threads, &progress);
  } catch (const std::bad_alloc&) {
    // The run refuses a table that runs out of memory while it is computed; this is memory
    // that ran out around it. Said without allocating.
    progress.clear();
    std::fputs(
        "vorrel: There is not enough memory for this table: use fewer steps or fewer "
        "classes\n",
        stderr);
    return kRefused;
  }
  progress.clear();
  switch (outcome) {
    case optionsFoldedWindow::Outcome::Completed:
      return kCompleted;
    case optionsFoldedWindow::Outcome::Cancelled:
      platform.showMessage("the run was cancelled; nothing was written to " + out);
      return kRefused;
    case optionsFoldedWindow::Outcome::Refused:
      break;
  }
  return kRefused;
}
