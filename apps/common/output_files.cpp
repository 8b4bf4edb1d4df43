/*
 * Checks planned outputs before any is written. refuseOutputs goes through the outputs in order
 * and returns the first problem as a message naming the flag and path. It refuses an existing
 * target that is not a regular file, then one that sameFile matches to an input or an earlier
 * output, then one whose folder unusableFolder finds missing, not a folder, or not writable.
 */
#include "output_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/atomic_file.h"

namespace zelk::cli {
namespace {

// Why no file can be made in the output's folder (where its temporary file goes), or nothing.
std::optional<std::string> unusableFolder(const std::filesystem::path& output) {
  const std::filesystem::path parent = followLinks(output).parent_path();
  // A bare name such as "out.csv" has an empty parent, which means the current folder.
  const std::filesystem::path folder = parent.empty() ? std::filesystem::path(".") : parent;
  std::error_code ec;
  const auto status = std::filesystem::status(folder, ec);
  if (!std::filesystem::exists(status))
    return "its folder " + folder.string() + " does not exist; create it or choose another file.";
  if (!std::filesystem::is_directory(status))
    return folder.string() + " is not a folder; choose another file.";
  // Making a file in the folder needs write and search permission. AT_EACCESS checks these for the
  // effective user and group, and errno then holds the reason for the message.
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return "its folder " + folder.string() + " cannot be written in (" + std::strerror(errno) +
           "); choose another file.";
  }
  return std::nullopt;
}

}  // namespace

bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec;
  if (std::filesystem::exists(a, ec) && std::filesystem::exists(b, ec)) {
    const bool same = std::filesystem::equivalent(a, b, ec);
    // When equivalent fails, the paths are compared by name below instead.
    if (!ec) return same;
  }
  const auto resolved = [&](const std::filesystem::path& p) {
    const auto whole = std::filesystem::absolute(p, ec);
    // If absolute fails, ec stays set and the caller returns false. weakly_canonical resolves the
    // part of the path that exists, so "./out.csv" and "out.csv" match before the file is made.
    return ec ? p : std::filesystem::weakly_canonical(whole, ec);
  };
  const auto canonicalA = resolved(a);
  if (ec) return false;
  const auto canonicalB = resolved(b);
  if (ec) return false;
  return canonicalA == canonicalB;
}

std::optional<std::string> refuseOutputs(const std::vector<NamedFile>& inputs,
                                         const std::vector<NamedFile>& outputs) {
  for (std::size_t k = 0; k < outputs.size(); ++k) {
    const NamedFile& out = outputs[k];
    const std::string named = out.name + " " + out.path.string();
    std::error_code ec;
    const auto status = std::filesystem::status(out.path, ec);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
      const char* kind = std::filesystem::is_directory(status) ? "a folder" : "not a regular file";
      return named + ": is " + kind +
             "; an output is written only to a new file or over a regular one. Name a file "
             "(- for standard output where the flag allows it).";
    }
    for (const NamedFile& in : inputs) {
      if (sameFile(out.path, in.path)) {
        return named + ": is " + in.name + " of this run; writing it would destroy that input. " +
               "Choose another file.";
      }
    }
    // Only earlier outputs are compared, so each clashing pair is reported once, under the later
    // of the two.
    for (std::size_t j = 0; j < k; ++j) {
      if (sameFile(out.path, outputs[j].path)) {
        return named + ": is also " + outputs[j].name +
               "; each output needs a file of its own. Choose another file.";
      }
    }
    if (const auto folder = unusableFolder(out.path)) return named + ": " + *folder;
  }
  return std::nullopt;
}

}  // namespace zelk::cli
