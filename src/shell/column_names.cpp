/*
 * Sorts a header's column names into kinds and compares them with the kinds each layout reads at
 * each numeric column. columnKindOf turns one name into a kind by testing patterns in a fixed
 * order. layoutColumns lists what a layout accepts column by column for a given number of columns.
 * fitOf tallies the header's recognised names against that list. checkColumnNames turns the tally
 * into a refusal with a suggested layout, a warning naming each contradicting column, or silent
 * acceptance.
 */
#include "shell/column_names.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>

#include "common/fields.h"

namespace zelk {
namespace {

using Kinds = std::vector<ColumnKind>;

// Compares the whole normalised name against each entry, so a name that only contains an entry
// does not match.
bool oneOf(const std::string& name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// "pn" or "ps" followed by a class number.
bool classOf(const std::string& name, std::string_view prefix) {
  // At least one digit must follow the prefix, so "pn" alone fails here and "pn12" passes; "pn"
  // alone is caught earlier as Dn/Pn/Ds/Ps.
  return name.size() > prefix.size() && name.starts_with(prefix) &&
         std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// What a layout reads in a column, for messages.
std::string_view kindText(ColumnKind kind) {
  // Gives the text a message uses for the first kind a layout accepts at a column; Unknown falls
  // through to "a value".
  switch (kind) {
    case ColumnKind::Dn:
      return "Dn";
    case ColumnKind::Pn:
      return "Pn";
    case ColumnKind::Ds:
      return "Ds";
    case ColumnKind::Ps:
      return "Ps";
    case ColumnKind::Sites:
      return "a number of sites";
    case ColumnKind::SampleSize:
      return "the sample size n";
    case ColumnKind::PnClass:
      return "Pn of a frequency class";
    case ColumnKind::PsClass:
      return "Ps of a frequency class";
    case ColumnKind::Polymorphisms:
      return "P";
    case ColumnKind::Substitutions:
      return "D";
    case ColumnKind::ImpactFactor:
      return "the impact factor";
    case ColumnKind::Score:
      return "the score";
    case ColumnKind::Citations:
      return "the citations";
    case ColumnKind::Unknown:
      break;
  }
  return "a value";
}

// The layouts and the analyses that read them, in words.
std::string_view familyText(Layout layout) {
  // Both frequency-class layouts share one text, matching sameFamily, which treats them as one
  // family.
  switch (layout) {
    case Layout::EightColumn:
      return "the layout of the alpha estimators and the neutrality index (fww, lrp, fwwuw, "
             "castane-rp, neutrality-index)";
    case Layout::FrequencyClasses:
    case Layout::FrequencyClassesWithDivergence:
      return "the frequency-class layout of the DFE analyses (rppq; with the divergence columns, "
             "rpm and adaptive-strength)";
    case Layout::Ne:
      return "the layout of ne";
    case Layout::Citation:
      return "the layout of citation";
  }
  return {};
}

// Used so that the suggestion loop never proposes the other frequency-class layout as the one the
// names belong to.
bool sameFamily(Layout a, Layout b) {
  const auto frequency = [](Layout l) {
    return l == Layout::FrequencyClasses || l == Layout::FrequencyClassesWithDivergence;
  };
  return a == b || (frequency(a) && frequency(b));
}

// Shows at most 30 characters, then "..."; a 35-character name shows its first 30 and the
// ellipsis.
std::string quotedName(std::string_view text) {
  constexpr std::size_t kShown = 30;
  std::string q = "\"";
  q += text.substr(0, kShown);
  if (text.size() > kShown) q += "...";
  return q + "\"";
}

}  // namespace

// The tests run in order, so the first pattern that matches decides. "pnsites" contains "site" and
// is read as Sites, not Pn.
ColumnKind columnKindOf(std::string_view text) {
  const std::string name = columnKey(text);
  // An empty key is Unknown, which also keeps the name[0] test below in range.
  if (name.empty()) return ColumnKind::Unknown;
  if (name.find("site") != std::string::npos || name.find("length") != std::string::npos)
    return ColumnKind::Sites;
  if (name == "dn") return ColumnKind::Dn;
  if (name == "pn") return ColumnKind::Pn;
  if (name == "ds") return ColumnKind::Ds;
  if (name == "ps") return ColumnKind::Ps;
  if (classOf(name, "pn")) return ColumnKind::PnClass;
  if (classOf(name, "ps")) return ColumnKind::PsClass;
  // "L" followed by up to two of n, s, p, d: Ln, Ls, LnD, LsP, L_P, L_D, ...
  if (name[0] == 'l' && name.size() <= 3 &&
      name.find_first_not_of("npsd", 1) == std::string::npos) {
    // Accepts "l" alone and any two of n, p, s, d after it: "lnd" and "lsp" pass, but "lx" and
    // "lnds" fail.
    return ColumnKind::Sites;
  }
  if (oneOf(name, {"n", "samplesize", "sample", "samples", "nsamples", "nseq", "nseqs", "sequences",
                   "nsequences", "chromosomes", "nchromosomes", "nchrom"}))
    return ColumnKind::SampleSize;
  if (oneOf(name, {"p", "polymorphisms", "polymorphism", "npoly", "poly"}))
    return ColumnKind::Polymorphisms;
  if (oneOf(name, {"d", "substitutions", "substitution", "divergence", "subs", "nsubs"}))
    return ColumnKind::Substitutions;
  if (oneOf(name, {"if", "impactfactor", "impact", "jif", "journalimpactfactor"}))
    return ColumnKind::ImpactFactor;
  if (oneOf(name, {"score", "scores"})) return ColumnKind::Score;
  if (oneOf(name, {"citations", "citation", "cites", "cited", "ncitations", "citationcount"}))
    return ColumnKind::Citations;
  return ColumnKind::Unknown;
}

// The list is built for the full layout, then cut to the columns the table has.
std::vector<std::vector<ColumnKind>> layoutColumns(Layout layout, int columns) {
  using K = ColumnKind;
  std::vector<Kinds> read;
  switch (layout) {
    case Layout::EightColumn:
      // With fewer than eight columns, the short four-column form is assumed.
      if (columns >= 8) {
        read = {{K::Dn}, {K::Sites}, {K::Pn}, {K::Sites}, {K::Ds}, {K::Sites}, {K::Ps}, {K::Sites}};
      } else {
        read = {{K::Dn}, {K::Pn}, {K::Ds}, {K::Ps}};
      }
      break;
    case Layout::FrequencyClasses:
    case Layout::FrequencyClassesWithDivergence: {
      const bool divergence = layout == Layout::FrequencyClassesWithDivergence;
      // The fixed columns are n, Ln and Ls, plus Lnd, Dn, Lsd and Ds with divergence; the rest
      // split evenly into Pn and Ps classes. For example, 9 columns give (9 - 3) / 2 = 3 classes,
      // and 13 with divergence give (13 - 7) / 2 = 3. An odd spare column is not read, and too few
      // columns give 0 classes.
      const int classes = std::max((columns - (divergence ? 7 : 3)) / 2, 0);
      read = {{K::SampleSize}, {K::Sites}};
      read.insert(read.end(), static_cast<std::size_t>(classes), Kinds{K::PnClass, K::Pn});
      read.push_back({K::Sites});
      read.insert(read.end(), static_cast<std::size_t>(classes), Kinds{K::PsClass, K::Ps});
      if (divergence) read.insert(read.end(), {{K::Sites}, {K::Dn}, {K::Sites}, {K::Ds}});
      break;
    }
    case Layout::Ne:
      // P and D may be named as the other layouts name polymorphisms and substitutions.
      if (columns == 3) {
        read = {{K::Sites}, {K::Polymorphisms, K::Pn, K::Ps}, {K::SampleSize}};
      } else {
        read = {{K::Sites},
                {K::Polymorphisms, K::Pn, K::Ps},
                {K::Sites},
                {K::Substitutions, K::Dn, K::Ds},
                {K::SampleSize}};
      }
      break;
    case Layout::Citation:
      read = {{K::ImpactFactor}, {K::Score}, {K::Citations}};
      break;
  }
  // The list never has more entries than the table has columns; Citation over 2 columns checks
  // only the impact factor and the score.
  if (static_cast<int>(read.size()) > columns) read.resize(static_cast<std::size_t>(columns));
  return read;
}

std::string layoutText(Layout layout) {
  switch (layout) {
    case Layout::EightColumn:
      return "Dn, sites, Pn, sites, Ds, sites, Ps, sites (or Dn, Pn, Ds, Ps)";
    case Layout::FrequencyClasses:
      return "n, Ln, Pn of each frequency class, Ls, Ps of each class";
    case Layout::FrequencyClassesWithDivergence:
      return "n, Ln, Pn of each frequency class, Ls, Ps of each class, Lnd, Dn, Lsd, Ds";
    case Layout::Ne:
      return "L_P, P, L_D, D, n (or L_P, P, n)";
    case Layout::Citation:
      return "impact factor, score, citations";
  }
  return {};
}

// Header field 0 is the gene's title and is skipped. The loop stops at whichever is shorter, the
// layout's list or the header. Unrecognised names count neither way.
LayoutFit fitOf(Layout layout, const std::vector<std::string>& header, int columns) {
  LayoutFit fit;
  const auto read = layoutColumns(layout, columns);
  for (std::size_t j = 1; j <= read.size() && j < header.size(); ++j) {
    const ColumnKind kind = columnKindOf(header[j]);
    if (kind == ColumnKind::Unknown) continue;
    const auto& accepted = read[j - 1];
    if (std::find(accepted.begin(), accepted.end(), kind) != accepted.end()) {
      ++fit.agree;
    } else {
      fit.disagree.push_back(static_cast<int>(j));
    }
  }
  return fit;
}

bool checkColumnNames(RunContext& context, Layout layout, int columns) {
  const TextTable& table = context.dataWindow.data();
  // A table with no rows has no header to check, so it is accepted.
  if (table.rows.empty()) return true;
  const std::vector<std::string>& header = table.rows[0];
  const LayoutFit fit = fitOf(layout, header, columns);
  // Names that all agree or say nothing pass without a message.
  if (fit.disagree.empty()) return true;
  // The header's line in the file, or "1" when the table records no line numbers.
  const std::string line = table.lines.empty() ? "1" : std::to_string(table.lines[0]);
  const auto read = layoutColumns(layout, columns);
  if (fit.mismatch()) {
    std::string names;
    // At most eight names are quoted; a longer layout adds "...".
    const std::size_t shown = std::min<std::size_t>(read.size(), 8);
    for (std::size_t j = 1; j <= shown && j < header.size(); ++j)
      names += (j > 1 ? ", " : "") + quotedName(header[j]);
    if (read.size() > shown) names += ", ...";
    std::string message = context.dataWindow.datasetLocation() + ": the header (line " + line +
                          ") names the columns " + names + ", where this analysis reads " +
                          layoutText(layout);
    // The layout the names do fit, if one does.
    const std::array<Layout, 5> all = {Layout::EightColumn, Layout::FrequencyClasses,
                                       Layout::FrequencyClassesWithDivergence, Layout::Ne,
                                       Layout::Citation};
    // Starting at 1 means another layout is named only when at least two of its names agree and
    // none disagree. The strict > keeps the earliest layout in the list on a tie.
    int best = 1;
    std::optional<Layout> likely;
    for (const Layout other : all) {
      if (sameFamily(other, layout)) continue;
      const LayoutFit elsewhere = fitOf(other, header, columns);
      if (elsewhere.disagree.empty() && elsewhere.agree > best) {
        best = elsewhere.agree;
        likely = other;
      }
    }
    if (likely) message += ": the names are those of " + std::string(familyText(*likely));
    message +=
        ". Give this analysis a file in its own layout (examples/README.md describes each "
        "layout)";
    context.refuseDataset(std::move(message));
    return false;
  }
  // A few contradicting names among fitting ones are taken as a likely column-order slip: each is
  // named with the first kind the layout accepts there.
  std::string places;
  for (std::size_t k = 0; k < fit.disagree.size(); ++k) {
    const auto j = static_cast<std::size_t>(fit.disagree[k]);
    places += std::string(k == 0 ? "" : "; ") + "column " + std::to_string(j) + " " +
              quotedName(header[j]) + ", where this analysis reads " +
              std::string(kindText(read[j - 1].front()));
  }
  context.warn(context.dataWindow.datasetLocation() + ": the header (line " + line + ") names " +
               places + ". Check that the columns are in the order " + layoutText(layout));
  // A warning does not stop the analysis.
  return true;
}

}  // namespace zelk
