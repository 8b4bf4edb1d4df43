#pragma once
// How much memory the machine can still give this process, so that a run can be refused
// before it starts instead of failing (or swapping the machine to a halt) half-way.

#include <cstdint>
#include <optional>
#include <string>

namespace zelk {

// The memory available to the process: the smallest of the system's available memory, the
// room left under the control group's limit (a job on a compute server), and the room left
// under the process's own limits on its address space and its data segment (ulimit -v and
// ulimit -d), each less what the process holds of it now. Nothing when none can be read.
std::optional<std::uint64_t> availableMemory();

// A size for people: "512 bytes", "3.4 MB", "12 GB".
std::string bytesText(double bytes);

}  // namespace zelk
