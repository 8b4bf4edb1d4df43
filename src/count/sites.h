#pragma once
// The coding positions of the genes of one chromosome, each with its degeneracy under the
// genetic code, read from the reference codons of each gene's coding sequence.
//
// Positions of a gene's codons that are 0-fold degenerate are its non-synonymous sites, the
// 4-fold degenerate ones its synonymous sites; the other positions of its coding sequence
// (2- and 3-fold, the bases before the first whole codon, the closing stop codon) are coding
// but not counted. A position in the coding sequences of two genes or more is counted in none
// (its degeneracy is not one thing, and selection on it is that of both); a masked position
// is counted in none. A gene whose reference codons hold a base other than A, C, G, T, or a
// stop codon before the last codon (its reading frame is then not the protein's), gets the
// reason in `skipped` and no position.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/refusal.h"
#include "count/annotation.h"
#include "count/genetic_code.h"
#include "count/mask.h"

namespace zelk::count {

enum class SiteKind : std::uint8_t {
  ZeroFold,     // counted: a non-synonymous site
  FourFold,     // counted: a synonymous site
  Other,        // coding, neither 0-fold nor 4-fold
  Masked,       // in the mask
  Overlapping,  // coding in two genes or more
};

inline bool counted(SiteKind kind) {
  return kind == SiteKind::ZeroFold || kind == SiteKind::FourFold;
}

// Bits of CodingSite::removed: the position no longer counts as a site for polymorphism, or
// for divergence.
inline constexpr std::uint8_t kLeftPolymorphism = 1;
inline constexpr std::uint8_t kLeftDivergence = 2;
// And whether a deletion of the calls covers it.
inline constexpr std::uint8_t kInsideDeletion = 4;

struct CodingSite {
  std::int64_t position = 0;  // 1-based on the chromosome
  std::int32_t gene = 0;      // index into ChromosomeSites::genes (the first, when overlapping)
  SiteKind kind = SiteKind::Other;
  char reference = 'N';      // the reference base on the plus strand
  std::uint8_t removed = 0;  // kLeftPolymorphism, kLeftDivergence
};

// What the codons of one gene gave.
struct GeneSites {
  std::string skipped;  // why it has no position, when it has none
  std::int64_t codons = 0;
  std::int64_t zeroFold = 0;     // 0-fold positions of its codons
  std::int64_t fourFold = 0;     // 4-fold positions
  std::int64_t masked = 0;       // of those, in the mask
  std::int64_t overlapping = 0;  // of those, coding in another gene too (and not masked)
};

struct ChromosomeSites {
  std::vector<std::size_t> genes;  // indices into Annotation::genes
  std::vector<GeneSites> perGene;  // in the order of `genes`
  std::vector<CodingSite> sites;   // one per coding position, by position
  // The first site at or after a position.
  std::size_t lowerBound(std::int64_t position) const;
};

// Bases start..end (1-based, both included) of a sequence on its plus strand, upper case.
using FetchBases = std::function<Checked<std::string>(const std::string& sequence,
                                                      std::int64_t start, std::int64_t end)>;

// The coding sites of the genes `genes` (indices into `annotation.genes`, all on one
// chromosome). A part the reference cannot give (a missing sequence, one shorter than the
// part) is refused naming the annotation's line.
Checked<ChromosomeSites> codingSites(const Annotation& annotation,
                                     const std::vector<std::size_t>& genes, const GeneticCode& code,
                                     const std::vector<Range>& mask, const FetchBases& fetch);

}  // namespace zelk::count
