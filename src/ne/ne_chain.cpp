/*
 * Keeps the run's parameter vector next to per-gene arrays of each factor and its logarithm, and
 * prices each proposal as a change of the total log-likelihood. A gene factor's proposal is priced
 * from that gene alone by geneChange. A proposal of theta or a shape is priced from the gene sums,
 * which refreshSums rebuilds block by block only after start or an accepted gene factor. propose
 * stores the candidate and accept applies it, so a rejection is simply no call to accept, and the
 * next propose overwrites the pending one. sweepLocal decides every gene factor block by block,
 * then adds the block sums in block order.
 */
#include "ne/ne_chain.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "common/lanes.h"
#include "common/vector_clones.h"
#include "mcmc/chain.h"
#include "mcmc/lane_draws.h"
#include "mcmc/step_draws.h"
#include "stats/logarithms.h"

// See lanes.h.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace zelk::ne {
namespace {

using lanes::bits;
using lanes::Doubles;
using lanes::evens;
using lanes::gather;
using lanes::interleavedHigh;
using lanes::interleavedLow;
using lanes::Ints;
using lanes::kLane;
using lanes::kWidth;
using lanes::laneSum;
using lanes::load;
using lanes::Masks;
using lanes::narrow;
using lanes::odds;
using lanes::store;
using lanes::wide;
using lanes::Words;

// The prior of four factors, as FactorPrior gives it for one.
[[gnu::always_inline]] inline Doubles priorOf(const FactorPrior& prior, Doubles x, Doubles lnX) {
  // The lognormal form's -lnX term is the density's 1/x factor. The gamma form uses a rate equal
  // to its shape, so its mean is 1. Both take their normalising constant from FactorPrior.
  if (prior.distribution == Distribution::LogNormal) {
    const Doubles d = lnX - prior.mu;
    return -d * d * prior.halfInverse - lnX + prior.constant;
  }
  return (prior.shape - 1) * lnX - prior.shape * x + prior.constant;
}

// What the shared positions read of four genes, summed lane by lane.
struct LaneSums {
  // add masks out lanes of padding genes. Otherwise their placeholder factors of 1 would add to
  // the ne and u sums.
  Doubles lnNe{}, lnNe2{}, ne{}, lnU{}, lnU2{}, u{}, expected{};

  [[gnu::always_inline]] void add(Masks valid, Doubles n, Doubles lnN, Doubles v, Doubles lnV,
                                  Doubles e) {
    lnNe += valid ? lnN : Doubles{};
    lnNe2 += valid ? lnN * lnN : Doubles{};
    ne += valid ? n : Doubles{};
    lnU += valid ? lnV : Doubles{};
    lnU2 += valid ? lnV * lnV : Doubles{};
    u += valid ? v : Doubles{};
    expected += valid ? e : Doubles{};
  }
};

}  // namespace

void NeChain::Sums::add(const Sums& o) {
  lnNe += o.lnNe;
  lnNe2 += o.lnNe2;
  ne += o.ne;
  lnU += o.lnU;
  lnU2 += o.lnU2;
  u += o.u;
  expected += o.expected;
}

// padded_ rounds the gene count up to a whole multiple of kWidth, so 5 genes give 8 when kWidth is
// 4. A vector load starting at a multiple of kWidth below genes_ then stays inside every per-gene
// array.
NeChain::NeChain(const NeGenes& genes)
    : genes_(genes.count),
      padded_((static_cast<std::size_t>(genes.count) + kWidth - 1) / kWidth * kWidth),
      q_(genes.freeRecombination ? 2 : 3),
      distribution_(genes.distribution),
      divergence_(genes.divergence),
      treeLengths_(genes.treeLengths) {
  const std::int32_t n = genes_;
  // Gene g's (0-based) factor k sits at position g q + k + 1, and the shared positions follow the
  // last gene. With 10 genes and q 2, the genes fill positions 1 to 20, the mutation shape is 21,
  // theta 22 and the Ne shape 23.
  shapeU_ = q_ * n + 1;
  theta_ = q_ * n + 2;
  shapeNe_ = q_ * n + 3;
  // Padding genes keep zero data, zero logarithms and factors of 1, and lnLengthP_ is never
  // log(0). So vector code can compute on them without infinities, while masks and their lack of
  // room keep them out of every result.
  for (auto* v : {&lengthP_, &polymorphisms_, &divergenceMean_, &substitutions_, &constant_,
                  &lnLengthP_, &lnDivergenceMean_, &lnPdfOfGene_})
    v->assign(padded_, 0.0);
  for (int k = 0; k < 3; ++k) {
    factors_[k].assign(padded_, 1.0);
    lnFactors_[k].assign(padded_, 0.0);
  }
  // NeGenes counts genes from 1; the arrays here count from 0.
  for (std::size_t g = 0; g < static_cast<std::size_t>(n); ++g) {
    const std::size_t i = g + 1;
    lengthP_[g] = genes.lengthP[i];
    polymorphisms_[g] = genes.polymorphisms[i];
    constant_[g] = genes.constant[i];
    sumP_ += polymorphisms_[g];
    lnLengthP_[g] = std::log(lengthP_[g]);
    // Without divergence data these arrays stay 0. That makes the substitution terms of u vanish
    // in geneChange and sweepBlock without a branch.
    if (divergence_) {
      divergenceMean_[g] = genes.divergenceMean[i];
      substitutions_[g] = genes.substitutions[i];
      lnDivergenceMean_[g] = std::log(divergenceMean_[g]);
    }
  }
  if (treeLengths_ != nullptr) {
    // Entry 0 is left unused. A bin probability of 0 becomes 0.00001, so a tree length in an empty
    // bin costs a large but finite penalty instead of minus infinity.
    lnBinPdf_.assign(TreeLengthHistogram::kBins + 1, 0.0);
    for (int b = 1; b <= TreeLengthHistogram::kBins; ++b) {
      const double p = treeLengths_->probability[static_cast<std::size_t>(b)];
      lnBinPdf_[static_cast<std::size_t>(b)] = std::log(p == 0 ? 0.00001 : p);
    }
  }
  blockSums_.assign(static_cast<std::size_t>((n + kBlockGenes - 1) / kBlockGenes), Sums{});
}

// Needs a histogram. Every caller reaches it only when q_ is 3, that is, without recombination.
double NeChain::lnPdf(double t) const {
  return lnBinPdf_[static_cast<std::size_t>(treeLengths_->binOf(t))];
}

// Rebuilds every cache from the given vector: the factors and their logarithms, each gene's
// tree-length term, both priors and ln theta. It drops any pending proposal and marks the sums
// stale, so the first shared proposal rebuilds them.
void NeChain::start(const std::vector<double>& parameters) {
  parameters_ = parameters;
  for (std::size_t g = 0; g < static_cast<std::size_t>(genes_); ++g) {
    for (int k = 0; k < q_; ++k) {
      const double x =
          parameters_[g * static_cast<std::size_t>(q_) + static_cast<std::size_t>(k) + 1];
      factor(k, g) = x;
      lnFactor(k, g) = std::log(x);
    }
    if (q_ == 3) lnPdfOfGene_[g] = lnPdf(factor(2, g));
  }
  priorU_ = FactorPrior(distribution_, parameters_[static_cast<std::size_t>(shapeU_)]);
  priorNe_ = FactorPrior(distribution_, parameters_[static_cast<std::size_t>(shapeNe_)]);
  lnTheta_ = std::log(parameters_[static_cast<std::size_t>(theta_)]);
  pendingP_ = 0;
  sumsStale_ = true;
}

// Takes a 1-based gene and evaluates the whole formula from the cached logarithms. With q 2 the T
// factor and its logarithm are left out by using 0.
double NeChain::geneValue(std::int32_t gene) const {
  const auto g = static_cast<std::size_t>(gene - 1);
  const double ne = factor(0, g), u = factor(1, g);
  const double lnNe = lnFactor(0, g), lnU = lnFactor(1, g);
  const double lnT = q_ == 3 ? lnFactor(2, g) : 0.0;
  double expected = lengthP_[g] * parameters_[static_cast<std::size_t>(theta_)] * ne * u;
  if (q_ == 3) expected *= factor(2, g);
  double value =
      polymorphisms_[g] * (lnLengthP_[g] + lnTheta_ + lnNe + lnU + lnT) - expected + constant_[g];
  if (divergence_)
    value += substitutions_[g] * (lnDivergenceMean_[g] + lnU) - divergenceMean_[g] * u;
  value += priorNe_(ne, lnNe) + priorU_(u, lnU);
  if (q_ == 3) value += lnPdfOfGene_[g];
  return value;
}

// Costs a pass over every gene; propose never calls it.
double NeChain::total() const {
  double sum = 0;
  for (std::int32_t g = 1; g <= genes_; ++g) sum += geneValue(g);
  return sum;
}

// The Poisson part is P times the change of ln(expected) minus the change of expected. Only the
// moving factor differs between now and then, and ln theta cancels. The priors of the old and the
// new value are both evaluated each time.
double NeChain::geneChange(std::size_t g, int k, double x, double lnX) const {
  const double old = factor(k, g);
  const double theta = parameters_[static_cast<std::size_t>(theta_)];
  const double ne = factor(0, g), u = factor(1, g);
  double now = lengthP_[g] * theta * ne * u;
  double then = lengthP_[g] * theta * (k == 0 ? x : ne) * (k == 1 ? x : u);
  if (q_ == 3) {
    now *= factor(2, g);
    then *= k == 2 ? x : factor(2, g);
  }
  const double dLn = lnX - lnFactor(k, g);
  double change = polymorphisms_[g] * dLn - (then - now);
  switch (k) {
    case 0:
      change += priorNe_(x, lnX) - priorNe_(old, lnFactor(k, g));
      break;
    case 1:
      // Divergence data give u a second Poisson term with mean divergenceMean u; without such data
      // both arrays are 0 and this adds nothing.
      change += substitutions_[g] * dLn - divergenceMean_[g] * (x - old);
      change += priorU_(x, lnX) - priorU_(old, lnFactor(k, g));
      break;
    default:
      change += lnPdf(x) - lnPdfOfGene_[g];
      break;
  }
  return change;
}

double NeChain::propose(std::int32_t p, double x) {
  pendingP_ = p;
  pendingX_ = x;
  pendingLnX_ = std::log(x);
  // Position p below shapeU_ is gene (p-1)/q, factor (p-1)%q. With q 3, position 8 is gene 2
  // (0-based), factor 1, its u.
  if (p < shapeU_) {
    const auto g = static_cast<std::size_t>((p - 1) / q_);
    return geneChange(g, (p - 1) % q_, x, pendingLnX_);
  }
  // Shared positions read the gene sums, which must first take in any accepted gene factor.
  refreshSums();
  const double n = genes_;
  // With S the sum of Lp Ne u T, theta contributes sumP ln theta - theta S, so moving it to x
  // changes the total by sumP (ln x - ln theta) - (x - theta) S. For example, sumP 100, S 50 and
  // theta 2 to 2.2 give 100 ln 1.1 - 10, about -0.47.
  if (p == theta_) {
    const double theta = parameters_[static_cast<std::size_t>(theta_)];
    return sumP_ * (pendingLnX_ - lnTheta_) - (x - theta) * sums_.expected;
  }
  // A shape's prior over all genes depends on them only through the sums of x, ln x and (ln x)^2.
  // Its change therefore costs the same for any number of genes.
  if (p == shapeU_) {
    const FactorPrior candidate(distribution_, x);
    return candidate.ofSums(n, sums_.lnU, sums_.lnU2, sums_.u) -
           priorU_.ofSums(n, sums_.lnU, sums_.lnU2, sums_.u);
  }
  // Any other shared position is the Ne shape.
  const FactorPrior candidate(distribution_, x);
  return candidate.ofSums(n, sums_.lnNe, sums_.lnNe2, sums_.ne) -
         priorNe_.ofSums(n, sums_.lnNe, sums_.lnNe2, sums_.ne);
}

void NeChain::accept() {
  const std::int32_t p = pendingP_;
  // A pendingP_ of 0 means nothing is pending, as after start, a sweep or an earlier accept, so a
  // repeated accept does nothing.
  if (p == 0) return;
  parameters_[static_cast<std::size_t>(p)] = pendingX_;
  if (p < shapeU_) {
    const auto g = static_cast<std::size_t>((p - 1) / q_);
    const int k = (p - 1) % q_;
    factor(k, g) = pendingX_;
    lnFactor(k, g) = pendingLnX_;
    if (k == 2) lnPdfOfGene_[g] = lnPdf(pendingX_);
    // Only gene factors feed the sums. Theta and the shapes leave them valid, because expected
    // leaves theta out.
    sumsStale_ = true;
  } else if (p == theta_) {
    // parameters_ already holds the new theta, which propose and the sweep read from there.
    lnTheta_ = pendingLnX_;
  } else if (p == shapeU_) {
    priorU_ = FactorPrior(distribution_, pendingX_);
  } else {
    priorNe_ = FactorPrior(distribution_, pendingX_);
  }
  pendingP_ = 0;
}

// Recomputes one block's sums from the stored factors. Block b starts at gene b kBlockGenes, and
// the last block may be short: 130 genes make blocks of 64, 64 and 2. Loads start at multiples of
// kWidth inside the padded arrays, and add masks out lanes at or past count.
ZELK_VECTOR_CLONES
void NeChain::blockSums(std::size_t block) {
  const std::size_t first = block * kBlockGenes;
  const auto count = static_cast<std::int32_t>(
      std::min<std::size_t>(static_cast<std::size_t>(genes_) - first, kBlockGenes));
  LaneSums sums;
  for (std::int32_t i = 0; i < count; i += static_cast<std::int32_t>(kWidth)) {
    const std::size_t g = first + static_cast<std::size_t>(i);
    const Doubles ne = load(factors_[0].data() + g), u = load(factors_[1].data() + g);
    Doubles expected = load(lengthP_.data() + g) * ne * u;
    if (q_ == 3) expected *= load(factors_[2].data() + g);
    sums.add(wide((kLane + i) < count), ne, load(lnFactors_[0].data() + g), u,
             load(lnFactors_[1].data() + g), expected);
  }
  blockSums_[block] = {laneSum(sums.lnNe),    laneSum(sums.lnNe2), laneSum(sums.ne),
                       laneSum(sums.lnU),     laneSum(sums.lnU2),  laneSum(sums.u),
                       laneSum(sums.expected)};
}

// Adding the block totals in block order fixes the grouping of additions. One thread and a team
// therefore give the same rounding.
void NeChain::addBlocks() {
  sums_ = Sums{};
  for (const Sums& s : blockSums_) sums_.add(s);
  sumsStale_ = false;
}

void NeChain::refreshSums() {
  // Sweeps leave the sums fresh. A run of shared proposals between sweeps therefore recomputes
  // nothing.
  if (!sumsStale_) return;
  for (std::size_t b = 0; b < blockSums_.size(); ++b) blockSums(b);
  addBlocks();
}

// Decides every movable factor of one block's genes by the Metropolis rule and writes the results
// to the factor arrays and parameters_. It adapts widths when asked and leaves the block's sums in
// blockSums_. It writes only its own genes' entries and its own blockSums_ slot, so sweepLocal can
// hand blocks to different threads.
ZELK_VECTOR_CLONES
void NeChain::sweepBlock(std::size_t block, mcmc::Moves& moves) {
  const std::size_t first = block * kBlockGenes;
  const std::size_t count =
      std::min<std::size_t>(static_cast<std::size_t>(genes_) - first, kBlockGenes);
  const std::size_t span = (count + kWidth - 1) / kWidth * kWidth;  // whole fours of genes
  const auto q = static_cast<std::size_t>(q_);
  double* steps = moves.steps.data();
  const double* lower = moves.lower.data();
  const double* upper = moves.upper.data();
  const std::uint64_t key = moves.stepKey;

  // A position's proposal and the uniform that decides it depend only on its own value and
  // width, so the block's are drawn first, in the order of the positions (the block's are
  // consecutive, its genes' factors interleaved): proposals at [0, q span), uniforms at
  // [q span, 2 q span), and their logarithms taken in one batch. A position's first try
  // is taken straight from its draws (it nearly always lies inside the limits), and the
  // rare one outside goes on drawing afterwards. A position without room to move, or one
  // past the block's last, gets harmless values and is marked as not free.
  constexpr std::size_t kMost = 3 * kBlockGenes;
  // Sized for the largest case, three factors for each gene of a full block. With q 2 only the
  // first 2 q span entries are used.
  double draws[2 * kMost];
  double logs[2 * kMost];
  double free[kMost];
  // For example, block 2 with q 2 starts at gene 128, whose first factor is position 257.
  const std::size_t begin = first * q + 1;  // the block's first position
  const auto positions = static_cast<std::int32_t>(count * q);
  const std::size_t all = q * span;
  double* xs = draws;
  double* vs = draws + all;
  // Counters of draw 0 of four positions in a row, keyed: a step of four positions adds
  // four times 2^24 kDrawGamma, and draw 1 adds kDrawGamma.
  Words keyed = mcmc::keyedCounters(key, Words{0, 1, 2, 3} + begin, 0);
  const std::uint64_t fourOn = (std::uint64_t{kWidth} << 24) * mcmc::StepDraws::kDrawGamma;
  for (std::size_t j = 0; j < all; j += kWidth, keyed += fourOn) {
    const std::size_t at = begin + j;
    const Ints inBlock = (kLane + static_cast<std::int32_t>(j)) < positions;
    Doubles current, lo, hi, width;
    // The tail of the last block gathers instead of loading, so no read runs past the arrays.
    // Lanes outside the block read position 1, which exists for any dataset, and the masks discard
    // them.
    if (static_cast<std::int32_t>(j + kWidth) <= positions) {
      current = load(parameters_.data() + at);
      lo = load(lower + at);
      hi = load(upper + at);
      width = load(steps + at);
    } else {
      const Ints index = inBlock ? static_cast<std::int32_t>(at) + kLane : Ints{} + 1;
      current = gather(parameters_.data(), index);
      lo = gather(lower, index);
      hi = gather(upper, index);
      width = gather(steps, index);
    }
    // Equal limits mark a fixed position, such as u without divergence data with both limits at 1.
    // Such a position is never proposed and keeps its value.
    const Masks movable = wide(inBlock) & (lo != hi);
    // The candidate is uniform in a window of the position's width, centred on its current value.
    const Doubles x = current + width * (mcmc::keyedUniforms(keyed) - 0.5);
    const Masks inside = movable & (lo < x) & (x < hi);
    // Lanes not inside store 1 and 0.5, positive numbers for the batch logarithm. The movable ones
    // among them are overwritten just below.
    store(xs + j, inside ? x : Doubles{} + 1.0);
    store(vs + j,
          inside ? mcmc::keyedUniforms(keyed + mcmc::StepDraws::kDrawGamma) : Doubles{} + 0.5);
    store(free + j, movable ? Doubles{} + 1.0 : Doubles{});
    // outside holds a bit for each movable lane whose first draw fell outside its limits. Clearing
    // the lowest bit each pass visits every such lane once, with countr_zero giving its lane
    // number.
    for (std::uint64_t outside = bits(narrow(movable & ~inside)); outside != 0;
         outside &= outside - 1) {
      const auto l = static_cast<std::size_t>(std::countr_zero(outside));
      mcmc::PositionDraws position(key, static_cast<std::int32_t>(at + l));
      xs[j + l] = mcmc::proposeValue(current[l], steps[at + l], lo[l], hi[l], position);
      vs[j + l] = position.next();
    }
  }
  // logs[0, all) receives the candidates' logarithms and logs[all, 2 all) the uniforms'. The
  // decision can then compare ln v with the change instead of v with exp(change).
  logarithms(draws, logs, 2 * all);
  double lnPdfOf[kBlockGenes];
  if (q == 3) {
    // Gene i's candidate T sits at 3 i + 2. Padding genes get a value from their placeholder 1
    // that is never chosen, since they have no room.
    for (std::size_t i = 0; i < span; ++i) lnPdfOf[i] = lnPdf(xs[3 * i + 2]);
  }

  // Each gene's factors in order, four genes at a time.
  const double theta = parameters_[static_cast<std::size_t>(theta_)];
  const bool adapt = moves.rule == mcmc::StepRule::AdaptOnDecision;
  const FactorPrior priorNe = priorNe_, priorU = priorU_;
  const auto ends = static_cast<std::int32_t>(count);
  LaneSums sums;
  for (std::size_t i = 0; i < span; i += kWidth) {
    const std::size_t g = first + i;
    const bool whole = i + kWidth <= count;
    // Factor k's proposals, uniforms' logarithms and freedom for the four genes: the
    // factors of a whole four of free-recombination genes are eight in a row.
    Doubles x[3], lnX[3], lnV[3];
    Masks room[3];
    // With q 2 the positions of four genes alternate Ne, u, Ne, u over eight entries. evens takes
    // the Ne lanes and odds the u lanes.
    if (q == 2) {
      const auto split = [i](const double* p, Doubles* out) {
        const Doubles a = load(p + 2 * i), b = load(p + 2 * i + kWidth);
        out[0] = evens(a, b);
        out[1] = odds(a, b);
      };
      Doubles f[2];
      split(xs, x);
      split(logs, lnX);
      split(logs + all, lnV);
      split(free, f);
      room[0] = f[0] != 0.0;
      room[1] = f[1] != 0.0;
    } else {
      // With q 3 the positions are three apart, so gene i+l's factor k at 3(i+l)+k is gathered.
      for (std::size_t k = 0; k < 3; ++k) {
        const Ints index =
            (static_cast<std::int32_t>(i) + kLane) * 3 + static_cast<std::int32_t>(k);
        x[k] = gather(xs, index);
        lnX[k] = gather(logs, index);
        lnV[k] = gather(logs + all, index);
        room[k] = gather(free, index) != 0.0;
      }
    }
    Masks taken[3];
    const auto decide = [&](std::size_t k, Doubles change) {
      // Accept when the change is positive or ln v lies below it, that is v < e^change. A lane
      // without room never accepts, which leaves padding genes and fixed positions as they were.
      taken[k] = room[k] & ((change > 0.0) | (lnV[k] < change));
    };

    const Doubles lengthTheta = load(lengthP_.data() + g) * theta;
    const Doubles polymorphisms = load(polymorphisms_.data() + g);
    Doubles ne = load(factors_[0].data() + g), lnNe = load(lnFactors_[0].data() + g);
    Doubles u = load(factors_[1].data() + g), lnU = load(lnFactors_[1].data() + g);
    Doubles t = q == 3 ? load(factors_[2].data() + g) : Doubles{} + 1.0;

    // Ne: the Poisson term of P and the prior of Ne.
    {
      // T has not been decided yet and enters at its current value.
      Doubles now = lengthTheta * ne * u, then = lengthTheta * x[0] * u;
      if (q == 3) {
        now *= t;
        then *= t;
      }
      Doubles change = polymorphisms * (lnX[0] - lnNe) - (then - now);
      change += priorOf(priorNe, x[0], lnX[0]) - priorOf(priorNe, ne, lnNe);
      decide(0, change);
      ne = taken[0] ? x[0] : ne;
      lnNe = taken[0] ? lnX[0] : lnNe;
    }
    // u: both Poisson terms and the prior of u.
    {
      // Uses Ne as just decided, so each factor sees the outcome of the factors before it in
      // position order.
      Doubles now = lengthTheta * ne * u, then = lengthTheta * ne * x[1];
      if (q == 3) {
        now *= t;
        then *= t;
      }
      const Doubles dLn = lnX[1] - lnU;
      Doubles change = polymorphisms * dLn - (then - now);
      change +=
          load(substitutions_.data() + g) * dLn - load(divergenceMean_.data() + g) * (x[1] - u);
      change += priorOf(priorU, x[1], lnX[1]) - priorOf(priorU, u, lnU);
      decide(1, change);
      u = taken[1] ? x[1] : u;
      lnU = taken[1] ? lnX[1] : lnU;
    }
    // expected leaves theta out, as the sums that propose uses for theta require.
    Doubles expected = load(lengthP_.data() + g) * ne * u;
    if (q == 3) {
      // T: the Poisson term of P and the tree-length prior.
      const Doubles lnT = load(lnFactors_[2].data() + g);
      const Doubles lnPdfNow = load(lnPdfOfGene_.data() + g), lnPdfThen = load(lnPdfOf + i);
      // Uses Ne and u as decided above.
      const Doubles base = lengthTheta * ne * u;
      Doubles change = polymorphisms * (lnX[2] - lnT) - (base * x[2] - base * t);
      change += lnPdfThen - lnPdfNow;
      decide(2, change);
      t = taken[2] ? x[2] : t;
      store(factors_[2].data() + g, t);
      store(lnFactors_[2].data() + g, taken[2] ? lnX[2] : lnT);
      store(lnPdfOfGene_.data() + g, taken[2] ? lnPdfThen : lnPdfNow);
      expected *= t;
    }
    store(factors_[0].data() + g, ne);
    store(lnFactors_[0].data() + g, lnNe);
    store(factors_[1].data() + g, u);
    store(lnFactors_[1].data() + g, lnU);
    // Lanes of padding genes are masked out of the sums.
    sums.add(wide((kLane + static_cast<std::int32_t>(i)) < ends), ne, lnNe, u, lnU, expected);

    // The values, and under the adaptive rule the widths, back in the order of the positions.
    const std::size_t at = g * q + 1;
    // A whole four of q 2 genes writes its eight positions back by interleaving Ne and u.
    // Otherwise the values go back gene by gene, and only for genes inside the block.
    if (q == 2 && whole) {
      store(parameters_.data() + at, interleavedLow(ne, u));
      store(parameters_.data() + at + kWidth, interleavedHigh(ne, u));
    } else {
      for (std::size_t j = 0; j < kWidth && i + j < count; ++j) {
        parameters_[at + j * q] = ne[j];
        parameters_[at + j * q + 1] = u[j];
        if (q == 3) parameters_[at + j * q + 2] = t[j];
      }
    }
    // Only positions with room adapt, each from whether its own candidate was taken.
    if (adapt) {
      for (std::size_t j = 0; j < kWidth && i + j < count; ++j) {
        for (std::size_t k = 0; k < q; ++k) {
          if (room[k][j] != 0) mcmc::adaptStep(steps[at + j * q + k], taken[k][j] != 0);
        }
      }
    }
  }
  blockSums_[block] = {laneSum(sums.lnNe),    laneSum(sums.lnNe2), laneSum(sums.ne),
                       laneSum(sums.lnU),     laneSum(sums.lnU2),  laneSum(sums.u),
                       laneSum(sums.expected)};
}

// Blocks go to the team only when one is set with more than one thread. Either way, addBlocks then
// rebuilds the totals in block order. The pending proposal is cleared because the sweep changed
// the values it was priced against.
void NeChain::sweepLocal(mcmc::Moves& moves) {
  const auto blocks = static_cast<int>(blockSums_.size());
  if (team_ != nullptr && team_->size() > 1 && blocks <= 0xffff) {
    team_->run(blocks, [&](int b) { sweepBlock(static_cast<std::size_t>(b), moves); });
  } else {
    for (int b = 0; b < blocks; ++b) sweepBlock(static_cast<std::size_t>(b), moves);
  }
  addBlocks();
  pendingP_ = 0;
}

}  // namespace zelk::ne
