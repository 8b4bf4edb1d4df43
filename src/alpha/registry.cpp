/*
 * Lists the analyses of adaptive substitution and neutrality, in the order the front ends show
 * them. Three closed-form alpha estimators are built by simpleEstimator, and they sit alongside
 * the shared-alpha likelihood analysis and the neutrality index. Each entry has its command, its
 * menu placement, its dialog options and the function that runs it.
 */
#include "alpha/registry.h"

#include <string>

#include "alpha/castane_rp_method.h"
#include "alpha/lrp_fww_method.h"
#include "alpha/ni_methods.h"

namespace zelk {
namespace {

// Builds an entry for an LRPFWWMethod estimator with no dialog and no options. Its run function
// ignores the option values and runs a fresh LRPFWWMethod with the captured code.
AnalysisInfo simpleEstimator(std::string command, std::string menuItem, std::string caption,
                             std::string code, std::string summary, bool inMenu = true) {
  return {.command = std::move(command),
          .menuItem = std::move(menuItem),
          .menu = "Adaptive",
          .caption = std::move(caption),
          .inMenu = inMenu,
          .dialog = "",
          .summary = std::move(summary),
          .options = {},
          .files = {},
          .reads = DatasetLayout::EightColumn,
          .run = [code = std::move(code)](RunContext& context, const OptionValues&) {
            LRPFWWMethod().run(code, context);
          }};
}

}  // namespace

// Each entry's run function builds a new analysis object for every run, so no setting carries over
// from one run to the next. The order of this list is the order of the menus.
std::vector<AnalysisInfo> alphaAnalyses() {
  return {
      simpleEstimator("fww", "AdaptiveFayWycoffandWu", "Fay, Wycoff and Wu", "FWW",
                      "alpha from pooled counts and sites, with a gene bootstrap"),
      simpleEstimator("lrp", "AdaptiveLarkwellandRP", "Larkwell and RP", "LRP",
                      "alpha from divergence and the mean of Pn/(Ps + 1), with a gene bootstrap"),
      {.command = "castane-rp",
       .menuItem = "AdaptiveCastaneRP",
       .menu = "Adaptive",
       .caption = "Castane and RP",
       .dialog = "Castane & RP",
       .summary = "one alpha shared by all genes by maximum likelihood, with a likelihood-ratio "
                  "test, 95% limits and the likelihood surface",
       .options = CastaneRPMethod::options(),
       .files = {},
       .reads = DatasetLayout::EightColumn,
       .run = [](RunContext& context,
                 const OptionValues& values) { CastaneRPMethod().run(context, values); }},
      // The menu bar has no item for the unweighted estimator: the command line runs it.
      simpleEstimator("fwwuw", "AdaptiveFayWycoffandWuunweighted",
                      "Fay, Wycoff and Wu (unweighted)", "FWWuw",
                      "alpha from per-site rates summed over genes, with a gene bootstrap", false),
      {.command = "neutrality-index",
       .menuItem = "OtherNeutralityindex",
       .menu = "Other",
       .caption = "Neutrality index",
       .dialog = "Neutrality index",
       .summary = "the neutrality index with a gene bootstrap and a homogeneity test",
       .options = NImethods::options(),
       .files = {},
       .reads = DatasetLayout::EightColumn,
       .run = [](RunContext& context,
                 const OptionValues& values) { NImethods().run(context, values); }},
  };
}

}  // namespace zelk
