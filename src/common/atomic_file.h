#pragma once
// Files written whole or not at all. Every file the programs write (results as JSON or TSV,
// the mirror of the report, sample tables, figures, lookup tables) goes first to a hidden
// temporary file in the target's folder, ".NAME.partial-" and 16 hex digits; when it is
// complete it is flushed, synced to the disk, closed and renamed over the target in one step.
// Every write, the sync and the close are checked: on any failure (a full disk, a quota, an
// I/O error) the temporary file is removed and the target stays byte for byte as it was.
// Two writers of one target each have their own temporary file, so the target ends as the
// complete file of the one that finished last, never a mixture.
//
// The temporary files not yet committed are also kept in a fixed table that a signal handler
// may read: removeTemporaryFiles() unlinks them, so a program ended by a signal leaves none.

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "common/refusal.h"

namespace zelk {

class AtomicFile {
 public:
  // Starts a file that will replace `target` (a link is followed: the file it names is
  // replaced). `what` names the content in messages: "cannot write WHAT to TARGET: WHY", or
  // "cannot write TARGET: WHY" when empty. The new file gets the permissions of the file it
  // replaces, or the usual ones of a new file. Refused, naming the target and the system's
  // reason, when the temporary file cannot be created.
  static Checked<AtomicFile> create(const std::filesystem::path& target, std::string what = {});

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  // Removes the temporary file unless it was committed.
  ~AtomicFile();

  // The stream into the temporary file (buffered). Once a write has failed it stays failed.
  std::ostream& stream();
  void write(std::string_view bytes);
  // True once a write has failed; the reason is given by commit().
  bool failed() const;

  // Flushes, syncs, closes and renames the temporary file over the target. Refused, naming
  // the target and the reason in the system's words ("No space left on device"), when a write,
  // the sync, the close or the rename failed; the temporary file is then removed and the
  // target is as it was.
  Checked<void> commit();
  // Removes the temporary file; the target is as it was.
  void discard();

  const std::filesystem::path& target() const;
  const std::filesystem::path& temporary() const;

 private:
  struct State;
  explicit AtomicFile(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Writes `bytes` over `target`, whole or not at all.
Checked<void> writeWholeFile(const std::filesystem::path& target, std::string_view bytes,
                             std::string what = {});
// Writes over `target`, whole or not at all, what `write` puts on the stream; `write` returns
// false when it failed (its stream's state is checked as well).
Checked<void> writeWholeFile(const std::filesystem::path& target,
                             const std::function<bool(std::ostream&)>& write,
                             std::string what = {});

// The file a target names: links followed, as AtomicFile follows them. Its folder is where the
// temporary file is made.
std::filesystem::path followLinks(const std::filesystem::path& target);

// Unlinks every temporary file of an AtomicFile not yet committed or discarded. Safe in a
// signal handler: it reads a fixed table of paths and calls only unlink. A temporary file
// whose path is longer than 4095 bytes, or beyond the 64th open at once, is not in the table.
void removeTemporaryFiles() noexcept;

}  // namespace zelk
