#include "mcmc/diagnostics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zelk::mcmc {
namespace {

using Chains = std::vector<std::vector<double>>;

// The definitions of Vehtari et al. (2021) written out plainly, as the oracle of the module:
// direct autocovariance sums, ranks from a sorted copy, the normal quantile by bisection, and
// Geyer's sequences in terms of the pairs of lags (2k, 2k + 1).
namespace reference {

Chains split(const Chains& chains) {
  std::size_t n = chains[0].size();
  for (const auto& chain : chains) n = std::min(n, chain.size());
  const std::size_t h = n / 2;
  Chains halves;
  for (const auto& chain : chains) {
    halves.emplace_back(chain.begin(), chain.begin() + long(h));
    halves.emplace_back(chain.begin() + long(n - h), chain.begin() + long(n));
  }
  return halves;
}

double mean(const std::vector<double>& x) {
  double sum = 0;
  for (const double v : x) sum += v;
  return sum / double(x.size());
}

double variance(const std::vector<double>& x) {
  const double m = mean(x);
  double sum = 0;
  for (const double v : x) sum += (v - m) * (v - m);
  return sum / double(x.size() - 1);
}

std::vector<double> pooled(const Chains& halves) {
  std::vector<double> all;
  for (const auto& h : halves) all.insert(all.end(), h.begin(), h.end());
  return all;
}

double normalQuantile(double p) {
  double lo = -40, hi = 40;
  for (int i = 0; i < 200; ++i) {
    const double mid = (lo + hi) / 2;
    (0.5 * std::erfc(-mid / std::sqrt(2.0)) < p ? lo : hi) = mid;
  }
  return (lo + hi) / 2;
}

Chains zScores(const Chains& halves) {
  std::vector<double> sorted = pooled(halves);
  std::sort(sorted.begin(), sorted.end());
  const double total = double(sorted.size());
  Chains z = halves;
  for (auto& h : z)
    for (double& v : h) {
      // Tied values share the average of the ranks first..last they occupy (from 1).
      const double first =
          double(std::lower_bound(sorted.begin(), sorted.end(), v) - sorted.begin()) + 1;
      const double last =
          double(std::upper_bound(sorted.begin(), sorted.end(), v) - sorted.begin());
      v = normalQuantile(((first + last) / 2 - 0.375) / (total + 0.25));
    }
  return z;
}

double rhat(const Chains& halves) {
  const double n = double(halves[0].size());
  const double m = double(halves.size());
  std::vector<double> means;
  double w = 0;
  for (const auto& h : halves) {
    means.push_back(mean(h));
    w += variance(h) / m;
  }
  const double grand = mean(means);
  double b = 0;
  for (const double x : means) b += n * (x - grand) * (x - grand) / (m - 1);
  const double varPlus = (n - 1) / n * w + b / n;
  return std::sqrt(varPlus / w);
}

double acov(const std::vector<double>& x, std::size_t lag) {
  const double m = mean(x);
  double sum = 0;
  for (std::size_t t = 0; t + lag < x.size(); ++t) sum += (x[t] - m) * (x[t + lag] - m);
  return sum / double(x.size());
}

double ess(const Chains& halves) {
  const std::size_t n = halves[0].size();
  const double m = double(halves.size());
  std::vector<double> means;
  double w = 0;
  for (const auto& h : halves) {
    means.push_back(mean(h));
    w += variance(h) / m;
  }
  const double varPlus = w * double(n - 1) / double(n) + variance(means);
  const auto rho = [&](std::size_t lag) {
    double sum = 0;
    for (const auto& h : halves) sum += acov(h, lag) / m;
    return 1 - (w - sum) / varPlus;
  };
  // Pair k holds lags 2k and 2k+1. Pairs are read while the previous raw pair sum is positive
  // and its odd lag is below n - 4; a negative pair counts as zero; each pair after the first
  // and before the last read is capped by the one before it. The last pair read adds its even
  // lag once, when positive or when its pair is not negative; the pairs before it twice.
  std::vector<double> even{1.0}, odd{rho(1)};
  double lastEven = 1;
  double rawSum = 1 + odd[0];
  for (std::size_t k = 1; rawSum > 0 && 2 * k - 1 < n - 4; ++k) {
    double e = rho(2 * k), o = rho(2 * k + 1);
    rawSum = e + o;
    lastEven = e > 0 || rawSum >= 0 ? e : 0;
    if (rawSum < 0) e = o = 0;
    even.push_back(e);
    odd.push_back(o);
  }
  const std::size_t last = even.size() - 1;
  for (std::size_t k = 1; k < last; ++k) {
    const double before = even[k - 1] + odd[k - 1];
    if (even[k] + odd[k] > before) even[k] = odd[k] = before / 2;
  }
  double tau = -1 + lastEven;
  for (std::size_t k = 0; k < last; ++k) tau += 2 * (even[k] + odd[k]);
  // Without a second pair, lag 0 alone is summed: tau = -1 + 2 + 1.
  if (last == 0) tau += 2;
  const double total = m * double(n);
  return total / std::max(tau, 1 / std::log10(total));
}

double quantile(const Chains& chains, double p) {
  std::vector<double> sorted = pooled(chains);
  std::sort(sorted.begin(), sorted.end());
  const double at = double(sorted.size() - 1) * p;
  const std::size_t lo = std::size_t(std::floor(at)), hi = std::size_t(std::ceil(at));
  return (1 - (at - double(lo))) * sorted[lo] + (at - double(lo)) * sorted[hi];
}

// Chains of unequal length are cut to the shortest.
Diagnostics diagnose(const Chains& uncut) {
  std::size_t n = uncut[0].size();
  for (const auto& chain : uncut) n = std::min(n, chain.size());
  Chains chains;
  for (const auto& chain : uncut) chains.emplace_back(chain.begin(), chain.begin() + long(n));
  const Chains halves = split(chains);
  Diagnostics d{};
  d.rhatBulk = rhat(zScores(halves));
  // The median and the quantiles are those of all draws, an odd chain's middle one included.
  const double median = quantile(chains, 0.5);
  Chains folded = halves;
  for (auto& h : folded)
    for (double& v : h) v = std::fabs(v - median);
  d.rhatTail = rhat(zScores(folded));
  d.rhat = std::max(d.rhatBulk, d.rhatTail);
  d.essBulk = ess(zScores(halves));
  Chains low = halves, high = halves;
  const double q05 = quantile(chains, 0.05), q95 = quantile(chains, 0.95);
  for (auto& h : low)
    for (double& v : h) v = v <= q05 ? 1 : 0;
  for (auto& h : high)
    for (double& v : h) v = v <= q95 ? 1 : 0;
  d.essTail = std::min(ess(low), ess(high));
  d.essMean = ess(halves);
  d.mcse = std::sqrt(variance(pooled(chains)) / d.essMean);
  return d;
}

}  // namespace reference

// Standard normal draws from a fixed-seed engine by Box-Muller, so the fixtures are the same
// with every standard library.
class Normals {
 public:
  explicit Normals(std::uint64_t seed) : engine_(seed) {}
  double operator()() {
    const double u1 = (double(engine_() >> 11) + 0.5) * 0x1p-53;
    const double u2 = double(engine_() >> 11) * 0x1p-53;
    return std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2);
  }

 private:
  std::mt19937_64 engine_;
};

// M chains of N draws of a stationary AR(1) series of unit variance: x_t = rho x_{t-1} + e_t.
Chains ar1(std::size_t m, std::size_t n, double rho, std::uint64_t seed, double shift = 0) {
  Normals normal(seed);
  Chains chains(m);
  for (std::size_t j = 0; j < m; ++j) {
    double x = normal();
    for (std::size_t t = 0; t < n; ++t) {
      chains[j].push_back(x + shift * double(j));
      x = rho * x + std::sqrt(1 - rho * rho) * normal();
    }
  }
  return chains;
}

void expectSame(const Diagnostics& got, const Diagnostics& want) {
  EXPECT_NEAR(got.rhat, want.rhat, 1e-8);
  EXPECT_NEAR(got.rhatBulk, want.rhatBulk, 1e-8);
  EXPECT_NEAR(got.rhatTail, want.rhatTail, 1e-8);
  EXPECT_NEAR(got.essBulk, want.essBulk, 1e-8);
  EXPECT_NEAR(got.essTail, want.essTail, 1e-8);
  EXPECT_NEAR(got.essMean, want.essMean, 1e-8);
  EXPECT_NEAR(got.mcse, want.mcse, 1e-8);
}

struct Fixture {
  std::string name;
  Chains chains;
};

std::vector<Fixture> fixtures() {
  Chains ties = ar1(3, 300, 0.3, 5);
  for (auto& chain : ties)
    for (double& v : chain) v = std::round(v * 2) / 2;
  Chains uneven = ar1(3, 450, 0.5, 6);
  uneven[0].resize(400);
  uneven[1].resize(401);
  return {
      {"independent normal draws", ar1(4, 1000, 0.0, 1)},
      {"AR(1), rho 0.8", ar1(4, 4000, 0.8, 2)},
      {"AR(1), rho -0.5 (antithetic)", ar1(2, 1000, -0.5, 3)},
      {"shifted means", ar1(4, 500, 0.2, 4, 0.5)},
      {"one chain of odd length", ar1(1, 999, 0.6, 7)},
      {"ties", ties},
      {"unequal lengths, cut to the shortest", uneven},
  };
}

TEST(Diagnostics, EqualThePlainDefinitionsOnFixedDraws) {
  for (const Fixture& f : fixtures()) {
    SCOPED_TRACE(f.name);
    const Diagnostics got = diagnose(f.chains);
    EXPECT_EQ(got.status, DiagnosticsStatus::Computed);
    expectSame(got, reference::diagnose(f.chains));
  }
}

// The fixtures of disagreeing_chains.tsv: a line "# NAME" opens one, then a line per draw
// with the chains' values separated by tabs.
std::vector<Fixture> disagreeingChains() {
  std::ifstream in(std::string(ZELK_SOURCE_DIR) + "/tests/mcmc/disagreeing_chains.tsv");
  std::vector<Fixture> read;
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("# ")) {
      read.push_back({line.substr(2), {}});
      continue;
    }
    std::istringstream values(line);
    Chains& chains = read.back().chains;
    std::size_t j = 0;
    for (double v = 0; values >> v; ++j) {
      if (chains.size() <= j) chains.emplace_back();
      chains[j].push_back(v);
    }
  }
  return read;
}

// Chains that disagree strongly (split R-hat 1.5 to 1.7, bulk ESS 5 to 8), where the
// autocorrelations combined over the chains stay positive up to the last lags, so Geyer's
// sequence runs to the end of the halves: the values of the R package posterior 1.4.0 for
// the draws of disagreeing_chains.tsv (disagreeing_chains.R writes both). One fixture has
// chains of odd length (the median and quantiles are those of all draws, the middle ones
// included), one has its 5% and 95% quantiles among many tied draws.
TEST(Diagnostics, EqualTheReferenceImplementationOnChainsThatDisagree) {
  const struct {
    const char* name;
    double rhat, rhatBulk, rhatTail, essBulk, essTail, essMean, mcse;
  } want[] = {
      {"four chains of 200 draws, AR(1) 0.9, means 0 to 3", 1.515530856347888, 1.515530856347888,
       1.1226119303547002, 8.0773834823955415, 37.476447087930197, 8.111064549537172,
       0.43659571218630372},
      {"three chains of 151 draws (odd), AR(1) 0.8, means 0, 1.25, 2.5", 1.6245403164821408,
       1.6245403164821408, 1.1507829235328886, 5.5174249839771399, 58.744818461918591,
       5.362051080734612, 0.67464446552837287},
      {"three chains of 120 draws in steps of 0.5 (ties), AR(1) 0.7, means 0, 1.25, 2.5",
       1.5594973465104607, 1.5594973465104607, 1.0633880419569279, 5.8642814011251856,
       23.215111342348905, 5.5312235597461985, 0.64148378123598337},
  };
  const std::vector<Fixture> fixtures = disagreeingChains();
  ASSERT_EQ(fixtures.size(), std::size(want));
  const auto near = [](double got, double expected) {
    EXPECT_NEAR(got, expected, 1e-12 * std::fabs(expected));
  };
  for (std::size_t i = 0; i < fixtures.size(); ++i) {
    SCOPED_TRACE(fixtures[i].name);
    EXPECT_EQ(fixtures[i].name, want[i].name);
    const Diagnostics got = diagnose(fixtures[i].chains);
    EXPECT_EQ(got.status, DiagnosticsStatus::Computed);
    near(got.rhat, want[i].rhat);
    near(got.rhatBulk, want[i].rhatBulk);
    near(got.rhatTail, want[i].rhatTail);
    near(got.essBulk, want[i].essBulk);
    near(got.essTail, want[i].essTail);
    near(got.essMean, want[i].essMean);
    near(got.mcse, want[i].mcse);
    // The plain definitions agree.
    expectSame(got, reference::diagnose(fixtures[i].chains));
  }
}

TEST(Diagnostics, MeasureWhatTheyAreMeantTo) {
  const Chains independent = ar1(4, 1000, 0.0, 1);
  const Diagnostics iid = diagnose(independent);
  EXPECT_LT(iid.rhat, 1.01);
  EXPECT_NEAR(iid.essBulk, 4000, 0.15 * 4000);
  EXPECT_NEAR(iid.essMean, 4000, 0.15 * 4000);
  double sd = 0;  // the mean's standard error is sd / sqrt(S) for independent draws
  for (const auto& c : independent) sd += reference::variance(c) / 4;
  EXPECT_NEAR(iid.mcse, std::sqrt(sd / 4000), 0.1 * std::sqrt(sd / 4000));

  // AR(1) of correlation rho: ESS = S (1 - rho) / (1 + rho).
  for (const double rho : {0.5, 0.8, 0.95}) {
    SCOPED_TRACE(rho);
    const Diagnostics d = diagnose(ar1(4, 4000, rho, 2));
    const double expected = 16000 * (1 - rho) / (1 + rho);
    EXPECT_NEAR(d.essMean, expected, 0.2 * expected);
    EXPECT_NEAR(d.essBulk, expected, 0.2 * expected);
    // At rho 0.95 the effective sample is about 100 per chain, too few for R-hat to settle
    // below 1.01.
    if (rho < 0.9) {
      EXPECT_LT(d.rhat, 1.01);
    }
  }

  // Antithetic draws: ESS above S, but never above S log10 S.
  const Diagnostics anti = diagnose(ar1(2, 1000, -0.5, 3));
  EXPECT_GT(anti.essMean, 2000);
  EXPECT_LE(anti.essMean, 2000 * std::log10(2000.0));

  EXPECT_GT(diagnose(ar1(4, 500, 0.2, 4, 0.5)).rhat, 1.1);
  // A single chain whose second half has moved away: split R-hat sees it.
  Chains drifting = ar1(1, 1000, 0.2, 8);
  for (std::size_t t = 500; t < 1000; ++t) drifting[0][t] += 1.5;
  EXPECT_GT(diagnose(drifting).rhat, 1.1);
  // Chains of equal location but different scales: the tail R-hat sees it, the bulk hardly.
  Chains scales = ar1(4, 1000, 0.0, 9);
  for (double& v : scales[0]) v *= 3;
  const Diagnostics s = diagnose(scales);
  EXPECT_GT(s.rhatTail, s.rhatBulk);
  EXPECT_GT(s.rhatTail, 1.01);
}

TEST(Diagnostics, InputsWithoutAnswerGiveNotANumberAndSayWhy) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    Chains chains;
    DiagnosticsStatus status;
  };
  const Case cases[] = {
      {"no chains", {}, DiagnosticsStatus::TooFewDraws},
      {"3 draws per chain", {{1, 2, 3}, {2, 3, 4}}, DiagnosticsStatus::TooFewDraws},
      {"one chain cut to 3 by another",
       {{1, 2, 3, 4, 5}, {1, 2, 3}},
       DiagnosticsStatus::TooFewDraws},
      {"every draw equal",
       {{2, 2, 2, 2, 2, 2, 2, 2, 2}, {2, 2, 2, 2, 2, 2, 2, 2, 2}},
       DiagnosticsStatus::Constant},
      {"each chain at its own value",
       {{1, 1, 1, 1, 1, 1, 1, 1}, {2, 2, 2, 2, 2, 2, 2, 2}},
       DiagnosticsStatus::ChainsStuck},
      {"a chain that jumped once, halfway",
       {{1, 1, 1, 1, 3, 3, 3, 3}},
       DiagnosticsStatus::ChainsStuck},
      {"an infinite draw", {{1, 2, inf, 4, 5, 6, 7, 8}}, DiagnosticsStatus::NotFinite},
      {"a draw not a number", {{1, 2, 3, 4, 5, 6, 7, std::nan("")}}, DiagnosticsStatus::NotFinite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Diagnostics d = diagnose(c.chains);
    EXPECT_EQ(d.status, c.status);
    for (const double v : {d.rhat, d.rhatBulk, d.rhatTail, d.essBulk, d.essTail, d.essMean, d.mcse})
      EXPECT_TRUE(std::isnan(v));
  }

  // 4 to 7 draws per chain: R-hat, but no ESS from halves of fewer than 4 draws.
  const Chains shortChains = {{0.3, -1.2, 0.8, 2.1, -0.4, 0.9}, {1.5, 0.2, -0.7, 0.4, 1.1, -2.0}};
  const Diagnostics d = diagnose(shortChains);
  EXPECT_EQ(d.status, DiagnosticsStatus::TooFewForEss);
  EXPECT_NEAR(d.rhat, reference::diagnose(shortChains).rhat, 1e-8);
  EXPECT_TRUE(std::isnan(d.essBulk) && std::isnan(d.essTail) && std::isnan(d.mcse));

  // A chain that never moved among chains that did: a finite, large R-hat, not "no answer".
  Chains oneStuck = ar1(3, 200, 0.3, 10);
  std::fill(oneStuck[2].begin(), oneStuck[2].end(), 5.0);
  const Diagnostics stuck = diagnose(oneStuck);
  EXPECT_EQ(stuck.status, DiagnosticsStatus::Computed);
  EXPECT_GT(stuck.rhat, 1.5);
  EXPECT_TRUE(std::isfinite(stuck.rhat));
}

// FFTW's planner is shared by all threads; quantities diagnosed side by side must not clash.
TEST(Diagnostics, QuantitiesDiagnosedOnSeveralThreadsAtOnceGiveTheSameNumbers) {
  const Chains draws = ar1(2, 3000, 0.7, 13);
  const Diagnostics alone = diagnose(draws);
  std::vector<Diagnostics> results(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&, i] {
      for (int repeat = 0; repeat < 5; ++repeat) results[i] = diagnose(draws);
    });
  for (auto& thread : threads) thread.join();
  for (const Diagnostics& d : results) expectSame(d, alone);
}

TEST(Diagnostics, AutocovarianceByFftEqualsTheDirectSums) {
  Normals normal(11);
  for (const std::size_t n : {1, 2, 7, 1009}) {
    SCOPED_TRACE(n);
    std::vector<double> x(n);
    for (double& v : x) v = 3 + normal();
    const std::vector<double> got = autocovariance(x);
    ASSERT_EQ(got.size(), n);
    for (std::size_t k = 0; k < n; ++k) EXPECT_NEAR(got[k], reference::acov(x, k), 1e-12);
  }
  EXPECT_TRUE(autocovariance({}).empty());
}

TEST(Diagnostics, SampleTablesAreSplitByTheirChainColumn) {
  resultsClass samples;
  samples.initialise(10, 2, "Chain,x");
  for (const double v : {1.0, 10.0, 2.0, 20.0, 1.0, 11.0, 2.0, 21.0, 1.0, 12.0}) samples.append(v);
  EXPECT_EQ(chainsOfColumn(samples, 5, 2, 1), (Chains{{10, 11, 12}, {20, 21}}));
  EXPECT_EQ(chainsOfColumn(samples, 4, 2, 0), (Chains{{10, 20, 11, 21}}));
  EXPECT_EQ(chainsOfColumn(samples, 0, 2, 1), Chains{});

  // Every named column, diagnosed chain by chain.
  const Chains draws = ar1(2, 50, 0.3, 12);
  resultsClass table;
  table.initialise(100, 3, "Chain,a,b");
  for (std::size_t t = 0; t < 50; ++t)
    for (std::size_t j = 0; j < 2; ++j)
      for (const double v : {double(j + 1), draws[j][t], -2 * draws[j][t]}) table.append(v);
  const auto named = diagnoseColumns(table, 100, {{2, "a"}, {3, "b"}}, 1);
  ASSERT_EQ(named.size(), 2u);
  EXPECT_EQ(named[0].name, "a");
  EXPECT_EQ(named[1].name, "b");
  expectSame(named[0].diagnostics, reference::diagnose(draws));
  EXPECT_NEAR(named[1].diagnostics.essBulk, named[0].diagnostics.essBulk, 1e-8);
}

Diagnostics made(double rhat, double essBulk, double essTail, double mcse,
                 DiagnosticsStatus status = DiagnosticsStatus::Computed) {
  return {rhat, rhat, rhat, essBulk, essTail, essBulk, mcse, status, 4, 1000};
}

TEST(DiagnosticsReport, RowsInFixedColumnsThenAcceptanceRates) {
  const double nan = std::nan("");
  const NamedDiagnostics quantities[] = {
      {"shape", made(1.0042, 3120.4, 2890.6, 0.0012345)},
      {"mean 4Ns", made(1.25, 84, 61.2, 153.27)},
      {"alpha", made(nan, nan, nan, nan, DiagnosticsStatus::Constant)},
  };
  const AcceptanceRate rates[] = {{"shape", 0.2345}, {"gene factors", 0.61}};
  const std::vector<std::string> want = {
      "Convergence diagnostics (4 chains of 1000 samples)",
      "                      R-hat   Bulk ESS   Tail ESS       MCSE",
      "shape                 1.004       3120       2891   0.001234",
      "mean 4Ns              1.250         84         61      153.3",
      "alpha                   n/a        n/a        n/a        n/a",
      "Acceptance rate",
      "shape                 0.234",
      "gene factors          0.610",
  };
  EXPECT_EQ(diagnosticsReport(quantities, rates), want);
  EXPECT_EQ(diagnosticsReport(quantities, {}).size(), 5u);
}

TEST(DiagnosticsWarnings, NameTheQuantitiesAndWhatToDo) {
  const double nan = std::nan("");
  const NamedDiagnostics good[] = {{"shape", made(1.002, 3000, 2500, 0.01)}};
  EXPECT_TRUE(diagnosticsWarnings(good).empty());

  const NamedDiagnostics quantities[] = {
      {"shape", made(1.002, 3000, 2500, 0.01)},
      {"mean 4Ns", made(1.254, 84, 61, 153.3)},
      {"alpha", made(1.004, 900, 350, 0.002)},
      {"theta", made(nan, nan, nan, nan, DiagnosticsStatus::ChainsStuck)},
      {"Ne", made(nan, nan, nan, nan, DiagnosticsStatus::Constant)},
  };
  const std::vector<std::string> want = {
      "R-hat is above 1.01 for mean 4Ns (1.254), theta (each chain stayed at one value): the "
      "chains do not agree yet, so these estimates and their limits cannot be trusted. Run "
      "longer (a longer burn-in and more steps), run more chains, and check that the chains' "
      "start values are sensible.",
      "The effective sample size is below 100 per chain (400 for 4 chains) for mean 4Ns (bulk "
      "84, tail 61), alpha (bulk 900, tail 350): successive samples are so alike that the "
      "estimates and limits rest on few independent values. Run more steps; a larger sampling "
      "interval then keeps fewer, more independent samples.",
      "Convergence diagnostics could not be computed for Ne (every sample has the same value).",
  };
  EXPECT_EQ(diagnosticsWarnings(quantities), want);
}

}  // namespace
}  // namespace zelk::mcmc
