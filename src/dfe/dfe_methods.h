#pragma once
// Inference of the distribution of fitness effects (DFE) of new non-synonymous mutations
// from per-gene site frequency spectra, by a Metropolis sampler over lookup tables:
// "RPPQ" from polymorphism alone, "RPM" with divergence and the proportion of adaptive
// substitutions (alpha) or their rate relative to neutral (omegaA).
//
// For each dataset: initialiseParameters (start values, limits and step widths from the
// options and the data), calculateConstants (log-factorials), loadLookUpTable (asks for a
// table unless one for this sample size is loaded), then MCMC (the sampler and the
// report). Input that cannot give a meaningful run (no table, a table for other classes,
// start values on or outside their limits, genes without sites) is refused with a message
// before the sampler starts.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/file_slot.h"
#include "common/options.h"
#include "common/refusal.h"
#include "dfe/dfe_likelihood.h"
#include "dfe/dfe_tables.h"
#include "mcmc/sampler.h"
#include "shell/matrix.h"
#include "shell/run_context.h"
#include "stats/results_class.h"

namespace zelk::dfe {

// The settings of the dialog, read once per run and checked before any dataset.
struct DfeSettings {
  double meanS = 10000;  // start mean selection strength 4Ns
  double shape = 0.25;
  double propWidth = 0.1;
  std::int32_t burnIn = 100000;
  std::int32_t sampling = 1000;
  std::int32_t reps = 1000000;
  double adaptiveStart = 0.25;  // alpha or omegaA
  double proportion = 0.01;     // Pa
  double strength = 10;         // the adaptive selection strength Sa N
  bool includeSingletons = true;
  bool includePolymorphism = false;
  bool estimateAlpha = true;
  bool jointMoves = false;  // add the joint move of the shape and the mean to every step
};

class DFEmethods {
 public:
  // Option fields.
  static constexpr const char* kIncludeSingletons = "includeSingletons";
  static constexpr const char* kMeanS = "meanSEditField";
  static constexpr const char* kShape = "shapeEditField";
  static constexpr const char* kPropWidth = mcmc::ControlOptions::kPropWidth;
  static constexpr const char* kBurnIn = mcmc::ControlOptions::kBurnIn;
  static constexpr const char* kSampling = mcmc::ControlOptions::kSampling;
  static constexpr const char* kReps = mcmc::ControlOptions::kReps;
  static constexpr const char* kAlpha = "alphaEditField";
  static constexpr const char* kIncludePolymorphism = "includePolymorphism";
  static constexpr const char* kEstimate = "estimateAlpha";
  static constexpr const char* kProportion = "proportionEditField";
  static constexpr const char* kStrength = "strengthEditField";
  static constexpr const char* kJointMoves = "jointMoves";
  // The gamma models ("RPPQ", "RPM") run on GammaChain from this many genes on; with fewer,
  // its batches of genes cost more than the general likelihood's gene by gene (measured).
  static constexpr std::int32_t kBatchedGenes = 12;
  // From this many genes on, the genes of a sweep over the gene positions and of a shared
  // parameter are evaluated on all cores: for the gamma models, and for the adaptive-class
  // model, whose genes cost more each (measured).
  static constexpr std::int32_t kParallelGenes = 400;
  static constexpr std::int32_t kParallelAdaptiveGenes = 32;
  // Whether a run over `genes` genes of `model` spreads them over all cores.
  static bool spreadsGenes(Model model, std::int32_t genes);

  // "RPPQ" or "RPM"; the adaptive-strength model is the class AdaptiveStrength.
  explicit DFEmethods(const std::string& type);
  virtual ~DFEmethods();

  // The options record of the "DFE methods" dialog for "RPPQ" or "RPM".
  static std::vector<OptionSpec> options(std::string_view type);
  // The option of the joint move (JointMoves), last in every DFE record; the dialog leaves
  // it out.
  static OptionSpec jointMovesOption();
  // The open dialog of the lookup table: the core layout, or the extended layout that
  // AdaptiveStrength reads.
  static FileSlot tableSlot(bool extendedLayout);
  // Reads the settings of a record, or refuses them, naming the field.
  Checked<void> readSettings(const OptionValues& values);

  // Runs every dataset the data window hands out.
  void run(RunContext& context, const OptionValues& values);

  // The steps of one dataset. A false return has refused the dataset with a message.
  bool initialiseParameters(RunContext& context);
  void calculateConstants();
  bool loadLookUpTable(RunContext& context);
  double logPoisson(double x, double mean) const;
  // The log-likelihood of the gene owning position p at the current parameters.
  double logLikelihoodLookUp(std::int32_t p) const;
  double logLikelihood(std::int32_t p) const { return logLikelihoodLookUp(p); }
  // The sampler and the report. False when the run was cancelled.
  bool MCMC(RunContext& context);
  // The name of each reported quantity, by its column of the sample table (3 on).
  std::string quantityName(std::int32_t column) const;

  Model model() const { return model_; }

  // The analysis state, as the steps leave it. Arrays are indexed from 1.
  std::string analysisType;  // "RPPQ", "RPM", or empty for the adaptive-strength model
  bool includeSingletons = true;
  bool includePolymorphism = false;
  bool estimateAlpha = true;
  DfeSettings settings;

  Matrix data;
  std::string description;
  std::int32_t noOfGenes = 0;
  std::int32_t noOfCats = 0;
  std::int32_t sampleSize = 0;
  std::int32_t noOfParameters = 0;
  std::int32_t parametersPerGene = 2;
  std::int32_t PnOffSet = 2;
  std::int32_t PsOffSet = 0;
  std::int32_t RoffSet = 0;
  std::int32_t divOffSet = 0;
  std::vector<double> parameters;
  std::vector<double> lowerLimits;
  std::vector<double> upperLimits;
  std::vector<double> steps;
  std::vector<bool> evaluateAll;
  std::vector<double> logLikelihoods;
  LogFactorials logFact;

  DfeTables tables;
  std::int32_t currentLookUpTable = 0;  // the sample size of the loaded tables; 0: none

  // The sample rows of the last dataset: of every chain, chain after chain (chainRows holds
  // how many rows each chain recorded), and their number.
  resultsClass samples;
  std::int32_t recordedSamples = 0;
  std::vector<std::int32_t> chainRows;
  // Each chain's start, and its counted decisions.
  std::vector<std::vector<double>> chainStarts;
  std::vector<mcmc::Acceptance> acceptance;

 protected:
  explicit DFEmethods(Model model);

 private:
  // What one chain records: its sample rows, and whether each shared parameter changed
  // between them (same order as sharedPositions()) from the value of its first sample.
  struct ChainRecord {
    resultsClass table;
    std::int32_t recorded = 0;
    std::vector<bool> sharedMoved;
    std::vector<double> sharedFirst;
    // The spectra expected at each recorded sample, summed (by class from 1 at index 0), and
    // the samples at which some gene lay outside the table's grid.
    std::vector<double> expectedPn, expectedPs;
    std::int32_t samplesOutsideGrid = 0;
  };
  ParameterLayout layout() const;
  // The shared parameters with the names the report gives them.
  std::vector<std::pair<std::int32_t, std::string>> sharedPositions() const;
  // Warns when a shared parameter never changed in the recorded samples of a chain, and when
  // more than 5% of the pooled samples sit on an edge of the lookup table's grid.
  void warnAboutSamples(RunContext& context, const std::vector<ChainRecord>& records) const;
  // Whether a shape, and a mean per unit of gene size, lie on the lookup table's grid.
  bool shapeInGrid(double beta) const;
  bool meanInGrid(double meanSbar) const;
  // The start of chain `chain` (from 0): the dialog's for the first, dispersed around it for
  // the others, keeping the dialog's shape or mean where the dispersed one is off the grid.
  std::vector<double> chainStart(const RunContext& context, int chain) const;
  // The observed spectra beside the posterior mean of the expected ones, over all chains'
  // samples, as the results table "expected spectra".
  void writeExpectedSpectra(RunContext& context, const std::vector<ChainRecord>& records) const;
  // What follows the pooled report: the chains' acceptance rates, as data.
  void reportChains(RunContext& context) const;
  bool refuseDataset(RunContext& context, const std::string& why);
  // Refuses the dataset because its lookup table was refused.
  bool refuseTable(RunContext& context, Refusal refusal);
  bool checkDataset(RunContext& context);
  // Warns, naming the lines, about genes whose classes hold more polymorphisms than the gene
  // has sites.
  void warnPolymorphismsBeyondSites(RunContext& context) const;
  void setPosition(std::int32_t p, double start, double lower, double upper, bool shared);
  bool checkStartInGrid(RunContext& context);
  void writeOpening(RunContext& context) const;
  std::string sampleTitles() const;
  std::int32_t sampleColumns() const;
  // A sample row, and the progress text of a sample, from a chain of the run.
  struct Recorder;
  void recordSample(ChainRecord& record, const mcmc::Chain& current, std::int32_t t,
                    double meanN) const;
  std::string sampleProgress(const mcmc::Chain& current, std::int32_t afterBurnIn,
                             double meanN) const;
  void report(RunContext& context) const;
  // The samples as data, and in the file the user chose for a single-dataset file.
  void writeSamples(RunContext& context) const;
  DfeLikelihood& engine() const;
  // A chain for the sampler over the current dataset: GammaChain for the gamma models
  // with kBatchedGenes genes or more, the general likelihood otherwise. newChain makes
  // another, for a chain after the first.
  DfeChain& chain();
  std::unique_ptr<DfeChain> newChain() const;

  Model model_;
  mutable std::unique_ptr<DfeLikelihood> engine_;
  mutable ModelSettings engineSettings_;
  std::unique_ptr<DfeChain> chain_;
};

}  // namespace zelk::dfe
