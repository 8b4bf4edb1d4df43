/*
 * Turns the zero-based tables read from a file into the 1-based DfeTables the likelihood reads.
 * copyGrid fills the parts both layouts share: the neutral synonymous entries, the shape and mean
 * grids, and the non-synonymous and divergence tables. fromCoreLayout then adds heterozygosity,
 * and fromExtendedLayout adds the adaptive grid with its polymorphism and divergence tables.
 */
#include "dfe/dfe_tables.h"

#include <cmath>

namespace zelk::dfe {
namespace {

void copyGrid(const tables::LookupTable& table, DfeTables& out) {
  const std::int32_t k = table.classCount();
  const std::int32_t rows = table.beta.count;
  const std::int32_t columns = table.logMeanS.count;
  // There are K+1 slots, and index 0 stays zero, so class f sits at index f.
  out.ePsLookUpTable.assign(static_cast<std::size_t>(k) + 1, 0.0);
  for (std::int32_t f = 1; f <= k; ++f)
    out.ePsLookUpTable[static_cast<std::size_t>(f)] =
        table.neutral[static_cast<std::size_t>(f - 1)];
  out.betaMin = table.beta.first;
  out.betaStep = table.beta.step;
  out.maxBetaIndex = rows;
  out.logMeanSMin = table.logMeanS.first;
  out.logMeanSStep = table.logMeanS.step;
  out.maxMeanSIndex = columns;
  out.ePnLookUpTable.resize(k, rows, columns);
  out.eDnLookUpTable.resize(rows, columns);
  for (std::int32_t b = 1; b <= rows; ++b) {
    for (std::int32_t m = 1; m <= columns; ++m) {
      for (std::int32_t f = 1; f <= k; ++f)
        out.ePnLookUpTable(f, b, m) = table.ePn(f - 1, b - 1, m - 1);
      // Divergence is stored flat and row-major, so entry (b, m) is read at (b-1)*columns + (m-1).
      out.eDnLookUpTable(b, m) = table.divergence[static_cast<std::size_t>(b - 1) * columns +
                                                  static_cast<std::size_t>(m - 1)];
    }
  }
}

}  // namespace

std::int32_t DfeTables::adaptiveColumnOf(double logSaN) const {
  // For example, with logSaMin 0, step 0.5 and ln(Sa N) 1.2, the ratio 2.4 rounds to column 2. No
  // 1 is added here, unlike rowOf, so ln(Sa N) at logSaMin gives 0, which is lifted to 1.
  const double a = roundToWhole((logSaN - logSaMin) / logSaStepSize);
  // A comparison with not-a-number is false, so such input lands in column 1.
  if (!(a >= 1)) return 1;  // below the first column, or not a number
  if (a > logSaSteps) return static_cast<std::int32_t>(logSaSteps);
  return static_cast<std::int32_t>(a);
}

DfeTables fromCoreLayout(const tables::LookupTable& table) {
  DfeTables out;
  copyGrid(table, out);
  const std::int32_t rows = table.beta.count;
  const std::int32_t columns = table.logMeanS.count;
  // Only the core layout fills heterozygosity. The extended layout leaves eHnLookUpTable empty.
  out.eHnLookUpTable.resize(rows, columns);
  for (std::int32_t b = 1; b <= rows; ++b)
    for (std::int32_t m = 1; m <= columns; ++m)
      out.eHnLookUpTable(b, m) = table.heterozygosity[static_cast<std::size_t>(b - 1) * columns +
                                                      static_cast<std::size_t>(m - 1)];
  return out;
}

DfeTables fromExtendedLayout(const tables::ExtendedTable& extended) {
  DfeTables out;
  copyGrid(extended.table, out);
  const tables::AdaptiveGrid& adaptive = extended.adaptive;
  out.logSaMin = adaptive.logSaMin;
  out.logSaMax = adaptive.logSaMax;
  out.logSaStepSize = adaptive.logSaStepSize;
  out.logSaSteps = adaptive.logSaSteps;
  const std::int32_t k = extended.table.classCount();
  const std::int32_t columns = adaptive.columns;
  // The adaptive polymorphism is flat by class, then column: (f-1)*columns + (a-1).
  out.ePaLookUpTable.resize(k, columns);
  for (std::int32_t f = 1; f <= k; ++f)
    for (std::int32_t a = 1; a <= columns; ++a)
      out.ePaLookUpTable(f, a) = adaptive.polymorphism[static_cast<std::size_t>(f - 1) * columns +
                                                       static_cast<std::size_t>(a - 1)];
  // Index 0 is unused, so adaptive column a sits at index a.
  out.eDaLookUptable.assign(static_cast<std::size_t>(columns) + 1, 0.0);
  for (std::int32_t a = 1; a <= columns; ++a)
    out.eDaLookUptable[static_cast<std::size_t>(a)] =
        adaptive.divergence[static_cast<std::size_t>(a - 1)];
  return out;
}

}  // namespace zelk::dfe
