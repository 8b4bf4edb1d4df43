// The readers of the other programs' formats, on small files written by hand from their
// layouts: what each reads, to the last digit, and each malformed variant refused naming its
// file, line and field.

#include "formats/readers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "formats/format.h"

namespace zelk::formats {
namespace {

using Values = std::vector<double>;

TEST(Dofe, FoldedLinesWithAndWithoutDivergenceAreOneDatasetOfOneGeneEach) {
  const std::string text =
      "made by hand: two samples\n"
      "popA\t10\t1000\t20\t10\t5\t3\t2\t300\t30\t15\t10\t8\t4\t1000\t40\t300\t35\n"
      "# a comment between the lines\n"
      "\n"
      "popB\t10\t800.5\t12.25\t6\t3\t1\t0.5\t250\t22\t11\t7\t5\t2\n";
  const auto read = readDofe(text, "two.dofe");
  ASSERT_TRUE(read) << read.refusal().message;
  const Spectra& spectra = read->spectra();
  EXPECT_EQ(spectra.sampleSize, 10);
  EXPECT_TRUE(spectra.folded);
  ASSERT_EQ(spectra.datasets.size(), 2u);
  const SpectraGene& a = spectra.datasets[0].genes.at(0);
  EXPECT_EQ(spectra.datasets[0].name, "popA");
  EXPECT_EQ(a.line, 2);
  EXPECT_EQ(a.selectedSites, 1000);
  EXPECT_EQ(a.selected, (Values{20, 10, 5, 3, 2}));
  EXPECT_EQ(a.neutralSites, 300);
  EXPECT_EQ(a.neutral, (Values{30, 15, 10, 8, 4}));
  ASSERT_TRUE(a.divergence);
  EXPECT_EQ(a.divergence->selectedSites, 1000);
  EXPECT_EQ(a.divergence->selected, 40);
  EXPECT_EQ(a.divergence->neutralSites, 300);
  EXPECT_EQ(a.divergence->neutral, 35);
  const SpectraGene& b = spectra.datasets[1].genes.at(0);
  EXPECT_EQ(b.line, 5);
  EXPECT_EQ(b.selectedSites, 800.5);
  EXPECT_EQ(b.selected, (Values{12.25, 6, 3, 1, 0.5}));
  EXPECT_FALSE(b.divergence);
  ASSERT_FALSE(read->notes.empty());
  EXPECT_NE(read->notes[0].find("each line is one dataset of one gene (a pooled spectrum)"),
            std::string::npos);
  // The reader's first note says how lines map to datasets and how many carry divergence, here 1
  // of 2.
  EXPECT_NE(read->notes[0].find("1 of them with divergence"), std::string::npos);
}

TEST(Dofe, AnUnfoldedLineHoldsNMinusOneClasses) {
  // After "#unfolded", an n = 5 line holds n - 1 = 4 classes per type.
  const auto read = readDofe(
      "comment\n#unfolded\nall\t5\t500\t4\t3\t2\t1\t150\t9\t5\t3\t2\t500\t6\t150\t8\n", "u.dofe");
  ASSERT_TRUE(read) << read.refusal().message;
  EXPECT_FALSE(read->spectra().folded);
  const SpectraGene& gene = read->spectra().datasets.at(0).genes.at(0);
  EXPECT_EQ(gene.selected, (Values{4, 3, 2, 1}));
  EXPECT_EQ(gene.neutral, (Values{9, 5, 3, 2}));
  EXPECT_EQ(gene.divergence->neutral, 8);
}

// A malformed file: the text of the refusal, and the line and field it names.
struct Malformed {
  std::string text;
  std::string message;
  std::int64_t line;
  std::string field;
};

void expectRefusals(const std::vector<Malformed>& cases,
                    const std::function<Checked<Source>(const std::string&)>& read) {
  // SCOPED_TRACE prints the input text with any failure. An ASSERT_FALSE failure ends this helper
  // and skips the remaining cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto result = read(c.text);
    ASSERT_FALSE(result);
    // The expected message is matched as a substring, so each case lists only the part that must
    // appear.
    EXPECT_NE(result.refusal().message.find(c.message), std::string::npos)
        << result.refusal().message;
    EXPECT_EQ(result.refusal().line, c.line);
    EXPECT_EQ(result.refusal().field, c.field);
    // Every refusal must name its file, besides the line and field.
    EXPECT_FALSE(result.refusal().file.empty());
  }
}

TEST(Dofe, MalformedFilesAreRefusedNamingLineAndField) {
  // The field numbers below count from 1: name 1, n 2, Ln 3, Pn classes 4 and 5, Ls 6, Ps classes
  // 7 and 8.
  const std::string line = "a\t4\t100\t3\t2\t50\t4\t1\n";  // n = 4, folded: 2 classes
  expectRefusals(
      {
          {"c\n", "holds no dataset line", 0, ""},
          {"c\na\t4\t100\t3\t2\t50\t4\n", "line 2: has 7 fields; with folded spectra of n = 4", 2,
           ""},
          {"c\n" + line + "b\t6\t100\t3\t2\t1\t50\t4\t1\t1\n",
           "line 3, field 2 (n): the sample size is 6, but line 2 gives 4", 3, "2"},
          {"c\na\t4\t100\t3\t-2\t50\t4\t1\n",
           "line 2, field 5 (Pn class 2): the number -2 is negative", 2, "5"},
          {"c\na\t4\t100\t3\tNA\t50\t4\t1\n",
           "line 2, field 5 (Pn class 2): holds \"NA\", not a number", 2, "5"},
          {"c\na\t4.5\t100\t3\t2\t50\t4\t1\n",
           "line 2, field 2 (n): holds \"4.5\" where a whole number", 2, "2"},
          {"c\na\t4\t1e16\t3\t2\t50\t4\t1\n", "line 2, field 3 (Ln): the number 1e16 is too large",
           2, "3"},
          {"c\n" + line + "#unfolded\n", "line 3: \"#unfolded\" comes after the first dataset line",
           3, ""},
          {"c\na 4 100 3 2 50 4 1\n", "line 2: holds \"a 4 100 3 2 50 4 1\", one field", 2, ""},
      },
      [](const std::string& text) { return readDofe(text, "bad.dofe"); });
}

TEST(PolyDfe, EqualNumbersOfLinesPairIntoGenesAndOthersArePooled) {
  // "2 2 5" announces 2 neutral lines, then 2 selected lines, with n = 5. The i-th neutral line
  // pairs with the i-th selected line into gene "pair<i>". The leading "#" line is skipped.
  const std::string paired =
      "# neutral first, then selected\n"
      "2 2 5\n"
      "10 5 3 2 500 20 480\n"
      "8 4 2.5 1 450 18 440\n"
      "6 3 2 1 1500 30 1490\n"
      "5 2 1 1 1400 25 1380\n";
  const auto read = readPolyDfe(paired, "poly.txt");
  ASSERT_TRUE(read) << read.refusal().message;
  const Spectra& spectra = read->spectra();
  EXPECT_EQ(spectra.sampleSize, 5);
  EXPECT_FALSE(spectra.folded);
  const auto& genes = spectra.datasets.at(0).genes;
  ASSERT_EQ(genes.size(), 2u);
  EXPECT_EQ(genes[1].name, "pair2");
  EXPECT_EQ(genes[1].neutral, (Values{8, 4, 2.5, 1}));
  EXPECT_EQ(genes[1].neutralSites, 450);
  EXPECT_EQ(genes[1].selected, (Values{5, 2, 1, 1}));
  EXPECT_EQ(genes[1].selectedSites, 1400);
  EXPECT_EQ(genes[1].divergence->neutral, 18);
  EXPECT_EQ(genes[1].divergence->neutralSites, 440);
  EXPECT_EQ(genes[1].divergence->selected, 25);
  EXPECT_EQ(genes[1].divergence->selectedSites, 1380);

  // One neutral line and two selected ones, without divergence: one gene of each kind summed.
  const auto pooled = readPolyDfe("1 2 3\n4\t2\t100\n3 1 300\n2 2 200\n", "pooled.txt");
  ASSERT_TRUE(pooled) << pooled.refusal().message;
  const auto& gene = pooled->spectra().datasets.at(0).genes.at(0);
  EXPECT_EQ(pooled->spectra().datasets[0].genes.size(), 1u);
  EXPECT_EQ(gene.neutral, (Values{4, 2}));
  EXPECT_EQ(gene.selected, (Values{5, 3}));
  EXPECT_EQ(gene.selectedSites, 500);
  EXPECT_FALSE(gene.divergence);
  EXPECT_NE(pooled->notes.at(0).find("pooled (summed) into one gene"), std::string::npos);
}

TEST(PolyDfe, MalformedFilesAreRefusedNamingLineAndField) {
  expectRefusals(
      {
          {"# nothing\n", "holds no line \"m_neut m_sel n\"", 0, ""},
          {"1 1\n1 2 3\n", "line 1: holds \"1 1\"", 1, ""},
          {"1 1 3.5\n", "line 1, field 3 (n): holds \"3.5\" where a whole number", 1, "3"},
          {"1 1 3\n4 2 100\n",
           "line 1: announces 1 neutral and 1 selected lines, but the file holds 1", 1, ""},
          {"1 1 3\n4 2 100\n3 1 300\n9 9 9\n", "line 4: is one line more than line 1 announces", 4,
           ""},
          {"1 1 3\n4 2 100\n3 1 300 7 290\n",
           "line 3: holds 5 numbers, but the first data line holds 3", 3, ""},
          {"1 1 3\n4 2\n",
           "line 2: holds 2 numbers; with n = 3 a line holds the 2 spectrum entries", 2, ""},
          {"1 1 3\n4 x 100\n3 1 300\n", "line 2, field 2 (neutral class 2): holds \"x\"", 2, "2"},
      },
      [](const std::string& text) { return readPolyDfe(text, "bad.txt"); });
}

TEST(FastDfe, EachTypePrefixIsADatasetAndTheColumnTotalIsItsSites) {
  // n = 4: rows 0..4. Type A has divergence in row 4, type B none.
  const std::string text =
      "A.neutral,A.selected,B.neutral,B.selected\n"
      "900,2000,800,1500\n"
      "30,20,25,10\n"
      "12,6,10,5.5\n"
      "7,3,6,2\n"
      "40,25,0,0\n";
  const auto read = readFastDfe(text, "spectra.csv");
  ASSERT_TRUE(read) << read.refusal().message;
  const Spectra& spectra = read->spectra();
  EXPECT_EQ(spectra.sampleSize, 4);
  EXPECT_FALSE(spectra.folded);
  ASSERT_EQ(spectra.datasets.size(), 2u);
  const SpectraGene& a = spectra.datasets[0].genes.at(0);
  EXPECT_EQ(spectra.datasets[0].name, "A");
  EXPECT_EQ(a.neutral, (Values{30, 12, 7}));
  EXPECT_EQ(a.neutralSites, 900 + 30 + 12 + 7 + 40);
  EXPECT_EQ(a.selected, (Values{20, 6, 3}));
  EXPECT_EQ(a.selectedSites, 2000 + 20 + 6 + 3 + 25);
  ASSERT_TRUE(a.divergence);
  EXPECT_EQ(a.divergence->neutral, 40);
  // fastDFE keeps one site count per type, so the divergence sites equal the polymorphism sites.
  EXPECT_EQ(a.divergence->neutralSites, a.neutralSites);
  EXPECT_EQ(a.divergence->selected, 25);
  const SpectraGene& b = spectra.datasets[1].genes.at(0);
  EXPECT_FALSE(b.divergence);
  EXPECT_EQ(b.selected, (Values{10, 5.5, 2}));

  // Plain types, quoted names and a leading row index.
  const auto indexed = readFastDfe("\"\",\"neutral\",\"selected\"\n0,5,9\n1,3,2\n2,1,1\n", "i.csv");
  ASSERT_TRUE(indexed) << indexed.refusal().message;
  EXPECT_EQ(indexed->spectra().sampleSize, 2);
  EXPECT_EQ(indexed->spectra().datasets.at(0).genes.at(0).neutralSites, 9);
  EXPECT_EQ(indexed->spectra().datasets.at(0).genes.at(0).selected, (Values{2}));
}

TEST(FastDfe, MalformedFilesAreRefusedNamingLineAndField) {
  expectRefusals(
      {
          {"neutral,intronic\n1,2\n1,2\n1,2\n",
           "line 1, field 2 (type): names the column \"intronic\"", 1, "2"},
          {"A.neutral,B.selected\n1,2\n1,2\n1,2\n",
           "the header names \"A.neutral\" but no \"A.selected\" column", 1, "1"},
          {"neutral,selected,neutral\n1,2,3\n", "names \"neutral\" a second time (field 1", 1, "3"},
          {"neutral,selected\n1,2\n3\n", "line 3: holds 1 comma-separated fields", 3, ""},
          {"neutral,selected\n1,2\n3,4\n", "followed by 2 rows", 1, ""},
          {"neutral,selected\n1,2\n3,-4\n5,6\n", "line 3, field 2 (selected row 1): the number -4",
           3, "2"},
      },
      [](const std::string& text) { return readFastDfe(text, "bad.csv"); });
}

TEST(Dadi, FoldedAndUnfoldedSpectraWithAMaskAreRead) {
  // "7 unfolded" gives 7 entries, so the sample size is 6. The mask line hides entries 0 and 6,
  // leaving the classes in entries 1 to 5. The quoted word becomes the population name.
  const auto unfolded = readDadiSpectrum(
      "# synonymous\n7 unfolded \"pop0\"\n1000 18 9 5.5 3 2 40\n1 0 0 0 0 0 1\n", "s.fs");
  ASSERT_TRUE(unfolded) << unfolded.refusal().message;
  EXPECT_EQ(unfolded->sampleSize, 6);
  EXPECT_FALSE(unfolded->folded);
  EXPECT_EQ(unfolded->classes, (Values{18, 9, 5.5, 3, 2}));
  EXPECT_EQ(unfolded->population, "pop0");
  // Folded: entries above n/2 are masked, or 0.
  const auto folded = readDadiSpectrum("7 folded\n0 20 11 8 0 0 0\n1 0 0 0 1 1 1\n", "f.fs");
  ASSERT_TRUE(folded) << folded.refusal().message;
  EXPECT_TRUE(folded->folded);
  EXPECT_EQ(folded->classes, (Values{20, 11, 8}));
  // Without a flag or a mask, a spectrum is unfolded.
  const auto plain = readDadiSpectrum("4\n0 3 1 0\n", "p.fs");
  ASSERT_TRUE(plain) << plain.refusal().message;
  EXPECT_EQ(plain->classes, (Values{3, 1}));
}

TEST(Dadi, MalformedSpectraAreRefusedNamingLineAndField) {
  // readDadiSpectrum yields a single spectrum with classes rather than a Source, so these cases
  // are checked by the loop below instead of expectRefusals.
  const std::vector<Malformed> cases = {
      {"# only comments\n", "holds no spectrum", 0, ""},
      {"11 11\n", "line 1: gives 2 dimensions", 1, ""},
      {"folded 7\n", "line 1: holds \"folded 7\"", 1, ""},
      {"7\n1 2 3\n", "line 2: holds 3 entries, but line 1 gives the dimension 7", 2, ""},
      {"5\n0 1 2 3 0\n1 1 0 0 1\n", "line 3, field 2 (mask of entry 1): entry 1 is masked", 3, "2"},
      {"5\n0 1 2 3 0\n1 0 0 x 1\n", "line 3, field 4 (mask of entry 3): holds \"x\"", 3, "4"},
      {"5 folded\n0 1 2 3 0\n", "line 2, field 4 (entry 3): holds 3 in a folded spectrum", 2, "4"},
      {"5\n0 1 2 3 0\n1 0 0 0 1\n9\n", "line 4: is one line more than a spectrum holds", 4, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = readDadiSpectrum(c.text, "bad.fs");
    ASSERT_FALSE(read);
    EXPECT_NE(read.refusal().message.find(c.message), std::string::npos) << read.refusal().message;
    EXPECT_EQ(read.refusal().line, c.line);
    EXPECT_EQ(read.refusal().field, c.field);
  }
}

TEST(Dadi, APairIsOneGeneWhoseSitesMustBeGiven) {
  // The synonymous spectrum is unfolded n = 4, with classes 10, 6, 4. The non-synonymous one is
  // folded, with entries 3 and 4 masked, so its classes are 8 and 3.
  const std::string synonymous = "5 unfolded\n0 10 6 4 0\n";
  const std::string nonSynonymous = "5 folded\n0 8 3 0 0\n1 0 0 1 1\n";
  // With no sites given, the neutral file is checked first and named in the refusal.
  const auto withoutSites = readDadiPair(synonymous, "syn.fs", nonSynonymous, "non.fs", {});
  ASSERT_FALSE(withoutSites);
  EXPECT_EQ(withoutSites.refusal().field, "sites-neutral");
  EXPECT_NE(withoutSites.refusal().message.find("syn.fs: a dadi spectrum holds no site counts"),
            std::string::npos);
  const auto onlyNeutral =
      readDadiPair(synonymous, "syn.fs", nonSynonymous, "non.fs", {.neutral = 300, .selected = {}});
  ASSERT_FALSE(onlyNeutral);
  EXPECT_EQ(onlyNeutral.refusal().field, "sites-selected");

  const auto read = readDadiPair(synonymous, "syn.fs", nonSynonymous, "non.fs",
                                 {.neutral = 300, .selected = 900});
  ASSERT_TRUE(read) << read.refusal().message;
  const Spectra& spectra = read->spectra();
  // The unfolded synonymous spectrum is folded to pair with the folded one: 10 + 4, 6.
  EXPECT_TRUE(spectra.folded);
  const SpectraGene& gene = spectra.datasets.at(0).genes.at(0);
  EXPECT_EQ(gene.neutral, (Values{14, 6}));
  EXPECT_EQ(gene.selected, (Values{8, 3}));
  EXPECT_EQ(gene.neutralSites, 300);
  EXPECT_EQ(gene.selectedSites, 900);
  EXPECT_FALSE(gene.divergence);
  EXPECT_NE(read->notes.at(0).find("(syn.fs) was folded"), std::string::npos);

  // Dimension 7 means a sample of 6 against syn.fs's 4. The refusal names the second file and
  // quotes the first.
  const auto otherSize = readDadiPair(synonymous, "syn.fs", "7\n0 1 1 1 1 1 0\n", "non.fs",
                                      {.neutral = 300, .selected = 900});
  ASSERT_FALSE(otherSize);
  EXPECT_NE(
      otherSize.refusal().message.find("non.fs: the spectrum is of a sample of 6, but syn.fs"),
      std::string::npos);
}

TEST(MkTable, ColumnsAreFoundByNameInAnyOrder) {
  // The header is matched by column name, in any order. The unused NI column is reported in a note
  // rather than read, so its "NA" is not refused.
  const std::string text =
      "# from an MK tool\n"
      "gene_id\tPs\tDn\tNI\tPn\tDs\tLs\tLn\n"
      "g1\t8\t5\tNA\t3\t10\t300\t900\n"
      "g2\t9\t7\t0.4\t2.5\t12\t310\t1000\n";
  const auto read = readMkTable(text, "mk.tsv");
  ASSERT_TRUE(read) << read.refusal().message;
  const MkTable& table = read->table();
  ASSERT_EQ(table.genes.size(), 2u);
  EXPECT_TRUE(table.sites);
  EXPECT_FALSE(table.frequencies);
  const MkGene& g = table.genes[1];
  EXPECT_EQ(g.name, "g2");
  EXPECT_EQ(g.line, 4);
  EXPECT_EQ(g.dn, 7);
  EXPECT_EQ(g.ds, 12);
  EXPECT_EQ(g.pn, 2.5);
  EXPECT_EQ(g.ps, 9);
  EXPECT_EQ(*g.ln, 1000);
  EXPECT_EQ(*g.ls, 310);
  EXPECT_NE(read->notes.at(0).find("not read: NI"), std::string::npos);

  // Space-separated columns are accepted. Without a gene column, each gene is named after its
  // line.
  const auto bare = readMkTable("Dn Ds Pn Ps\n1 2 3 4\n", "bare.txt");
  ASSERT_TRUE(bare) << bare.refusal().message;
  EXPECT_FALSE(bare->table().sites);
  EXPECT_EQ(bare->table().genes.at(0).name, "line 2");
  EXPECT_EQ(bare->table().genes.at(0).ps, 4);
}

TEST(MkTable, MalformedTablesAreRefusedNamingLineAndField) {
  expectRefusals(
      {
          {"gene\tDn\tPn\tPs\n", "line 1: the header names no column Ds", 1, ""},
          {"gene\tDn\tDs\tPn\tPs\tLn\ng\t1\t2\t3\t4\t5\n", "the header names Ln but not Ls", 1, ""},
          {"gene\tDn\tDs\tPn\tPs\tdn\n", "line 1, field 6 (Dn): the header names Dn a second time",
           1, "6"},
          {"gene\tDn\tDs\tPn\tPs\ng1\t1\t2\t3\n",
           "line 2: has 4 fields, but the header (line 1) "
           "names field 5 Ps",
           2, ""},
          {"gene\tDn\tDs\tPn\tPs\ng1\t1\t2\tmany\t4\n", "line 2, field 4 (Pn): holds \"many\"", 2,
           "4"},
          {"gene\tDn\tDs\tPn\tPs\n", "holds a header (line 1) but no gene line", 1, ""},
      },
      [](const std::string& text) { return readMkTable(text, "bad.tsv"); });
}

TEST(MkSnp, FrequenciesAreListedPerGeneAndCountedAgainstPnAndPs) {
  // A line holds: gene, Pn, the Pn frequencies wrapped in commas, Ps, the Ps frequencies, Dn, Ds,
  // and optionally Ln and Ls. For g2, Pn 0 goes with an empty list "," and a lone "0.35" needs no
  // enclosing commas.
  const std::string text =
      "g1\t3\t,0.1,0.25,0.5,\t2\t,0.2,0.9,\t5\t10\t900\t300\n"
      "g2\t0\t,\t1\t0.35\t7\t12\t1000\t310\n";
  const auto read = readMkSnp(text, "snp.txt");
  ASSERT_TRUE(read) << read.refusal().message;
  const MkTable& table = read->table();
  EXPECT_TRUE(table.frequencies);
  EXPECT_TRUE(table.sites);
  const MkGene& g1 = table.genes.at(0);
  ASSERT_EQ(g1.selectedFrequencies.size(), 3u);
  EXPECT_EQ(g1.selectedFrequencies[1].value, 0.25);
  // halfUnit is half the last written decimal place. 0.25 is written to two places, so it is
  // 0.005.
  EXPECT_DOUBLE_EQ(g1.selectedFrequencies[1].halfUnit, 0.005);
  EXPECT_EQ(g1.neutralFrequencies[1].value, 0.9);
  EXPECT_EQ(g1.dn, 5);
  EXPECT_EQ(*g1.ls, 300);
  EXPECT_TRUE(table.genes.at(1).selectedFrequencies.empty());
  EXPECT_EQ(table.genes.at(1).neutralFrequencies.at(0).value, 0.35);
}

TEST(MkSnp, MalformedLinesAreRefusedNamingLineAndField) {
  expectRefusals(
      {
          {"g1\t3\t,0.1,\t2\n", "line 1: has 4 fields; a per-SNP MK line has 7", 1, ""},
          {"g1\t2\t,0.1,\t1\t,0.5,\t5\t10\n",
           "line 1, field 2 (Pn): Pn is 2, but field 3 lists 1 "
           "frequency",
           1, "2"},
          {"g1\t1\t,1,\t1\t,0.5,\t5\t10\n",
           "line 1, field 3 (Pn frequency 1): is 1; a SNP's "
           "derived allele frequency lies between 0 and 1",
           1, "3"},
          {"g1\t1\t,0.2,\t1\t,0.5;0.1,\t5\t10\n",
           "line 1, field 5 (Ps frequency 1): holds "
           "\"0.5;0.1\"",
           1, "5"},
          {"g1\t1\t,0.2,\t1\t,0.5,\t5\t10\ng2\t1\t,0.2,\t1\t,0.5,\t5\t10\t9\t9\n",
           "line 2: has 9 fields, but line 1 has 7", 2, ""},
      },
      [](const std::string& text) { return readMkSnp(text, "bad.txt"); });
}

TEST(Detection, EachFormatIsToldByItsExtensionOrContentAndZelksOwnFilesStayZelks) {
  const struct {
    // Detection is by file name, or by content when the name does not decide it.
    std::string name;
    std::string text;
    Format format;
  } cases[] = {
      {"x.dofe", "anything\n", Format::Dofe},
      {"x.DOFE", "anything\n", Format::Dofe},
      {"x.txt", "comment\n#unfolded\na\t3\t1\t1\t1\t1\t1\t1\n", Format::Dofe},
      {"x.fs", "anything\n", Format::Dadi},
      {"x", "# sfs\n5 folded \"p\"\n1 2 3 4 5\n", Format::Dadi},
      {"x", "# poly\n1 1 4\n1 2 3 100\n1 2 3 100\n", Format::PolyDfe},
      {"x", "2 2 6\n1 2 3 4 5 100 7 90\n", Format::PolyDfe},
      {"x.csv", "neutral,selected\n1,2\n", Format::FastDfe},
      {"x", ",pop.neutral,pop.selected\n0,1,2\n", Format::FastDfe},
      {"x", "g1\t1\t,0.2,\t1\t,0.5,\t5\t10\n", Format::MkSnp},
      {"x", "gene\tDn\tDs\tPn\tPs\ng\t1\t2\t3\t4\n", Format::MkTable},
      // Zelk's layouts: by position, with names in the order Zelk reads them, or none.
      {"x", "gene\tDn\tPn\tDs\tPs\ng\t1\t2\t3\t4\n", Format::Zelk},
      {"x", "gene\tDn\tLnD\tPn\tLnP\tDs\tLsD\tPs\tLsP\ng\t1\t2\t3\t4\t5\t6\t7\t8\n", Format::Zelk},
      {"x.csv", "gene,Dn,Pn,Ds,Ps\ng1,5,3,9,4\n", Format::Zelk},
      {"x", "Sample A\ng1\t1\t2\t3\t4\n#\nSample B\ng1\t1\t2\t3\t4\n", Format::Zelk},
      {"x", "", Format::Zelk},
  };
  for (const auto& c : cases)
    EXPECT_EQ(detectFormat(c.name, c.text), c.format) << c.name << ": " << c.text;
  // Every example file shipped for Zelk's own analyses must be detected as Zelk's.
  // ZELK_EXAMPLES_DIR is a compile definition, and each file is read whole in binary mode.
  for (const char* example : {"four_column.tsv", "multi_dataset.tsv", "dfe_rppq.tsv", "dfe_rpm.tsv",
                              "adaptive_strength.tsv", "ne.tsv", "ne_polymorphism.tsv",
                              "citation.tsv", "citation_pinned.tsv"}) {
    std::ifstream in(std::string(ZELK_EXAMPLES_DIR) + "/" + example, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(text.empty()) << example;
    EXPECT_EQ(detectFormat(example, text), Format::Zelk) << example;
  }
}

TEST(Detection, FormatsGoByTheirNames) {
  // Each format's name must map back to that format. The name match ignores case, and an unknown
  // name gives nullopt.
  for (const Format format : allFormats()) EXPECT_EQ(formatByName(formatName(format)), format);
  EXPECT_EQ(formatByName("DOFE"), Format::Dofe);
  EXPECT_EQ(formatByName("grapes"), std::nullopt);
}

}  // namespace
}  // namespace zelk::formats
