#pragma once
// The distribution of the effective population size (Ne) across genes: each gene has an
// Ne factor and a mutation factor, both with mean 1 across genes and drawn from a lognormal
// or a gamma distribution whose shapes are estimated; its polymorphism count is Poisson
// with a mean proportional to both factors, and its divergence count, when the dataset has
// one, Poisson with a mean proportional to the mutation factor alone. Without recombination
// within genes each gene also has a tree-length factor whose prior is a histogram of
// simulated coalescent trees. A Metropolis sampler explores the posterior.
//
// For each dataset: initialiseParameters (the layout, start values, limits and widths; it
// refuses a dataset the model cannot read or whose start values leave the sampler no room),
// calculateConstants (ln k!), then MCMC (the sampler, the report and the samples).
// logLikelihood evaluates one gene term by term and is the reference for the sampler's
// chain (NeChain), which keeps sums and logarithms so that it needs only changes.

#include <cstdint>
#include <string>
#include <vector>

#include "common/options.h"
#include "common/refusal.h"
#include "mcmc/chain.h"
#include "mcmc/sampler.h"
#include "ne/ne_chain.h"
#include "ne/ne_model.h"
#include "shell/matrix.h"
#include "shell/run_context.h"
#include "stats/results_class.h"

namespace zelk::ne {

// The settings of the dialog, read once per run and checked before any dataset.
struct NeSettings {
  double propWidth = 1.0;
  std::int32_t burnIn = 1000;
  std::int32_t sampling = 10;
  std::int32_t reps = 10000;
  Distribution distribution = Distribution::LogNormal;
  double shape = 1;
  bool freeRecombination = true;
  bool posteriorEstimates = false;
};

class NeMethodsMutationDistribution {
 public:
  // Option fields.
  static constexpr const char* kPropWidth = mcmc::ControlOptions::kPropWidth;
  static constexpr const char* kBurnIn = mcmc::ControlOptions::kBurnIn;
  static constexpr const char* kSampling = mcmc::ControlOptions::kSampling;
  static constexpr const char* kReps = mcmc::ControlOptions::kReps;
  static constexpr const char* kDistribution = "distributionType";
  static constexpr const char* kShape = "shapeEditField";
  static constexpr const char* kRecombination = "freeRecombination";
  static constexpr const char* kPosteriors = "posteriorEstimates";
  // The sweep over the genes runs on all cores from this many genes on (measured on two
  // cores; below it handing a step to a second thread costs more than it saves).
  static constexpr std::int32_t kParallelGenes = 2000;
  // The largest sample of sequences whose trees are simulated (10000 trees of n - 1
  // exponential deviates each, with no cancellation point in between).
  static constexpr std::int32_t kMostSequences = 100000;

  // The options record of the "Ne methods" dialog.
  static std::vector<OptionSpec> options();
  // Reads the settings of a record, or refuses them, naming the field.
  Checked<void> readSettings(const OptionValues& values);

  // Runs every dataset the data window hands out.
  void run(RunContext& context, const OptionValues& values);

  // The steps of one dataset. A false return has refused the dataset with a message.
  bool initialiseParameters(RunContext& context);
  void calculateConstants();
  // The sampler and the report. False when the run was cancelled.
  bool MCMC(RunContext& context);

  // The model, term by term.
  double logPoisson(double k, double mean) const;
  static double logNormal(double shape, double x) { return logNormalDensity(shape, x); }
  static double logGamma(double x) { return ne::logGamma(x); }
  static double logGammaDistribution(double shape, double x) {
    return ne::logGammaDistribution(shape, x);
  }
  // Rebuilds treeLengthPDF from 10000 trees of n sequences drawn from `random`.
  void generateTreeLengthDistribution(std::int32_t n, randomNumberClass& random);
  double getTreeLengthPDF(double x);
  // The log-likelihood of the gene that owns position p, at `parameters`.
  double subLogLikelihood(std::int32_t p);
  double logLikelihood(std::int32_t p) { return subLogLikelihood(p); }

  // What the chain needs of the current dataset.
  NeGenes genes() const;

  // The analysis state, as the steps leave it. Arrays are indexed from 1.
  NeSettings settings;
  Matrix data;
  std::string description;
  std::int32_t noOfGenes = 0;
  bool divergenceData = true;
  bool freeRecombination = true;
  Distribution distributionType = Distribution::LogNormal;
  bool posteriorEstimates = false;
  std::int32_t parametersPerGene = 2;
  std::int32_t noOfParameters = 0;
  std::vector<double> parameters;
  std::vector<double> lowerLimits;
  std::vector<double> upperLimits;
  std::vector<double> steps;
  std::vector<bool> evaluateAll;
  std::vector<double> logLikelihoods;
  double lambda = 0;
  LogFactorials logFact;
  TreeLengthHistogram treeLengthPDF;
  double previousPDFCall = 0;
  double previousPDFAnswer = 0;

  // The sample rows of the last dataset: of every chain, chain after chain (chainRows holds
  // how many rows each chain recorded), and their number.
  resultsClass samples;
  std::int32_t recordedSamples = 0;
  std::vector<std::int32_t> chainRows;
  // Each chain's start, and its counted decisions.
  std::vector<std::vector<double>> chainStarts;
  std::vector<mcmc::Acceptance> acceptance;

 private:
  bool refuseDataset(RunContext& context, const std::string& why);
  void setPosition(std::int32_t p, double start, double lower, double upper, bool shared);
  void writeOpening(RunContext& context) const;
  std::string sampleTitles() const;
  struct Recorder;
  void report(RunContext& context) const;
  void writeSamples(RunContext& context) const;
  // What follows the pooled report: the chains' acceptance rates, as data.
  void reportChains(RunContext& context, std::int32_t localPositions) const;
};

}  // namespace zelk::ne
