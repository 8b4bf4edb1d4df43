/*
 * Builds the option list for the adaptive-strength model by reusing other models' options: the
 * RPPQ set without its joint-moves entry, two start values for the advantageous class, RPM's
 * include-polymorphism switch, and joint moves again at the end.
 */
#include "dfe/adaptive_strength.h"

namespace zelk::dfe {

std::vector<OptionSpec> AdaptiveStrength::options() {
  std::vector<OptionSpec> record;
  // The joint-moves entry is dropped here and added back last, so it follows the new options.
  for (auto& option : DFEmethods::options("RPPQ"))
    if (option.field != kJointMoves) record.push_back(std::move(option));
  record.push_back({.field = kProportion,
                    .controlName = kProportion,
                    .caption = "Proportion",
                    .group = "Adaptive start values",
                    .kind = OptionKind::Number,
                    .defaultText = "0.01",
                    .choices = {},
                    .flag = "proportion",
                    .help = "start value of the proportion of advantageous mutations"});
  record.push_back({.field = kStrength,
                    .controlName = kStrength,
                    .caption = "Strength",
                    .group = "Adaptive start values",
                    .kind = OptionKind::Number,
                    .defaultText = "10",
                    .choices = {},
                    .flag = "strength",
                    .help = "start value of the adaptive selection strength"});
  // From the RPM set only the include-polymorphism option is taken.
  for (const auto& option : DFEmethods::options("RPM")) {
    if (option.field == kIncludePolymorphism) record.push_back(option);
  }
  record.push_back(jointMovesOption());
  return record;
}

}  // namespace zelk::dfe
