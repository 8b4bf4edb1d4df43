#pragma once
// A small file system of its own for one test: a tmpfs mounted on a new folder, which the test
// can fill to see what a program does when the disk is full, or mount read-only. Mounting
// needs the privilege to (root, or a container allowed to mount); without it, mounted() is
// false and why() says why, and the test skips itself with that note.

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace zelk::testing {

class SmallDisk {
 public:
  // A tmpfs of `kilobytes` on `folder` (made here), read-only when asked.
  explicit SmallDisk(std::filesystem::path folder, int kilobytes = 64, bool readOnly = false)
      : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
    const std::string options = "size=" + std::to_string(kilobytes) + "k,mode=0755";
    const unsigned long flags = MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", flags, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      why_ = "cannot mount a small tmpfs on " + folder_.string() + " (" + std::strerror(errno) +
             "); this test needs the privilege to mount one";
    }
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  const std::filesystem::path& path() const { return folder_; }

  // Fills the disk with a file of its own until at most `room` bytes (whole pages of 4096) are
  // left.
  void fill(std::size_t room = 0) {
    const std::string filler = (folder_ / "filler").string();
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    static const std::string page(4096, 'x');
    std::size_t size = 0;
    for (;;) {
      const ssize_t written = ::write(fd, page.data(), page.size());
      if (written <= 0) break;
      size += static_cast<std::size_t>(written);
    }
    const std::size_t pages = size / page.size();
    const std::size_t freed = (room + page.size() - 1) / page.size();
    [[maybe_unused]] const int cut =
        ::ftruncate(fd, static_cast<off_t>((pages > freed ? pages - freed : 0) * page.size()));
    ::close(fd);
  }
  // Removes what fill() wrote.
  void empty() {
    std::error_code ignored;
    std::filesystem::remove(folder_ / "filler", ignored);
  }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace zelk::testing
