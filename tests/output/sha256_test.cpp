#include "output/sha256.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"

namespace zelk {
namespace {

// The FIPS 180 test vectors.
TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(sha256Hex(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// However the bytes are split into update() calls, the digest is the same; and a digest taken
// midway does not disturb the one at the end.
TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<char>(i * 7 + 3));
  const std::string whole = sha256Hex(bytes);
  for (const std::size_t piece : {1u, 3u, 55u, 63u, 64u, 65u, 128u}) {
    Sha256 digest;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      digest.update(std::string_view(bytes).substr(at, piece));
      if (at == 0) {
        EXPECT_EQ(digest.hexDigest(), sha256Hex(bytes.substr(0, piece)));
      }
    }
    EXPECT_EQ(digest.hexDigest(), whole) << "pieces of " << piece;
  }
}

// Sizes around the padding's boundaries (one block or two), and one past the file reader's
// buffer, read from a file and hashed in memory.
TEST(Sha256, FileDigestEqualsTheDigestOfItsBytes) {
  const testing::TempDir dir;
  for (const std::size_t size : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, (1u << 20) + 1}) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + size) % 256);
    const auto file = dir.write("data.bin", bytes);
    const auto digest = sha256OfFile(file);
    ASSERT_TRUE(digest) << digest.refusal().message;
    EXPECT_EQ(*digest, sha256Hex(bytes)) << size << " bytes";
  }
}

TEST(Sha256, UnreadableFileIsRefusedByName) {
  const testing::TempDir dir;
  const struct {
    std::filesystem::path path;
    std::string reason;
  } cases[] = {
      {dir.path() / "missing.tsv", "No such file or directory"},
      {dir.path(), "Is a directory"},
  };
  for (const auto& c : cases) {
    const auto digest = sha256OfFile(c.path);
    ASSERT_FALSE(digest) << c.path;
    EXPECT_EQ(digest.refusal().message, "cannot read " + c.path.string() + ": " + c.reason);
    EXPECT_EQ(digest.refusal().file, c.path.filename().string());
  }
}

}  // namespace
}  // namespace zelk
