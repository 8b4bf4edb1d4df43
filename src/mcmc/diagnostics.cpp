#include "mcmc/diagnostics.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <mutex>
#include <numeric>
#include <utility>

namespace zelk::mcmc {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Halves of chains, all of one length: the "chains" the split diagnostics work on.
using Halves = std::vector<std::vector<double>>;

// FFTW's planner is not thread-safe (executing a plan is), and chains may be diagnosed on
// several threads at once.
std::mutex& plannerMutex() {
  static std::mutex mutex;
  return mutex;
}

// The smallest length >= n whose only prime factors are 2, 3 and 5, where FFTW is fastest.
std::size_t goodFftLength(std::size_t n) {
  for (std::size_t length = std::max<std::size_t>(n, 1);; ++length) {
    std::size_t rest = length;
    for (const std::size_t p : {2, 3, 5})
      while (rest % p == 0) rest /= p;
    if (rest == 1) return length;
  }
}

// Autocovariances of series of one length n by FFT: the centred series padded with zeros to at
// least 2n (so the circular correlation has no wrap-around), its power spectrum, and back. One
// plan serves every series of the length.
class AutocovarianceFft {
 public:
  explicit AutocovarianceFft(std::size_t n) : n_(n), length_(goodFftLength(2 * n)) {
    real_ = fftw_alloc_real(length_);
    spectrum_ = fftw_alloc_complex(length_ / 2 + 1);
    const std::lock_guard<std::mutex> lock(plannerMutex());
    const int length = static_cast<int>(length_);
    forward_ = fftw_plan_dft_r2c_1d(length, real_, spectrum_, FFTW_ESTIMATE);
    backward_ = fftw_plan_dft_c2r_1d(length, spectrum_, real_, FFTW_ESTIMATE);
  }
  ~AutocovarianceFft() {
    {
      const std::lock_guard<std::mutex> lock(plannerMutex());
      fftw_destroy_plan(forward_);
      fftw_destroy_plan(backward_);
    }
    fftw_free(spectrum_);
    fftw_free(real_);
  }
  AutocovarianceFft(const AutocovarianceFft&) = delete;
  AutocovarianceFft& operator=(const AutocovarianceFft&) = delete;

  // acov[k] for k = 0..n-1 of a series of length n.
  void compute(std::span<const double> series, std::vector<double>& acov) {
    const double mean = std::accumulate(series.begin(), series.end(), 0.0) / double(n_);
    for (std::size_t i = 0; i < n_; ++i) real_[i] = series[i] - mean;
    std::fill(real_ + n_, real_ + length_, 0.0);
    fftw_execute(forward_);
    for (std::size_t i = 0; i < length_ / 2 + 1; ++i) {
      spectrum_[i][0] = spectrum_[i][0] * spectrum_[i][0] + spectrum_[i][1] * spectrum_[i][1];
      spectrum_[i][1] = 0;
    }
    fftw_execute(backward_);
    // The backward transform of the forward one multiplies by the length.
    const double scale = 1.0 / (double(length_) * double(n_));
    acov.resize(n_);
    for (std::size_t k = 0; k < n_; ++k) acov[k] = real_[k] * scale;
  }

 private:
  std::size_t n_;
  std::size_t length_;
  double* real_ = nullptr;
  fftw_complex* spectrum_ = nullptr;
  fftw_plan forward_ = nullptr;
  fftw_plan backward_ = nullptr;
};

double meanOf(std::span<const double> x) {
  return std::accumulate(x.begin(), x.end(), 0.0) / double(x.size());
}

// Sample variance, n - 1 in the denominator.
double varianceOf(std::span<const double> x) {
  const double mean = meanOf(x);
  double sum = 0;
  for (const double v : x) sum += (v - mean) * (v - mean);
  return sum / double(x.size() - 1);
}

// The standard normal quantile function: a rational first guess (Abramowitz and Stegun
// 26.2.23, error below 4.5e-4) refined by Halley steps on the lower tail's erfc, which is
// accurate to the last bits in both tails.
double normalQuantile(double p) {
  if (p > 0.5) return -normalQuantile(1 - p);
  const double t = std::sqrt(-2 * std::log(p));
  double x = -(t - (2.515517 + 0.802853 * t + 0.010328 * t * t) /
                       (1 + 1.432788 * t + 0.189269 * t * t + 0.001308 * t * t * t));
  const double sqrt2pi = std::sqrt(2 * std::acos(-1.0));
  for (int step = 0; step < 3; ++step) {
    const double error = 0.5 * std::erfc(-x / std::sqrt(2.0)) - p;
    const double u = error * sqrt2pi * std::exp(x * x / 2);
    x -= u / (1 + x * u / 2);
  }
  return x;
}

double rankScore(double rank, std::size_t total) {
  return normalQuantile((rank - 0.375) / (double(total) + 0.25));
}

// The scores of the whole ranks 1..total. They depend on nothing but the number of draws, which
// every quantity of a run shares, so a thread keeps those of the last total it was asked for
// instead of computing S quantiles again for each quantity (for a run with a posterior per
// gene, thousands of times).
const std::vector<double>& wholeRankScores(std::size_t total) {
  thread_local std::vector<double> scores;
  if (scores.size() != total) {
    scores.resize(total);
    for (std::size_t r = 1; r <= total; ++r) scores[r - 1] = rankScore(double(r), total);
  }
  return scores;
}

// Normal scores of the pooled draws' average ranks r: the normal quantile of
// (r - 3/8) / (S + 1/4), S the number of draws, in the halves' shape.
Halves rankNormalised(const Halves& halves) {
  const std::size_t h = halves[0].size();
  const std::size_t total = halves.size() * h;
  std::vector<std::pair<double, std::size_t>> sorted;
  sorted.reserve(total);
  for (std::size_t j = 0; j < halves.size(); ++j)
    for (std::size_t i = 0; i < h; ++i) sorted.emplace_back(halves[j][i], j * h + i);
  std::sort(sorted.begin(), sorted.end());
  Halves z(halves.size(), std::vector<double>(h));
  const std::vector<double>& whole = wholeRankScores(total);
  for (std::size_t first = 0; first < total;) {
    std::size_t end = first + 1;
    while (end < total && sorted[end].first == sorted[first].first) ++end;
    // Ranks count from 1; tied draws share the average of their ranks. An untied draw's rank
    // is the whole number first + 1, whose score is kept.
    const double score =
        end == first + 1 ? whole[first] : rankScore((double(first + 1) + double(end)) / 2, total);
    for (std::size_t k = first; k < end; ++k) z[sorted[k].second / h][sorted[k].second % h] = score;
    first = end;
  }
  return z;
}

// Sample quantile p of sorted draws, interpolating between order statistics (type 7 of
// Hyndman and Fan).
double quantileOf(const std::vector<double>& sorted, double p) {
  const double index = double(sorted.size() - 1) * p;
  const auto lo = static_cast<std::size_t>(std::floor(index));
  const auto hi = static_cast<std::size_t>(std::ceil(index));
  const double w = index - double(lo);
  return (1 - w) * sorted[lo] + w * sorted[hi];
}

// Split R-hat of the halves as chains: sqrt(var+ / W), var+ = (h-1)/h W + B/h. NaN when the
// within-half variance W is 0.
double rhatOf(const Halves& halves) {
  const std::size_t m = halves.size();
  const double h = double(halves[0].size());
  std::vector<double> means(m);
  double within = 0;
  for (std::size_t j = 0; j < m; ++j) {
    means[j] = meanOf(halves[j]);
    within += varianceOf(halves[j]);
  }
  within /= double(m);
  const double between = h * varianceOf(means);
  if (!(within > 0)) return kNaN;
  const double rhat = std::sqrt((between / within + h - 1) / h);
  return std::isfinite(rhat) ? rhat : kNaN;
}

// ESS of the halves as chains (Vehtari et al. 2021, section 3.2): autocorrelations rho_t
// combined over the chains through var+, summed in pairs of lags (t, t + 1), t even, while a
// pair's sum stays positive (Geyer's initial positive sequence); the pairs after the first and
// before the last one read each capped by the pair before (the initial monotone sequence);
// tau = -1 + 2 (rho_0 + ... + rho_{T-1}) + rho_T, T the even lag of the last pair read, its
// rho_T counted once (the antithetic correction) when it is positive or its pair's sum is not
// negative, and tau at least 1 / log10(S), so ESS <= S log10 S. The sum always holds rho_0:
// with no pair read after the first (halves of 4 or 5 draws), tau is 2. NaN when the halves
// have fewer than 4 draws or no spread.
double essOf(const Halves& halves, AutocovarianceFft& fft) {
  const std::size_t m = halves.size();
  const std::size_t n = halves[0].size();
  if (n < 4) return kNaN;
  std::vector<std::vector<double>> acov(m);
  std::vector<double> means(m);
  double within = 0;  // W, the mean of the halves' variances
  for (std::size_t j = 0; j < m; ++j) {
    fft.compute(halves[j], acov[j]);
    means[j] = meanOf(halves[j]);
    within += acov[j][0] * double(n) / double(n - 1);
  }
  within /= double(m);
  double varPlus = within * double(n - 1) / double(n);
  if (m > 1) varPlus += varianceOf(means);
  if (!(varPlus > 0) || !std::isfinite(varPlus)) return kNaN;

  const auto rhoAt = [&](std::size_t lag) {
    double sum = 0;
    for (std::size_t j = 0; j < m; ++j) sum += acov[j][lag];
    return 1 - (within - sum / double(m)) / varPlus;
  };
  std::vector<double> rho(n, 0.0);
  double even = 1;
  double odd = rhoAt(1);
  rho[0] = even;
  rho[1] = odd;
  // t is the even lag of the last pair read; the pair (n - 4, n - 3) or (n - 5, n - 4) is
  // the last there is room for.
  std::size_t t = 0;
  while (t + 5 < n && !std::isnan(even + odd) && even + odd > 0) {
    t += 2;
    even = rhoAt(t);
    odd = rhoAt(t + 1);
    if (even + odd >= 0) {
      rho[t] = even;
      rho[t + 1] = odd;
    }
  }
  const std::size_t last = t;
  if (even > 0) rho[last] = even;
  for (std::size_t k = 2; k + 2 <= last; k += 2) {
    if (rho[k] + rho[k + 1] > rho[k - 2] + rho[k - 1]) {
      rho[k] = (rho[k - 2] + rho[k - 1]) / 2;
      rho[k + 1] = rho[k];
    }
  }
  const double total = double(m * n);
  double tau = -1 + rho[last];
  for (std::size_t k = 0; k < std::max<std::size_t>(last, 1); ++k) tau += 2 * rho[k];
  tau = std::max(tau, 1 / std::log10(total));
  const double ess = total / tau;
  return std::isfinite(ess) ? ess : kNaN;
}

// The indicators of the draws at or below q.
Halves atOrBelow(const Halves& halves, double q) {
  Halves out = halves;
  for (auto& half : out)
    for (double& v : half) v = v <= q ? 1.0 : 0.0;
  return out;
}

bool everyHalfConstant(const Halves& halves) {
  return std::all_of(halves.begin(), halves.end(), [](const std::vector<double>& half) {
    return std::all_of(half.begin(), half.end(), [&](double v) { return v == half[0]; });
  });
}

Diagnostics undefined(DiagnosticsStatus status, std::int64_t chains, std::int64_t draws) {
  return {kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, status, chains, draws};
}

}  // namespace

std::vector<double> autocovariance(std::span<const double> series) {
  std::vector<double> acov;
  if (series.empty()) return acov;
  AutocovarianceFft fft(series.size());
  fft.compute(series, acov);
  return acov;
}

Diagnostics diagnose(std::span<const std::vector<double>> chains) {
  const auto m = static_cast<std::int64_t>(chains.size());
  std::size_t n = chains.empty() ? 0 : chains[0].size();
  for (const auto& chain : chains) n = std::min(n, chain.size());
  const auto draws = static_cast<std::int64_t>(n);
  if (m == 0 || n < 4) return undefined(DiagnosticsStatus::TooFewDraws, m, draws);
  for (const auto& chain : chains)
    for (std::size_t i = 0; i < n; ++i)
      if (!std::isfinite(chain[i])) return undefined(DiagnosticsStatus::NotFinite, m, draws);
  const double first = chains[0][0];
  const bool constant = std::all_of(chains.begin(), chains.end(), [&](const auto& chain) {
    return std::all_of(chain.begin(), chain.begin() + std::ptrdiff_t(n),
                       [&](double v) { return v == first; });
  });
  if (constant) return undefined(DiagnosticsStatus::Constant, m, draws);

  // Each chain's first and last h draws; an odd chain's middle draw is left out.
  const std::size_t h = n / 2;
  Halves halves;
  halves.reserve(2 * chains.size());
  for (const auto& chain : chains) {
    halves.emplace_back(chain.begin(), chain.begin() + std::ptrdiff_t(h));
    halves.emplace_back(chain.begin() + std::ptrdiff_t(n - h), chain.begin() + std::ptrdiff_t(n));
  }
  if (everyHalfConstant(halves)) return undefined(DiagnosticsStatus::ChainsStuck, m, draws);

  Diagnostics d = undefined(DiagnosticsStatus::Computed, m, draws);
  const Halves z = rankNormalised(halves);
  // The median that folds the draws and the quantiles of the tail ESS are those of all the
  // draws used, an odd chain's middle draw included.
  std::vector<double> all;
  all.reserve(std::size_t(m) * n);
  for (const auto& chain : chains)
    all.insert(all.end(), chain.begin(), chain.begin() + std::ptrdiff_t(n));
  std::vector<double> sorted = all;
  std::sort(sorted.begin(), sorted.end());
  d.rhatBulk = rhatOf(z);
  const double median = quantileOf(sorted, 0.5);
  Halves folded = halves;
  for (auto& half : folded)
    for (double& v : half) v = std::fabs(v - median);
  d.rhatTail = rhatOf(rankNormalised(folded));
  // Folded draws without spread (draws symmetric about the median at one distance) say nothing
  // about the tails; R-hat is then the bulk's.
  d.rhat = std::isnan(d.rhatTail) ? d.rhatBulk : std::max(d.rhatBulk, d.rhatTail);

  if (h < 4) {
    d.status = DiagnosticsStatus::TooFewForEss;
    return d;
  }
  AutocovarianceFft fft(h);
  d.essBulk = essOf(z, fft);
  // The ESS of the indicators of the draws at or below each quantile (those of the 95%
  // quantile are the complement of the draws above it, with the same ESS, unless draws equal
  // the quantile).
  const double ess05 = essOf(atOrBelow(halves, quantileOf(sorted, 0.05)), fft);
  const double ess95 = essOf(atOrBelow(halves, quantileOf(sorted, 0.95)), fft);
  d.essTail = std::isnan(ess05) ? ess95 : std::isnan(ess95) ? ess05 : std::min(ess05, ess95);
  d.essMean = essOf(halves, fft);

  const double mcse = std::sqrt(varianceOf(all) / d.essMean);
  d.mcse = std::isfinite(mcse) ? mcse : kNaN;
  return d;
}

std::vector<std::vector<double>> chainsOfColumn(const resultsClass& samples, std::int32_t recorded,
                                                int column, int chainColumn) {
  std::vector<std::vector<double>> chains;
  std::map<double, std::size_t> chainIndex;
  for (std::int32_t row = 1; row <= recorded; ++row) {
    const double chain = chainColumn > 0 ? samples.data(row, chainColumn) : 0.0;
    const auto [at, added] = chainIndex.emplace(chain, chains.size());
    if (added) chains.emplace_back();
    chains[at->second].push_back(samples.data(row, column));
  }
  return chains;
}

std::vector<NamedDiagnostics> diagnoseColumns(
    const resultsClass& samples, std::int32_t recorded,
    const std::vector<std::pair<std::int32_t, std::string>>& columns, int chainColumn) {
  std::vector<NamedDiagnostics> result;
  result.reserve(columns.size());
  for (const auto& [column, name] : columns)
    result.push_back({name, diagnose(chainsOfColumn(samples, recorded, column, chainColumn))});
  return result;
}

namespace {

std::string formatted(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string number(const char* format, double value) {
  return std::isfinite(value) ? formatted(format, value) : "n/a";
}

std::string padLeft(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string padRight(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

constexpr std::size_t kNumberWidth = 11;

// The parts separated by commas; past the first kNamesShown, how many more there are (a run
// with a posterior per gene can have thousands).
std::string joined(const std::vector<std::string>& parts) {
  constexpr std::size_t kNamesShown = 10;
  std::string text;
  for (std::size_t i = 0; i < parts.size() && i < kNamesShown; ++i) {
    if (i > 0) text += ", ";
    text += parts[i];
  }
  if (parts.size() > kNamesShown)
    text += " and " + std::to_string(parts.size() - kNamesShown) + " more";
  return text;
}

const char* reasonOf(DiagnosticsStatus status) {
  switch (status) {
    case DiagnosticsStatus::TooFewDraws:
      return "fewer than 4 samples per chain";
    case DiagnosticsStatus::TooFewForEss:
      return "effective sample size needs at least 8 samples per chain";
    case DiagnosticsStatus::NotFinite:
      return "a sample is infinite or not a number";
    case DiagnosticsStatus::Constant:
      return "every sample has the same value";
    case DiagnosticsStatus::Computed:
    case DiagnosticsStatus::ChainsStuck:
      break;
  }
  return "";
}

}  // namespace

std::vector<std::string> diagnosticsReport(std::span<const NamedDiagnostics> quantities,
                                           std::span<const AcceptanceRate> rates) {
  std::size_t nameWidth = 16;
  for (const auto& q : quantities) nameWidth = std::max(nameWidth, q.name.size() + 2);
  for (const auto& r : rates) nameWidth = std::max(nameWidth, r.name.size() + 2);

  std::vector<std::string> lines;
  std::string heading = "Convergence diagnostics";
  if (!quantities.empty()) {
    const Diagnostics& d = quantities.front().diagnostics;
    heading += " (" + std::to_string(d.chains) + (d.chains == 1 ? " chain of " : " chains of ") +
               std::to_string(d.draws) + " samples)";
  }
  lines.push_back(heading);
  lines.push_back(padRight("", nameWidth) + padLeft("R-hat", kNumberWidth) +
                  padLeft("Bulk ESS", kNumberWidth) + padLeft("Tail ESS", kNumberWidth) +
                  padLeft("MCSE", kNumberWidth));
  for (const auto& q : quantities) {
    const Diagnostics& d = q.diagnostics;
    lines.push_back(padRight(q.name, nameWidth) + padLeft(number("%.3f", d.rhat), kNumberWidth) +
                    padLeft(number("%.0f", d.essBulk), kNumberWidth) +
                    padLeft(number("%.0f", d.essTail), kNumberWidth) +
                    padLeft(number("%.4g", d.mcse), kNumberWidth));
  }
  if (!rates.empty()) {
    lines.push_back("Acceptance rate");
    for (const auto& r : rates)
      lines.push_back(padRight(r.name, nameWidth) + padLeft(number("%.3f", r.rate), kNumberWidth));
  }
  return lines;
}

std::vector<std::string> diagnosticsWarnings(std::span<const NamedDiagnostics> quantities) {
  std::vector<std::string> unconverged;
  std::vector<std::string> fewEffective;
  std::vector<std::string> notComputed;
  std::int64_t chains = 1;
  for (const auto& q : quantities) {
    const Diagnostics& d = q.diagnostics;
    chains = std::max<std::int64_t>(chains, d.chains);
    if (d.status == DiagnosticsStatus::ChainsStuck) {
      unconverged.push_back(q.name + " (each chain stayed at one value)");
    } else if (d.rhat > kRhatLimit) {
      unconverged.push_back(q.name + " (" + formatted("%.3f", d.rhat) + ")");
    }
    const double limit = kEssPerChainLimit * double(std::max<std::int64_t>(d.chains, 1));
    if (d.essBulk < limit || d.essTail < limit)
      fewEffective.push_back(q.name + " (bulk " + number("%.0f", d.essBulk) + ", tail " +
                             number("%.0f", d.essTail) + ")");
    const std::string reason = reasonOf(d.status);
    if (!reason.empty()) notComputed.push_back(q.name + " (" + reason + ")");
  }

  std::vector<std::string> warnings;
  if (!unconverged.empty())
    warnings.push_back(
        "R-hat is above 1.01 for " + joined(unconverged) +
        ": the chains do not agree yet, so these estimates and their limits cannot be trusted. "
        "Run longer (a longer burn-in and more steps), run more chains, and check that the "
        "chains' start values are sensible.");
  if (!fewEffective.empty())
    warnings.push_back(
        "The effective sample size is below " +
        std::to_string(static_cast<long long>(kEssPerChainLimit)) + " per chain (" +
        std::to_string(static_cast<long long>(kEssPerChainLimit) * chains) + " for " +
        std::to_string(chains) + (chains == 1 ? " chain" : " chains") + ") for " +
        joined(fewEffective) +
        ": successive samples are so alike that the estimates and limits rest on few "
        "independent values. Run more steps; a larger sampling interval then keeps fewer, more "
        "independent samples.");
  if (!notComputed.empty())
    warnings.push_back("Convergence diagnostics could not be computed for " + joined(notComputed) +
                       ".");
  return warnings;
}

}  // namespace zelk::mcmc
