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
  // False for an analysis the menu bar has no item for (its handler is named `menuItem`, but
  // no item carries that name): it is run from the command line only.
  bool inMenu = true;
  std::string dialog;   // the options dialog's title; empty when the item runs at once
  std::string summary;  // one line for listings and --help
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

// Runs the analysis over the run's datasets. When memory runs out anywhere in the run (an
// allocation that fails on the run's thread or on a thread the analysis spread its work
// over, or a thread that cannot be started for want of memory), the run stops there and is
// refused with outOfMemory's message instead of ending the program. Returns false then.
bool runWithinMemory(const AnalysisInfo& analysis, RunContext& context, const OptionValues& values);

// The refusal of a run that ran out of memory: which analysis on which dataset, and which of
// its settings to reduce (the samples recorded, the chains, the bootstrap replicates, the
// genes of the dataset), each named by its caption and its command-line flag.
std::string outOfMemoryMessage(const AnalysisInfo& analysis, const RunContext& context,
                               const OptionValues& values);

}  // namespace zelk
