#pragma once
// One analysis of the analysis program as the front ends see it: its menu item, its dialog's
// options record, the files it may ask for besides the dataset, and its run function.

#include <functional>
#include <string>
#include <vector>

#include "common/file_slot.h"
#include "common/options.h"
#include "shell/run_context.h"

namespace zelk {

struct AnalysisInfo {
  std::string command;   // the command-line name, e.g. "fww"
  std::string menuItem;  // the menu item's name, e.g. "AdaptiveFayWycoffandWu"
  std::string menu;      // the menu's caption, e.g. "Adaptive"
  std::string caption;   // the menu item's caption, e.g. "Fay, Wycoff and Wu"
  std::string dialog;    // the options dialog's title; empty when the item runs at once
  std::string summary;   // one line for listings and --help
  std::vector<OptionSpec> options;
  std::vector<FileSlot> files;  // files the analysis may ask for besides the dataset
  // The layout it reads, as which a file of another program's format is laid out for it.
  DatasetLayout reads = DatasetLayout::Own;
  // The analysis runs a sampler: it takes the run settings of its chains (RunContext::chains,
  // RunContext::diagnostics), which the command line offers as --chains and --diagnostics.
  bool samples = false;
  // Runs the analysis over every dataset the run hands out. Called on the run's thread.
  std::function<void(RunContext&, const OptionValues&)> run;
};

}  // namespace zelk
