/*
 * Lists the Ne analysis for the front ends as one AnalysisInfo. Its options come from
 * NeMethodsMutationDistribution, it asks for a samples file, and it runs a sampler.
 */
#include "ne/registry.h"

#include "mcmc/sampler.h"
#include "ne/ne_methods.h"

namespace zelk {

std::vector<AnalysisInfo> neAnalyses() {
  using ne::NeMethodsMutationDistribution;
  return {
      {.command = "ne",
       .menuItem = "OtherNe",
       .menu = "Other",
       .caption = "Ne",
       .dialog = "Ne methods",
       .summary = "the distribution of Ne (and of the mutation rate) across genes, lognormal or "
                  "gamma, by MCMC",
       .options = NeMethodsMutationDistribution::options(),
       .files = {mcmc::samplesSlot()},
       .samples = true,
       .run =
           [](RunContext& context, const OptionValues& values) {
             // Each run constructs a fresh analysis object, so no member state carries from one
             // run to the next.
             NeMethodsMutationDistribution().run(context, values);
           }},
  };
}

}  // namespace zelk
