#pragma once
// The column layouts the analyses read, as names: what each numeric column of a layout holds,
// which names in a header stand for what, and how well a header's names fit a layout. An
// analysis compares the header of a dataset with its own layout before it reads the numbers,
// so that a file in another analysis's layout is refused with a word instead of giving numbers
// that mean nothing.
//
// A header names its columns when its fields (after the gene's name) hold words. Each word is
// matched, letter case, spaces, "_", "-", "." and brackets aside, against the names of what
// the layouts hold: "Dn", "Pn", "Ds", "Ps"; sites or lengths ("LnD", "Ls", "L_P", "sites",
// any name containing "site" or "length"); a sample size ("n", "sample size"); the
// frequency classes of a spectrum ("Pn1", "Ps3"); the polymorphisms and substitutions of the
// Ne layout ("P", "D"); and the impact factor, score and citations of the citation layout.
// A name that matches none of these says nothing either way.

#include <string>
#include <string_view>
#include <vector>

#include "shell/run_context.h"

namespace zelk {

// What a column holds, as its name says.
enum class ColumnKind {
  Unknown,
  Dn,
  Pn,
  Ds,
  Ps,
  Sites,          // sites or a length (LnD, Ls, L_P, ...)
  SampleSize,     // n
  PnClass,        // Pn of one frequency class (Pn1, Pn2, ...)
  PsClass,        // Ps of one frequency class
  Polymorphisms,  // P of the Ne layout
  Substitutions,  // D of the Ne layout
  ImpactFactor,
  Score,
  Citations,
};

// The kind a column's name stands for; Unknown for a name that matches none.
ColumnKind columnKindOf(std::string_view name);

enum class Layout {
  EightColumn,                     // Dn, sites, Pn, sites, Ds, sites, Ps, sites; or Dn, Pn, Ds, Ps
  FrequencyClasses,                // n, Ln, Pn of k classes, Ls, Ps of k classes (rppq)
  FrequencyClassesWithDivergence,  // the same, then Lnd, Dn, Lsd, Ds (rpm, adaptive-strength)
  Ne,                              // L_P, P, then n; or L_P, P, L_D, D, n
  Citation,                        // impact factor, score, citations
};

// The kinds a layout accepts in each numeric column (from 1) of a table of `columns` numeric
// columns, for the columns it reads: entry j - 1 for column j.
std::vector<std::vector<ColumnKind>> layoutColumns(Layout layout, int columns);

// The columns a layout reads, in words, for messages: "Dn, sites, Pn, sites, Ds, sites, Ps,
// sites (or Dn, Pn, Ds, Ps)".
std::string layoutText(Layout layout);

// How a header's names fit a layout: the columns whose names it recognises as what the layout
// reads there (agree), and those it recognises as something else (disagree, from 1).
struct LayoutFit {
  int agree = 0;
  std::vector<int> disagree;
  // The names clearly belong to another layout: at least two disagree, more than agree.
  bool mismatch() const {
    const auto against = static_cast<int>(disagree.size());
    return against >= 2 && against > agree;
  }
};

// `header` is the header row as read: its field 0 the gene column's title, field j the title of
// numeric column j. Fields beyond `columns` are not looked at.
LayoutFit fitOf(Layout layout, const std::vector<std::string>& header, int columns);

// Compares the header of the dataset last handed out with `layout`, for an analysis that reads
// `columns` numeric columns of it. A clear mismatch is refused (false), naming the header's line,
// the names, what this analysis reads and, when one fits, the layout the names belong to; a name
// that contradicts the layout among names that fit it gets a warning naming its column.
bool checkColumnNames(RunContext& context, Layout layout, int columns);

}  // namespace zelk
