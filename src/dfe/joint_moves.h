#pragma once
// A move that lets the DFE samplers leave a cell of the lookup table's grid.
//
// The likelihood reads each gene's expected counts at the grid point nearest to the shape and
// to the gene's mean selection strength, so it is flat inside a cell and jumps between cells.
// A change of the shape alone, or of the mean alone, to a neighbouring cell changes every
// gene's expected non-synonymous counts at once, and with the genes' factors fitted to the
// current cell it is refused, so that a chain can hold one shape row for a whole run. Along
// a ridge of the likelihood a lower shape with a higher mean predicts nearly the same counts:
// the joint move walks that ridge, changing the shape, the mean and (for "RPM") alpha or
// omegaA together.
//
// The move, for auxiliary draws e (uniform in [-kLogShapeWidth, kLogShapeWidth]) and x0
// (log-uniform in [kLeastWeak, kMostWeak]), maps the shape b, the mean S-bar and A to
//
//   ln b' = ln b + e,
//   ln S' = ln(x0 b') - (b / b') (ln(x0 b) - ln S) + (lnG(b + 1) - lnG(b' + 1)) / b',
//
// where S = S-bar Nbar is the mean of the gene of geometric-mean size Nbar (the genes' size
// factors do not change) and lnG the log-gamma function. For a small share, the share of new
// mutations weaker than x0 under a gamma distribution of shape b and mean S is close to
// (x0 b / S)^b / G(b + 1); the move keeps that share, so the expected counts that depend on
// the weak mutations stay close. With alpha, 1 - A is scaled by the ratio of the divergence
// table at the new and the old grid point of that gene, which keeps the gene's expected
// non-synonymous divergence Lnd T u eDn / (1 - A); with omegaA, A + eDn is kept. (The
// adjustment is made only when both points lie inside the grid with a positive, finite
// divergence entry, a condition symmetric in the two points.)
//
// Why it leaves the posterior unchanged: in the coordinates y = (ln b, ln S-bar, z), with
// z = ln(1 - A) for alpha and z = A for omegaA, the map for (e, x0) has the inverse map for
// (-e, x0): ln b returns, ln S solves the same linear equation backwards, and z moves back by
// the same table ratio because the two grid points swap places. e is drawn from a symmetric
// density and x0 independently of the state, so this is a deterministic proposal with an
// auxiliary variable whose reverse is drawn with the same density, and the Metropolis-Hastings
// ratio is the target ratio in y times the Jacobian of the map. The flat prior on (b, S-bar,
// A) is, in y, proportional to b S-bar (1 - A) for alpha (b S-bar for omegaA and for the
// model without A); the Jacobian is d ln S' / d ln S = b / b' (the table ratio is constant
// inside a cell). The ratio is therefore
//
//   L(new) / L(old) * S-bar' / S-bar * (1 - A') / (1 - A)     (without the last factor for
//                                                                omegaA and no A)
//
// and a proposal outside the limits is refused. The move keeps its widths fixed for the whole
// run (the shape changes by up to a factor e^0.5 either way, and x0 lies between 1 and 100 on
// the scale of 4Ns). It draws from a position beyond the parameter vector, so the draws of every
// position of the sampler are the same with the move and without it.

#include <cstdint>

#include "dfe/dfe_chain.h"
#include "dfe/dfe_tables.h"

namespace zelk::dfe {

// The shared parameters the joint move changes.
struct RidgePoint {
  double shape = 0;
  double meanS = 0;     // S-bar
  double adaptive = 0;  // A: alpha or omegaA (ignored by a model without it)
};

// How A follows the shape and the mean.
enum class AdaptiveRule {
  None,    // no A (RPPQ, adaptive strength)
  Alpha,   // keep eDn / (1 - A)
  OmegaA,  // keep eDn + A
};

// The joint move's map for the auxiliary draws (logShapeChange, x0), with logMeanN the mean
// of the genes' ln N_g. Maps back with (-logShapeChange, x0).
RidgePoint ridgeMap(const RidgePoint& from, double logShapeChange, double x0, double logMeanN,
                    AdaptiveRule rule, const DfeTables& tables);
// ln of the factor of the Metropolis-Hastings ratio beside the likelihood ratio.
double ridgeLogFactor(const RidgePoint& from, const RidgePoint& to, AdaptiveRule rule);

// Another DFE chain with the joint move after the gene positions of every kEvery-th step (a
// fixed schedule: each move leaves the posterior unchanged, and so does their sequence). The move
// runs on the other chain's own evaluation: all its changes in one pass over the genes where
// the chain offers it (proposeTogether), otherwise one shared parameter at a time, put back
// when the move is refused.
class JointMoves final : public DfeChain {
 public:
  static constexpr double kLogShapeWidth = 0.5;
  static constexpr double kLeastWeak = 1;
  static constexpr double kMostWeak = 100;
  // The move runs every kEvery-th step. Measured on 100 simulated genes (the test of four
  // chains from dispersed starts): a move every 4th step gave a largest split R-hat of 1.008,
  // every 8th step 1.023; on GammaChain a move every 4th step adds about a tenth to the
  // processor time of a step.
  static constexpr std::int64_t kEvery = 4;

  // The chain and the tables must outlive the object.
  JointMoves(DfeChain& chain, const ModelSettings& settings, const DfeTables& tables);

  const ParameterLayout& layout() const override { return chain_.layout(); }
  void start(const std::vector<double>& parameters) override { chain_.start(parameters); }
  double propose(std::int32_t p, double x) override { return chain_.propose(p, x); }
  void accept() override { chain_.accept(); }
  void sweepLocal(GeneMoves& moves) override;
  const std::vector<double>& parameters() const override { return chain_.parameters(); }
  double geneValue(std::int32_t g) const override { return chain_.geneValue(g); }
  double total() const override { return chain_.total(); }
  void setTeam(mcmc::Team* team) override { chain_.setTeam(team); }

  // Makes one joint move with the draws of the step of `moves` (sweepLocal makes one every
  // kEvery-th step).
  void move(const GeneMoves& moves);

  // The joint moves proposed inside the limits, and those taken.
  std::int64_t proposed() const { return proposed_; }
  std::int64_t taken() const { return taken_; }

 private:
  // Sets shared position p to x and makes it current.
  void set(std::int32_t p, double x);

  DfeChain& chain_;
  const DfeTables& tables_;
  AdaptiveRule rule_ = AdaptiveRule::None;
  std::int64_t proposed_ = 0, taken_ = 0;
  std::int64_t steps_ = 0;
};

}  // namespace zelk::dfe
