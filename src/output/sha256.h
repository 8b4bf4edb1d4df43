#pragma once
// SHA-256 digests, to record which input file a result came from: of bytes in memory, of a
// file read in chunks (a file of any size is read with a fixed buffer), and step by step.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/refusal.h"

namespace zelk {

// A digest built up from pieces: update() with the bytes in order, then hexDigest().
class Sha256 {
 public:
  Sha256();

  void update(std::string_view bytes);
  // The digest of everything so far, as 64 lowercase hex digits. Further update() calls go on
  // from where the bytes left off, as if hexDigest() had not been called.
  std::string hexDigest() const;

 private:
  void compress(const unsigned char* block);

  std::array<std::uint32_t, 8> state_;
  std::array<unsigned char, 64> pending_{};
  std::size_t pendingSize_ = 0;
  std::uint64_t length_ = 0;  // bytes hashed so far
};

// The digest of `bytes`, as 64 lowercase hex digits.
std::string sha256Hex(std::string_view bytes);

// The digest of a file's content, or a refusal "cannot read <path>: <reason>" naming the file.
Checked<std::string> sha256OfFile(const std::filesystem::path& path);

}  // namespace zelk
