/*
 * Places each parameter of a model in the 1-based parameter vector for a given number of genes and
 * classes.
 */
#include "dfe/dfe_chain.h"

#include <cmath>

namespace zelk::dfe {

ParameterLayout ParameterLayout::of(Model model, std::int32_t genes, std::int32_t classes) {
  ParameterLayout layout;
  layout.genes = genes;
  layout.classes = classes;
  // Class f's weight sits at rOffset + f; for example, G = 3 and k = 4 give rOffset 5, weights at
  // 7..9, the mean at 10 and the shape at 11.
  layout.rOffset = 2 * genes - 1;
  layout.meanS = 2 * genes + classes;
  layout.shape = layout.meanS + 1;
  switch (model) {
    case Model::RPPQ:
      // The count equals the last position used, because positions start at 1.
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

}  // namespace zelk::dfe
