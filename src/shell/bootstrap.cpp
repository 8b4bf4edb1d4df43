#include "shell/bootstrap.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "common/parallel.h"
#include "common/vector_clones.h"

namespace zelk {

void bootstrap(const Matrix& source, Matrix& target, int mode, Generator& generator) {
  const int genes = source.rows();
  const int columns = source.cols();
  if (target.rows() != genes || target.cols() != columns) target.resize(genes, columns);
  if (genes < 1 || columns < 1) return;
  if (mode == 1) {
    for (int i = 1; i <= genes; ++i) {
      const int t = generator.between1And(genes);
      std::copy(source.row(t) + 1, source.row(t) + columns + 1, target.row(i) + 1);
    }
  } else {
    for (int i = 1; i <= columns; ++i) {
      const int t = generator.between1And(columns);
      for (int j = 1; j <= genes; ++j) target(j, i) = source(j, t);
    }
  }
}

GeneTerms resampledSums(const std::vector<GeneTerms>& terms, Generator& generator) {
  constexpr int kBatch = 32;
  const int genes = static_cast<int>(terms.size()) - 1;
  GeneTerms sums;
  int drawn[kBatch];
  for (int first = 1; first <= genes; first += kBatch) {
    const int n = std::min(kBatch, genes - first + 1);
    for (int j = 0; j < n; ++j) {
      drawn[j] = generator.between1And(genes);
      __builtin_prefetch(&terms[static_cast<std::size_t>(drawn[j])]);
    }
    for (int j = 0; j < n; ++j) addTerms(sums, terms[static_cast<std::size_t>(drawn[j])]);
  }
  return sums;
}

namespace {

constexpr int kBlock = 100;

// Seeds the replicates from the run's generator and hands them to runBlock(first, last,
// seeds, values) in blocks of kBlock, processing events after each block; a cancelled run
// stops there, keeping the values of the blocks finished.
template <class RunBlock>
std::vector<double> inBlocks(int count, Generator& runGenerator, Platform& platform,
                             const CancelState& cancel, RunBlock runBlock) {
  std::vector<double> values;
  if (count <= 0) return values;
  std::vector<std::uint64_t> seeds(static_cast<std::size_t>(count));
  for (auto& seed : seeds) seed = runGenerator();
  values.assign(seeds.size(), 0.0);
  for (int first = 0; first < count; first += kBlock) {
    const int last = std::min(count, first + kBlock);
    runBlock(first, last, seeds, values);
    platform.processEvents();
    if (cancel.requested()) {
      values.resize(static_cast<std::size_t>(last));
      break;
    }
  }
  return values;
}

// The terms of `n` genes, each times its count, added to the sums gene by gene. Compiled for
// vector instructions too; each field is summed in the same order by every version.
ZELK_VECTOR_CLONES
void addCounted(const GeneTerms* terms, const std::uint8_t* counts, std::size_t n,
                GeneTerms& sums) {
  std::array<double, 8> s = sums.v;
  for (std::size_t i = 0; i < n; ++i) {
    const double m = counts[i];
    for (std::size_t k = 0; k < s.size(); ++k) s[k] += m * terms[i].v[k];
  }
  sums.v = s;
}

// Whether every term is finite: a count of 0 times a term that is not gives a not-a-number,
// where a gene never drawn should add nothing.
bool allFinite(const std::vector<GeneTerms>& terms) {
  for (const auto& t : terms)
    for (const double x : t.v)
      if (!std::isfinite(x)) return false;
  return true;
}

// Kept out of the counting loop, which it would otherwise crowd out of registers.
[[gnu::noinline]] void keepBeyond(std::vector<int>& beyond, int gene) {
  beyond.push_back(gene);
}

// Draws `genes` genes, adding one to each one's count c[gene] below `cap` and keeping the
// draws of genes at the cap in `beyond`, in the order drawn. Genes are drawn a batch ahead,
// so that the counts not in cache are fetched while earlier ones are added. (A function of its
// own, so that its loop has the registers to itself.)
[[gnu::noinline]] void countDraws(Generator& shared, int genes, std::uint8_t* c, std::uint8_t cap,
                                  std::vector<int>& beyond) {
  constexpr int kBatch = 64;
  int drawn[kBatch];
  // A local copy of the generator, which the count bytes cannot alias, stays in registers.
  Generator generator = shared;
  for (int first = 0; first < genes; first += kBatch) {
    const int n = std::min(kBatch, genes - first);
    for (int i = 0; i < n; ++i) {
      drawn[i] = generator.between1And(genes);
      __builtin_prefetch(c + drawn[i], 1);
    }
    for (int i = 0; i < n; ++i) {
      std::uint8_t& times = c[drawn[i]];
      if (times == cap) [[unlikely]] {
        keepBeyond(beyond, drawn[i]);
      } else {
        ++times;
      }
    }
  }
  shared = generator;
}

}  // namespace

void countedSums(const std::vector<GeneTerms>& terms, std::span<Generator> generators,
                 std::span<GeneTerms> sums, std::vector<std::uint8_t>& counts, int mostCounted) {
  // Genes a block at a time: a block's terms stay in cache while every replicate of the group
  // adds them.
  constexpr std::size_t kGenesPerBlock = 4096;
  const std::size_t stride = terms.size();
  const int genes = static_cast<int>(stride) - 1;
  const std::size_t group = generators.size();
  counts.assign(group * stride, 0);
  // Draws of a gene beyond mostCounted, with the replicate they belong to.
  std::vector<std::pair<std::size_t, int>> beyond;
  const auto cap = static_cast<std::uint8_t>(std::clamp(mostCounted, 1, 255));
  std::vector<int> beyondOne;
  for (std::size_t j = 0; j < group; ++j) {
    beyondOne.clear();
    countDraws(generators[j], genes, counts.data() + j * stride, cap, beyondOne);
    for (const int gene : beyondOne) beyond.emplace_back(j, gene);
  }
  for (auto& s : sums) s = GeneTerms{};
  for (std::size_t first = 1; first < stride; first += kGenesPerBlock) {
    const std::size_t n = std::min(kGenesPerBlock, stride - first);
    for (std::size_t k = 0; k < group; ++k)
      addCounted(terms.data() + first, counts.data() + k * stride + first, n, sums[k]);
  }
  for (const auto& [k, gene] : beyond) addTerms(sums[k], terms[static_cast<std::size_t>(gene)]);
}

std::vector<double> runReplicates(int count, int genesPerReplicate, Generator& runGenerator,
                                  Platform& platform, const CancelState& cancel,
                                  const std::function<double(Generator&)>& evaluate) {
  // Below this many genes a replicate is too cheap to be worth handing to another thread.
  constexpr int kGenesWorthThreads = 2000;
  const int threads = genesPerReplicate >= kGenesWorthThreads ? hardwareThreads() : 1;
  return inBlocks(count, runGenerator, platform, cancel,
                  [&](int first, int last, const std::vector<std::uint64_t>& seeds,
                      std::vector<double>& values) {
                    parallelFor(first, last, threads, [&](int r) {
                      Generator generator(seeds[static_cast<std::size_t>(r)]);
                      values[static_cast<std::size_t>(r)] = evaluate(generator);
                    });
                  });
}

std::vector<double> runSummedReplicates(int count, const std::vector<GeneTerms>& terms,
                                        Generator& runGenerator, Platform& platform,
                                        const CancelState& cancel,
                                        const std::function<double(const GeneTerms&)>& estimate,
                                        int countedFrom) {
  const int genes = static_cast<int>(terms.size()) - 1;
  if (genes < std::max(countedFrom, 1) || !allFinite(terms)) {
    return runReplicates(count, genes, runGenerator, platform, cancel,
                         [&](Generator& g) { return estimate(resampledSums(terms, g)); });
  }
  // Replicates go in groups whose counts take at most kCountBytes, and at most kMostGrouped
  // in a group, so that a block of 100 still spreads over the threads.
  constexpr std::size_t kCountBytes = std::size_t{256} << 20;
  constexpr std::size_t kMostGrouped = 25;
  const std::size_t perGroup = std::clamp<std::size_t>(kCountBytes / terms.size(), 1, kMostGrouped);
  const int threads = hardwareThreads();
  // Working memory for the counts, one per thread at work.
  std::mutex spareMutex;
  std::vector<std::vector<std::uint8_t>> spare;
  return inBlocks(count, runGenerator, platform, cancel,
                  [&](int first, int last, const std::vector<std::uint64_t>& seeds,
                      std::vector<double>& values) {
                    const auto size = static_cast<std::size_t>(last - first);
                    const auto groups = static_cast<int>((size + perGroup - 1) / perGroup);
                    parallelFor(0, groups, threads, [&](int k) {
                      const std::size_t from =
                          static_cast<std::size_t>(first) + static_cast<std::size_t>(k) * perGroup;
                      const std::size_t to =
                          std::min(static_cast<std::size_t>(last), from + perGroup);
                      std::vector<Generator> generators;
                      generators.reserve(to - from);
                      for (std::size_t r = from; r < to; ++r) generators.emplace_back(seeds[r]);
                      std::vector<GeneTerms> sums(to - from);
                      std::vector<std::uint8_t> counts;
                      {
                        const std::lock_guard lock(spareMutex);
                        if (!spare.empty()) {
                          counts = std::move(spare.back());
                          spare.pop_back();
                        }
                      }
                      countedSums(terms, generators, sums, counts);
                      for (std::size_t r = from; r < to; ++r) values[r] = estimate(sums[r - from]);
                      const std::lock_guard lock(spareMutex);
                      spare.push_back(std::move(counts));
                    });
                  });
}

}  // namespace zelk
