/*
 * Writes files through a temporary sibling of the target, named with a random suffix and created
 * exclusively, so the target is replaced only by a complete file. Output goes through
 * DescriptorBuffer, which writes in 64 KiB chunks and remembers the first error; once an error is
 * stored it writes nothing more. commit() flushes, syncs, closes and renames, then syncs the
 * folder; any earlier failure removes the temporary file instead. The slot table is shared with
 * removeTemporaryFiles: each temporary path is entered before the file is opened and left once it
 * is renamed or removed.
 */
#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <streambuf>
#include <system_error>

namespace zelk {
namespace {

// The table of temporary files a signal handler removes. A slot is free (0), being filled
// (1) or holds a path (2); only the holder of a slot changes its path, and the handler reads
// paths only from slots that hold one.
constexpr std::size_t kSlots = 64;
// A path must leave room for its terminating NUL, so at most 4095 bytes fit; enter refuses longer
// ones.
constexpr std::size_t kPathBytes = 4096;
struct Slot {
  std::atomic<int> state{0};
  std::array<char, kPathBytes> path{};
};
// Only lock-free atomics may be read from a signal handler, which removeTemporaryFiles relies on.
static_assert(std::atomic<int>::is_always_lock_free);
Slot slots[kSlots];

// Claims the first free slot with a compare-exchange, so two threads never share one. It copies
// the path with its NUL before publishing state 2. It returns -1 when the path is too long or all
// 64 slots are taken; the file is then still made, only untracked.
int enter(const std::string& path) {
  if (path.size() >= kPathBytes) return -1;
  for (std::size_t i = 0; i < kSlots; ++i) {
    int expected = 0;
    if (!slots[i].state.compare_exchange_strong(expected, 1)) continue;
    std::memcpy(slots[i].path.data(), path.c_str(), path.size() + 1);
    slots[i].state.store(2);
    return static_cast<int>(i);
  }
  return -1;
}

// Accepts -1 from a failed enter; once the state is 0 the handler ignores the slot.
void leave(int slot) {
  if (slot >= 0) slots[static_cast<std::size_t>(slot)].state.store(0);
}

// Writes all of `size` bytes, again after interruptions and short writes; 0 or the error.
int writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write of zero bytes would otherwise loop forever.
    if (written == 0) return EIO;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

// A stream buffer over a file descriptor that keeps the first error.
class DescriptorBuffer final : public std::streambuf {
 public:
  explicit DescriptorBuffer(int fd) : fd_(fd) {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
  }
  int error() const { return error_; }

 protected:
  // Runs when the buffer is full or on an explicit flush with eof. It empties the buffer, then
  // stores c in it. After an error it returns eof, and the stream marks itself bad.
  int_type overflow(int_type c) override {
    if (drain() != 0) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  // With the 65536-byte buffer holding 60000 bytes, 5000 bytes are copied in. 10000 bytes drain
  // the 60000 first and are copied into the emptied buffer. 70000 bytes drain and then go straight
  // to the file. A return of 0 tells the stream the write failed.
  std::streamsize xsputn(const char* data, std::streamsize size) override {
    if (size <= epptr() - pptr()) {
      std::memcpy(pptr(), data, static_cast<std::size_t>(size));
      pbump(static_cast<int>(size));
      return size;
    }
    if (drain() != 0) return 0;
    if (size < static_cast<std::streamsize>(buffer_.size())) {
      std::memcpy(pptr(), data, static_cast<std::size_t>(size));
      pbump(static_cast<int>(size));
      return size;
    }
    if (const int error = writeAll(fd_, data, static_cast<std::size_t>(size)); error != 0) {
      error_ = error;
      return 0;
    }
    return size;
  }
  int sync() override { return drain() == 0 ? 0 : -1; }

 private:
  // A stored error is returned at once, so nothing is written after a failure; the put area is
  // reset even then, dropping the buffered bytes.
  int drain() {
    if (error_ != 0) return error_;
    const auto size = static_cast<std::size_t>(pptr() - pbase());
    if (size > 0) error_ = writeAll(fd_, pbase(), size);
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return error_;
  }

  int fd_;
  int error_ = 0;
  std::array<char, 1 << 16> buffer_{};
};

// Two 32-bit draws of eight hex digits each, plus the NUL, fill the 17 bytes.
std::string hexSuffix() {
  static thread_local std::random_device device;
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%08x%08x", device(), device());
  return suffix;
}

}  // namespace

// Relative link targets are resolved against the link's own folder. After at most 40 hops, or at a
// read error or a path that is not a link, the last path reached is returned, whether or not it
// exists.
std::filesystem::path followLinks(const std::filesystem::path& target) {
  namespace fs = std::filesystem;
  fs::path real = target;
  std::error_code error;
  for (int hop = 0; hop < 40 && fs::is_symlink(real, error); ++hop) {
    const fs::path link = fs::read_symlink(real, error);
    if (error) break;
    real = link.is_absolute() ? link : real.parent_path() / link;
  }
  return real;
}

// Held by pointer so the buffer keeps its address when AtomicFile moves; buffer is declared before
// stream, so it is built before the stream takes its address.
struct AtomicFile::State {
  std::filesystem::path target;
  std::filesystem::path real;
  std::filesystem::path temporary;
  std::string what;
  int fd = -1;
  int slot = -1;
  DescriptorBuffer buffer;
  std::ostream stream;

  State(int descriptor) : fd(descriptor), buffer(descriptor), stream(&buffer) {}

  Refusal refused(const std::string& why) const {
    const std::string named = what.empty() ? target.string() : what + " to " + target.string();
    return Refusal::inFile("cannot write " + named + ": " + why, target.string());
  }

  // Each step leaves a value that makes the next call do nothing, so after a commit or an earlier
  // removal this is a no-op.
  void remove() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (!temporary.empty()) ::unlink(temporary.c_str());
    leave(slot);
    slot = -1;
    temporary.clear();
  }
};

Checked<AtomicFile> AtomicFile::create(const std::filesystem::path& target, std::string what) {
  const std::filesystem::path real = followLinks(target);
  const std::filesystem::path folder = real.parent_path();
  const std::string named = what.empty() ? target.string() : what + " to " + target.string();
  struct stat old {};
  // Also false when stat fails for any other reason; the file is then made as a new one.
  const bool replaces = ::stat(real.c_str(), &old) == 0;
  if (replaces && !S_ISREG(old.st_mode)) {
    return Refusal::inFile(
        "cannot write " + named + ": it is not a regular file, and only a regular file is replaced",
        target.string());
  }
  int fd = -1;
  int slot = -1;
  std::filesystem::path temporary;
  int error = EEXIST;
  // O_EXCL makes an existing name fail with EEXIST, and only then is another suffix tried, up to
  // 100 times; any other error ends the loop.
  for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
    temporary = folder / ("." + real.filename().string() + ".partial-" + hexSuffix());
    // In the table before it exists, so that no moment passes when a signal would leave it.
    slot = enter(temporary.string());
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    error = fd < 0 ? errno : 0;
    if (fd < 0) leave(slot);
  }
  if (fd < 0) {
    const std::string where = folder.empty() ? std::string(".") : folder.string();
    return Refusal::inFile("cannot write " + named + ": cannot create a file in " + where + ": " +
                               std::strerror(error),
                           target.string());
  }
  auto state = std::make_unique<State>(fd);
  state->target = target;
  state->real = real;
  state->temporary = temporary;
  state->what = std::move(what);
  state->slot = slot;
  // The new file keeps the permissions (and, where allowed, the owner) of the one it replaces.
  if (replaces) {
    // The masked mode keeps the permission bits together with setuid, setgid and sticky; failures
    // are ignored, leaving the umask-filtered 0666.
    [[maybe_unused]] const int mode = ::fchmod(fd, old.st_mode & 07777);
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
      [[maybe_unused]] const int owner = ::fchown(fd, old.st_uid, old.st_gid);
    }
  }
  return AtomicFile(std::move(state));
}

AtomicFile::AtomicFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
AtomicFile::AtomicFile(AtomicFile&& other) noexcept = default;

// This object's own uncommitted temporary file is removed before it takes the other's.
AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    discard();
    state_ = std::move(other.state_);
  }
  return *this;
}

AtomicFile::~AtomicFile() {
  discard();
}

// Like the other accessors, this needs an object that has not been moved from.
std::ostream& AtomicFile::stream() {
  return state_->stream;
}

void AtomicFile::write(std::string_view bytes) {
  state_->stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool AtomicFile::failed() const {
  return state_->buffer.error() != 0 || state_->stream.fail();
}

// fsync comes before close and rename, so the renamed file's data is already on disk. A stream
// failure with no stored errno is reported as EIO.
Checked<void> AtomicFile::commit() {
  State& s = *state_;
  // A second commit, or a commit after discard or a failed commit, lands here.
  if (s.temporary.empty()) return s.refused("the file was already closed");
  s.stream.flush();
  int error = s.buffer.error();
  if (error == 0 && s.stream.fail()) error = EIO;
  if (error == 0 && ::fsync(s.fd) != 0) error = errno;
  if (error == 0) {
    const int closed = ::close(s.fd);
    s.fd = -1;
    if (closed != 0) error = errno;
  }
  if (error == 0 && ::rename(s.temporary.c_str(), s.real.c_str()) != 0) error = errno;
  if (error != 0) {
    s.remove();
    return s.refused(std::strerror(error));
  }
  // After the rename the temporary path no longer names this file, so the handler must not unlink
  // it.
  leave(s.slot);
  s.slot = -1;
  s.temporary.clear();
  // The rename itself reaches the disk with the folder's entry.
  const std::string folder = s.real.parent_path().empty() ? "." : s.real.parent_path().string();
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    [[maybe_unused]] const int synced = ::fsync(dir);
    ::close(dir);
  }
  return Checked<void>::passed();
}

void AtomicFile::discard() {
  if (state_) state_->remove();
}

const std::filesystem::path& AtomicFile::target() const {
  return state_->target;
}

const std::filesystem::path& AtomicFile::temporary() const {
  return state_->temporary;
}

Checked<void> writeWholeFile(const std::filesystem::path& target, std::string_view bytes,
                             std::string what) {
  auto file = AtomicFile::create(target, std::move(what));
  if (!file) return file.refusal();
  file->write(bytes);
  return file->commit();
}

Checked<void> writeWholeFile(const std::filesystem::path& target,
                             const std::function<bool(std::ostream&)>& write, std::string what) {
  auto file = AtomicFile::create(target, std::move(what));
  if (!file) return file.refusal();
  const bool written = write(file->stream());
  // Setting failbit makes commit refuse and remove the temporary file even though nothing failed
  // on the disk.
  if (!written && !file->failed()) file->stream().setstate(std::ios::failbit);
  return file->commit();
}

void removeTemporaryFiles() noexcept {
  // Slots still being filled (state 1) are skipped, since their path may be incomplete.
  for (Slot& slot : slots) {
    if (slot.state.load() == 2) ::unlink(slot.path.data());
  }
}

}  // namespace zelk
