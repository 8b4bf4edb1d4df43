/*
 * Holds a fixed list of translation tables and turns one, chosen by number, into a GeneticCode
 * that can translate a codon and give each codon position's degeneracy. The constructor computes
 * all 64×3 degeneracies once, so later lookups only index an array. Codons are numbered in the
 * tables' T, C, A, G order by tableOrderIndex, which differs from the A, C, G, T order of the
 * public baseIndex and baseLetter.
 */
#include "count/genetic_code.h"

#include <algorithm>
#include <utility>

namespace zelk::count {
namespace {

// The aminoAcids string must hold at least 64 characters, since the constructor copies exactly 64
// without looking for a terminator.
struct Table {
  int number;
  const char* name;
  const char* aminoAcids;  // 64 codons in the order TTT, TTC, TTA, TTG, TCT, ..., GGG
};

// The NCBI translation tables (their amino-acid lines; start codons do not enter degeneracy).
constexpr Table kTables[] = {
    {1, "standard", "FFLLSSSSYY**CC*WLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG"},
    {2, "vertebrate mitochondrial",
     "FFLLSSSSYY**CCWWLLLLPPPPHHQQRRRRIIMMTTTTNNKKSS**VVVVAAAADDEEGGGG"},
    {3, "yeast mitochondrial", "FFLLSSSSYY**CCWWTTTTPPPPHHQQRRRRIIMMTTTTNNKKSSRRVVVVAAAADDEEGGGG"},
    {4, "mold, protozoan and coelenterate mitochondrial; mycoplasma and spiroplasma",
     "FFLLSSSSYY**CCWWLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG"},
    {5, "invertebrate mitochondrial",
     "FFLLSSSSYY**CCWWLLLLPPPPHHQQRRRRIIMMTTTTNNKKSSSSVVVVAAAADDEEGGGG"},
    {6, "ciliate, dasycladacean and hexamita nuclear",
     "FFLLSSSSYYQQCC*WLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG"},
    {9, "echinoderm and flatworm mitochondrial",
     "FFLLSSSSYY**CCWWLLLLPPPPHHQQRRRRIIIMTTTTNNNKSSSSVVVVAAAADDEEGGGG"},
    {10, "euplotid nuclear", "FFLLSSSSYY**CCCWLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG"},
    {11, "bacterial, archaeal and plant plastid",
     "FFLLSSSSYY**CC*WLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG"},
    {12, "alternative yeast nuclear",
     "FFLLSSSSYY**CC*WLLLSPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG"},
    {13, "ascidian mitochondrial",
     "FFLLSSSSYY**CCWWLLLLPPPPHHQQRRRRIIMMTTTTNNKKSSGGVVVVAAAADDEEGGGG"},
    {14, "alternative flatworm mitochondrial",
     "FFLLSSSSYYY*CCWWLLLLPPPPHHQQRRRRIIIMTTTTNNNKSSSSVVVVAAAADDEEGGGG"},
    {15, "blepharisma nuclear", "FFLLSSSSYY*QCC*WLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG"},
    {16, "chlorophycean mitochondrial",
     "FFLLSSSSYY*LCC*WLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG"},
    {21, "trematode mitochondrial",
     "FFLLSSSSYY**CCWWLLLLPPPPHHQQRRRRIIMMTTTTNNNKSSSSVVVVAAAADDEEGGGG"},
    {22, "scenedesmus obliquus mitochondrial",
     "FFLLSS*SYY*LCC*WLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG"},
    {23, "thraustochytrium mitochondrial",
     "FF*LSSSSYY**CC*WLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG"},
    {24, "rhabdopleuridae mitochondrial",
     "FFLLSSSSYY**CCWWLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSSKVVVVAAAADDEEGGGG"},
    {25, "candidate division SR1 and gracilibacteria",
     "FFLLSSSSYY**CCGWLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG"},
    {26, "pachysolen tannophilus nuclear",
     "FFLLSSSSYY**CC*WLLLAPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG"},
    {29, "mesodinium nuclear", "FFLLSSSSYYYYCC*WLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG"},
    {30, "peritrich nuclear", "FFLLSSSSYYEECC*WLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG"},
    {33, "cephalodiscidae mitochondrial",
     "FFLLSSSSYYY*CCWWLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSSKVVVVAAAADDEEGGGG"},
};

// Follows the tables' T, C, A, G codon order, not baseIndex's order; any other character, N
// included, gives -1.
int tableOrderIndex(char base) {
  switch (base) {
    case 'T':
    case 't':
      return 0;
    case 'C':
    case 'c':
      return 1;
    case 'A':
    case 'a':
      return 2;
    case 'G':
    case 'g':
      return 3;
    default:
      return -1;
  }
}

}  // namespace

// Upper or lower case gives the same index, and baseLetter turns 0 to 3 back into the upper-case
// letter.
int baseIndex(char base) {
  switch (base) {
    case 'A':
    case 'a':
      return 0;
    case 'C':
    case 'c':
      return 1;
    case 'G':
    case 'g':
      return 2;
    case 'T':
    case 't':
      return 3;
    default:
      return -1;
  }
}

// Any index outside 0 to 3, such as the -1 baseIndex gives for an unknown base, becomes 'N'.
char baseLetter(int index) {
  constexpr char kLetters[] = {'A', 'C', 'G', 'T'};
  return index >= 0 && index < 4 ? kLetters[index] : 'N';
}

// Always returns an upper-case base, and 'N' for anything that is not A, C, G or T.
char complement(char base) {
  switch (base) {
    case 'A':
    case 'a':
      return 'T';
    case 'C':
    case 'c':
      return 'G';
    case 'G':
    case 'g':
      return 'C';
    case 'T':
    case 't':
      return 'A';
    default:
      return 'N';
  }
}

GeneticCode::GeneticCode(int number, std::string name, const char* aminoAcids)
    : number_(number), name_(std::move(name)) {
  std::copy_n(aminoAcids, 64, aminoAcids_.begin());
  for (int codon = 0; codon < 64; ++codon) {
    for (int position = 0; position < 3; ++position) {
      // Position 0 is the codon's most significant two bits, so the shift is 4, 2 or 0; for codon
      // 54 at position 1 the shift is 2 and own is (54 >> 2) & 3 = 1.
      const int shift = 2 * (2 - position);
      const int own = (codon >> shift) & 3;
      int synonymous = 0;
      for (int base = 0; base < 4; ++base) {
        if (base == own) continue;
        // Clears the position's two bits and puts the other base there: codon 54, position 2, base
        // 0 gives (54 & ~3) | 0 = 52.
        const int changed = (codon & ~(3 << shift)) | (base << shift);
        // A '*' is compared like any other letter, so a change from one stop codon to another
        // counts as synonymous.
        synonymous += aminoAcids_[static_cast<std::size_t>(changed)] ==
                              aminoAcids_[static_cast<std::size_t>(codon)]
                          ? 1
                          : 0;
      }
      // None of the three changes keeping the amino acid makes the position 0-fold and all three
      // make it 4-fold; one or two synonymous changes give Other.
      degeneracy_[static_cast<std::size_t>(codon * 3 + position)] =
          synonymous == 0   ? Degeneracy::ZeroFold
          : synonymous == 3 ? Degeneracy::FourFold
                            : Degeneracy::Other;
    }
  }
}

// On a miss the refusal lists every known number in table order and is tied to the genetic-code
// field.
Checked<GeneticCode> GeneticCode::table(int number) {
  for (const Table& table : kTables) {
    if (table.number == number) return GeneticCode(table.number, table.name, table.aminoAcids);
  }
  std::string known;
  for (const Table& table : kTables)
    known += (known.empty() ? "" : ", ") + std::to_string(table.number);
  return Refusal::ofField("--genetic-code " + std::to_string(number) +
                              ": there is no translation table of that number; the tables are " +
                              known,
                          "genetic-code");
}

std::vector<int> GeneticCode::knownTables() {
  std::vector<int> numbers;
  for (const Table& table : kTables) numbers.push_back(table.number);
  return numbers;
}

// Reads exactly three characters, so the caller must supply them; "GCA" gives 3 × 16 + 1 × 4 + 2 =
// 54, and any base outside ACGT gives -1.
int GeneticCode::codonIndex(const char* codon) {
  const int a = tableOrderIndex(codon[0]);
  const int b = tableOrderIndex(codon[1]);
  const int c = tableOrderIndex(codon[2]);
  if (a < 0 || b < 0 || c < 0) return -1;
  return a * 16 + b * 4 + c;
}

// A codon with an unreadable base translates to '\0', which no table uses.
char GeneticCode::aminoAcid(const char* codon) const {
  const int index = codonIndex(codon);
  return index < 0 ? '\0' : aminoAcids_[static_cast<std::size_t>(index)];
}

Degeneracy GeneticCode::degeneracy(const char* codon, int position) const {
  const int index = codonIndex(codon);
  // An unreadable codon or a position outside 0 to 2 is reported as Other, so it counts as neither
  // 0-fold nor 4-fold.
  if (index < 0 || position < 0 || position > 2) return Degeneracy::Other;
  return degeneracy_[static_cast<std::size_t>(index * 3 + position)];
}

}  // namespace zelk::count
