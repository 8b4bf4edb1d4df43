#pragma once
// Allele counts of a sample of m taken down to a smaller sample of n, as if n of the m alleles
// had been drawn without replacement: a site with k derived alleles among m holds j derived
// alleles among n with the hypergeometric probability
//
//   P(j | k, m, n) = C(k, j) C(m - k, n - j) / C(m, n),   j = max(0, n - m + k) .. min(k, n).
//
// A spectrum (entries 0..m: the sites, or expected sites, with each count of derived alleles)
// projects to Σ_k S_k P(j | k, m, n) for j = 0..n; every site's probabilities sum to 1, so the
// total over all classes, the monomorphic ones included, is kept. Folding adds each class j to
// its minor count min(j, n - j).

#include <span>
#include <vector>

namespace zelk {

// P(j | k, m, n) for j = 0..n (zero outside the support); 0 <= k <= m and 0 <= n <= m.
std::vector<double> hypergeometricWeights(int k, int m, int n);

// A spectrum of a sample of m = spectrum.size() - 1 alleles (entry k: sites with k derived
// alleles) projected to n <= m alleles: entries 0..n.
std::vector<double> projectSpectrum(std::span<const double> spectrum, int n);

// An unfolded spectrum of n alleles (entries 0..n) folded to minor-allele counts 0..n/2.
std::vector<double> foldSpectrum(std::span<const double> spectrum);

}  // namespace zelk
