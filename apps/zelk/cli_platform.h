#pragma once
// The command line's answers to what an analysis asks: file slots are answered by flags,
// message boxes and notes go to standard error, progress is drawn on standard error, and
// results go to standard output with each carriage-return line end written as a newline.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "common/platform.h"
#include "shell/progress_window.h"
#include "shell/results_window.h"

namespace zelk::cli {

class CliPlatform final : public Platform {
 public:
  // The file that answers a slot: every time it is asked, or once (the dataset: asking for
  // it again, to reopen it, is then a cancelled dialog).
  void answer(const FileSlot& slot, std::filesystem::path path, bool once = false);

  std::optional<std::filesystem::path> chooseFile(const FileSlot& slot) override;
  void showMessage(std::string_view text) override;
  void note(std::string_view text) override { showMessage(text); }

 private:
  struct Answer {
    std::filesystem::path path;
    bool once = false;
  };
  std::map<std::string, Answer, std::less<>> answers_;
};

// Progress on standard error: a live bar on a terminal; in a log, a line per stage and, during
// a long stage, a line at least every `logInterval` with the count done of the total and the
// time left.
class TerminalProgress final : public ProgressDisplay {
 public:
  explicit TerminalProgress(bool quiet,
                            std::chrono::milliseconds logInterval = std::chrono::seconds(10));
  ~TerminalProgress() override;
  void show(std::string_view title, std::int32_t barMaximum) override;
  void setValue(std::string_view title, std::int32_t barValue) override;
  void hide() override;
  void counted(double done, double total) override {
    done_ = done;
    total_ = total;
  }

 private:
  void draw(bool force);
  void logLine();
  bool quiet_;
  bool terminal_;
  bool visible_ = false;
  std::string title_;
  std::string lastPrintedTitle_;
  std::int32_t maximum_ = 0;
  std::int32_t value_ = 0;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point lastDraw_;
  std::chrono::milliseconds logInterval_;
  std::chrono::steady_clock::time_point lastLog_;
  double done_ = 0;
  double total_ = 0;
  int spinner_ = 0;
};

// The report on standard output, or nowhere when standard output carries results as data.
class StandardOutput final : public ResultsDisplay {
 public:
  explicit StandardOutput(bool shown = true) : shown_(shown) {}
  void append(std::string_view text) override;
  void lineEnded() override;

 private:
  bool shown_;
};

}  // namespace zelk::cli

namespace zelk::cli {

// `zelk plot ARGS...`: runs the figure program zelk-plot found next to this program with
// ARGS, so the analyses need no graphics toolkit. Returns only when it could not be started,
// with the exit status to end with.
int runPlotProgram(int argc, char** argv);

}  // namespace zelk::cli
