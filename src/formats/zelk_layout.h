#pragma once
// What a file of another format holds, laid out in one of Zelk's own layouts: the
// frequency-class layout of the DFE analyses (folded or unfolded classes, with or without the
// divergence columns) or the eight-column (or four-column) layout of the alpha estimators, the
// neutrality index and the shared alpha. The data window hands these tables to the analyses,
// and `zelk convert --to zelk` writes them, so that an analysis reads a file of another format
// exactly as it reads what the conversion writes.

#include <cstdint>
#include <string>
#include <vector>

#include "common/refusal.h"
#include "formats/model.h"

namespace zelk::formats {

// The layout an analysis reads.
enum class Target {
  AsHeld,                         // the layout that keeps what the file holds
  EightColumn,                    // Dn, LnD, Pn, LnP, Ds, LsD, Ps, LsP (or Dn, Pn, Ds, Ps)
  FoldedClasses,                  // n, Ln, n/2 classes of Pn, Ls, n/2 classes of Ps (rppq)
  FoldedClassesWithDivergence,    // the same, then Lnd, Dn, Lsd, Ds (rpm)
  UnfoldedClassesWithDivergence,  // n - 1 classes of each, then Lnd, Dn, Lsd, Ds
};

struct ZelkRow {
  std::string name;
  std::int64_t line = 0;  // the line of the source it comes from
  std::vector<double> values;
};

// One dataset in a Zelk layout.
struct ZelkTable {
  std::string name;                  // its description in a file of several datasets
  std::int64_t line = 0;             // where it begins in the source
  std::vector<std::string> columns;  // the names of the numeric columns
  std::vector<ZelkRow> rows;
};

struct ZelkData {
  std::vector<ZelkTable> tables;
  // What was done, in words: "mapped to the frequency-class layout (...)", "folded ...".
  std::vector<std::string> notes;
};

// Lays out the source for an analysis (`reader`, its command, names it in refusals; empty for
// a conversion). Refused, naming the missing columns, when the source lacks what the layout
// needs: divergence, unfolded classes, spectra.
Checked<ZelkData> toZelk(const Source& source, Target target, const std::string& reader);

// The header line of table `index` as a file of Zelk's layout has it: the column names ("gene",
// then the numeric columns') in a file of one dataset, the dataset's name in a file of several.
std::string headerLine(const ZelkData& data, std::size_t index);

// The tables as a file of Zelk's layout: each header line, then a line per gene; datasets
// separated by a line "#". Numbers are written in their shortest exact form.
std::string zelkText(const ZelkData& data);

// Spectra from tables in Zelk's frequency-class layout (the tables of a dataset file, column
// names as its header gives them). `file` names the file in messages. Refused when a table is
// in another layout or two tables disagree on the sample size or the classes.
Checked<Source> fromZelk(const std::vector<ZelkTable>& tables, const std::string& file);

}  // namespace zelk::formats
