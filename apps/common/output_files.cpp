#include "output_files.h"

namespace zelk::cli {

bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec;
  if (std::filesystem::exists(a, ec) && std::filesystem::exists(b, ec)) {
    const bool same = std::filesystem::equivalent(a, b, ec);
    if (!ec) return same;
  }
  const auto resolved = [&](const std::filesystem::path& p) {
    const auto whole = std::filesystem::absolute(p, ec);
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
    for (std::size_t j = 0; j < k; ++j) {
      if (sameFile(out.path, outputs[j].path)) {
        return named + ": is also " + outputs[j].name +
               "; each output needs a file of its own. Choose another file.";
      }
    }
  }
  return std::nullopt;
}

}  // namespace zelk::cli
