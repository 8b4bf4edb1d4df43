/*
 * Runs several Metropolis chains side by side and gathers their output. dispersedStart spreads
 * each chain's shared starting values. runChains runs chain 0 on the calling thread with the real
 * progress window and the other chains on helper threads with silent ones. poolSamples joins the
 * recorded rows chain by chain, chainDraws splits them back by the same row counts, and
 * reportChainDiagnostics writes acceptance and convergence tables from them. ParameterMoments
 * keeps running means and variances that can be merged across chains.
 */
#include "mcmc/chains.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <thread>

#include "common/parallel.h"
#include "common/platform.h"
#include "mcmc/diagnostics.h"
#include "mcmc/step_draws.h"

namespace zelk::mcmc {
namespace {

// The front end of a chain that runs off the run's thread: it shows nothing and answers
// nothing, so such a chain never calls the front end's interfaces.
class SilentPlatform final : public Platform {
 public:
  // Asking for a file always gets no answer; messages and notes are discarded.
  std::optional<std::filesystem::path> chooseFile(const FileSlot&) override { return std::nullopt; }
  void showMessage(std::string_view) override {}
  void note(std::string_view) override {}
};

}  // namespace

// Only shared positions local+1..count are moved; index 0 of the 1-based vector is not used.
// Positions with equal limits or a zero value are skipped. The draws come from chainSeed's step-0
// key, so a seed always gives the same start.
std::vector<double> dispersedStart(const std::vector<double>& start,
                                   const std::vector<double>& lower,
                                   const std::vector<double>& upper, std::int32_t local,
                                   std::uint64_t chainSeed) {
  std::vector<double> out = start;
  const std::uint64_t key = StepDraws(chainSeed).stepKey(0);
  const auto count = static_cast<std::int32_t>(start.size()) - 1;
  for (std::int32_t p = local + 1; p <= count; ++p) {
    const auto i = static_cast<std::size_t>(p);
    const double x = start[i];
    if (lower[i] == upper[i] || x == 0) continue;
    const double v = StepDraws::uniform(key, p, 0);
    // Since v is in [0, 1], x is scaled by a factor between 1/kDispersal and kDispersal. At v =
    // 0.5 the factor is 1. The sign of x is kept.
    double drawn = x * std::pow(kDispersal, 2 * v - 1);
    // A draw on or beyond a limit, or NaN, is replaced by the midpoint between x and that limit.
    if (!(drawn > lower[i])) drawn = (x + lower[i]) / 2;
    if (!(drawn < upper[i])) drawn = (x + upper[i]) / 2;
    out[i] = drawn;
  }
  return out;
}

// For example, 4 chains on 16 hardware threads get 4 threads. teamThreads then gives each chain 16
// / 4 = 4. A single chain gets every hardware thread.
int chainThreads(int chains) {
  return std::max(1, std::min(chains, hardwareThreads()));
}

int teamThreads(int chains) {
  if (chains <= 1) return hardwareThreads();
  return std::max(1, hardwareThreads() / chainThreads(chains));
}

SamplerOutcome runChains(std::vector<ChainRun>& runs, const std::vector<double>& lower,
                         const std::vector<double>& upper, StepRule rule, const Schedule& schedule,
                         progressWindow& progress, const CancelState& cancel) {
  const auto count = static_cast<int>(runs.size());
  const auto runOne = [&](ChainRun& run, progressWindow& shown) {
    run.outcome =
        runSampler(*run.chain, {.lower = lower, .upper = upper, .steps = *run.steps}, rule,
                   schedule, run.seed, *run.recorder, shown, cancel, &run.acceptance);
  };
  // Chains after the first, taken one at a time in order by whichever thread is free. What a
  // chain throws (a failed allocation) is kept and rethrown on this thread once the others
  // have stopped; no chain is begun after it.
  std::atomic<int> next{1};
  // The stop check in the loop lets helpers stop taking chains once any chain has thrown.
  FirstFailure failure;
  const auto takeChains = [&] {
    failure.run([&] {
      NoProgressDisplay display;
      SilentPlatform platform;
      progressWindow silent(display, platform);
      // fetch_add hands out each index once, so no chain runs twice.
      for (int k = next.fetch_add(1); k < count && !failure.failed(); k = next.fetch_add(1))
        runOne(runs[k], silent);
    });
  };
  {
    // The jthreads join when this block ends. That is why failure.rethrow and the outcome scan
    // come after it, once every chain has stopped.
    std::vector<std::jthread> helpers;
    // Threads that cannot be started (no memory for their stacks) leave their chains to
    // those that could.
    try {
      for (int h = 1; h < chainThreads(count); ++h) helpers.emplace_back(takeChains);
    } catch (const std::exception&) {
    }
    // This thread runs chain 0 itself, then helps with the remaining chains.
    if (count > 0) failure.run([&] { runOne(runs[0], progress); });
    takeChains();
  }
  failure.rethrow();
  const bool cancelled = std::any_of(runs.begin(), runs.end(), [](const ChainRun& run) {
    return run.outcome == SamplerOutcome::Cancelled;
  });
  // The run counts as cancelled if any one chain was cancelled.
  return cancelled ? SamplerOutcome::Cancelled : SamplerOutcome::Completed;
}

// Rows are copied chain by chain in table order, so chainDraws can split them again with the same
// counts. recorded needs one entry per table. Each source table is cleared once copied, which
// limits how much is held at once.
resultsClass poolSamples(std::vector<resultsClass>& tables,
                         std::span<const std::int32_t> recorded) {
  if (tables.size() == 1) return std::move(tables[0]);
  resultsClass pooled;
  if (tables.empty()) return pooled;
  const int columns = tables[0].startColumns();
  std::string titles;
  const auto& names = tables[0].columnTitles();
  // Titles are joined from index 1 on; names[0] is not included.
  for (std::size_t c = 1; c < names.size(); ++c) titles += (c > 1 ? "," : "") + names[c];
  std::int64_t total = 0;
  for (const std::int32_t rows : recorded) total += rows;
  // Allocates at least one row even when no rows were recorded.
  pooled.initialise(static_cast<int>(std::max<std::int64_t>(total, 1)), columns, titles);
  for (std::size_t k = 0; k < tables.size(); ++k) {
    for (int r = 1; r <= recorded[k]; ++r)
      for (int c = 1; c <= columns; ++c) pooled.append(tables[k].data(r, c));
    tables[k] = resultsClass();
  }
  return pooled;
}

// Reads consecutive 1-based rows, so chainRows must list the chains in pooled order and sum to no
// more than the pooled rows.
std::vector<std::vector<double>> chainDraws(const resultsClass& pooled,
                                            std::span<const std::int32_t> chainRows, int column) {
  std::vector<std::vector<double>> draws;
  int row = 1;
  for (const std::int32_t rows : chainRows) {
    auto& chain = draws.emplace_back();
    chain.reserve(static_cast<std::size_t>(rows));
    for (std::int32_t r = 0; r < rows; ++r) chain.push_back(pooled.data(row++, column));
  }
  return draws;
}

// places maps each written shared column to its parameter index, skipping unnamed ones. Column 0
// is the 1-based chain number and the last column is the local rate. A chain with no counts for a
// parameter gets rate(0, 0).
void writeAcceptance(RunContext& context, const std::vector<Acceptance>& chains,
                     const std::vector<std::string>& sharedNames, const std::string& localName) {
  std::vector<std::string> columns = {"Chain"};
  std::vector<std::size_t> places;
  for (std::size_t k = 0; k < sharedNames.size(); ++k) {
    if (sharedNames[k].empty()) continue;
    columns.push_back(sharedNames[k]);
    places.push_back(k);
  }
  columns.push_back(localName);
  context.writer.table({.name = "acceptance",
                        .columns = columns,
                        .rows = chains.size(),
                        .cell = [&chains, places](std::size_t row, std::size_t column) {
                          const Acceptance& counted = chains[row];
                          if (column == 0) return static_cast<double>(row + 1);
                          if (column > places.size())
                            return Acceptance::rate(counted.localAccepted, counted.localProposed);
                          const std::size_t k = places[column - 1];
                          if (k >= counted.proposed.size()) return Acceptance::rate(0, 0);
                          return Acceptance::rate(counted.accepted[k], counted.proposed[k]);
                        }});
}

void reportChainDiagnostics(RunContext& context, const resultsClass& pooled,
                            std::span<const std::int32_t> chainRows,
                            const std::vector<Acceptance>& chains,
                            const std::vector<std::string>& sharedNames,
                            const std::string& localName) {
  writeAcceptance(context, chains, sharedNames, localName);
  std::int64_t recorded = 0;
  for (const std::int32_t rows : chainRows) recorded += rows;
  if (recorded == 0) return;

  const auto& titles = pooled.columnTitles();
  std::vector<std::int32_t> columns;
  std::vector<Diagnostics> found;
  // Columns from index 2 on with non-empty titles are diagnosed, each split back into per-chain
  // draws.
  for (std::size_t c = 2; c < titles.size(); ++c) {
    if (titles[c].empty()) continue;
    const auto column = static_cast<std::int32_t>(c);
    columns.push_back(column);
    found.push_back(diagnose(chainDraws(pooled, chainRows, column)));
  }
  const std::size_t shift = chainRows.size() > 1 ? 1 : 0;  // the written table's Chain column
  context.writer.table(
      {.name = "diagnostics",
       .columns = {"Column", "R-hat", "Bulk R-hat", "Tail R-hat", "Bulk ESS", "Tail ESS", "MCSE"},
       .rows = columns.size(),
       .cell = [&columns, &found, shift](std::size_t row, std::size_t column) {
         const Diagnostics& d = found[row];
         switch (column) {
           case 0:
             // With several chains the written table has an extra Chain column, so each column
             // number is shifted by one.
             return static_cast<double>(columns[row] + shift);
           case 1:
             return d.rhat;
           case 2:
             return d.rhatBulk;
           case 3:
             return d.rhatTail;
           case 4:
             return d.essBulk;
           case 5:
             return d.essTail;
           default:
             return d.mcse;
         }
       }});

  std::vector<NamedDiagnostics> shown;
  for (std::size_t q = 0; q < columns.size(); ++q) {
    const DiagnosticsStatus status = found[q].status;
    // Constant or non-finite columns stay in the diagnostics table but are left out of the report
    // and the warnings.
    if (status == DiagnosticsStatus::Constant || status == DiagnosticsStatus::NotFinite) continue;
    shown.push_back({titles[static_cast<std::size_t>(columns[q])], found[q]});
  }
  // The text report is written only for several chains or when diagnostics are asked for. Warnings
  // below are issued in every case.
  if (context.chains() > 1 || context.diagnostics()) {
    // Each parameter's acceptance over all chains: accepted over proposed, summed.
    std::vector<AcceptanceRate> rates;
    for (std::size_t k = 0; k < sharedNames.size(); ++k) {
      if (sharedNames[k].empty()) continue;
      std::int64_t accepted = 0;
      std::int64_t proposed = 0;
      for (const Acceptance& a : chains) {
        if (k >= a.proposed.size()) continue;
        accepted += a.accepted[k];
        proposed += a.proposed[k];
      }
      rates.push_back({sharedNames[k], Acceptance::rate(accepted, proposed)});
    }
    std::int64_t accepted = 0;
    std::int64_t proposed = 0;
    for (const Acceptance& a : chains) {
      accepted += a.localAccepted;
      proposed += a.localProposed;
    }
    rates.push_back({localName, Acceptance::rate(accepted, proposed)});
    context.results.writeLn("");
    for (const std::string& line : diagnosticsReport(shown, rates)) context.results.writeLn(line);
  }
  for (const std::string& text : diagnosticsWarnings(shown)) context.warn(text);
}

// Welford's update. The first call sizes the vectors, and later calls must pass the same size. For
// values 1 then 3: the mean goes 1 → 2, and squares goes 0 → 0 + 2 × (3 − 2) = 2, giving a
// deviation of √(2/1) ≈ 1.41.
void ParameterMoments::add(const std::vector<double>& parameters) {
  if (count_ == 0) {
    mean_.assign(parameters.size(), 0.0);
    squares_.assign(parameters.size(), 0.0);
  }
  ++count_;
  const double n = static_cast<double>(count_);
  for (std::size_t p = 0; p < parameters.size(); ++p) {
    const double delta = parameters[p] - mean_[p];
    mean_[p] += delta / n;
    squares_[p] += delta * (parameters[p] - mean_[p]);
  }
}

// Combines two partial results with the parallel variance formula. For one value of 1 and one
// value of 3: delta = 2, mean = 1 + 2 × 1/2 = 2, and squares = 0 + 4 × 1 × 1 / 2 = 2, the same as
// adding both values to one object.
void ParameterMoments::merge(const ParameterMoments& other) {
  if (other.count_ == 0) return;
  if (count_ == 0) {
    *this = other;
    return;
  }
  const double n = static_cast<double>(count_), m = static_cast<double>(other.count_);
  const double total = n + m;
  for (std::size_t p = 0; p < mean_.size() && p < other.mean_.size(); ++p) {
    const double delta = other.mean_[p] - mean_[p];
    mean_[p] += delta * m / total;
    squares_[p] += other.squares_[p] + delta * delta * n * m / total;
  }
  count_ += other.count_;
}

double ParameterMoments::mean(std::size_t p) const {
  // Returns NaN when nothing has been added or p is out of range.
  return count_ > 0 && p < mean_.size() ? mean_[p] : std::numeric_limits<double>::quiet_NaN();
}

double ParameterMoments::standardDeviation(std::size_t p) const {
  // The sample deviation divides by count − 1, so it needs at least two values and gives NaN
  // otherwise.
  if (count_ < 2 || p >= squares_.size()) return std::numeric_limits<double>::quiet_NaN();
  return std::sqrt(squares_[p] / static_cast<double>(count_ - 1));
}

}  // namespace zelk::mcmc
