#pragma once
// Records of a VCF or BCF file (plain, gzip- or bgzip-compressed) read one after another.
//
// Reading a record's place (chromosome, position, REF) is cheap; its alleles and genotypes
// are read only when asked (`parse`), since most records of a genome's calls fall outside
// the coding sequences. The records must come sorted: all of a chromosome's together, by
// position; a chromosome that comes back after another, or a position before the one above
// it, is refused naming the line (the record, in a BCF file). A line the format does not
// allow is refused naming the line.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/refusal.h"

namespace zelk::count {

class VcfReader {
 public:
  // Opens the file and reads its header; `flag` names the option that gave it.
  static Checked<std::unique_ptr<VcfReader>> open(const std::filesystem::path& path,
                                                  const std::string& flag);
  ~VcfReader();
  VcfReader(const VcfReader&) = delete;
  VcfReader& operator=(const VcfReader&) = delete;

  // The samples of the file, in its order.
  const std::vector<std::string>& samples() const { return samples_; }
  // Reads the genotypes of these samples only (names among samples()), before the first
  // record; genotype() then takes their places in this list.
  Checked<void> keepSamples(const std::vector<std::string>& names);

  // Moves to the next record: true, or false at the end of the file.
  Checked<bool> next();
  const std::string& chromosome() const { return chromosome_; }
  std::int64_t position() const { return position_; }
  // The length of REF.
  std::int64_t referenceLength() const { return referenceLength_; }
  // "FILE line N" (a BCF file: "FILE record N"), for messages.
  std::string place() const;
  std::int64_t line() const { return line_; }

  // Reads the current record's alleles and genotypes.
  Checked<void> parse();
  int alleleCount() const;
  std::string_view allele(int index) const;
  // The positions the record covers from its own: REF's length, or INFO/END's reach.
  std::int64_t span() const;
  // The called alleles of kept sample `sample` (its place in keepSamples): an allele index per
  // chromosome copy, -1 for a missing one. Cleared first; empty when the record has no GT.
  void genotype(int sample, std::vector<int>& alleles) const;
  // A string INFO field of the current record; nothing when the record lacks it.
  std::optional<std::string> info(const std::string& tag) const;

  std::uint64_t bytesRead() const;
  std::uint64_t size() const { return size_; }
  const std::string& name() const { return name_; }

 private:
  VcfReader() = default;
  Refusal refuse(const std::string& message) const;
  Checked<bool> nextText();
  Checked<bool> nextBinary();
  Checked<void> placeChecked(std::string_view chromosome, std::int64_t position);

  struct Handle;
  std::unique_ptr<Handle> handle_;
  std::string name_;
  std::string flag_;
  std::vector<std::string> samples_;
  std::string chromosome_;
  std::int64_t position_ = 0;
  std::int64_t referenceLength_ = 0;
  std::int64_t line_ = 0;
  std::int64_t records_ = 0;
  std::uint64_t size_ = 0;
  bool binary_ = false;
  bool parsed_ = false;
  bool started_ = false;
  bool pending_ = false;                      // a record line was read with the header
  std::unordered_set<std::string> finished_;  // chromosomes left behind, for the order check
};

}  // namespace zelk::count
