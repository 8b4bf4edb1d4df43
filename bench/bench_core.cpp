// Micro-benchmarks of the analysis program's hot paths, each fast path side by side with the
// plain version it replaces.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "alpha/lrp_fww_method.h"
#include "alpha/ni_methods.h"
#include "mcmc/diagnostics.h"
#include "shell/bootstrap.h"
#include "shell/dataset_reader.h"
#include "shell/matrix.h"

namespace {

using namespace zelk;

Matrix syntheticGenes(int genes) {
  Generator generator(42);
  Matrix m(genes, 8);
  for (int i = 1; i <= genes; ++i) {
    for (int j = 1; j <= 8; j += 2) {
      m(i, j) = generator.between1And(16) - 1;
      m(i, j + 1) = 300 + (i % 7) * 50;
    }
  }
  return m;
}

// One replicate as written plainly: copy the resampled genes, then estimate.
void BM_ReplicateCopyThenEstimate(benchmark::State& state) {
  const Matrix genes = syntheticGenes(static_cast<int>(state.range(0)));
  Matrix replicate;
  Generator generator(7);
  for (auto _ : state) {
    bootstrap(genes, replicate, 1, generator);
    benchmark::DoNotOptimize(LRPFWWMethod::calculateAlpha("FWW", replicate));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReplicateCopyThenEstimate)->Arg(1000)->Arg(100000);

// One replicate drawn and summed in a single pass over precomputed gene terms.
void BM_ReplicateFused(benchmark::State& state) {
  const Matrix genes = syntheticGenes(static_cast<int>(state.range(0)));
  std::vector<GeneTerms> terms(static_cast<std::size_t>(genes.rows()) + 1);
  for (int i = 1; i <= genes.rows(); ++i)
    terms[static_cast<std::size_t>(i)] = LRPFWWMethod::termsOf("FWW", genes, i);
  Generator generator(7);
  for (auto _ : state) {
    benchmark::DoNotOptimize(LRPFWWMethod::alphaFromSums("FWW", resampledSums(terms, generator)));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReplicateFused)->Arg(1000)->Arg(100000);

void BM_ReadDataset(benchmark::State& state) {
  const Matrix genes = syntheticGenes(static_cast<int>(state.range(0)));
  std::string text = "gene\tDn\tLnD\tPn\tLnP\tDs\tLsD\tPs\tLsP\n";
  for (int i = 1; i <= genes.rows(); ++i) {
    text += "g" + std::to_string(i);
    for (int j = 1; j <= 8; ++j) text += "\t" + std::to_string(static_cast<int>(genes(i, j)));
    text += "\n";
  }
  for (auto _ : state) {
    auto file = DatasetFile::fromText(text, "bench.tsv");
    benchmark::DoNotOptimize(file->readDataset());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReadDataset)->Arg(100000);

// A stationary AR(1) series of correlation 0.9, the kind of draws a sampler records.
std::vector<double> correlatedDraws(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::normal_distribution<double> normal;
  std::vector<double> x(n);
  double v = normal(engine);
  for (double& d : x) {
    d = v;
    v = 0.9 * v + std::sqrt(1 - 0.81) * normal(engine);
  }
  return x;
}

// Autocovariances at every lag by FFT, as the convergence diagnostics compute them.
void BM_AutocovarianceFft(benchmark::State& state) {
  const std::vector<double> x = correlatedDraws(static_cast<std::size_t>(state.range(0)), 3);
  for (auto _ : state) benchmark::DoNotOptimize(mcmc::autocovariance(x));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AutocovarianceFft)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The same by the direct sums, O(n^2).
void BM_AutocovarianceDirect(benchmark::State& state) {
  const std::vector<double> x = correlatedDraws(static_cast<std::size_t>(state.range(0)), 3);
  const std::size_t n = x.size();
  std::vector<double> acov(n);
  for (auto _ : state) {
    double mean = 0;
    for (const double v : x) mean += v;
    mean /= double(n);
    for (std::size_t k = 0; k < n; ++k) {
      double sum = 0;
      for (std::size_t t = 0; t + k < n; ++t) sum += (x[t] - mean) * (x[t + k] - mean);
      acov[k] = sum / double(n);
    }
    benchmark::DoNotOptimize(acov.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AutocovarianceDirect)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

// Every diagnostic of one quantity: 4 chains sharing the given number of draws.
void BM_DiagnoseQuantity(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0)) / 4;
  const std::vector<std::vector<double>> chains = {correlatedDraws(n, 1), correlatedDraws(n, 2),
                                                   correlatedDraws(n, 3), correlatedDraws(n, 4)};
  for (auto _ : state) benchmark::DoNotOptimize(mcmc::diagnose(chains));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DiagnoseQuantity)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
