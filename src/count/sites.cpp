/*
 * Turns the genes of one chromosome into a single sorted list of coding sites. readCodons builds
 * each gene's coding sequence in transcript order from the reference and classifies its codon
 * positions. It appends them to a shared list only when the whole gene can be read. codingSites
 * then sorts that list by position and gene and marks masked positions in one sweep. Positions
 * shared by several genes collapse into one Overlapping or Masked site, with per-gene tallies kept
 * in perGene.
 */
#include "count/sites.h"

#include <algorithm>

namespace zelk::count {
namespace {

// One gene's coding positions before they meet the other genes'.
struct GenePosition {
  std::int64_t position;
  // An index into ChromosomeSites::genes, not Annotation::genes.
  std::int32_t gene;
  SiteKind kind;
  char reference;
};

// Reads one gene's codons; false with `sites.skipped` set when they cannot be counted.
Checked<bool> readCodons(const Annotation& annotation, const GeneModel& gene, std::int32_t index,
                         const GeneticCode& code, const FetchBases& fetch, GeneSites& sites,
                         std::vector<GenePosition>& out) {
  // The coding sequence in transcript order, with the chromosome position of each base.
  std::string bases;
  std::vector<std::int64_t> positions;
  bases.reserve(static_cast<std::size_t>(gene.length));
  positions.reserve(static_cast<std::size_t>(gene.length));
  const bool plus = gene.strand == '+';
  for (const CdsPart& part : gene.parts) {
    // A failed fetch is refused with its message rewritten to name this part's annotation line,
    // keeping the reference's reason at the end.
    auto fetched = fetch(gene.chromosome, part.start, part.end);
    if (!fetched) {
      Refusal refusal = fetched.refusal();
      refusal.message = annotation.file + " line " + std::to_string(part.line) + ": the CDS on " +
                        gene.chromosome + " from " + std::to_string(part.start) + " to " +
                        std::to_string(part.end) +
                        " cannot be read from the reference: " + refusal.message;
      refusal.file = annotation.file;
      refusal.line = part.line;
      return refusal;
    }
    const std::string& text = *fetched;
    if (plus) {
      bases += text;
      for (std::int64_t p = part.start; p <= part.end; ++p) positions.push_back(p);
    } else {
      // On the minus strand each part is read back to front and complemented, and parts are
      // appended in the order of gene.parts. A base other than A, C, G, T is kept as it is rather
      // than becoming N, so the skip message below can name it.
      for (std::size_t i = text.size(); i-- > 0;) {
        const char base = text[i];
        bases += baseIndex(base) < 0 ? base : complement(base);
      }
      for (std::int64_t p = part.end; p >= part.start; --p) positions.push_back(p);
    }
  }
  const auto phase = static_cast<std::size_t>(gene.phase);
  // Bases after the last whole codon get no position. With phase 1 and 11 bases there are 3
  // codons, and one trailing base is left out.
  const std::size_t codons = (bases.size() - phase) / 3;
  std::vector<GenePosition> own;
  own.reserve(bases.size());
  // bases holds the transcript's strand; a minus-strand base is complemented back, so reference
  // holds the plus-strand base.
  const auto plusBase = [&](std::size_t i) { return plus ? bases[i] : complement(bases[i]); };
  for (std::size_t i = 0; i < phase && i < bases.size(); ++i)
    own.push_back({positions[i], index, SiteKind::Other, plusBase(i)});
  for (std::size_t c = 0; c < codons; ++c) {
    const std::size_t at = phase + 3 * c;
    const char* codon = bases.data() + at;
    for (int k = 0; k < 3; ++k) {
      if (baseIndex(codon[k]) < 0) {
        sites.skipped = "the reference holds " + std::string(1, codon[k]) + " in codon " +
                        std::to_string(c + 1) + " (position " +
                        std::to_string(positions[at + static_cast<std::size_t>(k)]) +
                        "), where only A, C, G and T can be read";
        return false;
      }
    }
    const bool stop = code.isStop(codon);
    // Only a stop in the last codon is accepted; its three positions are stored as Other.
    if (stop && c + 1 < codons) {
      sites.skipped = "stop codon " + std::string(codon, 3) + " at codon " + std::to_string(c + 1) +
                      " of " + std::to_string(codons) + " (position " +
                      std::to_string(positions[at]) +
                      "): the reading frame is not that of a protein";
      return false;
    }
    for (int k = 0; k < 3; ++k) {
      const std::size_t i = at + static_cast<std::size_t>(k);
      SiteKind kind = SiteKind::Other;
      if (!stop) {
        switch (code.degeneracy(codon, k)) {
          case Degeneracy::ZeroFold:
            kind = SiteKind::ZeroFold;
            ++sites.zeroFold;
            break;
          case Degeneracy::FourFold:
            kind = SiteKind::FourFold;
            ++sites.fourFold;
            break;
          case Degeneracy::Other:
            break;
        }
      }
      own.push_back({positions[i], index, kind, plusBase(i)});
    }
  }
  sites.codons = static_cast<std::int64_t>(codons);
  // Positions are collected in own and appended only after every codon passed, so a skipped gene
  // adds none.
  out.insert(out.end(), own.begin(), own.end());
  return true;
}

}  // namespace

std::size_t ChromosomeSites::lowerBound(std::int64_t position) const {
  // A binary search over sites, which are sorted by position.
  return static_cast<std::size_t>(
      std::lower_bound(sites.begin(), sites.end(), position,
                       [](const CodingSite& site, std::int64_t p) { return site.position < p; }) -
      sites.begin());
}

Checked<ChromosomeSites> codingSites(const Annotation& annotation,
                                     const std::vector<std::size_t>& genes, const GeneticCode& code,
                                     const std::vector<Range>& mask, const FetchBases& fetch) {
  ChromosomeSites result;
  result.genes = genes;
  result.perGene.resize(genes.size());
  std::vector<GenePosition> positions;
  for (std::size_t g = 0; g < genes.size(); ++g) {
    const GeneModel& gene = annotation.genes[genes[g]];
    GeneSites& sites = result.perGene[g];
    if (!gene.skipped.empty()) {
      sites.skipped = gene.skipped;
      continue;
    }
    auto read =
        readCodons(annotation, gene, static_cast<std::int32_t>(g), code, fetch, sites, positions);
    if (!read) return read.refusal();
  }
  std::sort(positions.begin(), positions.end(), [](const GenePosition& a, const GenePosition& b) {
    return a.position != b.position ? a.position < b.position : a.gene < b.gene;
  });
  // Masked positions, by a sweep over the sorted ranges.
  std::size_t range = 0;
  for (GenePosition& p : positions) {
    while (range < mask.size() && mask[range].last < p.position) ++range;
    if (range < mask.size() && mask[range].first <= p.position) {
      // Only a 0- or 4-fold position adds to masked, counted before its kind is overwritten.
      if (counted(p.kind)) ++result.perGene[static_cast<std::size_t>(p.gene)].masked;
      p.kind = SiteKind::Masked;
    }
  }
  // One site per position; a position of two genes or more counts in none.
  result.sites.reserve(positions.size());
  for (std::size_t i = 0; i < positions.size();) {
    std::size_t j = i + 1;
    while (j < positions.size() && positions[j].position == positions[i].position) ++j;
    CodingSite site{positions[i].position, positions[i].gene, positions[i].kind,
                    positions[i].reference, 0};
    if (j - i > 1) {
      bool allMasked = true;
      for (std::size_t k = i; k < j; ++k) {
        if (positions[k].kind != SiteKind::Masked) allMasked = false;
        // Masked copies already carry Masked, so overlapping counts only unmasked 0- and 4-fold
        // positions. The site keeps the gene sorted first, the lowest index.
        if (counted(positions[k].kind))
          ++result.perGene[static_cast<std::size_t>(positions[k].gene)].overlapping;
      }
      // A shared position becomes Masked only when every copy was masked; otherwise it becomes
      // Overlapping.
      site.kind = allMasked ? SiteKind::Masked : SiteKind::Overlapping;
    }
    result.sites.push_back(site);
    i = j;
  }
  return result;
}

}  // namespace zelk::count
