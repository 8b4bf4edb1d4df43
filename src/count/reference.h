#pragma once
// The reference sequence, read through its FASTA index (FILE.fai, with FILE.gzi for a
// bgzip-compressed file). A missing index is built beside the file; when the file's folder
// cannot be written, or the index there is older than the file, the index is built in a
// temporary folder instead (the file itself is not copied: the index is read from wherever
// it was written) and removed with this object. A file the index cannot be built for is
// refused naming the line that breaks the FASTA layout.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "common/refusal.h"

namespace zelk::count {

class Reference {
 public:
  // `flag` names the option that gave the file, for messages.
  static Checked<std::unique_ptr<Reference>> open(const std::filesystem::path& path,
                                                  const std::string& flag = "--reference");
  ~Reference();
  Reference(const Reference&) = delete;
  Reference& operator=(const Reference&) = delete;

  bool has(const std::string& sequence) const;
  // The sequence's place in the file (0 for the first), or -1 for a name it does not hold.
  int order(const std::string& sequence) const;
  // Bases start..end (1-based, both included) of a sequence, in upper case. A refusal when the
  // sequence is missing or ends before `end` (the message names the file and the sequence;
  // the caller adds whose positions they were).
  Checked<std::string> bases(const std::string& sequence, std::int64_t start,
                             std::int64_t end) const;
  // What was done to the index, for the run's notes; empty when an index was there.
  const std::string& indexNote() const { return note_; }
  const std::string& name() const { return name_; }

 private:
  Reference() = default;
  struct Handle;
  std::unique_ptr<Handle> handle_;
  std::string name_;
  std::string note_;
};

// The first place where a FASTA file breaks the layout an index needs (every line of a
// sequence but its last as long as the first, no text before the first ">" line, no empty
// line inside a sequence, no name twice), as a refusal naming the line; a passed check when
// none is found.
Checked<void> checkFastaLayout(const std::filesystem::path& path, const std::string& flag);

}  // namespace zelk::count
