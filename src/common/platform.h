#pragma once
// What a computation asks of the front end that runs it: a file for one of its declared
// slots, a message shown to the user, a note that needs no answer, and a chance for the
// interface to catch up. Front ends implement it; the core never talks to a terminal or a
// window directly.
//
// Thread contract: every call comes from the run's thread. chooseFile and showMessage block
// the run until the user has answered (a desktop marshals them to its interface thread and
// waits); note and processEvents are posted and return at once. Cancellation is not asked
// here: it is the run's CancelState (common/cancel.h), which the front end sets.

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/file_slot.h"

namespace zelk {

class Platform {
 public:
  virtual ~Platform() = default;

  // The file for a slot; empty when the user cancelled or the slot has no answer.
  virtual std::optional<std::filesystem::path> chooseFile(const FileSlot& slot) = 0;
  // A modal message box. The computation goes on after it.
  virtual void showMessage(std::string_view text) = 0;
  // Something the user should know that needs no answer: a warning, the seed of a run.
  virtual void note(std::string_view text) = 0;
  // Lets the interface process pending events.
  virtual void processEvents() {}
};

}  // namespace zelk
