/*
 * Sums, class by class over all genes, the spectra the model expects at one parameter vector, and
 * separately the observed spectra, so the two can be compared. Gene g keeps its size factor at
 * position 2g-1 and its rate at 2g.
 */
#include "dfe/expected_spectra.h"

#include <cmath>

namespace zelk::dfe {

std::int32_t addExpectedSpectra(const ModelSettings& settings, const Matrix& data,
                                std::int32_t classes, const DfeTables& tables,
                                const std::vector<double>& parameters, std::vector<double>& pn,
                                std::vector<double>& ps) {
  const std::int32_t genes = data.rows();
  const ParameterLayout layout = ParameterLayout::of(settings.model, genes, classes);
  const DatasetColumns columns{classes, data.cols()};
  const auto at = [&](std::int32_t p) { return parameters[static_cast<std::size_t>(p)]; };
  // With singletons left out, the loop starts at class 2, so pn[0] and ps[0] receive nothing.
  const std::int32_t first = settings.includeSingletons ? 1 : 2;
  const bool adaptiveClass = settings.model == Model::AdaptiveStrength;
  // All genes share the shape row, so it is computed once. Only the mean column depends on the
  // gene, through ln(meanS * size); for example, meanS 100 and size 0.5 give ln 50.
  const double row = tables.rowOf(at(layout.shape));
  const double meanS = at(layout.meanS);
  std::int32_t outside = 0;
  for (std::int32_t g = 1; g <= genes; ++g) {
    const double size = at(2 * g - 1);
    const double rate = at(2 * g);
    const double column = tables.columnOf(std::log(meanS * size));
    // A gene off the grid is counted and skipped, and adds nothing to either spectrum.
    if (!tables.inGrid(row, column)) {
      ++outside;
      continue;
    }
    // row and column come from roundToWhole and passed inGrid, so these casts lose nothing.
    const auto b = static_cast<std::int32_t>(row);
    const auto m = static_cast<std::int32_t>(column);
    const std::int32_t a =
        adaptiveClass ? tables.adaptiveColumnOf(std::log(at(layout.strength) * size)) : 0;
    const double proportion = adaptiveClass ? at(layout.proportion) : 0.0;
    const double nonSynonymous = size * rate * data(g, DatasetColumns::kLn);
    const double synonymous = size * rate * data(g, columns.ls());
    for (std::int32_t f = first; f <= classes; ++f) {
      const auto i = static_cast<std::size_t>(f - 1);
      // The lowest class in the likelihood has weight 1, and every higher class f is weighted by
      // the parameter at rOffset + f.
      const double weight = f == first ? 1.0 : at(layout.rOffset + f);
      double entry = tables.ePnLookUpTable(f, b, m);
      if (adaptiveClass)
        entry = (1 - proportion) * entry + proportion * tables.ePaLookUpTable(f, a);
      pn[i] += weight * nonSynonymous * entry;
      ps[i] += weight * synonymous * tables.ePsLookUpTable[static_cast<std::size_t>(f)];
    }
  }
  return outside;
}

void observedSpectra(const Matrix& data, std::int32_t classes, std::vector<double>& pn,
                     std::vector<double>& ps) {
  const DatasetColumns columns{classes, data.cols()};
  // Unlike addExpectedSpectra, which adds to its vectors, this resets pn and ps to k zeros first.
  pn.assign(static_cast<std::size_t>(classes), 0.0);
  ps.assign(static_cast<std::size_t>(classes), 0.0);
  for (std::int32_t g = 1; g <= data.rows(); ++g)
    for (std::int32_t f = 1; f <= classes; ++f) {
      pn[static_cast<std::size_t>(f - 1)] += data(g, columns.pn(f));
      ps[static_cast<std::size_t>(f - 1)] += data(g, columns.ps(f));
    }
}

}  // namespace zelk::dfe
