/*
 * Runs the command line's side of an analysis. File slots are answered from a map that flags fill
 * in, and messages go to standard error after standard output is flushed. Progress is drawn on
 * standard error, as a live bar on a terminal or as occasional log lines elsewhere, and the report
 * is written to standard output with carriage returns turned into newlines. runPlotProgram
 * replaces this process with the zelk-plot program found beside it.
 */
#include "cli_platform.h"

#include "durations.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace zelk::cli {
namespace {

// Writes text to a stream, each carriage return as a newline.
void writeTranslated(std::FILE* stream, std::string_view text) {
  for (const char c : text) std::fputc(c == '\r' ? '\n' : c, stream);
}

}  // namespace

void CliPlatform::answer(const FileSlot& slot, std::filesystem::path path, bool once) {
  // A later answer for the same slot id replaces an earlier one.
  answers_[slot.id] = {std::move(path), once};
}

std::optional<std::filesystem::path> CliPlatform::chooseFile(const FileSlot& slot) {
  const auto found = answers_.find(slot.id);
  if (found == answers_.end()) return std::nullopt;
  auto path = found->second.path;
  // A once-answer is erased the first time it is read, so the next request for that slot finds
  // nothing and returns nullopt, which callers treat as a cancelled dialog.
  if (found->second.once) answers_.erase(found);
  return path;
}

void CliPlatform::showMessage(std::string_view text) {
  // Standard output is flushed first so that report text already written comes out before the
  // message when both streams reach the same terminal or file.
  std::fflush(stdout);
  std::fputs("zelk: ", stderr);
  writeTranslated(stderr, text);
  std::fputc('\n', stderr);
}

TerminalProgress::TerminalProgress(bool quiet, std::chrono::milliseconds logInterval)
    : quiet_(quiet), terminal_(isatty(STDERR_FILENO) != 0), logInterval_(logInterval) {}

void TerminalProgress::logLine() {
  const auto now = std::chrono::steady_clock::now();
  // lastLog_ starts at the stage's start, so with the default 10 s interval, calls at 3 s and 9 s
  // print nothing, a call at 11 s prints, and the next line comes no sooner than 21 s.
  if (now - lastLog_ < logInterval_) return;
  lastLog_ = now;
  const double seconds = std::chrono::duration<double>(now - started_).count();
  // done_ and total_ hold whatever counted() last set; show() resets them to zero for each stage.
  const std::string line = title_ + ": " + progressText(done_, total_, seconds);
  std::fprintf(stderr, "%s\n", line.c_str());
}

TerminalProgress::~TerminalProgress() {
  hide();
}

void TerminalProgress::show(std::string_view title, std::int32_t barMaximum) {
  if (quiet_) return;
  title_ = title;
  maximum_ = barMaximum;
  value_ = 0;
  started_ = std::chrono::steady_clock::now();
  lastLog_ = started_;
  done_ = 0;
  total_ = 0;
  if (!terminal_) {
    // In a log, one line per stage is enough.
    if (title_ != lastPrintedTitle_) {
      std::fprintf(stderr, "%s\n", title_.c_str());
      lastPrintedTitle_ = title_;
    }
    return;
  }
  // visible_ lets hide() erase the line only when a bar is actually on screen.
  visible_ = true;
  draw(true);
}

void TerminalProgress::setValue(std::string_view title, std::int32_t barValue) {
  if (quiet_) return;
  if (!terminal_) {
    title_ = title;
    logLine();
    return;
  }
  title_ = title;
  value_ = barValue;
  visible_ = true;
  draw(false);
}

void TerminalProgress::hide() {
  if (quiet_ || !terminal_ || !visible_) return;
  // A carriage return followed by the ANSI erase-to-end-of-line sequence clears the bar, so the
  // next output starts on a clean line.
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  visible_ = false;
}

void TerminalProgress::draw(bool force) {
  const auto now = std::chrono::steady_clock::now();
  // Redraws happen at most every 100 ms unless forced; show() forces a redraw so that a new
  // stage's title appears at once.
  if (!force && now - lastDraw_ < std::chrono::milliseconds(100)) return;
  lastDraw_ = now;
  const double seconds = std::chrono::duration<double>(now - started_).count();
  constexpr int kWidth = 30;
  char bar[kWidth + 16];
  if (maximum_ > 0) {
    // The fraction is clamped to [0, 1]. With value 45 of maximum 60, the fraction is 0.75, which
    // gives 22 filled cells of 30 and "75%".
    const double fraction = std::min(1.0, std::max(0.0, static_cast<double>(value_) / maximum_));
    const int filled = static_cast<int>(fraction * kWidth);
    char cells[kWidth + 1];
    for (int i = 0; i < kWidth; ++i) cells[i] = i < filled ? '#' : ' ';
    cells[kWidth] = '\0';
    std::snprintf(bar, sizeof bar, "[%s] %d%%", cells, static_cast<int>(fraction * 100));
  } else {
    // Without a maximum there is no fraction to show, so each draw moves a four-step spinner one
    // step.
    static constexpr char kSpin[] = {'|', '/', '-', '\\'};
    std::snprintf(bar, sizeof bar, "%c", kSpin[spinner_++ % 4]);
  }
  std::fprintf(stderr, "\r\033[K%s %s %.0fs", title_.c_str(), bar, seconds);
  std::fflush(stderr);
}

void StandardOutput::append(std::string_view text) {
  // When the report is not shown, its text is dropped.
  if (shown_) writeTranslated(stdout, text);
}

void StandardOutput::lineEnded() {
  // Flushing at each line end makes the report appear line by line even when standard output is
  // buffered, as it is in a pipe.
  if (shown_) std::fflush(stdout);
}

}  // namespace zelk::cli

namespace zelk::cli {

int runPlotProgram(int argc, char** argv) {
  std::error_code error;
  // On Linux, /proc/self/exe names the running executable. If it cannot be read, the path falls
  // back to argv[0] made absolute against the current directory.
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) self = std::filesystem::absolute(argv[0], error);
  const std::filesystem::path plotter = self.parent_path() / "zelk-plot";
  std::vector<char*> arguments;
  std::string program = plotter.string();
  arguments.push_back(program.data());
  // Counting starts at 2 to skip the program name and the "plot" word, so `zelk plot A B` passes A
  // and B to zelk-plot.
  for (int i = 2; i < argc; ++i) arguments.push_back(argv[i]);
  arguments.push_back(nullptr);
  ::execv(program.c_str(), arguments.data());
  // execv returns only when it fails, so errno is saved at once, before any other call can change
  // it.
  const int cause = errno;
  if (cause == ENOENT) {
    std::fprintf(stderr,
                 "zelk: figures are drawn by zelk-plot, which is not installed next to zelk "
                 "(looked for %s); build it with the desktop programs (cmake --build "
                 "--preset release --target programs, which needs Qt 6: ./scripts/demo "
                 "installs it) or install them (cmake --install build)\n",
                 program.c_str());
  } else {
    std::fprintf(stderr, "zelk: cannot start %s: %s\n", program.c_str(), std::strerror(cause));
  }
  // Reached only when execv failed.
  return 2;
}

}  // namespace zelk::cli
