#pragma once
// What every Metropolis sampler of the program shares about a chain: the decision, the
// rules for step widths, and the interface of a chain that evaluates changes of its target's
// log-likelihood one position at a time.
//
// A chain's parameter vector is 1-based. Its first positions are local: each belongs to
// one unit of the data (a gene, a paper), and a change of it alters only that unit's
// log-likelihood. The positions after them are shared: a change alters every unit.

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace zelk::mcmc {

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

// How a sampler's step widths follow its decisions. Every sampler also shrinks a width by
// 5% for each proposal try after the 20th that falls outside the limits (proposeValue).
enum class StepRule {
  AdaptOnDecision,  // wider by 1/0.95 after an acceptance, narrower by 0.95 after a rejection
  KeepOnDecision,   // decisions leave the width as it is
};

// The step width after an acceptance or a rejection, under the adaptive rule.
inline void adaptStep(double& step, bool accepted) {
  if (accepted) {
    step /= 0.95;
  } else {
    step *= 0.95;
  }
}

inline void afterDecision(double& step, bool accepted, StepRule rule) {
  if (rule == StepRule::AdaptOnDecision) adaptStep(step, accepted);
}

// What a sweep needs to propose and decide positions of a step: the step's key for the draws
// (StepDraws), the limits and step widths by position (1-based), and the step rule.
struct Moves {
  std::uint64_t stepKey = 0;
  const std::vector<double>& lower;
  const std::vector<double>& upper;
  std::vector<double>& steps;
  StepRule rule = StepRule::AdaptOnDecision;
};

class Chain {
 public:
  virtual ~Chain() = default;

  // Takes the parameter vector (1-based) and evaluates every unit.
  virtual void start(const std::vector<double>& parameters) = 0;
  // Evaluates the vector with position p set to x and returns the change of the total
  // log-likelihood (of the unit that owns p, for a local position): positive, zero or
  // negative as the candidate total is above, equal to or below the current one, minus
  // infinity or not a number as the difference of the two totals would be. accept() makes
  // the last candidate current; a proposal that is not accepted is dropped by the next one.
  virtual double propose(std::int32_t p, double x) = 0;
  virtual void accept() = 0;
  virtual const std::vector<double>& parameters() const = 0;
  // Position p's value, as parameters()[p]: a chain that keeps its local positions apart
  // gives one without bringing them all into the vector.
  virtual double parameter(std::int32_t p) const {
    return parameters()[static_cast<std::size_t>(p)];
  }
  // The sum of the units' log-likelihoods, in unit order.
  virtual double total() const = 0;
  // The number of local positions, 1..localPositions().
  virtual std::int32_t localPositions() const = 0;
  // Decides the local positions of a step in order, as propose and accept would take them
  // one at a time: each position's proposal (proposeValue) and the uniform that decides it
  // are its draws of the step. A position whose limits are equal is skipped. A chain may
  // decide them in any order or side by side, since a local position's proposal depends on
  // nothing but its own value and step width.
  virtual void sweepLocal(Moves& moves);
  // How many local positions the last sweep changed (as != compares the values before and
  // after), for a chain that counts them as it decides; nothing for one that does not, whose
  // positions the caller then compares.
  virtual std::optional<std::int64_t> sweptMoves() const { return std::nullopt; }
  // Decides shared positions p, p + 1, ... of a step together, when the chain can decide a
  // run of them starting at p with the same outcome as propose and accept one at a time in
  // order (each position's proposal and deciding uniform are its draws of the step, and its
  // step width follows moves.rule): returns how many it decided, with decided[i] 1 or 0 as
  // position p + i was taken or not, or -1 for a position whose limits are equal (skipped).
  // 0: none, and the caller decides p on its own.
  virtual std::int32_t decideShared(std::int32_t p, Moves& moves,
                                    std::vector<std::int8_t>& decided) {
    (void)p;
    (void)moves;
    (void)decided;
    return 0;
  }
};

}  // namespace zelk::mcmc
