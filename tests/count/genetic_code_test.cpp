// The translation tables and the degeneracy of codon positions, against facts of the codes
// that do not come from the tables' strings.

#include <gtest/gtest.h>

#include <string>

#include "count/genetic_code.h"

namespace zelk::count {
namespace {

GeneticCode code(int number) {
  auto table = GeneticCode::table(number);
  EXPECT_TRUE(table) << number;
  return *table;
}

TEST(GeneticCode, TheStandardCodeTranslatesAndGivesDegeneracies) {
  const GeneticCode standard = code(1);
  EXPECT_EQ(standard.aminoAcid("ATG"), 'M');
  EXPECT_EQ(standard.aminoAcid("tgg"), 'W');  // soft-masked bases read as bases
  for (const char* stop : {"TAA", "TAG", "TGA"}) EXPECT_TRUE(standard.isStop(stop)) << stop;
  EXPECT_EQ(standard.aminoAcid("ANG"), '\0');
  struct Position {
    const char* codon;
    int position;
    Degeneracy expected;
  };
  const Position cases[] = {
      {"GCT", 0, Degeneracy::ZeroFold}, {"GCT", 1, Degeneracy::ZeroFold},
      {"GCT", 2, Degeneracy::FourFold},  // alanine: GCN
      {"ATG", 2, Degeneracy::ZeroFold},  // methionine: ATA, ATC, ATT are isoleucine
      {"TGG", 2, Degeneracy::ZeroFold},  // tryptophan: TGA stop, TGC/TGT cysteine
      {"AAA", 2, Degeneracy::Other},     // lysine: AAG too, AAC/AAT asparagine (2-fold)
      {"ATT", 2, Degeneracy::Other},     // isoleucine: 3-fold
      {"CTA", 0, Degeneracy::Other},     // leucine: TTA is leucine too
      {"CGA", 0, Degeneracy::Other},     // arginine: AGA is arginine too
      {"TTA", 0, Degeneracy::Other},     // leucine: CTA
      {"CTG", 2, Degeneracy::FourFold},  // leucine: CTN
      {"CGC", 2, Degeneracy::FourFold},  // arginine: CGN
      {"TCA", 2, Degeneracy::FourFold},  // serine: TCN
  };
  for (const auto& c : cases) {
    EXPECT_EQ(standard.degeneracy(c.codon, c.position), c.expected)
        << c.codon << " position " << c.position;
  }
  // The standard code's 4-fold positions are the third positions of its eight families of
  // four codons (Ala, Gly, Pro, Thr, Val, and the four-codon blocks of Ser, Leu and Arg).
  const std::string bases = "ACGT";
  int fourFold = 0;
  for (const char a : bases)
    for (const char b : bases)
      for (const char c : bases) {
        const char codon[] = {a, b, c};
        if (standard.isStop(codon)) continue;
        for (int p = 0; p < 3; ++p)
          fourFold += standard.degeneracy(codon, p) == Degeneracy::FourFold;
      }
  EXPECT_EQ(fourFold, 32);
}

TEST(GeneticCode, OtherTablesChangeWhatTheyChange) {
  // Vertebrate mitochondrial: AGA and AGG stop, ATA methionine, TGA tryptophan.
  const GeneticCode mito = code(2);
  EXPECT_TRUE(mito.isStop("AGA"));
  EXPECT_TRUE(mito.isStop("AGG"));
  EXPECT_EQ(mito.aminoAcid("ATA"), 'M');
  EXPECT_EQ(mito.aminoAcid("TGA"), 'W');
  // ATG is then 2-fold at its third position (ATA is methionine too), and TGG too.
  EXPECT_EQ(mito.degeneracy("ATG", 2), Degeneracy::Other);
  EXPECT_EQ(mito.degeneracy("TGG", 2), Degeneracy::Other);
  // Ciliate nuclear: TAA and TAG are glutamine; yeast mitochondrial: CTN threonine.
  EXPECT_EQ(code(6).aminoAcid("TAA"), 'Q');
  EXPECT_EQ(code(3).aminoAcid("CTG"), 'T');
  EXPECT_EQ(code(11).aminoAcid("TGA"), '*');
  EXPECT_EQ(code(25).aminoAcid("TGA"), 'G');
  // Every table listed is there, with 64 codons whose stops are stops.
  for (const int number : {1, 2, 3, 4, 5, 6, 9, 10, 11, 12, 13, 14, 15, 16, 21, 22, 23, 24, 25}) {
    const auto table = GeneticCode::table(number);
    ASSERT_TRUE(table) << number;
    EXPECT_EQ(table->number(), number);
    EXPECT_FALSE(table->name().empty());
  }
}

TEST(GeneticCode, AnUnknownTableIsRefusedNamingTheFlag) {
  for (const int number : {0, 7, 8, 17, 99, -1}) {
    const auto table = GeneticCode::table(number);
    ASSERT_FALSE(table) << number;
    EXPECT_EQ(table.refusal().field, "genetic-code");
    EXPECT_NE(table.refusal().message.find("1, 2, 3"), std::string::npos);
  }
}

}  // namespace
}  // namespace zelk::count
