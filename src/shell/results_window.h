#pragma once
// The results sink: an append-only text buffer that converts values to text by fixed rules,
// pads them into columns, and mirrors them into a file. Every line ends with a carriage
// return; front ends translate that for their medium. The mirror is written whole or not at
// all: into a temporary file beside the one chosen, which replaces it when mirroring stops.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/atomic_file.h"
#include "common/file_slot.h"
#include "common/platform.h"
#include "common/refusal.h"

namespace zelk {

// A view of the sink (a text area, a terminal). It is told about every piece of text.
class ResultsDisplay {
 public:
  virtual ~ResultsDisplay() = default;
  virtual void append(std::string_view text) = 0;
  // A line end was written: scroll and redraw.
  virtual void lineEnded() = 0;
};

// A value handed to the sink. std::monostate stands for a value of any other kind, which
// is written as empty text.
using ResultValue = std::variant<std::monostate, std::int32_t, double, std::string_view>;

class resultsWindow {
 public:
  resultsWindow() = default;
  explicit resultsWindow(ResultsDisplay* display) : display_(display) {}
  resultsWindow(const resultsWindow&) = delete;
  resultsWindow& operator=(const resultsWindow&) = delete;
  // Keeps the mirror, as stopMirrorToFile does.
  ~resultsWindow();

  // Settings, as analyses set them before they write.
  std::string formatString = "-#.#####";
  bool autoTabulate = true;
  std::int32_t tabLength = 10;
  bool displayResults = true;

  // Converts, pads, mirrors and displays one value.
  void writer(const ResultValue& value);

  template <class... Values>
  void write(const Values&... values) {
    (writer(ResultValue(values)), ...);
  }
  template <class... Values>
  void writeLn(const Values&... values) {
    (writer(ResultValue(values)), ...);
    writer(ResultValue(std::string_view("\r")));
  }

  // The save dialog of the mirror file.
  static const FileSlot& mirrorSlot();

  // Asks for a file (suggested name "results.txt") and mirrors everything written from now
  // on into it (through a temporary file beside it). A cancelled dialog leaves mirroring off;
  // a file that cannot be created is refused, naming it, and mirroring stays off. A mirror
  // already on is kept first, as by stopMirrorToFile.
  Checked<void> startMirrorToFile(Platform& platform);
  // Stops mirroring: the mirrored text replaces the chosen file. Refused, naming the file and
  // why, when it could not be written (a full disk); the file is then as it was.
  Checked<void> stopMirrorToFile();
  // Stops mirroring and drops what was mirrored: the chosen file is as it was.
  void abandonMirrorToFile();
  bool mirrorToFile() const { return mirrorToFile_; }

  // Everything written so far, when displayResults is on.
  const std::string& text() const { return buffer_; }

  // The text a value is written as, padding included, under the current settings.
  std::string convert(const ResultValue& value) const;

 private:
  ResultsDisplay* display_ = nullptr;
  std::string buffer_;
  bool mirrorToFile_ = false;
  std::optional<AtomicFile> resultsFile_;
};

}  // namespace zelk
