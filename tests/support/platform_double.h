#pragma once
// A test double of the platform interface: records every call it receives, in order, and
// answers file slots from scripted replies. It needs nothing but the shared library, so the
// generator's tests use it too.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/cancel.h"
#include "common/platform.h"

namespace zelk::testing {

class RecordingPlatform : public Platform {
 public:
  // Scripted answers to open and to save slots, consumed in order; an empty queue answers
  // "cancelled".
  std::deque<std::optional<std::filesystem::path>> openAnswers;
  std::deque<std::optional<std::filesystem::path>> saveAnswers;
  // A cancel state to set once processEvents has been called this many times (-1: never).
  CancelState* cancelTarget = nullptr;
  int cancelAfterEvents = -1;

  // Everything received, in order.
  std::vector<std::string> slots;         // the id of every slot asked for
  std::vector<std::string> openTitles;    // the open dialogs' titles
  std::vector<std::string> saveRequests;  // "suggested name|file type"
  std::vector<std::string> messages;
  std::vector<std::string> notes;
  int eventCalls = 0;

  std::optional<std::filesystem::path> chooseFile(const FileSlot& slot) override {
    slots.push_back(slot.id);
    if (slot.saves()) {
      saveRequests.push_back(slot.dialog + "|" + slot.fileType);
      return next(saveAnswers);
    }
    openTitles.push_back(slot.dialog);
    return next(openAnswers);
  }
  void showMessage(std::string_view text) override { messages.emplace_back(text); }
  void note(std::string_view text) override { notes.emplace_back(text); }
  void processEvents() override {
    ++eventCalls;
    if (cancelTarget != nullptr && cancelAfterEvents >= 0 && eventCalls >= cancelAfterEvents)
      cancelTarget->request();
  }

 private:
  static std::optional<std::filesystem::path> next(
      std::deque<std::optional<std::filesystem::path>>& answers) {
    if (answers.empty()) return std::nullopt;
    auto answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

}  // namespace zelk::testing
