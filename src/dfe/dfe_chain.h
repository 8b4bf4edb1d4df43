#pragma once
// What the sampler of the DFE analyses works with: the models and their settings, the
// layout of the parameter vector, the log-factorials, the dataset's columns, and the
// interface of a chain over the genes (the sampler's loop is the program's shared one).

#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "mcmc/chain.h"
#include "mcmc/step_draws.h"
#include "stats/log_factorials.h"

namespace zelk::mcmc {
class Team;
}  // namespace zelk::mcmc

namespace zelk::dfe {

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

using mcmc::adaptStep;
using mcmc::metropolisTakes;
using mcmc::PositionDraws;
using mcmc::proposeValue;
using mcmc::StepDraws;

// A chain over the genes: gene g's positions 2g - 1 and 2g are its local positions, decided
// gene by gene (side by side, on a team of threads) in a sweep. The DFE samplers adapt
// their step widths on every decision (StepRule::AdaptOnDecision), which the sweeps build in.
class DfeChain : public mcmc::Chain {
 public:
  using GeneMoves = mcmc::Moves;

  virtual const ParameterLayout& layout() const = 0;
  std::int32_t localPositions() const override { return 2 * layout().genes; }
  // A gene's current log-likelihood.
  virtual double geneValue(std::int32_t g) const = 0;
  // Evaluates genes on the team's threads (nullptr: on the calling thread only).
  virtual void setTeam(mcmc::Team* team) = 0;
  // Evaluates the vector with the shared positions of `changes` (the shape, the mean, A, T;
  // not class weights) set together, and returns the change of the total as propose does for
  // one position; accept() makes them all current. A chain that does not offer it returns
  // nothing without evaluating, and the caller changes them one at a time.
  using SharedChanges = std::vector<std::pair<std::int32_t, double>>;
  virtual std::optional<double> proposeTogether(const SharedChanges& changes) {
    (void)changes;
    return std::nullopt;
  }
};

}  // namespace zelk::dfe
