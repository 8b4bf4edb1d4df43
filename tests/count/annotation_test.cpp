// Genes from GFF3: which transcript is a gene's coding sequence, in which order its parts are
// read, and why a transcript cannot be read as codons; the coding positions read from it.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "count/annotation.h"
#include "count/sites.h"
#include "support/temp_dir.h"

namespace zelk::count {
namespace {

using testing::TempDir;

std::string gff(std::initializer_list<const char*> lines) {
  std::string text = "##gff-version 3\n";
  for (const char* line : lines) {
    std::string l = line;
    for (char& c : l)
      if (c == ' ') c = '\t';
    text += l + "\n";
  }
  return text;
}

Annotation read(const std::string& text) {
  TempDir dir;
  auto annotation = readAnnotation(dir.write("genes.gff3", text));
  EXPECT_TRUE(annotation) << annotation.refusal().message;
  return annotation ? *annotation : Annotation();
}

TEST(Annotation, TheLongestTranscriptIsTheGenesAndItsPartsComeInTranscriptOrder) {
  const Annotation a = read(gff({
      "c1 s gene 1 100 . - . ID=g1", "c1 s mRNA 1 100 . - . ID=short;Parent=g1",
      "c1 s CDS 10 18 . - 0 Parent=short", "c1 s mRNA 1 100 . - . ID=long;Parent=g1",
      "c1 s CDS 10 15 . - 0 Parent=long,short",  // shared by both transcripts
      "c1 s CDS 40 48 . - 0 Parent=long", "c1 s CDS 70 72 . - 0 Parent=long",
      "c2 s mRNA 1 9 . + . ID=lonely",  // a transcript without a gene is a gene of its own
      "c2 s CDS 1 9 . + 0 Parent=lonely",
      "c2 s gene 20 40 . + . ID=g3",  // CDS lines straight under the gene
      "c2 s CDS 20 25 . + 0 Parent=g3", "c2 s CDS 30 32 . + 0 Parent=g3",
      "c3 s CDS 1 6 . + 0 ID=bare",  // a CDS alone, named by its ID
  }));
  ASSERT_EQ(a.genes.size(), 4u);
  const GeneModel& g1 = a.genes[0];
  EXPECT_EQ(g1.name, "g1");
  EXPECT_EQ(g1.transcript, "long");  // 6 + 9 + 3 = 18 bases against 9 + 6 = 15
  EXPECT_EQ(g1.length, 18);
  ASSERT_EQ(g1.parts.size(), 3u);
  // On the minus strand the transcript begins at the highest position.
  EXPECT_EQ(g1.parts[0].start, 70);
  EXPECT_EQ(g1.parts[1].start, 40);
  EXPECT_EQ(g1.parts[2].start, 10);
  EXPECT_TRUE(g1.skipped.empty()) << g1.skipped;
  EXPECT_EQ(a.genes[1].name, "lonely");
  EXPECT_EQ(a.genes[2].name, "g3");
  EXPECT_EQ(a.genes[2].length, 9);
  EXPECT_EQ(a.genes[3].name, "bare");
  EXPECT_EQ(a.byChromosome.at("c2").size(), 2u);
}

TEST(Annotation, ATranscriptThatCannotBeReadAsCodonsKeepsItsReason) {
  struct Case {
    const char* name;
    std::string text;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"length not a multiple of 3", gff({"c s gene 1 9 . + . ID=g", "c s CDS 1 7 . + 0 Parent=g"}),
       "not a multiple of 3"},
      // Phase 1 and 7 bases: 6 left, two codons, fine; phase 2 and 8 bases likewise.
      {"phases that shift the frame",
       gff({"c s gene 1 30 . + . ID=g", "c s CDS 1 4 . + 0 Parent=g",
            "c s CDS 10 14 . + 0 Parent=g"}),
       "shift of the reading frame"},
      {"overlapping parts",
       gff({"c s gene 1 30 . + . ID=g", "c s CDS 1 6 . + 0 Parent=g",
            "c s CDS 4 9 . + 0 Parent=g"}),
       "overlap"},
      {"parts on both strands",
       gff({"c s mRNA 1 30 . + . ID=g", "c s CDS 1 6 . + 0 Parent=g",
            "c s CDS 10 12 . - 0 Parent=g"}),
       "strand"},
      {"no strand", gff({"c s mRNA 1 30 . . . ID=g", "c s CDS 1 6 . . 0 Parent=g"}), "no strand"},
  };
  for (const Case& c : cases) {
    const Annotation a = read(c.text);
    ASSERT_EQ(a.genes.size(), 1u) << c.name;
    EXPECT_NE(a.genes[0].skipped.find(c.reason), std::string::npos)
        << c.name << ": " << a.genes[0].skipped;
  }
  // Phases that agree with the frame: a first part of 4 bases with phase 1 holds one whole
  // codon, so the next part has phase 0; one of 6 bases with phase 2 holds a codon and one
  // base, so the next part begins with the 2 bases that complete it (phase 2).
  for (const std::string& text : {gff({"c s gene 1 30 . + . ID=g", "c s CDS 1 4 . + 1 Parent=g",
                                       "c s CDS 10 12 . + 0 Parent=g"}),
                                  gff({"c s gene 1 30 . + . ID=g", "c s CDS 1 6 . + 2 Parent=g",
                                       "c s CDS 10 14 . + 2 Parent=g"})}) {
    const Annotation a = read(text);
    ASSERT_EQ(a.genes.size(), 1u);
    EXPECT_TRUE(a.genes[0].skipped.empty()) << a.genes[0].skipped;
  }
}

TEST(CodingSites, OverlappingGenesStopCodonsAndUnreadableBasesCountNothing) {
  // Chromosome c, positions 1 to 30. g1 (+) 1-9: ATG GCC TAA. g2 (-) 4-12 overlaps it: the
  // plus strand's GCCTAAGGC read reverse-complemented is GCC (12-10) TTA (9-7) GGC (6-4).
  // g3 (+) 13-21: GCC TAG GCC, a stop codon before the last. g4 (+) 22-27: GNT GCA.
  const std::string chromosome = "ATGGCCTAAGGCGCCTAGGCCGNTGCAAAA";
  const Annotation a = read(gff({
      "c s gene 1 9 . + . ID=g1",
      "c s CDS 1 9 . + 0 Parent=g1",
      "c s gene 4 12 . - . ID=g2",
      "c s CDS 4 12 . - 0 Parent=g2",
      "c s gene 13 21 . + . ID=g3",
      "c s CDS 13 21 . + 0 Parent=g3",
      "c s gene 22 27 . + . ID=g4",
      "c s CDS 22 27 . + 0 Parent=g4",
  }));
  const FetchBases fetch = [&](const std::string&, std::int64_t start, std::int64_t end) {
    return Checked<std::string>(chromosome.substr(static_cast<std::size_t>(start - 1),
                                                  static_cast<std::size_t>(end - start + 1)));
  };
  const GeneticCode code = *GeneticCode::table(1);
  // Position 2 (0-fold in g1) is masked.
  auto sites = codingSites(a, a.byChromosome.at("c"), code, {{2, 2}}, fetch);
  ASSERT_TRUE(sites) << sites.refusal().message;
  const auto site = [&](std::int64_t position) {
    const std::size_t at = sites->lowerBound(position);
    EXPECT_LT(at, sites->sites.size());
    EXPECT_EQ(sites->sites[at].position, position);
    return sites->sites[at];
  };
  EXPECT_EQ(site(1).kind, SiteKind::ZeroFold);  // ATG: every position 0-fold
  EXPECT_EQ(site(2).kind, SiteKind::Masked);
  EXPECT_EQ(site(3).kind, SiteKind::ZeroFold);
  for (std::int64_t p = 4; p <= 9; ++p) EXPECT_EQ(site(p).kind, SiteKind::Overlapping) << p;
  // g2's first codon GCC, on the minus strand: 12 and 11 are 0-fold, 10 the 4-fold third.
  EXPECT_EQ(site(10).kind, SiteKind::FourFold);
  EXPECT_EQ(site(11).kind, SiteKind::ZeroFold);
  EXPECT_EQ(site(12).kind, SiteKind::ZeroFold);
  EXPECT_EQ(site(10).reference, 'G');  // the plus strand's base, on both strands
  EXPECT_EQ(site(7).reference, 'T');
  const auto& g1 = sites->perGene[0];
  const auto& g2 = sites->perGene[1];
  EXPECT_EQ(g1.codons, 3);
  EXPECT_EQ(g1.zeroFold, 5);  // 1 2 3 4 5
  EXPECT_EQ(g1.fourFold, 1);  // 6
  EXPECT_EQ(g1.masked, 1);
  EXPECT_EQ(g1.overlapping, 3);  // 4 5 6
  // TTA: only its second position is 0-fold (CTA and TTG are leucine too).
  EXPECT_EQ(g2.zeroFold, 5);     // 12 11 8 6 5
  EXPECT_EQ(g2.fourFold, 2);     // 10 4
  EXPECT_EQ(g2.overlapping, 4);  // 8 6 5 4
  EXPECT_NE(sites->perGene[2].skipped.find("stop codon TAG at codon 2"), std::string::npos)
      << sites->perGene[2].skipped;
  EXPECT_NE(sites->perGene[3].skipped.find("holds N"), std::string::npos)
      << sites->perGene[3].skipped;
  // The skipped genes give no position: the last coding position is g2's 12.
  EXPECT_EQ(sites->sites.back().position, 12);
}

}  // namespace
}  // namespace zelk::count
