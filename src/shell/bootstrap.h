#pragma once
// Resampling of a dataset matrix for the bootstrap.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "common/cancel.h"
#include "common/platform.h"
#include "shell/generator.h"
#include "shell/matrix.h"

namespace zelk {

// Mode 1: target row i (1..G) is a copy of a source row drawn uniformly with replacement.
// Any other mode: target column i (1..K) is a copy of a source column drawn likewise.
// Row 0 and column 0 of the target are left at 0.
void bootstrap(const Matrix& source, Matrix& target, int mode, Generator& generator);

// Up to eight per-gene numbers an estimator sums over genes, on one cache line.
struct alignas(64) GeneTerms {
  std::array<double, 8> v{};
};

inline void addTerms(GeneTerms& sums, const GeneTerms& terms) {
  for (std::size_t k = 0; k < sums.v.size(); ++k) sums.v[k] += terms.v[k];
}

// The sums over the genes of one bootstrap replicate, in one pass and without copying any
// gene: terms[1..G] are the genes' terms (terms[0] is unused). The rows are drawn exactly as
// bootstrap draws them and summed in the order drawn, so the sums are bit for bit those of
// the copied replicate. Rows are drawn a batch ahead so that their terms can be fetched from
// memory while earlier ones are added.
GeneTerms resampledSums(const std::vector<GeneTerms>& terms, Generator& generator);

// The sums over the genes of several replicates at once, replicate j drawing from
// generators[j] exactly as resampledSums draws: each draw counts how often its gene was
// drawn, and the sums are then taken over the genes in their order, a block of genes at a
// time for every replicate, as each gene's terms times its count. The terms are thus read
// from memory once per group of replicates rather than once per draw. The additions come in
// another order than the draws', so the sums agree with resampledSums's (and the copied
// replicate's) to rounding; they do not depend on how the replicates are grouped. `counts`
// is working memory, resized as needed. A gene's count is kept in a byte: draws beyond
// `mostCounted` of one gene are added one by one after the others.
void countedSums(const std::vector<GeneTerms>& terms, std::span<Generator> generators,
                 std::span<GeneTerms> sums, std::vector<std::uint8_t>& counts,
                 int mostCounted = 255);

// Runs `count` bootstrap replicates and returns their values in order. Replicate r draws from
// a generator of its own, seeded with the r-th number of the run's generator, so a run gives
// the same values whatever the number of threads that evaluate the replicates. Replicates are
// evaluated in blocks of 100 (on several threads when `genesPerReplicate` makes that pay);
// after each block the platform processes events (on the calling thread), and a cancelled
// run stops there, returning the values of the blocks finished so far.
std::vector<double> runReplicates(int count, int genesPerReplicate, Generator& runGenerator,
                                  Platform& platform, const CancelState& cancel,
                                  const std::function<double(Generator&)>& evaluate);

// Runs `count` bootstrap replicates of the genes whose terms are terms[1..G] and returns the
// estimate of each, in order, drawn and seeded as runReplicates draws them (in blocks of 100,
// with events and cancellation between blocks). Below `countedFrom` genes, or when a term is
// not finite, each replicate is summed in the order drawn (resampledSums), the copied
// replicate's sums bit for bit; from there on, where that pass waits on memory, replicates
// are summed in groups by countedSums, which changes the sums by rounding only.
inline constexpr int kGenesCounted = 300'000;
std::vector<double> runSummedReplicates(int count, const std::vector<GeneTerms>& terms,
                                        Generator& runGenerator, Platform& platform,
                                        const CancelState& cancel,
                                        const std::function<double(const GeneTerms&)>& estimate,
                                        int countedFrom = kGenesCounted);

}  // namespace zelk
