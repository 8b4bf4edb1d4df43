#pragma once
// `zelk count`: the per-gene table of an analysis counted from variant calls, a reference and
// an annotation (src/count/), written to a temporary file beside the target and renamed when
// complete; what was skipped, by reason, on standard error and in --json.

#include <CLI/CLI.hpp>
#include <chrono>
#include <optional>
#include <string>

#include "count/count.h"

namespace zelk::cli {

class CountCommand {
 public:
  // Adds the subcommand and its flags to `app`.
  explicit CountCommand(CLI::App& app);
  bool parsed() const { return command_->parsed(); }
  // Runs the count the command line asked for; returns the exit status (0 completed, 1 refused
  // or not written, 2 flags that cannot be used together).
  int run(std::chrono::milliseconds logInterval);

 private:
  CLI::App* command_;
  count::CountSettings settings_;
  std::string vcf_;
  std::string reference_;
  std::string annotation_;
  std::string samples_;
  std::string outgroupVcf_;
  std::string mask_;
  std::string sampleSizeText_;
  std::string out_;
  std::string json_;
  std::string layout_ = "mk";
  bool noDivergence_ = false;
  bool quiet_ = false;
};

}  // namespace zelk::cli
