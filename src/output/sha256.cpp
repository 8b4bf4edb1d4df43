/*
 * Computes SHA-256 over bytes given in any split. update() gathers the bytes into 64-byte blocks,
 * compresses each full block into the eight-word state, and keeps the remainder in pending_ for
 * the next call. hexDigest() pads a copy of the object, so the original can go on taking bytes,
 * and then reads the copy's state as hex. sha256OfFile feeds update() from a fixed buffer and
 * turns an open or read failure into a refusal.
 */
#include "output/sha256.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace zelk {
namespace {

// Holds one constant per round of compress(); round i adds kRound[i].
constexpr std::array<std::uint32_t, 64> kRound = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr std::array<std::uint32_t, 8> kInitial = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Every call here passes an n between 1 and 31, so neither shift reaches 32.
constexpr std::uint32_t rotr(std::uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}

// Large enough that reading a big file costs few calls, small enough to live anywhere.
constexpr std::size_t kChunk = 1 << 20;

}  // namespace

Sha256::Sha256() : state_(kInitial) {}

void Sha256::compress(const unsigned char* block) {
  // The block's bytes are read big-endian into the first 16 words, and the other 48 words are
  // expanded from earlier ones.
  std::array<std::uint32_t, 64> w;
  for (int i = 0; i < 16; ++i) {
    w[i] = (std::uint32_t{block[4 * i]} << 24) | (std::uint32_t{block[4 * i + 1]} << 16) |
           (std::uint32_t{block[4 * i + 2]} << 8) | std::uint32_t{block[4 * i + 3]};
  }
  for (int i = 16; i < 64; ++i) {
    const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  // The working variables start from the current state. After 64 rounds each one is added back
  // into the state modulo 2^32, which chains this block onto every earlier one.
  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  std::uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
  for (int i = 0; i < 64; ++i) {
    const std::uint32_t s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
    const std::uint32_t choose = (e & f) ^ (~e & g);
    const std::uint32_t t1 = h + s1 + choose + kRound[i] + w[i];
    const std::uint32_t s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
    const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
    const std::uint32_t t2 = s0 + majority;
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  state_[4] += e;
  state_[5] += f;
  state_[6] += g;
  state_[7] += h;
}

void Sha256::update(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t size = bytes.size();
  // length_ counts every byte at once, including bytes that are only buffered, because the padding
  // needs the total.
  length_ += size;
  // A partly filled block is completed first. If the new bytes do not fill it, they all stay
  // pending and nothing is compressed.
  if (pendingSize_ > 0) {
    const std::size_t take = std::min(size, pending_.size() - pendingSize_);
    std::memcpy(pending_.data() + pendingSize_, data, take);
    pendingSize_ += take;
    data += take;
    size -= take;
    if (pendingSize_ < pending_.size()) return;
    compress(pending_.data());
    pendingSize_ = 0;
  }
  // Full blocks are compressed straight from the caller's bytes without copying, and only a tail
  // of under 64 bytes is buffered. pendingSize_ is 0 when this point is reached, so the tail
  // starts at the front of the buffer.
  for (; size >= 64; data += 64, size -= 64) compress(data);
  if (size > 0) std::memcpy(pending_.data(), data, size);
  pendingSize_ = size;
}

std::string Sha256::hexDigest() const {
  // Padding: a one bit, zeros up to 56 bytes past a block boundary, then the length in bits
  // as a big-endian 64-bit number.
  Sha256 last = *this;
  // This is taken before the padding is added, so the length covers only the message bytes.
  const std::uint64_t bits = length_ * 8;
  std::array<unsigned char, 72> tail{};
  tail[0] = 0x80;
  // With 10 bytes pending, zeros = 56 - 10 - 1 = 45, and 10 + 1 + 45 + 8 = 64 fills one block.
  // With 60 pending, zeros = 59 and 60 + 68 = 128 fills two. The longest tail is 1 + 63 + 8 = 72,
  // when 56 bytes are pending.
  const std::size_t zeros = (pendingSize_ < 56 ? 56 : 120) - pendingSize_ - 1;
  for (int i = 0; i < 8; ++i)
    tail[1 + zeros + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  // Fed through update() on the copy, the padding ends exactly on a block boundary, so the copy's
  // state is the final one.
  last.update(std::string_view(reinterpret_cast<const char*>(tail.data()), 1 + zeros + 8));

  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(64);
  // Each state word gives eight hex digits, most significant nibble first, for 64 digits in all.
  for (const std::uint32_t word : last.state_) {
    for (int shift = 28; shift >= 0; shift -= 4) hex.push_back(kDigits[(word >> shift) & 0xf]);
  }
  return hex;
}

std::string sha256Hex(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.hexDigest();
}

Checked<std::string> sha256OfFile(const std::filesystem::path& path) {
  const auto refused = [&path](int error) {
    return Refusal::inFile("cannot read " + path.string() + ": " + std::strerror(error),
                           path.filename().string());
  };
  errno = 0;
  // The unique_ptr closes the file on every return path.
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                             &std::fclose);
  if (!file) return refused(errno);
  std::vector<char> buffer(kChunk);
  Sha256 digest;
  for (;;) {
    // errno is cleared before each read so that a read error reported without errno falls back to
    // EIO rather than to an older value.
    errno = 0;
    const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
    digest.update(std::string_view(buffer.data(), got));
    // A short read ends the loop, and ferror tells a failed read from end of file. Bytes read
    // before a failure are hashed, but the digest is then dropped for the refusal.
    if (got < buffer.size()) {
      if (std::ferror(file.get())) return refused(errno != 0 ? errno : EIO);
      break;
    }
  }
  return digest.hexDigest();
}

}  // namespace zelk
