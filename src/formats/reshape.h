#pragma once
// Spectra taken to another shape: folded, projected to a smaller sample, or made from per-SNP
// frequencies.
//
// Folding adds the unfolded class j (j derived alleles of n) and class n - j into the minor
// allele class min(j, n - j), for classes 1..n/2.
//
// Projection to a sample of m < n alleles draws m of the n alleles without replacement: a
// polymorphism with j derived alleles of n holds i of m with the hypergeometric probability
//
//   P(i | j, n, m) = C(j, i) C(n - j, m - i) / C(n, m),
//
// so class i of the projected spectrum is the sum over j of S_j P(i | j, n, m). The expected
// number of sites is kept: the part of a polymorphism that falls on i = 0 or i = m (monomorphic
// in the smaller sample) leaves the classes and stays among the sites, which do not change; the
// divergence does not change either. A folded spectrum is projected as the spectrum of its
// minor allele counts and folded again (the probabilities are symmetric, P(i | j) =
// P(m - i | n - j), so this is the projection of the unfolded spectrum, folded).
//
// A SNP of derived allele frequency f counted among M alleles holds J = f M of them (the
// frequency must be J / M to the digits it is written with); it goes to the classes of a sample
// of n <= M by the same probabilities, P(i | J, M, n) for i = 1..n - 1.

#include <string>
#include <vector>

#include "common/refusal.h"
#include "formats/model.h"
#include "formats/readers.h"

namespace zelk::formats {

// Folds unfolded spectra; folded ones are returned as they are.
Spectra foldedSpectra(const Spectra& spectra);

// What a projection or a binning moved out of the classes, for the note that says so.
struct Reshaped {
  Spectra spectra;
  double leftClasses = 0;    // expected polymorphisms that fell on 0 or all derived alleles
  double polymorphisms = 0;  // the polymorphisms before
};

// Spectra projected to a sample of `sampleSize` alleles, from 2 to the spectra's own.
Checked<Reshaped> projectedSpectra(const Spectra& spectra, int sampleSize, const std::string& file);

// Per-SNP frequencies (a table read with them) made into unfolded spectra of `sampleSize`
// alleles, the frequencies counted among `frequencySample` alleles (at least `sampleSize`). The
// sites are each gene's Ln and Ls, or those given; the divergence Dn and Ds on the same sites.
Checked<Reshaped> binnedFrequencies(const Source& source, int sampleSize, int frequencySample,
                                    const GivenSites& sites);

}  // namespace zelk::formats
