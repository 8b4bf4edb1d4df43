#pragma once
// Computing every expectation of a lookup table's grid.
//
// generateTable is the fast path: each grid cell evaluates all its classes and the
// heterozygosity integrand together at the shared abscissae of the midpoint stages, each
// component keeping its own convergence test, so each value is the one a separate open
// Romberg integral gives (up to rounding). Cells are spread over threads.
//
// generateTableOneByOne is the plain path: one integral after another, in file order, with
// the integrator and the integrand objects. It defines the values; tests and benchmarks
// compare the fast path with it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/cancel.h"
#include "common/platform.h"
#include "tables/lookup_table.h"

namespace zelk::tablegen {

using tables::FrequencyClass;
using tables::GridAxis;
using tables::gridValues;
using tables::LookupTable;
using tables::writeLookupTable;

// The relative tolerance of every integral of a table of the default scheme.
inline constexpr double kTableAccuracy = 0.00001;

// The class terms of the midpoint abscissae are kept for the stages that fit in this many
// bytes, and computed for each cell beyond them.
inline constexpr std::size_t kClassTermCacheBytes = std::size_t{1} << 30;

// Standard: the default scheme (the short forms of the gamma average and of the zeta sum,
// open Romberg integration to kTableAccuracy). High: the exact gamma average and zeta
// function, integrated by the tanh-sinh rule to a relative error below 1e-9.
enum class Precision { Standard, High };

// Core: folded classes with the heterozygosity block. Extended: the unfolded allele counts
// 1..n as classes (each class (f, f) stands for the count f alone), no heterozygosity, and
// an adaptive grid (generateAdaptiveColumns).
enum class Layout { Core, Extended };

// Told how many grid cells are done, from the thread that called generateTable, and for the
// extended layout then how many columns of the adaptive grid, from the thread that called
// generateAdaptiveColumns.
class GenerationProgress {
 public:
  virtual ~GenerationProgress() = default;
  virtual void update(std::int64_t cellsDone, std::int64_t cells) = 0;
  virtual void updateColumns(std::int64_t /*columnsDone*/, std::int64_t /*columns*/) {}
  // The values are computed and the table is being written (a large extended table takes
  // seconds).
  virtual void writing() {}
};

// The grid values of a table, formed by repeated addition from the lower limits.
struct TableGrid {
  std::vector<double> betas;
  std::vector<double> logMeans;
};

struct GenerationSettings {
  int threads = 1;
  double accuracy = kTableAccuracy;
  // When given, receives the stage at which each integral stopped (15: no convergence, 0:
  // not integrated), laid out as the table's polymorphism values followed by its
  // heterozygosity values.
  std::vector<std::uint8_t>* stopStages = nullptr;
  Precision precision = Precision::Standard;
  Layout layout = Layout::Core;
  // The room for the shared class terms of the default scheme.
  std::size_t cacheBytes = kClassTermCacheBytes;
};

// Fills the value arrays of a table whose classes, sample size and grid axes are set.
// About ten times a second the calling thread lets the platform process events, reports
// progress and reads the cancel state; returns false when the run was cancelled, leaving
// the values incomplete. What fails on a worker thread (std::bad_alloc) is thrown here, on
// the calling thread, once every worker has stopped.
bool generateTable(LookupTable& table, const TableGrid& grid, const GenerationSettings& settings,
                   Platform& platform, const CancelState& cancel, GenerationProgress* progress);

// The expected polymorphism of an advantageous mutation of strength S_a in each unfolded
// class f = 1..n of a sample of n, for every column a = 1..L of the adaptive grid (S_a =
// exp(logSaMin + a logSaStepSize)), and its divergence S_a / (1 - e^(-S_a)). The grid's
// header fields are set; its value arrays are filled here, columns spread over
// settings.threads threads (the values do not depend on their number), with progress,
// events, cancellation and failures as generateTable has them. Returns false when the run was
// cancelled.
bool generateAdaptiveColumns(tables::AdaptiveGrid& adaptive, std::int32_t sampleSize,
                             const GenerationSettings& settings, Platform& platform,
                             const CancelState& cancel, GenerationProgress* progress);
// The same on the calling thread alone, unwatched.
void generateAdaptiveColumns(tables::AdaptiveGrid& adaptive, std::int32_t sampleSize,
                             Precision precision);

// The plain path, on the calling thread.
void generateTableOneByOne(LookupTable& table, const TableGrid& grid, double accuracy,
                           std::vector<std::uint8_t>* stopStages = nullptr);

// Zeta(100, s, q) with the terms from the twelfth on summed by the Euler-Maclaurin formula
// (through the fifth Bernoulli term) instead of one by one: equal to the plain sum to a few
// units in the last place for the shapes of a table, at a seventh of the cost.
double fastZeta100(double s, double q);

}  // namespace zelk::tablegen
