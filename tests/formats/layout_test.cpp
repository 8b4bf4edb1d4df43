// What the other formats hold, laid out in Zelk's layouts, reshaped (folded, projected, binned)
// and written back: the mapping's values, the refusals naming what is missing, projections
// against an exact hypergeometric computation, and round trips through every format that keep
// every value to 1e-12 relative.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "formats/format.h"
#include "formats/readers.h"
#include "formats/reshape.h"
#include "formats/writers.h"
#include "formats/zelk_layout.h"
#include "shell/dataset_reader.h"
#include "shell/foreign_datasets.h"

namespace zelk::formats {
namespace {

using Values = std::vector<double>;

// Two pooled unfolded spectra of n = 6 with divergence, real-valued counts among them.
const std::string kUnfoldedDofe =
    "two unfolded lines\n"
    "#unfolded\n"
    "north\t6\t1500.25\t6\t3\t2\t1.5\t0\t500\t10\t5\t3.5\t2\t1\t1490\t30\t480\t20\n"
    "south\t6\t1400\t5\t2\t1\t1\t1\t450\t8\t4\t2\t1\t1\t1380\t25.75\t440\t18\n";

Source dofe(const std::string& text) {
  auto read = readDofe(text, "in.dofe");
  EXPECT_TRUE(read) << read.refusal().message;
  return read ? *read : Source{};
}

// Each call below picks a Target layout and names the analysis that will read it. That analysis
// name is what the refusals quote, and it chooses nothing itself.
TEST(ZelkLayout, EachAnalysisGetsTheColumnsItReads) {
  const Source source = dofe(kUnfoldedDofe);
  // adaptive-strength: the unfolded classes and the divergence, as held.
  const auto unfolded = toZelk(source, Target::UnfoldedClassesWithDivergence, "adaptive-strength");
  ASSERT_TRUE(unfolded) << unfolded.refusal().message;
  // Each line of a .dofe file is one dataset of one gene, so "north" and "south" become two
  // tables.
  ASSERT_EQ(unfolded->tables.size(), 2u);
  const ZelkTable& north = unfolded->tables[0];
  // The 17 columns are n, Ln, the 5 unfolded Pn classes, Ls, the 5 Ps classes, and Lnd, Dn, Lsd,
  // Ds: 1 + 1 + 5 + 1 + 5 + 4 = 17.
  EXPECT_EQ(north.columns.size(), 17u);
  EXPECT_EQ(north.columns.front(), "n");
  EXPECT_EQ(north.columns.back(), "Ds");
  EXPECT_EQ(north.rows.at(0).values,
            (Values{6, 1500.25, 6, 3, 2, 1.5, 0, 500, 10, 5, 3.5, 2, 1, 1490, 30, 480, 20}));
  EXPECT_EQ(north.rows[0].line, 3);
  // rpm: folded to n/2 = 3 minor allele classes (1+5, 2+4, 3), the divergence kept.
  const auto folded = toZelk(source, Target::FoldedClassesWithDivergence, "rpm");
  ASSERT_TRUE(folded) << folded.refusal().message;
  // Folding pairs class i with class n - i. For the Pn classes 6, 3, 2, 1.5, 0 this gives 6 + 0 =
  // 6, 3 + 1.5 = 4.5 and 2. For the Ps classes 10, 5, 3.5, 2, 1 it gives 11, 7 and 3.5.
  EXPECT_EQ(folded->tables[0].rows.at(0).values,
            (Values{6, 1500.25, 6, 4.5, 2, 500, 11, 7, 3.5, 1490, 30, 480, 20}));
  EXPECT_NE(folded->notes.at(1).find("folded to 3"), std::string::npos);
  // rppq: folded, without the divergence, which it does not read.
  const auto plain = toZelk(source, Target::FoldedClasses, "rppq");
  ASSERT_TRUE(plain) << plain.refusal().message;
  EXPECT_EQ(plain->tables[0].rows.at(0).values, (Values{6, 1500.25, 6, 4.5, 2, 500, 11, 7, 3.5}));
  EXPECT_EQ(plain->tables[0].columns,
            (std::vector<std::string>{"n", "Ln", "Pn1", "Pn2", "Pn3", "Ls", "Ps1", "Ps2", "Ps3"}));
  // The MK analyses: the sums of the classes with the divergence and both kinds of sites.
  const auto eight = toZelk(source, Target::EightColumn, "fww");
  ASSERT_TRUE(eight) << eight.refusal().message;
  // These are the "south" line in the order Dn, LnD, Pn, LnP, Ds, LsD, Ps, LsP. Pn is the sum of
  // the Pn classes, 5 + 2 + 1 + 1 + 1 = 10. Ps is 8 + 4 + 2 + 1 + 1 = 16. LnD and LsD come from
  // Lnd and Lsd, while LnP and LsP come from Ln and Ls.
  EXPECT_EQ(eight->tables[1].rows.at(0).values, (Values{25.75, 1380, 10, 1400, 18, 440, 16, 450}));
}

TEST(ZelkLayout, WhatALayoutNeedsAndTheFileLacksIsRefusedByName) {
  // The line holds the fields of a folded n = 4 spectrum without divergence: name, n, Ln, two Pn
  // classes, Ls and two Ps classes.
  const Source folded = dofe("c\nsolo\t4\t100\t3\t2\t50\t4\t1\n");
  const auto rpm = toZelk(folded, Target::FoldedClassesWithDivergence, "rpm");
  ASSERT_FALSE(rpm);
  EXPECT_EQ(rpm.refusal().message,
            "in.dofe: line 2 (gene \"solo\"): rpm needs the divergence columns Lnd, Dn, Lsd, Ds, "
            "and a .dofe file gives no divergence there");
  EXPECT_EQ(rpm.refusal().line, 2);
  const auto fww = toZelk(folded, Target::EightColumn, "fww");
  ASSERT_FALSE(fww);
  EXPECT_NE(fww.refusal().message.find("fww needs the divergence columns Dn, Ds and their sites"),
            std::string::npos);
  // The same folded line with the four divergence fields added passes the divergence check. It is
  // still refused because it holds 2 folded classes and the unfolded layout needs n - 1 = 3
  // classes.
  const auto strength = toZelk(dofe("c\nsolo\t4\t100\t3\t2\t50\t4\t1\t100\t2\t50\t3\n"),
                               Target::UnfoldedClassesWithDivergence, "adaptive-strength");
  ASSERT_FALSE(strength);
  EXPECT_NE(strength.refusal().message.find(
                "holds folded spectra (2 minor allele classes of n = 4), but adaptive-strength "
                "reads the n - 1 = 3 unfolded classes"),
            std::string::npos);
  // MK counts hold no spectra; per-SNP frequencies need a sample size first.
  auto table = readMkTable("gene\tDn\tDs\tPn\tPs\ng\t1\t2\t3\t4\n", "mk.tsv");
  ASSERT_TRUE(table);
  const auto noSpectra = toZelk(*table, Target::FoldedClasses, "rppq");
  ASSERT_FALSE(noSpectra);
  EXPECT_NE(noSpectra.refusal().message.find("but no frequency spectra, which rppq reads"),
            std::string::npos);
  // Per-SNP frequencies have no sample size yet. The refusal names the convert command that
  // supplies one and the file name the reader was given.
  auto snps = readMkSnp("g1\t1\t,0.2,\t1\t,0.5,\t5\t10\n", "snp.txt");
  ASSERT_TRUE(snps);
  const auto unbinned = toZelk(*snps, Target::FoldedClassesWithDivergence, "rpm");
  ASSERT_FALSE(unbinned);
  EXPECT_NE(unbinned.refusal().message.find("zelk convert snp.txt --sample-size N --for rpm"),
            std::string::npos);
}

TEST(ZelkLayout, MkTablesAreTheEightColumnLayoutOrWithoutSitesTheFourColumnOne) {
  // Columns are found by header name, not position. The single Ln and Ls columns fill both the
  // divergence and the polymorphism site columns of the eight-column layout, which is why 900 and
  // 300 each appear twice.
  auto sites = readMkTable("gene\tPs\tDs\tPn\tDn\tLn\tLs\ng#1\t4\t3\t2\t1\t900\t300\n", "mk.tsv");
  ASSERT_TRUE(sites);
  const auto eight = toZelk(*sites, Target::EightColumn, "fww");
  ASSERT_TRUE(eight);
  EXPECT_EQ(eight->tables[0].rows.at(0).values, (Values{1, 900, 2, 900, 3, 300, 4, 300}));
  // A "#" would end the dataset in Zelk's layout.
  EXPECT_EQ(eight->tables[0].rows[0].name, "g_1");
  EXPECT_EQ(zelkText(*eight),
            "gene\tDn\tLnD\tPn\tLnP\tDs\tLsD\tPs\tLsP\ng_1\t1\t900\t2\t900\t3\t300\t4\t300\n");
  // Without Ln and Ls the table falls back to the four-column layout Dn, Pn, Ds, Ps. It is still
  // asked for as Target::EightColumn.
  auto bare = readMkTable("gene\tPs\tDs\tPn\tDn\ng\t4\t3\t2\t1\n", "mk.tsv");
  ASSERT_TRUE(bare);
  const auto four = toZelk(*bare, Target::EightColumn, "fww");
  ASSERT_TRUE(four);
  EXPECT_EQ(four->tables[0].columns, (std::vector<std::string>{"Dn", "Pn", "Ds", "Ps"}));
  EXPECT_EQ(four->tables[0].rows.at(0).values, (Values{1, 2, 3, 4}));
}

// C(a, b) exactly (the sizes below keep it within 64 bits).
std::uint64_t choose(int a, int b) {
  // Out-of-range b gives 0. exactClass relies on this when a subsample would need more derived or
  // ancestral copies than class j holds.
  if (b < 0 || b > a) return 0;
  std::uint64_t value = 1;
  // After step i, value equals C(a - b + i, i), so each division is exact. For example, C(6, 2)
  // goes 1 → 1·5/1 = 5 → 5·6/2 = 15.
  for (int i = 1; i <= b; ++i) value = value * static_cast<std::uint64_t>(a - b + i) / i;
  return value;
}

// Class i of a spectrum of n projected to m, from exact binomial coefficients.
double exactClass(const Values& classes, int n, int m, int i) {
  // Each class j of n contributes its count times the chance that drawing m of n alleles picks
  // exactly i of its j derived copies. For n = 6, m = 2, i = 1, j = 3 that chance is
  // C(3,1)·C(3,1)/C(6,2) = 9/15 = 0.6.
  double sum = 0;
  for (int j = 1; j < n; ++j) {
    sum += classes[static_cast<std::size_t>(j - 1)] * static_cast<double>(choose(j, i)) *
           static_cast<double>(choose(n - j, m - i)) / static_cast<double>(choose(n, m));
  }
  return sum;
}

TEST(Reshape, AProjectionGivesTheExactHypergeometricExpectationsAndKeepsTheTotals) {
  const Source source = dofe(kUnfoldedDofe);
  const Spectra& spectra = source.spectra();
  // m = 6 equals n and must return the spectrum unchanged. The smaller sizes exercise real
  // projection.
  for (const int m : {6, 5, 4, 2}) {
    const auto projected = projectedSpectra(spectra, m, "in.dofe");
    ASSERT_TRUE(projected) << projected.refusal().message;
    double before = 0;
    double after = 0;
    for (std::size_t d = 0; d < spectra.datasets.size(); ++d) {
      const SpectraGene& from = spectra.datasets[d].genes[0];
      const SpectraGene& to = projected->spectra.datasets[d].genes[0];
      // The projected spectrum is unfolded, so it holds m - 1 classes.
      ASSERT_EQ(to.selected.size(), static_cast<std::size_t>(m - 1));
      for (int i = 1; i < m; ++i) {
        const double exact = exactClass(from.selected, 6, m, i);
        // The tolerance is relative to the exact value, so the projection must match to about
        // twelve significant digits.
        EXPECT_NEAR(to.selected[static_cast<std::size_t>(i - 1)], exact, 1e-12 * exact) << m;
        const double neutral = exactClass(from.neutral, 6, m, i);
        EXPECT_NEAR(to.neutral[static_cast<std::size_t>(i - 1)], neutral, 1e-12 * neutral) << m;
      }
      // Sites and divergence stay; what leaves the classes is counted.
      EXPECT_EQ(to.selectedSites, from.selectedSites);
      EXPECT_EQ(to.divergence->selected, from.divergence->selected);
      // These running totals add every polymorphic count over both datasets, before and after
      // projection, for the conservation check below.
      for (const auto* classes : {&from.selected, &from.neutral})
        for (const double v : *classes) before += v;
      for (const auto* classes : {&to.selected, &to.neutral})
        for (const double v : *classes) after += v;
    }
    // Mass that lands in class 0 or m of the subsample is no longer polymorphic. It is reported as
    // leftClasses, and together with what remains it must give back the original total.
    EXPECT_NEAR(after + projected->leftClasses, before, 1e-12 * before) << m;
    // The polymorphism total reported is the one before projection, compared exactly.
    EXPECT_EQ(projected->polymorphisms, before);
  }
  // A folded spectrum projects as the folded projection of any unfolded spectrum it folds from.
  const Spectra folded = foldedSpectra(spectra);
  // Projecting the folded spectrum to 4 must equal projecting the unfolded one to 4 and then
  // folding. This checks that the folded path is consistent with the unfolded one.
  const auto viaFolded = projectedSpectra(folded, 4, "in.dofe");
  const auto viaUnfolded = projectedSpectra(spectra, 4, "in.dofe");
  ASSERT_TRUE(viaFolded && viaUnfolded);
  const Spectra expected = foldedSpectra(viaUnfolded->spectra);
  for (std::size_t d = 0; d < 2; ++d) {
    const auto& got = viaFolded->spectra.datasets[d].genes[0].selected;
    const auto& want = expected.datasets[d].genes[0].selected;
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t c = 0; c < got.size(); ++c) EXPECT_NEAR(got[c], want[c], 1e-12 * want[c]);
  }
  // A projection can only shrink the sample. Asking for 7 from n = 6 is refused and names the
  // sample-size option.
  const auto larger = projectedSpectra(spectra, 7, "in.dofe");
  ASSERT_FALSE(larger);
  EXPECT_EQ(larger.refusal().field, "sample-size");
}

TEST(Reshape, PerSnpFrequenciesAreBinnedIntoTheClassesOfTheSample) {
  auto snps = readMkSnp(
      "g1\t3\t,0.1,0.25,0.5,\t2\t,0.2,0.95,\t5\t10\t900\t300\n"
      "g2\t1\t,0.35,\t0\t,\t7\t12\t1000\t310\n",
      "snp.txt");
  ASSERT_TRUE(snps) << snps.refusal().message;
  // Counted among 20 alleles, binned at 20: each SNP in class 20 f.
  const auto same = binnedFrequencies(*snps, 20, 20, {});
  ASSERT_TRUE(same) << same.refusal().message;
  const SpectraGene& g1 = same->spectra.datasets.at(0).genes.at(0);
  Values selected(19, 0.0);
  selected[1] = selected[4] = selected[9] = 1;  // 0.1, 0.25, 0.5 of 20
  EXPECT_EQ(g1.selected, selected);
  Values neutral(19, 0.0);
  neutral[3] = neutral[18] = 1;  // 0.2, 0.95
  EXPECT_EQ(g1.neutral, neutral);
  // Dn and Ln of the line become the selected divergence and its sites.
  EXPECT_EQ(g1.divergence->selected, 5);
  EXPECT_EQ(g1.divergence->selectedSites, 900);
  // Binning at the full 20 alleles moves every SNP to a polymorphic class, so nothing is left
  // over.
  EXPECT_EQ(same->leftClasses, 0);
  // Binned at 4: the exact hypergeometric probabilities of each count of 20.
  const auto four = binnedFrequencies(*snps, 4, 20, {});
  ASSERT_TRUE(four) << four.refusal().message;
  const auto& small = four->spectra.datasets.at(0).genes.at(0).selected;
  // Each selected SNP of g1 is a count k of 20, namely 0.1, 0.25 and 0.5 giving 2, 5 and 10. Its
  // share of class i of 4 is the hypergeometric probability C(k,i)·C(20-k,4-i)/C(20,4).
  for (int i = 1; i < 4; ++i) {
    double exact = 0;
    for (const int k : {2, 5, 10})
      exact += static_cast<double>(choose(k, i) * choose(20 - k, 4 - i)) /
               static_cast<double>(choose(20, 4));
    EXPECT_NEAR(small[static_cast<std::size_t>(i - 1)], exact, 1e-12) << i;
  }
  // A frequency that is no whole count of the alleles, or no polymorphism among them.
  const auto odd = binnedFrequencies(*snps, 10, 10, {});
  ASSERT_FALSE(odd);
  EXPECT_NE(odd.refusal().message.find("snp.txt: line 1, field 3 (Pn frequency 2): the frequency "
                                       "0.25 is 2.5 of 10 alleles, not a whole count"),
            std::string::npos);
  // This line has the 7 fields without Ln and Ls, so the site counts must come from the GivenSites
  // argument.
  auto bare = readMkSnp("g1\t1\t,0.5,\t1\t,0.5,\t5\t10\n", "bare.txt");
  ASSERT_TRUE(bare);
  const auto noSites = binnedFrequencies(*bare, 4, 4, {});
  ASSERT_FALSE(noSites);
  EXPECT_EQ(noSites.refusal().field, "sites-selected");
  // With sites given, 0.5 of 4 alleles is count 2. It lands in the middle of the three unfolded
  // classes.
  const auto given = binnedFrequencies(*bare, 4, 4, {.neutral = 30, .selected = 90});
  ASSERT_TRUE(given) << given.refusal().message;
  EXPECT_EQ(given->spectra.datasets[0].genes[0].selectedSites, 90);
  EXPECT_EQ(given->spectra.datasets[0].genes[0].selected, (Values{0, 1, 0}));
}

// Every number two sources hold, side by side, to 1e-12 relative.
void expectSameSpectra(const Spectra& a, const Spectra& b) {
  // ASSERT in a void helper leaves only this helper on failure. The calling test goes on.
  ASSERT_EQ(a.sampleSize, b.sampleSize);
  ASSERT_EQ(a.folded, b.folded);
  ASSERT_EQ(a.datasets.size(), b.datasets.size());
  const auto near = [](double x, double y) {
    // Scaling by the larger magnitude makes the check symmetric, and it lets two zeros pass
    // because 0 <= 0.
    EXPECT_LE(std::abs(x - y), 1e-12 * std::max(std::abs(x), std::abs(y))) << x << " " << y;
  };
  for (std::size_t d = 0; d < a.datasets.size(); ++d) {
    ASSERT_EQ(a.datasets[d].genes.size(), b.datasets[d].genes.size()) << d;
    for (std::size_t g = 0; g < a.datasets[d].genes.size(); ++g) {
      const SpectraGene& x = a.datasets[d].genes[g];
      const SpectraGene& y = b.datasets[d].genes[g];
      near(x.selectedSites, y.selectedSites);
      near(x.neutralSites, y.neutralSites);
      ASSERT_EQ(x.selected.size(), y.selected.size());
      for (std::size_t c = 0; c < x.selected.size(); ++c) near(x.selected[c], y.selected[c]);
      for (std::size_t c = 0; c < x.neutral.size(); ++c) near(x.neutral[c], y.neutral[c]);
      // One side having divergence and the other not is a mismatch, so the divergence fields are
      // compared only when both hold it.
      ASSERT_EQ(x.divergence.has_value(), y.divergence.has_value());
      if (x.divergence) {
        near(x.divergence->selectedSites, y.divergence->selectedSites);
        near(x.divergence->selected, y.divergence->selected);
        near(x.divergence->neutralSites, y.divergence->neutralSites);
        near(x.divergence->neutral, y.divergence->neutral);
      }
    }
  }
}

// Zelk's layout written and read back as the dataset reader reads it.
Source throughZelk(const Source& source) {
  // AsHeld writes the data in the layout that matches what it holds, with no analysis named. The
  // text then goes through the same DatasetFile, zelkTables and fromZelk path the dataset reader
  // uses.
  auto data = toZelk(source, Target::AsHeld, "");
  EXPECT_TRUE(data) << data.refusal().message;
  auto file = DatasetFile::fromText(zelkText(*data), "back.tsv");
  EXPECT_TRUE(file);
  auto tables = zelkTables(*file);
  EXPECT_TRUE(tables) << tables.refusal().message;
  auto read = fromZelk(*tables, "back.tsv");
  EXPECT_TRUE(read) << read.refusal().message;
  return *read;
}

TEST(RoundTrip, EveryFormatThroughZelksLayoutAndBackKeepsEveryValue) {
  // Real-valued counts with many digits, as pooled or projected spectra hold them.
  const std::string dofeText =
      "pooled\n"
      "a\t8\t1234.5678901234\t0.1\t2.25\t1e-3\t7.123456789012345\t300.5\t1.5\t2.75\t3\t"
      "4.000000000001\t99.5\t12\t301.25\t7.5\n"
      "b\t8\t1000\t1\t2\t3\t4\t300\t5\t6\t7\t8\t1000\t13\t300\t14\n";
  const Source folded = dofe(dofeText);
  expectSameSpectra(throughZelk(folded).spectra(), folded.spectra());
  std::vector<std::string> notes;
  // The local string named dofeText hides the writer function, so the writer is called through its
  // namespace.
  auto written = formats::dofeText(throughZelk(folded).spectra(), "again", notes);
  ASSERT_TRUE(written);
  expectSameSpectra(dofe(*written).spectra(), folded.spectra());

  // polyDFE: unfolded, genes as line pairs.
  const std::string poly =
      "2 2 5\n0.5 1.25 3.3333333333333 2 500.125 20 480\n8 4 2 1 450 18 440\n"
      "6 3 2 1 1500 30.5 1490\n5 2 1 1 1400 25 1380\n";
  auto polySource = readPolyDfe(poly, "p.txt");
  ASSERT_TRUE(polySource);
  const Source polyBack = throughZelk(*polySource);
  expectSameSpectra(polyBack.spectra(), polySource->spectra());
  notes.clear();
  auto polyText = polyDfeText(polyBack.spectra(), "again", notes);
  ASSERT_TRUE(polyText) << polyText.refusal().message;
  auto polyAgain = readPolyDfe(*polyText, "again.txt");
  ASSERT_TRUE(polyAgain) << polyAgain.refusal().message;
  expectSameSpectra(polyAgain->spectra(), polySource->spectra());

  // fastDFE: the monomorphic row comes back from the sites.
  const std::string fast =
      "x.neutral,x.selected,y.neutral,y.selected\n"
      "876.123456789,2001.5,0,1500\n30.25,20,25,10\n12,6.125,10,5\n7,3,6.5,2\n40,25.5,0,0\n";
  auto fastSource = readFastDfe(fast, "f.csv");
  ASSERT_TRUE(fastSource);
  notes.clear();
  auto fastText = fastDfeText(throughZelk(*fastSource).spectra(), notes);
  ASSERT_TRUE(fastText) << fastText.refusal().message;
  auto fastAgain = readFastDfe(*fastText, "again.csv");
  ASSERT_TRUE(fastAgain) << fastAgain.refusal().message;
  expectSameSpectra(fastAgain->spectra(), fastSource->spectra());
  // Row by row, row 0 (the sites less the rest) included.
  const auto rows = [](const std::string& text) {
    std::vector<Values> out;
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      Values row;
      std::istringstream cells(line);
      for (std::string cell; std::getline(cells, cell, ',');) row.push_back(std::stod(cell));
      out.push_back(row);
    }
    return out;
  };
  const auto before = rows(fast);
  const auto after = rows(*fastText);
  ASSERT_EQ(before.size(), after.size());
  for (std::size_t r = 0; r < before.size(); ++r)
    for (std::size_t c = 0; c < before[r].size(); ++c)
      EXPECT_LE(std::abs(before[r][c] - after[r][c]), 1e-12 * std::abs(before[r][c]))
          << r << " " << c;

  // dadi: the sites given back as they were given.
  const GivenSites sites{.neutral = 300.75, .selected = 912.5};
  auto dadi = readDadiPair("7 folded\n0 20.5 11 8.25 0 0 0\n1 0 0 0 1 1 1\n", "s.fs",
                           "7 folded\n0 9 4.125 2 0 0 0\n1 0 0 0 1 1 1\n", "n.fs", sites);
  ASSERT_TRUE(dadi);
  notes.clear();
  auto dadiText = dadiTexts(throughZelk(*dadi).spectra(), "again", notes);
  ASSERT_TRUE(dadiText) << dadiText.refusal().message;
  auto dadiAgain = readDadiPair(dadiText->neutral, "s2.fs", dadiText->selected, "n2.fs", sites);
  ASSERT_TRUE(dadiAgain) << dadiAgain.refusal().message;
  expectSameSpectra(dadiAgain->spectra(), dadi->spectra());

  // Across formats: unfolded .dofe to polyDFE to fastDFE and back to .dofe.
  const Source unfolded = dofe(kUnfoldedDofe);
  Spectra one = unfolded.spectra();
  // Only the "north" dataset is kept, so the chain polyDFE → fastDFE carries one dataset.
  one.datasets.resize(1);
  notes.clear();
  auto viaPoly = polyDfeText(one, "c", notes);
  ASSERT_TRUE(viaPoly);
  auto polyRead = readPolyDfe(*viaPoly, "p.txt");
  ASSERT_TRUE(polyRead);
  auto viaFast = fastDfeText(polyRead->spectra(), notes);
  ASSERT_TRUE(viaFast);
  auto fastRead = readFastDfe(*viaFast, "f.csv");
  ASSERT_TRUE(fastRead);
  // fastDFE keeps one number of sites per type: the divergence is counted on them.
  Spectra expected = one;
  // This overwrites the expected divergence sites with the polymorphism sites of the same type.
  // For "north", Lnd 1490 becomes Ln 1500.25.
  for (auto& gene : expected.datasets[0].genes) {
    gene.divergence->selectedSites = gene.selectedSites;
    gene.divergence->neutralSites = gene.neutralSites;
  }
  expectSameSpectra(fastRead->spectra(), expected);
}

TEST(RoundTrip, WhatAFormatCannotHoldIsRefusedOrSaid) {
  // There are two folded n = 4 lines without divergence, which makes two datasets of one gene
  // each.
  const Source folded = dofe("c\na\t4\t100\t3\t2\t50\t4\t1\nb\t4\t100\t3\t2\t50\t4\t1\n");
  std::vector<std::string> notes;
  // polyDFE holds only unfolded spectra, and folded data cannot be turned back into them, so the
  // writer refuses.
  const auto poly = polyDfeText(folded.spectra(), "c", notes);
  ASSERT_FALSE(poly);
  EXPECT_NE(poly.refusal().message.find("which cannot be unfolded"), std::string::npos);
  const auto fast = fastDfeText(folded.spectra(), notes);
  ASSERT_FALSE(fast);
  // The dadi writer refuses before looking at folding, because there are two datasets and the
  // refusal tells how to pick one.
  const auto dadi = dadiTexts(folded.spectra(), "c", notes);
  ASSERT_FALSE(dadi);
  EXPECT_EQ(dadi.refusal().message,
            "a pair of dadi spectra holds one dataset, and the data holds 2; choose one with "
            "--dataset N");
  // Several genes in one line: pooled, and said.
  Spectra genes = folded.spectra();
  // Gene "b" is moved into dataset 0 and dataset 1 is dropped, giving one dataset with two genes.
  // A .dofe line holds one spectrum, so the writer must pool them.
  genes.datasets[0].genes.push_back(genes.datasets[1].genes[0]);
  genes.datasets.resize(1);
  notes.clear();
  const auto pooled = dofeText(genes, "c", notes);
  ASSERT_TRUE(pooled);
  // Every number of the two identical genes doubles: 100 → 200, 3 → 6, 2 → 4, 50 → 100, 4 → 8, 1 →
  // 2. The line takes the first gene's name, "a".
  EXPECT_EQ(*pooled, "c\na\t4\t200\t6\t4\t100\t8\t2\n");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("pooled (summed) into one spectrum"), std::string::npos);
}

TEST(FromZelk, TheClassesAndTheDivergenceAreToldByTheSampleSizeAndTheHeader) {
  const auto read = [](const std::string& text) {
    auto file = DatasetFile::fromText(text, "z.tsv");
    auto tables = zelkTables(*file);
    EXPECT_TRUE(tables) << tables.refusal().message;
    return fromZelk(*tables, "z.tsv");
  };
  // n = 6 with 13 columns: three folded classes and divergence, or five unfolded without.
  const std::string numbers = "\t6\t100\t1\t2\t3\t4\t5\t50\t6\t7\t8\t9\t10\n";
  const auto ambiguous = read("x\tn\ty\ny" + numbers);
  ASSERT_FALSE(ambiguous);
  EXPECT_NE(ambiguous.refusal().message.find("name the columns in the header"), std::string::npos);
  const auto unfolded =
      read("gene\tn\tLn\tPn1\tPn2\tPn3\tPn4\tPn5\tLs\tPs1\tPs2\tPs3\tPs4\tPs5\ng" + numbers);
  ASSERT_TRUE(unfolded) << unfolded.refusal().message;
  EXPECT_FALSE(unfolded->spectra().folded);
  EXPECT_FALSE(unfolded->spectra().datasets[0].genes[0].divergence);
  const auto folded =
      read("gene\tn\tLn\tPn1\tPn2\tPn3\tLs\tPs1\tPs2\tPs3\tLnd\tDn\tLsd\tDs\ng" + numbers);
  ASSERT_TRUE(folded) << folded.refusal().message;
  EXPECT_TRUE(folded->spectra().folded);
  // The last number, 10, sits under Ds, so it is read as the neutral divergence.
  EXPECT_EQ(folded->spectra().datasets[0].genes[0].divergence->neutral, 10);
  // The eight-column layout holds no spectra.
  const auto mk = read("gene\tDn\tLnD\tPn\tLnP\tDs\tLsD\tPs\tLsP\ng\t1\t2\t3\t4\t5\t6\t7\t8\n");
  ASSERT_FALSE(mk);
  EXPECT_NE(mk.refusal().message.find("should hold the sample size n"), std::string::npos);
}

}  // namespace
}  // namespace zelk::formats
