/*
 * Registers the three DFE analyses: "rpm", "adaptive-strength" and "rppq". Each entry gives its
 * command, menu place, caption, options, file slots and the dataset layout it reads, along with a
 * run function. Two of them run DFEmethods with their model name, and adaptive strength runs
 * AdaptiveStrength over the extended lookup table.
 */
#include "dfe/registry.h"

#include "dfe/adaptive_strength.h"
#include "dfe/dfe_methods.h"

namespace zelk {

using dfe::AdaptiveStrength;
using dfe::DFEmethods;
namespace {

// The lookup table answers every table dialog of a run; the sample table answers the
// dialog that saves the samples of a single-dataset file.
std::vector<FileSlot> tableFiles(bool extendedLayout) {
  // The flag picks the extended table slot for adaptive strength. The samples slot always comes
  // second.
  return {DFEmethods::tableSlot(extendedLayout), mcmc::samplesSlot()};
}

}  // namespace

std::vector<AnalysisInfo> dfeAnalyses() {
  // The layouts differ: rpm reads folded classes with divergence, adaptive strength reads unfolded
  // classes with divergence, and rppq reads folded classes only. Each run builds a fresh method
  // object and runs it with the chosen option values.
  return {
      {.command = "rpm",
       .menuItem = "AdaptiveMoffreyandRP",
       .menu = "Adaptive",
       .caption = "RP and Moffrey",
       .dialog = "DFE methods",
       .summary = "the distribution of fitness effects with alpha or omegaA from divergence, "
                  "by MCMC over a lookup table",
       .options = DFEmethods::options("RPM"),
       .files = tableFiles(false),
       .reads = DatasetLayout::FoldedClassesWithDivergence,
       .samples = true,
       .run = [](RunContext& context,
                 const OptionValues& values) { DFEmethods("RPM").run(context, values); }},
      {.command = "adaptive-strength",
       .menuItem = "AdaptiveAdaptivestrength",
       .menu = "Adaptive",
       .caption = "Adaptive strength",
       .dialog = "DFE methods",
       .summary = "the distribution of fitness effects with a class of advantageous mutations, "
                  "by MCMC over an extended lookup table",
       .options = AdaptiveStrength::options(),
       .files = tableFiles(true),
       .reads = DatasetLayout::UnfoldedClassesWithDivergence,
       .samples = true,
       .run = [](RunContext& context,
                 const OptionValues& values) { AdaptiveStrength().run(context, values); }},
      {.command = "rppq",
       .menuItem = "DeleteriousRPPenhaltandQuillon",
       .menu = "Deleterious",
       .caption = "RP, Penhalt, Quillon",
       .dialog = "DFE methods",
       .summary = "the distribution of fitness effects from polymorphism, by MCMC over a "
                  "lookup table",
       .options = DFEmethods::options("RPPQ"),
       .files = tableFiles(false),
       .reads = DatasetLayout::FoldedClasses,
       .samples = true,
       .run = [](RunContext& context,
                 const OptionValues& values) { DFEmethods("RPPQ").run(context, values); }},
  };
}

}  // namespace zelk
