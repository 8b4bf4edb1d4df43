#include "common/memory.h"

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

}  // namespace

std::optional<std::uint64_t> availableMemory() {
  const auto system = systemAvailable();
  const auto group = groupRoom();
  if (system && group) return std::min(*system, *group);
  return system ? system : group;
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
