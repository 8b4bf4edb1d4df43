#pragma once
// `zelk convert` and `zelk project`: datasets written in another format, and spectra (or
// per-SNP frequencies) projected to a smaller sample; and the --format flag every analysis
// takes.

#include <CLI/CLI.hpp>
#include <memory>
#include <optional>
#include <string>

namespace zelk::cli {

// The flag --format NAME of an analysis: the format its dataset is read in.
void addFormatFlag(CLI::App& command, std::string& format);

// The two subcommands, added to the program's parser; run() gives the exit status when one of
// them was on the command line (after parsing), nothing otherwise.
class ConvertCommands {
 public:
  explicit ConvertCommands(CLI::App& app);
  ~ConvertCommands();
  ConvertCommands(const ConvertCommands&) = delete;
  ConvertCommands& operator=(const ConvertCommands&) = delete;

  std::optional<int> run() const;

 private:
  struct Bound;
  std::unique_ptr<Bound> convert_;
  std::unique_ptr<Bound> project_;
};

}  // namespace zelk::cli
