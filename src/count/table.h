#pragma once
// The per-gene table the analyses read, from the counts: the eight-column layout of the alpha
// estimators and the neutrality index (gene, Dn, LnD, Pn, LnP, Ds, LsD, Ps, LsP), or the
// frequency-class layout of the DFE analyses (gene, n, Ln, Pn of k classes, Ls, Ps of k
// classes, and Lnd, Dn, Lsd, Ds unless divergence is left out). The folded spectrum has the
// k = n/2 classes of the minor allele's count, the unfolded one the k = n - 1 classes of the
// derived allele's count. The header names the columns as the analyses' header check knows
// them.

#include <string>
#include <string_view>

#include "count/count.h"

namespace zelk::count {

enum class TableLayout { EightColumn, FrequencyClasses };

struct TableShape {
  TableLayout layout = TableLayout::EightColumn;
  int sampleSize = 0;
  bool unfolded = false;   // frequency classes only
  bool divergence = true;  // frequency classes: the last four columns
  int classes() const { return unfolded ? sampleSize - 1 : sampleSize / 2; }
};

std::string tableHeader(const TableShape& shape);
// Why a gene has no row in the table: it was skipped, or one of the site counts the layout
// needs is 0 (the analyses cannot use such a gene). Empty when it has a row.
std::string withoutRow(const GeneResult& gene, const TableShape& shape);
// The gene's row, without a line end.
std::string tableRow(const GeneResult& gene, const TableShape& shape);
// A count as the table writes it: whole numbers as they are, fractions (projected spectra)
// rounded to 6 decimals, so that every number is 0 or within the bounds the analyses read.
std::string countText(double value);
// The gene's name as a table can hold it: a tab, a line end or any other control character,
// or "#" (which would end the dataset when read), becomes "_".
std::string tableName(std::string_view name);

}  // namespace zelk::count
