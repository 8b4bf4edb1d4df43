#pragma once
// One alpha shared by all genes of a dataset, by maximum likelihood ("Castane & RP"). Each gene
// has four Poisson counts and three parameters of its own (θ, λ, f); alpha enters only the mean
// of Dn. The maximum is found by simulated annealing (findAlpha), run twice on independent
// streams and repeated with slower cooling until the two runs agree, or, with the exact
// search, from the closed form of each gene's maximum (shared_alpha_profile.h). Then, as
// chosen: a likelihood-ratio test of alpha = 0, the 95% limits where the profile
// log-likelihood has fallen 2 units, and the profile on a grid around the estimate.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "alpha/shared_alpha_profile.h"
#include "common/options.h"
#include "common/refusal.h"
#include "shell/matrix.h"
#include "shell/run_context.h"

namespace zelk {

class CastaneRPMethod {
 public:
  // A limit search by annealing gives up after this many profile evaluations on one side.
  static constexpr int kMostLimitEvaluations = 100;
  // An annealing search ends after this many sweeps even if it has not settled.
  static constexpr std::int64_t kMostSweeps = 5'000'000;
  // From this many genes on, a run by annealing says once that the exact search is faster (on
  // 300 simulated genes the annealing took 6.5 s with every option on, the exact search 0.01 s;
  // on 100 genes 1.6 s).
  static constexpr int kSlowAnnealingGenes = 300;

  struct Settings {
    double initialAlpha = 0.25;
    bool calculateCIs = true;
    bool calculateSurface = true;
    bool LLRTest = true;
    bool exact = false;
  };

  // The options record of the "Castane & RP" dialog.
  static std::vector<OptionSpec> options();
  // The dialog's settings; a starting alpha outside (-10000, 1) is refused, naming the field.
  static Checked<Settings> readSettings(const OptionValues& values);

  // The note the likelihood-ratio line ends with, and the bound on p it states; none for a
  // statistic of 3.84 or less.
  struct LLRNote {
    std::string_view text;
    double bound;
  };
  static std::optional<LLRNote> llrNote(double statistic);

  // Runs over every dataset the data window hands out.
  void run(RunContext& context, const OptionValues& values);

  // The dataset and its log-factorials, as a run sets them for each dataset.
  Matrix data;
  std::vector<double> logFact;
  // The search's state: parameters(1..3G + 1) with θ, λ, f of gene i at 3i − 2, 3i − 1, 3i
  // and alpha last; their open limits (lower = upper holds one fixed), proposal widths, and
  // whether a change alters every gene; each gene's current log-likelihood (1..G).
  std::vector<double> parameters;
  std::vector<double> lowerLimits;
  std::vector<double> upperLimits;
  std::vector<double> steps;
  std::vector<bool> evaluateAll;
  std::vector<double> logLikelihoods;

  // Checks that the dataset is in this layout (checkEightColumnData) and widens a four-column
  // table to the eight-column layout; false (after refusing the dataset) when it cannot be
  // read so.
  bool editData(RunContext& context);
  // Refuses (false) a dataset with a site count of 0 or less, or a negative count, naming the
  // genes.
  bool checkGenes(RunContext& context) const;
  // Why alpha has no estimate in the dataset (no Dn, no polymorphism, or no Ps in any gene), in
  // the words of the other estimators; empty when it has one.
  std::string undefinedReason() const;
  void calculateLogFactorial();

  // ln k! of a count x (k = x truncated): from logFact, or log-gamma beyond it.
  double logFactorialOf(double x) const;
  double logPoisson(double x, double mean) const;
  // The log-likelihood of the gene that owns parameter `index` (1-based).
  double singleLogLikelihood(std::int32_t index) const;
  // Every gene's log-likelihood into logLikelihoods; their sum.
  double multiLogLikelihood();
  void initialiseParameters(bool estimate, double alpha);

  // Simulated annealing from the moment estimates, cooling by `rate` per sweep, drawing from
  // the stream `seed`. With estimate false alpha is held at the value given. Returns the
  // maximum found and leaves its alpha in `alpha`; empty when the run was cancelled.
  std::optional<double> findAlpha(double rate, bool estimate, double& alpha, std::uint64_t seed,
                                  RunContext* context = nullptr);

  // The dataset's genes for the closed form.
  std::vector<shared_alpha::Gene> genes() const;

 private:
  int noOfGenes() const { return data.rows(); }
};

}  // namespace zelk
