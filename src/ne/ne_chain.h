#pragma once
// The sampler's chain for the Ne model, laid out for speed.
//
// A gene's log-likelihood is
//   P ln(Lp theta Ne u T) - Lp theta Ne u T - ln P!  [+ D ln(Ld lambda u) - Ld lambda u - ln D!]
//   + prior(sigmaNe, Ne) + prior(sigmaU, u) [+ ln pdf(T)],
// and the sampler needs only changes of the total. So a gene keeps the logarithms of its
// factors, and a proposal of one of them costs one logarithm and a few multiply-adds. The
// shared positions move every gene's value, but only through sums over the genes: theta
// through sum P and sum Lp Ne u T, each shape through the sums of its factors, their
// logarithms and their squared logarithms (the priors are sums of these terms). These sums
// change only when a gene's factor does, so the sweep over the genes gathers them, and a
// shared proposal then costs as much for 5000 genes as for 5.
//
// The genes' factors and their logarithms are kept gene by gene in arrays of their own, so
// that a sweep decides four genes at a time with vector instructions: it draws a block's
// proposals and uniforms, takes their logarithms in one batch, then decides each gene's
// factors in order (Ne, u, T). Genes go in blocks of a fixed size; the sums are taken per
// block and added in block order, so a team of threads (from kParallelGenes genes on) and
// one thread give the same numbers.

#include <cstdint>
#include <vector>

#include "mcmc/chain.h"
#include "ne/ne_model.h"
#include "ne/ne_team.h"

namespace zelk::ne {

// What the chain needs of a dataset, gene g at index g (index 0 unused).
struct NeGenes {
  Distribution distribution = Distribution::LogNormal;
  bool divergence = true;
  bool freeRecombination = true;
  std::int32_t count = 0;
  std::vector<double> lengthP;                       // L_P
  std::vector<double> polymorphisms;                 // P
  std::vector<double> divergenceMean;                // L_D lambda: the expected D at u = 1
  std::vector<double> substitutions;                 // D
  std::vector<double> constant;                      // -ln P! - ln D!
  const TreeLengthHistogram* treeLengths = nullptr;  // without recombination
};

class NeChain final : public mcmc::Chain {
 public:
  static constexpr std::int32_t kBlockGenes = 64;

  explicit NeChain(const NeGenes& genes);

  // Spreads the sweep over a team's threads; nullptr: one thread.
  void setTeam(NeTeam* team) { team_ = team; }

  void start(const std::vector<double>& parameters) override;
  double propose(std::int32_t p, double x) override;
  void accept() override;
  const std::vector<double>& parameters() const override { return parameters_; }
  double total() const override;
  std::int32_t localPositions() const override { return q_ * genes_; }
  void sweepLocal(mcmc::Moves& moves) override;

  // The log-likelihood of gene g at the current parameters.
  double geneValue(std::int32_t g) const;

 private:
  struct Sums {
    double lnNe = 0, lnNe2 = 0, ne = 0;  // sum of ln Ne, (ln Ne)^2, Ne
    double lnU = 0, lnU2 = 0, u = 0;     // the same of u
    double expected = 0;                 // sum of Lp Ne u T
    void add(const Sums& o);
  };
  // Factor k (0 Ne, 1 u, 2 T) of gene g (from 0) and its logarithm.
  double& factor(int k, std::size_t g) { return factors_[static_cast<std::size_t>(k)][g]; }
  double& lnFactor(int k, std::size_t g) { return lnFactors_[static_cast<std::size_t>(k)][g]; }
  double factor(int k, std::size_t g) const { return factors_[static_cast<std::size_t>(k)][g]; }
  double lnFactor(int k, std::size_t g) const { return lnFactors_[static_cast<std::size_t>(k)][g]; }
  // The change of gene g's (0-based) value when its factor k becomes x.
  double geneChange(std::size_t g, int k, double x, double lnX) const;
  double lnPdf(double t) const;
  void sweepBlock(std::size_t block, mcmc::Moves& moves);
  void blockSums(std::size_t block);
  void addBlocks();
  void refreshSums();

  std::int32_t genes_ = 0;
  std::size_t padded_ = 0;  // genes_ rounded up to whole fours
  int q_ = 2;
  Distribution distribution_ = Distribution::LogNormal;
  bool divergence_ = true;
  const TreeLengthHistogram* treeLengths_ = nullptr;
  std::int32_t shapeU_ = 0, theta_ = 0, shapeNe_ = 0;  // the shared positions
  double sumP_ = 0;
  // By gene from 0, padded to whole fours with genes that have no data.
  std::vector<double> lengthP_, polymorphisms_, divergenceMean_, substitutions_, constant_;
  std::vector<double> lnLengthP_, lnDivergenceMean_;
  std::vector<double> factors_[3], lnFactors_[3];
  std::vector<double> lnPdfOfGene_;  // ln pdf(T) of each gene
  std::vector<double> lnBinPdf_;     // ln of each histogram bin's answer
  std::vector<double> parameters_;
  std::vector<Sums> blockSums_;
  Sums sums_;
  bool sumsStale_ = true;
  FactorPrior priorNe_, priorU_;
  double lnTheta_ = 0;
  NeTeam* team_ = nullptr;

  // The last proposal.
  std::int32_t pendingP_ = 0;
  double pendingX_ = 0, pendingLnX_ = 0;
};

}  // namespace zelk::ne
