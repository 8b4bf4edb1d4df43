/*
 * Lists the citation analysis for the front ends as one entry: its command, menu place and
 * captions, options taken from CitationAnalysisLogistic, the samples file slot, and a run that
 * hands the chosen values to a fresh CitationAnalysisLogistic.
 */
#include "citation/registry.h"

#include "citation/citation_analysis.h"
#include "mcmc/sampler.h"

namespace zelk {

using citation::CitationAnalysisLogistic;

std::vector<AnalysisInfo> citationAnalyses() {
  return {
      {.command = "citation",
       .menuItem = "OtherCitation",
       .menu = "Other",
       .caption = "Citation",
       // The dialog has always carried this title.
       .dialog = "Ne methods",
       .summary = "a latent merit of papers from impact factor, score and citations, by MCMC",
       .options = CitationAnalysisLogistic::options(),
       .files = {mcmc::samplesSlot()},
       .samples = true,
       .run = [](RunContext& context,
                 const OptionValues& values) { CitationAnalysisLogistic().run(context, values); }},
  };
}

}  // namespace zelk
