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

// The progress of a generation on standard error: a live bar on a terminal; in a log, a line
// when another tenth of the grid is done and whenever `interval` seconds have passed since
// the last line, so that a long run (of slow cells, or before its first tenth) is never
// silent for longer.
class CellProgress final : public tablegen::GenerationProgress {
 public:
  CellProgress(bool quiet, double interval)
      : quiet_(quiet), terminal_(isatty(STDERR_FILENO) != 0), interval_(interval) {}

  void update(std::int64_t done, std::int64_t cells) override {
    if (quiet_ || cells <= 0) return;
    const auto now = std::chrono::steady_clock::now();
    const double elapsed = std::chrono::duration<double>(now - started_).count();
    const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0.0;
    const double left = rate > 0 ? static_cast<double>(cells - done) / rate : -1.0;
    const double fraction = static_cast<double>(done) / static_cast<double>(cells);
    if (terminal_) {
      constexpr int kWidth = 30;
      std::string bar(kWidth, ' ');
      for (int i = 0; i < static_cast<int>(fraction * kWidth); ++i) bar[i] = '#';
      std::fprintf(stderr, "\r\033[KGenerating [%s] %lld/%lld cells  %.1f cells/s  %s left",
                   bar.c_str(), static_cast<long long>(done), static_cast<long long>(cells), rate,
                   done == cells ? "0s" : cli::durationText(left).c_str());
      if (done == cells) std::fputs("\r\033[K", stderr);
      std::fflush(stderr);
      return;
    }
    if (finished_) return;
    const int tenth = static_cast<int>(fraction * 10);
    const bool newTenth = tenth > lastTenth_ && done > 0;
    const bool due = std::chrono::duration<double>(now - lastLine_).count() >= interval_;
    if (!newTenth && !due) return;
    lastTenth_ = std::max(lastTenth_, tenth);
    lastLine_ = now;
    finished_ = done == cells;
    std::fprintf(stderr, "Generating: %lld/%lld cells (%d%%), %.1f cells/s, %s left\n",
                 static_cast<long long>(done), static_cast<long long>(cells),
                 static_cast<int>(fraction * 100), rate,
                 done == cells ? "0s" : cli::durationText(left).c_str());
    std::fflush(stderr);
  }

  void clear() {
    if (!quiet_ && terminal_) std::fputs("\r\033[K", stderr);
  }

 private:
  bool quiet_;
  bool terminal_;
  double interval_;
  int lastTenth_ = 0;
  bool finished_ = false;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point lastLine_ = started_;
};

// The longest silence of the progress in a log, in seconds: 10, or the number of seconds in
// VORREL_PROGRESS_SECONDS (0 or more), which lets a test see the lines of a short run.
double progressInterval() {
  constexpr double kDefault = 10.0;
  const char* text = std::getenv("VORREL_PROGRESS_SECONDS");
  if (text == nullptr || *text == '\0') return kDefault;
  char* end = nullptr;
  const double seconds = std::strtod(text, &end);
  if (*end != '\0' || !std::isfinite(seconds) || seconds < 0) return kDefault;
  return seconds;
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

  if (const auto status = cli::parseCommandLine(app, argc, argv, kUsage)) return *status;

  OptionValues values(record);
  for (const auto& [field, text] : texts) values.set(field, text);
  const std::string& classes = texts[optionsFoldedWindow::kClassList];
  values.set(optionsFoldedWindow::kAllFrequencies, classes == "all" ? "yes" : "no");
  if (classes == "all") values.set(optionsFoldedWindow::kClassList, "");

  CancelState cancel;
  cli::installInterruptHandler(cancel);
  VorrelPlatform platform(out);
  CellProgress progress(quiet, progressInterval());
  const auto outcome = optionsFoldedWindow::run(values, platform, cancel, threads, &progress);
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
