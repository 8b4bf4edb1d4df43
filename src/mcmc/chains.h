#pragma once
// Several chains of one sampler, run side by side on the cores and pooled for the report.
//
// Chain k (from 0) draws from its own stream, RunContext::streamSeed(seed, dataset, k), so
// chain 0 is the run of one chain, and each chain's draws are those of a one-chain run
// seeded with its stream and started at its start. Chain 0 starts at the dialog's start
// values; the others at dispersed starts (dispersedStart). Chain 0 runs on the run's thread
// and drives the run's progress; the others run on further threads with a progress of their
// own that shows nothing and calls nothing of the front end. Every chain reads the cancel
// state after each step. The report pools the recorded samples of all chains, chain after
// chain, in one table; the rows of each chain stay apart for diagnostics.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "mcmc/chain.h"
#include "mcmc/sampler.h"
#include "shell/progress_window.h"
#include "shell/run_context.h"
#include "stats/results_class.h"

namespace zelk::mcmc {

// A later chain draws each shared start within this factor of the dialog's start.
constexpr double kDispersal = 2;

// The start of a chain other than the first: each shared position p (after the first `local`
// positions) whose limits differ moves from its start x to x * 2^(2v - 1), v the draw
// number p of step 0 of the chain's stream (the sampler's steps count from 1), so its size is
// log-uniform within a factor kDispersal of the start and its sign is kept; a start of 0
// stays. A value not strictly inside the limits is taken halfway between the start and the
// limit it passed, which lies strictly inside since the start does. Local positions keep
// their start.
std::vector<double> dispersedStart(const std::vector<double>& start,
                                   const std::vector<double>& lower,
                                   const std::vector<double>& upper, std::int32_t local,
                                   std::uint64_t chainSeed);

// How the cores are shared: the chains of a run run on min(chains, cores) threads at a time,
// and each chain's own team of threads (over genes or papers) gets cores / that many, at
// least 1, so that together they do not ask for more threads than there are cores. One
// chain keeps every core for its team.
int chainThreads(int chains);
int teamThreads(int chains);

// One chain of a run as the analysis set it up: the chain (started), its own step widths,
// its recorder and its stream's seed. The run fills in its outcome and its decisions.
struct ChainRun {
  Chain* chain = nullptr;
  std::vector<double>* steps = nullptr;
  SampleRecorder* recorder = nullptr;
  std::uint64_t seed = 0;
  Acceptance acceptance;
  SamplerOutcome outcome = SamplerOutcome::Completed;
};

// Runs every chain for the schedule (runSampler), chain 0 on the calling thread with
// `progress`, the others on chainThreads(runs.size()) - 1 further threads; returns when all
// have ended. Cancelled when any chain was.
SamplerOutcome runChains(std::vector<ChainRun>& runs, const std::vector<double>& lower,
                         const std::vector<double>& upper, StepRule rule, const Schedule& schedule,
                         progressWindow& progress, const CancelState& cancel);

// The first recorded[k] rows of every chain's table k, chain after chain, in one table with
// the same columns and titles. One table is handed on as it is.
resultsClass poolSamples(std::vector<resultsClass>& tables, std::span<const std::int32_t> recorded);

// The recorded draws of column `column` of a pooled table, chain by chain (chain k's rows
// follow those of the chains before it): what the chains' diagnostics read.
std::vector<std::vector<double>> chainDraws(const resultsClass& pooled,
                                            std::span<const std::int32_t> chainRows, int column);

// Gives the results writer the acceptance rates of the chains, as the table "acceptance":
// a row per chain, the column "Chain" (from 1), a column per shared position with a name
// (names by place after the local positions; positions with an empty name are left out) and
// the column `localName` for the local positions together. Each rate is the accepted
// proposals over the proposals, after the burn-in and during it.
void writeAcceptance(RunContext& context, const std::vector<Acceptance>& chains,
                     const std::vector<std::string>& sharedNames, const std::string& localName);

// What follows a sampler's pooled report: the acceptance table (writeAcceptance), then the
// chains' convergence diagnostics of every titled column of the pooled sample table from
// column 2 on (the log-likelihood and each reported quantity; column 1 counts the steps).
// They go to the results writer always, as the table "diagnostics": a row per quantity, with
// the quantity's column in the sample table as written ("Column", the `Chain` column counted
// when there is one), R-hat, bulk and tail R-hat, bulk and tail ESS and the MCSE of the mean.
// The report gains a section of them, with each parameter's acceptance rate over all chains,
// when the run has several chains or asked for diagnostics. Quantities whose R-hat or ESS
// fall short are warned about; columns with every draw equal (a parameter that is fixed, or
// never moved, which warnUnmoved reports) and columns that are not numbers (papers beyond
// the dataset) are left out of the section and the warnings.
void reportChainDiagnostics(RunContext& context, const resultsClass& pooled,
                            std::span<const std::int32_t> chainRows,
                            const std::vector<Acceptance>& chains,
                            const std::vector<std::string>& sharedNames,
                            const std::string& localName);

// The mean and spread of every parameter over the samples a chain records, for the
// parameters the sample table does not keep (each gene's, each paper's): the posterior means
// the results report beside the table. Welford's updates keep the spread accurate however far
// the values lie from 0; chains add theirs together with the pairwise rule of the same method.
class ParameterMoments {
 public:
  // Counts one sample of the whole parameter vector (index 0 included, as the chains keep it).
  void add(const std::vector<double>& parameters);
  void merge(const ParameterMoments& other);
  std::int64_t count() const { return count_; }
  // Not a number before the first sample.
  double mean(std::size_t p) const;
  // The sample standard deviation (n - 1); not a number for fewer than two samples.
  double standardDeviation(std::size_t p) const;

 private:
  std::int64_t count_ = 0;
  std::vector<double> mean_, squares_;
};

}  // namespace zelk::mcmc
