#pragma once
// The citation analysis: a latent merit for every paper of a dataset, inferred from the
// impact factor of its journal, its score and its number of citations by a Metropolis
// sampler over the merits and the coefficients of two logistic models (impact factor and
// score above their thresholds) and a log-normal regression of the citations.
//
// For each dataset: initialiseParameters (start values, limits and step widths; refuses
// papers the model cannot take), then MCMC (the sampler, the report, the sample table).
// Settings that cannot give a run (no samples, a negative proposal width) are refused,
// naming the field, before any dataset.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "citation/citation_chain.h"
#include "common/options.h"
#include "common/refusal.h"
#include "mcmc/chains.h"
#include "mcmc/sampler.h"
#include "shell/matrix.h"
#include "shell/run_context.h"
#include "stats/results_class.h"

namespace zelk::citation {

struct CitationSettings {
  std::int32_t reps = 10000;
  std::int32_t burnIn = 1000;
  std::int32_t sampling = 10;
  double propWidth = 1.0;
  std::int32_t IFthreshold = 10;
  std::int32_t scoreThreshold = 2;
  bool posteriorEstimates = false;  // kept with the settings; nothing reads it
};

class CitationAnalysisLogistic {
 public:
  // Option fields.
  static constexpr const char* kReps = mcmc::ControlOptions::kReps;
  static constexpr const char* kBurnIn = mcmc::ControlOptions::kBurnIn;
  static constexpr const char* kSampling = mcmc::ControlOptions::kSampling;
  static constexpr const char* kPropWidth = mcmc::ControlOptions::kPropWidth;
  static constexpr const char* kIFThreshold = "IFthresholdEditField";
  static constexpr const char* kScoreThreshold = "scoreThresholdEditField";
  static constexpr const char* kPosteriors = "posteriorEstimates";
  // The sample table's columns, and the positions of the traced papers.
  static constexpr const char* kSampleTitles =
      "Step,LogLike,a1,b1,a2,b2,b3,a3,b4,b5,sigma,meritMean,meritSD,Paper1,Paper2,Paper3,"
      "Paper4,Paper5";
  static constexpr std::int32_t kSampleColumns = 18;
  static constexpr std::int32_t kTracedPapers[5] = {1, 101, 201, 301, 401};
  // The starting merit of a paper is its impact factor / 55, kept this far inside the open
  // interval (0, 1): a merit on or beyond a limit could never be proposed a value inside.
  static constexpr double kMeritMargin = 0.01;

  static std::vector<OptionSpec> options();
  // Reads the settings of a record, or refuses them, naming the field.
  Checked<void> readSettings(const OptionValues& values);

  // Runs every dataset the data window hands out.
  void run(RunContext& context, const OptionValues& values);

  // The steps of one dataset. A false return has refused the dataset with a message.
  bool initialiseParameters(RunContext& context);
  // Paper i's log-likelihood at the current parameters.
  double calculateLogLikelihood(std::int32_t paper) const;
  static double logOfNormalDistribution(double sd, double x) {
    return citation::logOfNormalDistribution(sd, x);
  }
  // The sampler and the report. False when the run was cancelled.
  bool MCMC(RunContext& context);

  // The analysis state, as the steps leave it. Arrays are indexed from 1.
  CitationSettings settings;
  Matrix data;
  std::string description;
  std::int32_t noOfPapers = 0;
  std::int32_t noOfParameters = 0;
  std::vector<double> parameters;
  std::vector<double> lowerLimits;
  std::vector<double> upperLimits;
  std::vector<double> steps;
  std::vector<bool> evaluateAll;
  std::vector<double> logLikelihoods;
  std::int32_t IFthreshold = 10;
  std::int32_t scoreThreshold = 2;

  // The sample rows of the last dataset: of every chain, chain after chain (chainRows holds
  // how many rows each chain recorded), and their number.
  resultsClass samples;
  std::int32_t recordedSamples = 0;
  std::vector<std::int32_t> chainRows;
  // Each chain's start, and its counted decisions.
  std::vector<std::vector<double>> chainStarts;
  std::vector<mcmc::Acceptance> acceptance;
  // Threads of a run of CitationChain::kTeamPapers papers or more (0: one per core); the
  // results are the same with any number.
  std::int32_t threads = 0;

 private:
  struct Recorder;
  std::vector<Paper> papers() const;
  void writeOpening(RunContext& context) const;
  void recordSample(resultsClass& table, const mcmc::Chain& chain, std::int32_t t) const;
  void report(RunContext& context) const;
  void writeSamples(RunContext& context) const;
  // Each paper's columns beside the mean and standard deviation of its merit over all chains'
  // samples, as the results table "merits".
  void writeMerits(RunContext& context, const mcmc::ParameterMoments& moments) const;
  // What follows the pooled report: the chains' acceptance rates, as data.
  void reportChains(RunContext& context) const;
};

}  // namespace zelk::citation
