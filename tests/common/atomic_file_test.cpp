// Files written whole or not at all: what the target holds before and after a commit, a
// discard, a failed write and the end of a writer that never committed, and what is left in
// the folder.

#include "common/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(AtomicFile, TheTargetChangesOnlyWhenTheWholeFileIsCommitted) {
  TempDir dir;
  const auto target = dir.write("out.txt", "earlier\n");
  {
    auto file = AtomicFile::create(target);
    ASSERT_TRUE(file) << file.refusal().message;
    file->stream() << "new ";
    file->write("content\n");
    // Until the commit the target is as it was; the new text is in a hidden file beside it.
    EXPECT_EQ(dir.read("out.txt"), "earlier\n");
    EXPECT_EQ(file->temporary().parent_path(), target.parent_path());
    EXPECT_TRUE(file->temporary().filename().string().starts_with(".out.txt.partial-"));
    EXPECT_TRUE(fs::exists(file->temporary()));
    ASSERT_TRUE(file->commit());
  }
  EXPECT_EQ(dir.read("out.txt"), "new content\n");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"out.txt"});

  // Discarded, or ended without a commit: the target stays and nothing is left beside it.
  for (const bool discard : {true, false}) {
    auto file = AtomicFile::create(target);
    ASSERT_TRUE(file);
    file->write("never seen\n");
    if (discard) file->discard();
  }
  EXPECT_EQ(dir.read("out.txt"), "new content\n");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"out.txt"});
}

TEST(AtomicFile, FailuresAreRefusedNamingTheFileAndTheSystemsReason) {
  TempDir dir;
  const auto missing = dir.path() / "none" / "out.txt";
  const auto created = AtomicFile::create(missing, "the results");
  ASSERT_FALSE(created);
  EXPECT_EQ(created.refusal().message,
            "cannot write the results to " + missing.string() + ": cannot create a file in " +
                missing.parent_path().string() + ": No such file or directory");
  EXPECT_EQ(created.refusal().file, missing.string());

  // Only a regular file is replaced: a folder (or a device, a pipe) under the name is refused.
  fs::create_directory(dir.path() / "folder");
  const auto folder = writeWholeFile(dir.path() / "folder", "x");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.refusal().message, "cannot write " + (dir.path() / "folder").string() +
                                          ": it is not a regular file, and only a regular file "
                                          "is replaced");
  EXPECT_TRUE(fs::is_empty(dir.path() / "folder"));

  // A writer that reports a failure of its own leaves the target as it was.
  const auto target = dir.write("kept.txt", "kept\n");
  const auto refused = writeWholeFile(
      target,
      [](std::ostream& out) {
        out << "half";
        return false;
      },
      "the table");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(
      refused.refusal().message.starts_with("cannot write the table to " + target.string()));
  EXPECT_EQ(dir.read("kept.txt"), "kept\n");
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"folder", "kept.txt"}));
}

TEST(AtomicFile, ALinkIsFollowedAndThePermissionsOfTheReplacedFileKept) {
  TempDir dir;
  fs::create_directory(dir.path() / "data");
  const auto real = dir.write("data/real.txt", "earlier\n");
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  fs::create_symlink("data/real.txt", dir.path() / "link.txt");
  ASSERT_TRUE(writeWholeFile(dir.path() / "link.txt", "through the link\n"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link.txt"));
  EXPECT_EQ(dir.read("data/real.txt"), "through the link\n");
  struct stat status {};
  ASSERT_EQ(::stat(real.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(entries(dir.path() / "data"), std::vector<std::string>{"real.txt"});
}

TEST(AtomicFile, TheSignalHandlersCleanUpRemovesEveryOpenTemporaryFile) {
  TempDir dir;
  auto first = AtomicFile::create(dir.path() / "a.txt");
  auto second = AtomicFile::create(dir.path() / "b.txt");
  ASSERT_TRUE(first && second);
  auto committed = AtomicFile::create(dir.path() / "c.txt");
  ASSERT_TRUE(committed);
  committed->write("c\n");
  ASSERT_TRUE(committed->commit());
  EXPECT_EQ(entries(dir.path()).size(), 3u);
  removeTemporaryFiles();
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"c.txt"});
  EXPECT_EQ(dir.read("c.txt"), "c\n");
}

}  // namespace
}  // namespace zelk
