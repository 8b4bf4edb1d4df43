#include "dfe/dfe_chain.h"

#include <cmath>

namespace zelk::dfe {

ParameterLayout ParameterLayout::of(Model model, std::int32_t genes, std::int32_t classes) {
  ParameterLayout layout;
  layout.genes = genes;
  layout.classes = classes;
  layout.rOffset = 2 * genes - 1;
  layout.meanS = 2 * genes + classes;
  layout.shape = layout.meanS + 1;
  switch (model) {
    case Model::RPPQ:
      layout.count = layout.shape;
      break;
    case Model::RPM:
      layout.adaptive = layout.shape + 1;
      layout.divergence = layout.shape + 2;
      layout.count = layout.divergence;
      break;
    case Model::AdaptiveStrength:
      layout.divergence = layout.shape + 1;
      layout.proportion = layout.shape + 2;
      layout.strength = layout.shape + 3;
      layout.count = layout.strength;
      break;
  }
  return layout;
}

void LogFactorials::build(double largestCount) {
  const double top = std::fmin(std::trunc(std::fmax(largestCount, 0.0)), kMostTabled);
  const auto size = static_cast<std::size_t>(top) + 1;
  table_.assign(size, 0.0);
  for (std::size_t i = 1; i < size; ++i)
    table_[i] = table_[i - 1] + std::log(static_cast<double>(i));
}

double LogFactorials::operator()(double count) const {
  const double whole = std::trunc(count);
  if (whole >= 0 && whole < static_cast<double>(table_.size()))
    return table_[static_cast<std::size_t>(whole)];
  return std::lgamma(whole + 1);
}

}  // namespace zelk::dfe
