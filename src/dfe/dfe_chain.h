#pragma once
// What the sampler of the DFE analyses works with: the models and their settings, the
// layout of the parameter vector, the log-factorials, the dataset's columns, the Metropolis
// rule, and the interface of a chain that evaluates changes of the log-likelihood.

#include <cmath>
#include <cstdint>
#include <vector>

namespace zelk::dfe {

class GeneTeam;

enum class Model {
  RPPQ,              // polymorphism only
  RPM,               // polymorphism and divergence, with alpha or omegaA
  AdaptiveStrength,  // a class of advantageous mutations of one strength
};

struct ModelSettings {
  Model model = Model::RPPQ;
  bool includeSingletons = true;
  bool includePolymorphism = false;
  bool estimateAlpha = true;
};

// Positions of the parameter vector, counted from 1, for G genes and k classes: gene g's
// size factor N_g at 2g - 1 and rate factor u_g at 2g; class f's weight at rOffset + f
// (f = 2..k); then the shared parameters. Absent parameters are at position 0.
struct ParameterLayout {
  std::int32_t genes = 0;
  std::int32_t classes = 0;
  std::int32_t count = 0;       // noOfParameters
  std::int32_t rOffset = 0;     // 2G - 1
  std::int32_t meanS = 0;       // S-bar
  std::int32_t shape = 0;       // beta
  std::int32_t adaptive = 0;    // A: alpha or omegaA
  std::int32_t divergence = 0;  // T
  std::int32_t proportion = 0;  // Pa
  std::int32_t strength = 0;    // Sa

  static ParameterLayout of(Model model, std::int32_t genes, std::int32_t classes);
  bool isGenePosition(std::int32_t p) const { return p <= 2 * genes; }
  static std::int32_t geneOf(std::int32_t p) { return (p - 1) / 2 + 1; }
};

// ln(i!) for the whole part i of a count: from a table built by summing logarithms, up to
// the largest count of the dataset or a million, and from the log-gamma function beyond.
class LogFactorials {
 public:
  static constexpr double kMostTabled = 1000000;
  void build(double largestCount);
  double operator()(double count) const;
  std::size_t tabled() const { return table_.size(); }

 private:
  std::vector<double> table_;
};

// The columns of the dataset matrix (1-based) for k classes and U columns.
struct DatasetColumns {
  std::int32_t classes = 0;  // k
  std::int32_t width = 0;    // U
  static constexpr std::int32_t kLn = 2;
  std::int32_t pn(std::int32_t f) const { return 2 + f; }
  std::int32_t ls() const { return classes + 3; }
  std::int32_t ps(std::int32_t f) const { return classes + 3 + f; }
  std::int32_t lnd() const { return width - 3; }
  std::int32_t dn() const { return width - 2; }
  std::int32_t lsd() const { return width - 1; }
  std::int32_t ds() const { return width; }
};

// The Metropolis decision: a change of the log-likelihood is taken when it is positive or
// when ln v < change for the uniform draw v. Since 1 - 1/v <= ln v <= v - 1, the logarithm
// is taken only when these bounds (with a margin far above their rounding) do not settle
// it; the decision is the same either way.
inline bool metropolisTakes(double change, double v) {
  if (0 < change) return true;
  constexpr double kMargin = 1e-9;
  if (v - 1 + kMargin < change) return true;
  if (change < 1 - 1 / v - kMargin) return false;
  return std::log(v) < change;
}

// The sampler's step widths grow after an acceptance and shrink after a rejection.
inline void adaptStep(double& step, bool accepted) {
  if (accepted) {
    step /= 0.95;
  } else {
    step *= 0.95;
  }
}

// The sampler's view of the likelihood: it starts from a parameter vector, then proposes
// one position at a time and accepts or drops the proposal, or decides all the gene
// positions of a step at once.
class DfeChain {
 public:
  virtual ~DfeChain() = default;

  virtual const ParameterLayout& layout() const = 0;
  // Takes the parameter vector (1-based) and evaluates every gene.
  virtual void start(const std::vector<double>& parameters) = 0;
  // Evaluates the vector with position p set to x and returns the change of the total
  // log-likelihood (of the gene that owns p, for a gene position): positive, zero or
  // negative as the candidate total is above, equal to or below the current one, minus
  // infinity or not a number as the difference of the two totals would be. accept() makes
  // the last candidate current; a proposal that is not accepted is dropped by the next one.
  virtual double propose(std::int32_t p, double x) = 0;
  virtual void accept() = 0;
  // What a sweep needs to propose and decide the gene positions of a step: the step's key
  // for the draws (StepDraws), and the limits and step widths by position (1-based).
  struct GeneMoves {
    std::uint64_t stepKey = 0;
    const std::vector<double>& lower;
    const std::vector<double>& upper;
    std::vector<double>& steps;
  };
  // The gene positions 1..2G in order, as propose and accept would take them: each
  // position's proposal (proposeValue) and the uniform that decides it are its draws of
  // the step (a gene position's proposal depends on nothing but its own value and step
  // width). A position whose limits are equal is skipped. Widths are adapted with
  // adaptStep.
  virtual void sweepGenes(GeneMoves& moves) = 0;
  virtual const std::vector<double>& parameters() const = 0;
  // A gene's current log-likelihood, and the sum over all genes in gene order.
  virtual double geneValue(std::int32_t g) const = 0;
  virtual double total() const = 0;
  // Evaluates genes on the team's threads (nullptr: on the calling thread only).
  virtual void setTeam(GeneTeam* team) = 0;
};

}  // namespace zelk::dfe
