#pragma once
// The genetic codes of the NCBI translation tables, and the degeneracy of each position of a
// codon under one of them.
//
// A code is the amino acid (one letter, "*" for a stop) of each of the 64 codons, in the
// order TTT, TTC, TTA, TTG, TCT, ..., GGG: the first base varies slowest, each in the order
// T, C, A, G. A position of a codon is 0-fold degenerate when every change of its base changes
// the amino acid (a change to or from a stop counts as a change), 4-fold degenerate when none
// does; the other positions (2- and 3-fold) are neither.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/refusal.h"

namespace zelk::count {

// The degeneracy of one position of a codon.
enum class Degeneracy : std::uint8_t { ZeroFold, FourFold, Other };

// A base as a number: A 0, C 1, G 2, T 3; -1 for any other letter (N, IUPAC codes, gaps).
// Lower case is read as upper case (soft-masked sequence).
int baseIndex(char base);
char baseLetter(int index);
// The complementary base of A, C, G, T (either case, as upper case); 'N' for any other.
char complement(char base);

class GeneticCode {
 public:
  // The translation table of that number; a refusal naming --genetic-code for a number that is
  // not one of knownTables().
  static Checked<GeneticCode> table(int number);
  // The table numbers known, in increasing order.
  static std::vector<int> knownTables();

  int number() const { return number_; }
  const std::string& name() const { return name_; }
  // The amino acid of a codon of three bases (A, C, G, T in either case); '\0' for a codon
  // holding another letter.
  char aminoAcid(const char* codon) const;
  bool isStop(const char* codon) const { return aminoAcid(codon) == '*'; }
  // The degeneracy of position `position` (0, 1, 2) of a codon of A, C, G, T.
  Degeneracy degeneracy(const char* codon, int position) const;

 private:
  GeneticCode(int number, std::string name, const char* aminoAcids);
  static int codonIndex(const char* codon);

  int number_ = 0;
  std::string name_;
  std::array<char, 64> aminoAcids_{};
  // degeneracy_[codon * 3 + position], computed once from the amino acids.
  std::array<Degeneracy, 192> degeneracy_{};
};

}  // namespace zelk::count
