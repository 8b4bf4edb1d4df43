// Conversions of 100,000 per-gene lines from the other programs' formats into Zelk's layouts:
// reading, laying out and writing the text, as `zelk convert` does them (the file itself aside),
// and the data window reading such a file for an analysis.

#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "formats/readers.h"
#include "formats/reshape.h"
#include "formats/writers.h"
#include "formats/zelk_layout.h"
#include "shell/data_window.h"
#include "shell/matrix.h"
#include "support/recording_platform.h"
#include "support/temp_dir.h"

namespace {

using namespace zelk;

constexpr int kGenes = 100'000;

// A per-gene MK table with its columns in an order of its own and a column not read.
std::string mkTable(int genes) {
  std::mt19937_64 random(12345);
  std::uniform_int_distribution<int> count(0, 20);
  std::uniform_int_distribution<int> sites(300, 1500);
  std::string text = "gene\tDn\tDs\tPn\tPs\tLn\tLs\tNI\n";
  for (int g = 1; g <= genes; ++g) {
    const int ln = sites(random);
    text += "g" + std::to_string(g) + "\t" + std::to_string(count(random)) + "\t" +
            std::to_string(count(random)) + "\t" + std::to_string(count(random)) + "\t" +
            std::to_string(count(random)) + "\t" + std::to_string(ln) + "\t" +
            std::to_string(ln / 3) + "\tNA\n";
  }
  return text;
}

// Per-SNP lines: a few SNPs a gene at frequencies k / 20.
std::string mkSnps(int genes) {
  std::mt19937_64 random(12345);
  std::uniform_int_distribution<int> snps(0, 6);
  std::uniform_int_distribution<int> derived(1, 19);
  std::uniform_int_distribution<int> count(0, 20);
  std::string text;
  for (int g = 1; g <= genes; ++g) {
    text += "g" + std::to_string(g);
    for (int kind = 0; kind < 2; ++kind) {
      const int n = snps(random);
      text += "\t" + std::to_string(n) + "\t,";
      for (int s = 0; s < n; ++s) text += std::to_string(derived(random) * 0.05) + ",";
    }
    text += "\t" + std::to_string(count(random)) + "\t" + std::to_string(count(random)) +
            "\t900\t300\n";
  }
  return text;
}

// A .dofe file of unfolded spectra of n = 20 (19 classes) with divergence, a line a gene.
std::string dofeLines(int genes) {
  std::mt19937_64 random(12345);
  std::uniform_int_distribution<int> count(0, 12);
  std::string text = "bench\n#unfolded\n";
  for (int g = 1; g <= genes; ++g) {
    text += "g" + std::to_string(g) + "\t20\t1000";
    for (int c = 0; c < 19; ++c) text += "\t" + std::to_string(count(random));
    text += "\t300";
    for (int c = 0; c < 19; ++c) text += "\t" + std::to_string(count(random));
    text += "\t1000\t" + std::to_string(count(random)) + "\t300\t" + std::to_string(count(random)) +
            "\n";
  }
  return text;
}

void BM_ConvertMkTableToEightColumns(benchmark::State& state) {
  const std::string text = mkTable(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto source = formats::readMkTable(text, "bench.tsv");
    auto data = formats::toZelk(*source, formats::Target::AsHeld, "");
    benchmark::DoNotOptimize(formats::zelkText(*data));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ConvertMkTableToEightColumns)->Arg(kGenes)->Unit(benchmark::kMillisecond);

void BM_ConvertMkSnpsToSpectra(benchmark::State& state) {
  const std::string text = mkSnps(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto source = formats::readMkSnp(text, "bench.txt");
    auto binned = formats::binnedFrequencies(*source, 20, 20, {});
    source->content = std::move(binned->spectra);
    auto data = formats::toZelk(*source, formats::Target::AsHeld, "");
    benchmark::DoNotOptimize(formats::zelkText(*data));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ConvertMkSnpsToSpectra)->Arg(kGenes)->Unit(benchmark::kMillisecond);

void BM_ConvertDofeToFoldedClasses(benchmark::State& state) {
  const std::string text = dofeLines(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto source = formats::readDofe(text, "bench.dofe");
    auto data = formats::toZelk(*source, formats::Target::FoldedClassesWithDivergence, "rpm");
    benchmark::DoNotOptimize(formats::zelkText(*data));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ConvertDofeToFoldedClasses)->Arg(kGenes)->Unit(benchmark::kMillisecond);

// The data window opening an MK table for fww and handing out its matrix: what an analysis waits
// for before its first estimate.
void BM_DataWindowReadsAnMkTable(benchmark::State& state) {
  testing::TempDir dir;
  const auto path = dir.write("bench.tsv", mkTable(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    testing::RecordingPlatform platform;
    platform.openAnswers.push_back(path);
    Zelk window(platform);
    window.setReader(DatasetLayout::EightColumn, "fww");
    window.openDataFile();
    window.startAnalysis = true;
    std::string description;
    Matrix matrix;
    benchmark::DoNotOptimize(window.getData(description, matrix));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DataWindowReadsAnMkTable)->Arg(kGenes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
