#include "common/memory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace zelk {
namespace {

// The first number of a file ("max" and unreadable files give nothing).
std::optional<std::uint64_t> numberIn(const char* path) {
  std::ifstream in(path);
  std::uint64_t value = 0;
  if (in >> value) return value;
  return std::nullopt;
}

std::optional<std::uint64_t> systemAvailable() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  std::uint64_t kilobytes = 0;
  std::string unit;
  while (in >> key >> kilobytes >> unit) {
    if (key == "MemAvailable:") return kilobytes * 1024;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> groupRoom() {
  // Control groups v2, then v1.
  for (const auto& [limitPath, usedPath] :
       {std::pair{"/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory.current"},
        std::pair{"/sys/fs/cgroup/memory/memory.limit_in_bytes",
                  "/sys/fs/cgroup/memory/memory.usage_in_bytes"}}) {
    const auto limit = numberIn(limitPath);
    if (!limit) continue;
    const std::uint64_t used = numberIn(usedPath).value_or(0);
    return *limit > used ? *limit - used : 0;
  }
  return std::nullopt;
}

// The room left under the process's soft limit `resource` when it holds `used` bytes of it;
// nothing without a limit.
std::optional<std::uint64_t> roomUnder(int resource, std::uint64_t used) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  const auto most = static_cast<std::uint64_t>(limit.rlim_cur);
  return most > used ? most - used : 0;
}

// The room under the process's limits on its address space (ulimit -v) and its data segment
// (ulimit -d), from the sizes of both now (/proc/self/statm: the whole size and the data,
// stack included, in pages). Every allocation counts against the first; the heap and
// private mappings against the second.
std::optional<std::uint64_t> processRoom() {
  std::ifstream in("/proc/self/statm");
  std::uint64_t size = 0;
  std::uint64_t resident = 0;
  std::uint64_t shared = 0;
  std::uint64_t text = 0;
  std::uint64_t library = 0;
  std::uint64_t data = 0;
  if (!(in >> size >> resident >> shared >> text >> library >> data)) size = data = 0;
  const long page = sysconf(_SC_PAGESIZE);
  const std::uint64_t pageBytes = page > 0 ? static_cast<std::uint64_t>(page) : 4096;
  std::optional<std::uint64_t> room = roomUnder(RLIMIT_AS, size * pageBytes);
  if (const auto dataRoom = roomUnder(RLIMIT_DATA, data * pageBytes))
    room = room ? std::min(*room, *dataRoom) : dataRoom;
  return room;
}

}  // namespace

std::optional<std::uint64_t> availableMemory() {
  std::optional<std::uint64_t> room;
  for (const auto& part : {systemAvailable(), groupRoom(), processRoom()}) {
    if (part) room = room ? std::min(*room, *part) : part;
  }
  return room;
}

std::string bytesText(double bytes) {
  const char* units[] = {"bytes", "kB", "MB", "GB", "TB", "PB"};
  int unit = 0;
  while (bytes >= 1000 && unit < 5) {
    bytes /= 1000;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%.0f %s", bytes, units[unit]);
  } else {
    std::snprintf(text, sizeof text, bytes < 10 ? "%.1f %s" : "%.0f %s", bytes, units[unit]);
  }
  return text;
}

}  // namespace zelk
