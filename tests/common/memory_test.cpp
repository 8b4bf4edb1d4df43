// The memory available to the process respects its own limits on its address space and its
// data segment.

#include "common/memory.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace zelk {
namespace {

constexpr std::uint64_t kMB = 1000 * 1000;

// The process's current size of `field` (0: the whole address space, 5: the data segment)
// from /proc/self/statm, in bytes.
std::uint64_t statmBytes(int field) {
  std::ifstream in("/proc/self/statm");
  std::uint64_t value = 0;
  for (int i = 0; i <= field; ++i) in >> value;
  return value * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// In a child process, limits `resource` to what the process holds of it now plus `room`, and
// says (by its exit status) whether availableMemory() then gives that room, give or take a
// megabyte or two of what the call itself takes.
bool availableIsTheRoomUnder(int resource, int field, std::uint64_t room) {
  const pid_t child = fork();
  if (child == 0) {
    const rlimit limit{static_cast<rlim_t>(statmBytes(field) + room), RLIM_INFINITY};
    if (setrlimit(resource, &limit) != 0) _exit(2);
    const auto available = availableMemory();
    _exit(available && *available <= room && *available + 4 * kMB >= room ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(AvailableMemory, IsTheRoomLeftUnderTheProcessesOwnLimits) {
#ifdef ZELK_SANITIZED
  GTEST_SKIP() << "a sanitizer reserves address space beyond any limit worth setting";
#endif
  EXPECT_TRUE(availableIsTheRoomUnder(RLIMIT_AS, 0, 100 * kMB));
  EXPECT_TRUE(availableIsTheRoomUnder(RLIMIT_DATA, 5, 60 * kMB));
}

}  // namespace
}  // namespace zelk
