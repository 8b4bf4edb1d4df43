#include "alpha/eight_columns.h"

#include <cmath>
#include <string>

#include "common/numbers.h"
#include "shell/column_names.h"

namespace zelk {
namespace {

// The sample size of the frequency-class layout in column 1: the same whole number of 2 or
// more in every one of at least two genes, in a table of 2k + 3 or 2k + 7 numeric columns
// with k classes, k = n / 2 (folded) or n - 1 (unfolded). Counts of a real dataset are not
// all equal to one such number, and an eight-column or four-column table does not have such
// a width.
bool holdsSampleSize(const Matrix& matrix) {
  const int genes = matrix.rows();
  const int columns = matrix.cols();
  if (genes < 2 || columns < 5 || columns % 2 == 0) return false;
  const double n = matrix(1, 1);
  if (!(n >= 2 && n == std::floor(n))) return false;
  for (int g = 2; g <= genes; ++g)
    if (matrix(g, 1) != n) return false;
  const auto fits = [&](int classes) {
    return classes == static_cast<int>(n / 2) || classes == static_cast<int>(n) - 1;
  };
  return fits((columns - 3) / 2) || (columns >= 7 && fits((columns - 7) / 2));
}

// Genes whose polymorphisms exceed their sites, named in one warning.
void warnPolymorphismsBeyondSites(const Matrix& matrix, RunContext& context) {
  constexpr int kShown = 3;
  std::string places;
  int count = 0;
  for (int g = 1; g <= matrix.rows(); ++g) {
    for (const auto& [counts, sites] : {std::pair{kPn, kLnP}, std::pair{kPs, kLsP}}) {
      const double held = matrix(g, counts);
      const double available = matrix(g, sites);
      if (!(available > 0 && held > available)) continue;
      if (count < kShown) {
        places += (count > 0 ? "; " : "") + context.dataWindow.cellPlace(g, counts) + " holds " +
                  messageNumber(held) + ", more than the " + messageNumber(available) +
                  " sites of field " + std::to_string(sites + 1);
      }
      ++count;
    }
  }
  if (count == 0) return;
  std::string warning = context.dataWindow.datasetLocation() + ": " + std::to_string(count) +
                        (count == 1 ? " count of polymorphisms exceeds its number of sites: "
                                    : " counts of polymorphisms exceed their numbers of sites: ") +
                        places;
  if (count > kShown) warning += "; and " + std::to_string(count - kShown) + " more";
  warning +=
      ". A site holds one polymorphism at most: check that the columns are in the order Dn, "
      "sites, Pn, sites, Ds, sites, Ps, sites";
  context.warn(warning);
}

}  // namespace

bool checkEightColumnData(const Matrix& matrix, RunContext& context) {
  const int columns = matrix.cols();
  if (!checkColumnNames(context, Layout::EightColumn, columns)) return false;
  const auto& header = context.dataWindow.data().rows;
  const bool namedDn =
      !header.empty() && header[0].size() > 1 && columnKindOf(header[0][1]) == ColumnKind::Dn;
  if (!namedDn && holdsSampleSize(matrix)) {
    context.refuseDataset(
        context.dataWindow.datasetLocation() + ": column 1 holds " + messageNumber(matrix(1, 1)) +
        " in every gene, as the sample size n does in the frequency-class layout of the DFE "
        "analyses (rppq, rpm, adaptive-strength), and the table's " +
        std::to_string(columns) +
        " numeric columns fit that layout; this analysis reads counts there: Dn, sites, Pn, "
        "sites, Ds, sites, Ps, sites (or Dn, Pn, Ds, Ps). Give this analysis a file in its own "
        "layout (examples/README.md describes each layout)");
    return false;
  }
  if (columns >= 8) warnPolymorphismsBeyondSites(matrix, context);
  return true;
}

bool widenToEightColumns(Matrix& matrix, RunContext& context) {
  const int columns = matrix.cols();
  if (columns >= 8) return true;
  if (columns < 4) {
    context.refuseDataset(
        context.dataWindow.datasetLocation() + " has " + std::to_string(columns) +
        (columns == 1 ? " numeric column" : " numeric columns") +
        "; this analysis reads Dn, Pn, Ds, Ps from four columns, or the eight-column "
        "layout Dn, sites, Pn, sites, Ds, sites, Ps, sites");
    return false;
  }
  const int genes = matrix.rows();
  Matrix wide(genes, 8);
  for (int i = 1; i <= genes; ++i) {
    wide(i, kDn) = matrix(i, 1);
    wide(i, kPn) = matrix(i, 2);
    wide(i, kDs) = matrix(i, 3);
    wide(i, kPs) = matrix(i, 4);
    wide(i, kLnD) = wide(i, kLnP) = wide(i, kLsD) = wide(i, kLsP) = kShortFormSites;
  }
  matrix = std::move(wide);
  return true;
}

}  // namespace zelk
