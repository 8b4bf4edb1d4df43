#pragma once
// Convergence diagnostics of the recorded draws of one quantity over one or more chains:
// rank-normalised split R-hat, bulk and tail effective sample size (ESS) and the Monte Carlo
// standard error of the mean, as defined by Vehtari, Gelman, Simpson, Carpenter and Bürkner
// (2021), "Rank-normalization, folding, and localization: an improved R-hat for assessing
// convergence of MCMC", Bayesian Analysis 16(2), with the ESS estimator's current form
// (Geyer's initial positive and monotone sequences, the antithetic term, ESS <= S log10 S),
// equal to the R package posterior's (version 1.4) to rounding.
// Also the report section that shows them and the warnings a person reads.

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "stats/results_class.h"

namespace zelk::mcmc {

// Why the numbers of a quantity are what they are. Every number that cannot be computed is
// not a number (NaN); no number is ever infinite.
enum class DiagnosticsStatus {
  Computed,      // all numbers computed
  TooFewForEss,  // 4 to 7 draws per chain: R-hat computed; ESS and MCSE need 4 draws in
                 // each half of a chain, so they are NaN
  TooFewDraws,   // no chain, or fewer than 4 draws per chain: all NaN
  NotFinite,     // a draw is infinite or not a number: all NaN
  Constant,      // every draw of every chain is the same value: all NaN
  ChainsStuck,   // each half of each chain kept a single value, but not all the same one:
                 // R-hat would be infinite; all NaN
};

struct Diagnostics {
  double rhat;      // the larger of rhatBulk and rhatTail (rhatBulk when rhatTail is NaN)
  double rhatBulk;  // split R-hat of the rank-normalised draws
  double rhatTail;  // split R-hat of the rank-normalised folded draws |x - median|, the median
                    // of all draws
  double essBulk;   // ESS of the rank-normalised draws
  double essTail;   // the smaller ESS of the indicators of the draws at or below the 5% and
                    // the 95% quantile of all draws
  double essMean;   // ESS of the draws themselves (not rank-normalised)
  double mcse;      // Monte Carlo standard error of the mean: the standard deviation of all
                    // draws / sqrt(essMean)
  DiagnosticsStatus status;
  std::int64_t chains;  // chains used
  std::int64_t draws;   // draws per chain used
};

// The diagnostics of one quantity from its draws, one vector per chain (a single chain is
// fine). Chains of unequal length are cut to the shortest. Each chain is split in two halves
// (its middle draw left out when its length is odd) and the 2M halves are treated as chains.
Diagnostics diagnose(std::span<const std::vector<double>> chains);

// Autocovariances of a series at lags 0..n-1, the biased estimate
// acov[k] = (1/n) sum_{t<n-k} (x_t - mean)(x_{t+k} - mean), computed by FFT (FFTW).
std::vector<double> autocovariance(std::span<const double> series);

// The draws of one column of a sample table, rows 1..recorded, one vector per chain. The chain
// of a row is the value in chainColumn; chains are ordered by their first row. chainColumn 0
// (no chain column) gives one chain of all the rows.
std::vector<std::vector<double>> chainsOfColumn(const resultsClass& samples, std::int32_t recorded,
                                                int column, int chainColumn);

struct NamedDiagnostics {
  std::string name;  // the quantity as the report labels it
  Diagnostics diagnostics;
};

// The diagnostics of the named columns of a sample table (the columns' numbers and names as
// warnUnmoved takes them), rows 1..recorded, split by chain as chainsOfColumn does.
std::vector<NamedDiagnostics> diagnoseColumns(
    const resultsClass& samples, std::int32_t recorded,
    const std::vector<std::pair<std::int32_t, std::string>>& columns, int chainColumn);

struct AcceptanceRate {
  std::string name;  // a shared parameter, or a group such as the gene parameters
  double rate;       // accepted proposals / proposals, 0..1
};

// The report section, one line per element, without line ends: a heading, the column titles,
// one row per quantity (name, R-hat, bulk ESS, tail ESS, MCSE, right-aligned in fixed
// columns; "n/a" for a number that cannot be computed), then the acceptance rates, one row
// each, when any are given.
std::vector<std::string> diagnosticsReport(std::span<const NamedDiagnostics> quantities,
                                           std::span<const AcceptanceRate> rates);

// R-hat above this says the chains have not converged.
inline constexpr double kRhatLimit = 1.01;
// Bulk or tail ESS below this many per chain is too few for reliable estimates and limits.
inline constexpr double kEssPerChainLimit = 100;

// Warnings a person reads, one text each, naming the quantities concerned and what to do:
// R-hat above kRhatLimit (or chains stuck at single values); bulk or tail ESS below
// kEssPerChainLimit per chain; diagnostics that could not be computed, with the reason.
// Empty when there is nothing to warn about.
std::vector<std::string> diagnosticsWarnings(std::span<const NamedDiagnostics> quantities);

}  // namespace zelk::mcmc
