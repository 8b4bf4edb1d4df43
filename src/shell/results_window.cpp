/*
 * Turns values handed to the results sink into text, pads them into columns, and sends each piece
 * to the mirror file, the buffer and the display, in that order. The mirror is an AtomicFile that
 * is committed when mirroring stops or the window is destroyed, and dropped uncommitted when it is
 * abandoned.
 */
#include "shell/results_window.h"

#include <algorithm>
#include <string>

#include "common/numbers.h"

namespace zelk {
namespace {

bool isLineEnd(std::string_view text) {
  return text == "\r" || text == "\n";
}

struct ToText {
  std::string operator()(std::monostate) const { return {}; }
  std::string operator()(std::int32_t v) const { return std::to_string(v); }
  std::string operator()(double v) const { return formatReportNumber(v); }
  std::string operator()(std::string_view v) const { return std::string(v); }
};

}  // namespace

std::string resultsWindow::convert(const ResultValue& value) const {
  std::string s = std::visit(ToText{}, value);
  // Line ends are never padded, so a line ends exactly with its carriage return or newline.
  if (autoTabulate && !isLineEnd(s)) {
    s += '\t';
    // Pads to tabLength after the tab, with at most 40 spaces: with tabLength 10, "1.5" plus its
    // tab is 4 characters and gets 6 spaces, and text already that long gets none.
    const auto spaces = std::min<std::int64_t>(
        static_cast<std::int64_t>(tabLength) - static_cast<std::int64_t>(s.size()), 40);
    if (spaces > 0) s.append(static_cast<std::size_t>(spaces), ' ');
  }
  return s;
}

void resultsWindow::writer(const ResultValue& value) {
  const std::string s = convert(value);
  if (mirrorToFile_) resultsFile_->write(s);
  if (displayResults) {
    buffer_ += s;
    if (display_ != nullptr) {
      display_->append(s);
      if (isLineEnd(s)) display_->lineEnded();
    }
  }
}

const FileSlot& resultsWindow::mirrorSlot() {
  static const FileSlot slot =
      FileSlot::save("mirror", "Send the results to a file", "results.txt", "text", "mirror",
                     "also write the report, byte for byte as the results sink writes it, to FILE");
  return slot;
}

resultsWindow::~resultsWindow() {
  // A destructor has nowhere to report a failed commit, so its result is dropped.
  [[maybe_unused]] const auto kept = stopMirrorToFile();
}

Checked<void> resultsWindow::startMirrorToFile(Platform& platform) {
  const auto chosen = platform.chooseFile(mirrorSlot());
  // A cancelled dialog returns before any current mirror is committed, so the mirroring state is
  // unchanged.
  if (!chosen) return Checked<void>::passed();
  if (auto kept = stopMirrorToFile(); !kept) return kept;
  auto file = AtomicFile::create(*chosen, "the mirror");
  if (!file) {
    // The system's reason ends the creation's own message.
    const std::string& message = file.refusal().message;
    return Refusal::inFile(
        "cannot create the mirror file " + chosen->string() + message.substr(message.rfind(": ")),
        chosen->string());
  }
  resultsFile_.emplace(std::move(*file));
  mirrorToFile_ = true;
  return Checked<void>::passed();
}

Checked<void> resultsWindow::stopMirrorToFile() {
  // Mirroring is off before the commit, so a failed commit still leaves it off.
  mirrorToFile_ = false;
  if (!resultsFile_) return Checked<void>::passed();
  auto kept = resultsFile_->commit();
  resultsFile_.reset();
  return kept;
}

void resultsWindow::abandonMirrorToFile() {
  mirrorToFile_ = false;
  resultsFile_.reset();
}

}  // namespace zelk
