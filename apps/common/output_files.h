#pragma once
// Checks of the files a run will write, made before anything is written: an output that is an
// input of the run, or another output of it, or a target that exists and is not a regular
// file (a folder, a device, a pipe) is refused, so that no input is overwritten and no special
// file is replaced; so is an output whose folder is missing or cannot be written in (a
// read-only file system, no permission), so that a run is not lost for want of a place to
// write its results.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zelk::cli {

// A file named on the command line, with the flag (or argument name) that named it.
struct NamedFile {
  std::string name;  // "--mirror", "the dataset", ...
  std::filesystem::path path;
};

// True when the two paths name one file: the same file on disk when both exist, the same
// absolute path with links and dot segments resolved otherwise.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b);

// Why the outputs cannot be written as given, or nothing when they can.
std::optional<std::string> refuseOutputs(const std::vector<NamedFile>& inputs,
                                         const std::vector<NamedFile>& outputs);

}  // namespace zelk::cli
