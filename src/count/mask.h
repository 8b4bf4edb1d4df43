#pragma once
// Positions left out of every count, from a BED file: each line names a sequence and a range
// of it, 0-based start included and end excluded (so "chr1 0 10" is positions 1 to 10).
// Only ranges that reach a gene's coding span are kept, so the memory held is bounded by the
// annotation, not by the mask.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/refusal.h"
#include "count/annotation.h"

namespace zelk::count {

// Ranges of 1-based positions, both ends included, sorted and merged.
struct Range {
  std::int64_t first = 0;
  std::int64_t last = 0;
};

class Mask {
 public:
  // Reads the BED file (plain, gzip or bgzip), keeping the ranges that reach a coding span of
  // the annotation; `flag` names the option that gave it.
  static Checked<Mask> read(const std::filesystem::path& path, const Annotation& annotation,
                            const std::string& flag = "--mask");
  // The masked ranges of a sequence, sorted and merged (empty for a sequence without any).
  const std::vector<Range>& ranges(const std::string& sequence) const;
  std::int64_t linesRead() const { return lines_; }

 private:
  std::map<std::string, std::vector<Range>> ranges_;
  std::int64_t lines_ = 0;
};

// Sorts and merges ranges that overlap or touch.
void mergeRanges(std::vector<Range>& ranges);

}  // namespace zelk::count
