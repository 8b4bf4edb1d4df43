/*
 * Implements the ridge move. ridgeMap turns two auxiliary draws into a new shape, mean and A, and
 * ridgeLogFactor gives the part of the acceptance ratio beside the likelihood. JointMoves wraps
 * another chain and passes each step's gene sweep to it, then makes a move every kEvery-th step
 * from the chain's current parameters. A move is tried in one pass through proposeTogether where
 * the chain offers it; otherwise each parameter is set with propose and accept, and on refusal
 * they are put back in the reverse order.
 */
#include "dfe/joint_moves.h"

#include <cmath>

#include "stats/special_function.h"

namespace zelk::dfe {
namespace {

// The divergence entry at the grid point of a shape and a gene mean, or 0 where the point is
// outside the grid or the entry is not a positive finite number.
double divergenceAt(const DfeTables& tables, double shape, double logMeanS) {
  const double row = tables.rowOf(shape);
  const double column = tables.columnOf(logMeanS);
  // rowOf and columnOf give doubles, which are cast to table indices only after the grid check. A
  // result of 0 tells ridgeMap to leave A as it is.
  if (!tables.inGrid(row, column)) return 0;
  const double entry =
      tables.eDnLookUpTable(static_cast<std::int32_t>(row), static_cast<std::int32_t>(column));
  return entry > 0 && std::isfinite(entry) ? entry : 0;
}

}  // namespace

RidgePoint ridgeMap(const RidgePoint& from, double logShapeChange, double x0, double logMeanN,
                    AdaptiveRule rule, const DfeTables& tables) {
  const specialFunctionClass functions;
  RidgePoint to = from;
  to.shape = from.shape * std::exp(logShapeChange);
  const double logX0 = std::log(x0);
  const double logS = std::log(from.meanS) + logMeanN;
  // logShare is ln((x0 b / S)^b / G(b + 1)) at the old point, and logTo solves the same expression
  // for ln S at the new shape. For example, with b = 1, x0 = 1 and S = 10 the share is 0.1; with
  // b' = 2, ln S' = ln 2 + (ln 10 - ln 2) / 2, so S' is about 4.47, and (2 / 4.47)^2 / 2 is again
  // about 0.1. With e = 0, S comes back unchanged.
  const double logShare =
      from.shape * (logX0 + std::log(from.shape) - logS) - functions.gammaln(from.shape + 1);
  const double logTo =
      logX0 + std::log(to.shape) - (logShare + functions.gammaln(to.shape + 1)) / to.shape;
  // This divides the gene mean of geometric-mean size back down to S-bar.
  to.meanS = std::exp(logTo - logMeanN);
  if (rule == AdaptiveRule::None) return to;
  const double before = divergenceAt(tables, from.shape, logS);
  const double after = divergenceAt(tables, to.shape, logTo);
  // Both points must have a usable entry. The test is symmetric, so the reverse move skips the
  // adjustment too.
  if (before == 0 || after == 0) return to;
  if (rule == AdaptiveRule::Alpha) {
    // For example, A = 0.2 with before = 0.5 and after = 0.4 gives 1 - 0.8 * 0.8 = 0.36.
    to.adaptive = 1 - (1 - from.adaptive) * (after / before);
  } else {
    // This keeps A + eDn constant.
    to.adaptive = from.adaptive + before - after;
  }
  return to;
}

double ridgeLogFactor(const RidgePoint& from, const RidgePoint& to, AdaptiveRule rule) {
  double factor = std::log(to.meanS / from.meanS);
  // Only alpha carries the (1 - A) factor of the prior in these coordinates.
  if (rule == AdaptiveRule::Alpha) factor += std::log((1 - to.adaptive) / (1 - from.adaptive));
  return factor;
}

JointMoves::JointMoves(DfeChain& chain, const ModelSettings& settings, const DfeTables& tables)
    : chain_(chain), tables_(tables) {
  // Any model other than RPM keeps the rule None, so A is never adjusted.
  if (settings.model == Model::RPM)
    rule_ = settings.estimateAlpha ? AdaptiveRule::Alpha : AdaptiveRule::OmegaA;
}

void JointMoves::sweepLocal(GeneMoves& moves) {
  chain_.sweepLocal(moves);
  // steps_ counts every sweep, so the move follows the sweeps of steps 4, 8 and so on.
  if (++steps_ % kEvery == 0) move(moves);
}

void JointMoves::set(std::int32_t p, double x) {
  chain_.propose(p, x);
  chain_.accept();
}

void JointMoves::move(const GeneMoves& moves) {
  const ParameterLayout& at = chain_.layout();
  const auto lower = [&](std::int32_t p) { return moves.lower[static_cast<std::size_t>(p)]; };
  const auto upper = [&](std::int32_t p) { return moves.upper[static_cast<std::size_t>(p)]; };
  // Position 0 means the model has no such parameter. Equal limits mean it is held fixed, and then
  // the whole move is skipped.
  const auto fixed = [&](std::int32_t p) { return p != 0 && lower(p) == upper(p); };
  if (fixed(at.shape) || fixed(at.meanS) || fixed(at.adaptive)) return;
  // The position after the last one of the vector: draws of the move's own.
  PositionDraws draws(moves.stepKey, at.count + 1);
  const double logShapeChange = kLogShapeWidth * (2 * draws.next() - 1);
  const double x0 = kLeastWeak * std::exp(draws.next() * std::log(kMostWeak / kLeastWeak));
  const double decision = draws.next();

  const std::vector<double>& values = chain_.parameters();
  const auto value = [&](std::int32_t p) { return values[static_cast<std::size_t>(p)]; };
  double logSizes = 0;
  // Gene g's size factor sits at position 2g - 1, and logMeanN is the mean of their logarithms.
  for (std::int32_t g = 1; g <= at.genes; ++g) logSizes += std::log(value(2 * g - 1));
  const double logMeanN = logSizes / at.genes;
  const RidgePoint from{value(at.shape), value(at.meanS),
                        at.adaptive != 0 ? value(at.adaptive) : 0};
  const RidgePoint to = ridgeMap(from, logShapeChange, x0, logMeanN, rule_, tables_);
  const auto inside = [&](std::int32_t p, double x) {
    // The limits are strict, and an absent parameter always counts as inside.
    return p == 0 || (lower(p) < x && x < upper(p));
  };
  if (!(inside(at.shape, to.shape) && inside(at.meanS, to.meanS) &&
        inside(at.adaptive, to.adaptive)))
    return;
  // Only proposals inside the limits are counted.
  ++proposed_;
  const double factor = ridgeLogFactor(from, to, rule_);
  DfeChain::SharedChanges changes = {{at.shape, to.shape}, {at.meanS, to.meanS}};
  if (at.adaptive != 0 && to.adaptive != from.adaptive)
    changes.emplace_back(at.adaptive, to.adaptive);
  // This holds the change of the total when the chain evaluates all the changes in one pass, and
  // is empty otherwise.
  if (const auto together = chain_.proposeTogether(changes)) {
    if (metropolisTakes(*together + factor, decision)) {
      chain_.accept();
      ++taken_;
    }
    return;
  }
  // One at a time, each made current, and put back in turn when the move is refused.
  const double before = chain_.total();
  set(at.shape, to.shape);
  set(at.meanS, to.meanS);
  if (at.adaptive != 0 && to.adaptive != from.adaptive) set(at.adaptive, to.adaptive);
  // The change is read from the totals, since each set has already made its value current.
  const double change = chain_.total() - before + factor;
  if (metropolisTakes(change, decision)) {
    ++taken_;
    return;
  }
  // This restores the values in the reverse order of setting them.
  if (at.adaptive != 0 && to.adaptive != from.adaptive) set(at.adaptive, from.adaptive);
  set(at.meanS, from.meanS);
  set(at.shape, from.shape);
}

}  // namespace zelk::dfe
