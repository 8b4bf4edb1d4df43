#include "shell/column_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelk {
namespace {

TEST(ColumnNames, NamesAreReadWhateverTheirCaseAndSeparators) {
  const struct {
    const char* name;
    ColumnKind kind;
  } cases[] = {
      {"Dn", ColumnKind::Dn},
      {"D_n", ColumnKind::Dn},
      {"ps", ColumnKind::Ps},
      {"LnD", ColumnKind::Sites},
      {"Ln_P", ColumnKind::Sites},
      {"L_P", ColumnKind::Sites},
      {"Ls", ColumnKind::Sites},
      {"nonsyn sites", ColumnKind::Sites},
      {"Pn_sites", ColumnKind::Sites},
      {"length", ColumnKind::Sites},
      {"n", ColumnKind::SampleSize},
      {"Sample size", ColumnKind::SampleSize},
      {"Pn1", ColumnKind::PnClass},
      {"Ps12", ColumnKind::PsClass},
      {"P", ColumnKind::Polymorphisms},
      {"D", ColumnKind::Substitutions},
      {"IF", ColumnKind::ImpactFactor},
      {"impact factor", ColumnKind::ImpactFactor},
      {"Score", ColumnKind::Score},
      {"citations", ColumnKind::Citations},
      // Names that say nothing: other words, numbers, nothing at all.
      {"x", ColumnKind::Unknown},
      {"nonsyn_div", ColumnKind::Unknown},
      {"P1", ColumnKind::Unknown},
      {"12", ColumnKind::Unknown},
      {"", ColumnKind::Unknown},
      {"Lnds", ColumnKind::Unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(columnKindOf(c.name), c.kind) << c.name;
}

TEST(ColumnNames, AHeaderMismatchesALayoutOnlyWhenMoreNamesContradictItThanFitIt) {
  using Header = std::vector<std::string>;
  const Header dfe = {"gene", "n",   "Ln",  "Pn1", "Pn2", "Ls",
                      "Ps1",  "Ps2", "Lnd", "Dn",  "Lsd", "Ds"};  // 11 numeric columns
  const struct {
    Layout layout;
    Header header;
    int columns;
    int agree;
    std::vector<int> disagree;
    bool mismatch;
  } cases[] = {
      {Layout::FrequencyClassesWithDivergence, dfe, 11, 11, {}, false},
      {Layout::FrequencyClasses, Header(dfe.begin(), dfe.begin() + 8), 7, 7, {}, false},
      // The eight-column layout reads columns 1 to 8 of the DFE file: n, Pn1, Pn2, Ls, Ps1 and
      // Ps2 are not what it reads there; Ln and Lnd are sites, as it reads.
      {Layout::EightColumn, dfe, 11, 2, {1, 3, 4, 5, 6, 7}, true},
      {Layout::EightColumn, {"gene", "Dn", "Pn", "Ds", "Ps"}, 4, 4, {}, false},
      {Layout::EightColumn,
       {"gene", "Dn", "LnD", "Pn", "LnP", "Ds", "LsD", "Ps", "LsP"},
       8,
       8,
       {},
       false},
      // One name out of place among names that fit: not a mismatch.
      {Layout::EightColumn, {"gene", "n", "Pn", "Ds", "Ps"}, 4, 3, {1}, false},
      // Names the program does not know say nothing either way.
      {Layout::Citation, {"paper", "a", "b", "c"}, 3, 0, {}, false},
      {Layout::Citation, {"gene", "Dn", "Pn", "Ds", "Ps"}, 4, 0, {1, 2, 3}, true},
      {Layout::Ne, {"gene", "Lp", "P", "Ld", "D", "n"}, 5, 5, {}, false},
      {Layout::Ne, {"gene", "L_P", "Pn", "n"}, 3, 3, {}, false},
      {Layout::EightColumn, {"gene", "Lp", "P", "Ld", "D", "n"}, 5, 0, {1, 2, 3, 4}, true},
      // A description line rather than names, as in a file of several datasets.
      {Layout::EightColumn, {"Sample A: 25 genes simulated with alpha = 0.5"}, 8, 0, {}, false},
  };
  for (const auto& c : cases) {
    const LayoutFit fit = fitOf(c.layout, c.header, c.columns);
    EXPECT_EQ(fit.agree, c.agree) << c.header[1];
    EXPECT_EQ(fit.disagree, c.disagree) << c.header[0] << " " << c.header.size();
    EXPECT_EQ(fit.mismatch(), c.mismatch) << c.header[0] << " " << c.header.size();
  }
}

TEST(ColumnNames, EachLayoutReadsAsManyColumnsAsItsWidthGives) {
  // The frequency classes follow the width: (U - 3) / 2 without divergence, (U - 7) / 2 with.
  EXPECT_EQ(layoutColumns(Layout::FrequencyClasses, 13).size(), 13u);
  EXPECT_EQ(layoutColumns(Layout::FrequencyClassesWithDivergence, 17).size(), 17u);
  EXPECT_EQ(layoutColumns(Layout::FrequencyClassesWithDivergence, 17)[15],
            (std::vector<ColumnKind>{ColumnKind::Sites}));
  // The eight-column layout reads eight columns of a wider table, the short form four.
  EXPECT_EQ(layoutColumns(Layout::EightColumn, 12).size(), 8u);
  EXPECT_EQ(layoutColumns(Layout::EightColumn, 6).size(), 4u);
  EXPECT_EQ(layoutColumns(Layout::EightColumn, 2).size(), 2u);
  EXPECT_EQ(layoutColumns(Layout::Ne, 3).back(), (std::vector<ColumnKind>{ColumnKind::SampleSize}));
  EXPECT_EQ(layoutColumns(Layout::Citation, 9).size(), 3u);
}

}  // namespace
}  // namespace zelk
