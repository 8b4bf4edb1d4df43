#include "citation/citation_chain.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "common/lanes.h"
#include "common/vector_clones.h"
#include "mcmc/lane_draws.h"
#include "mcmc/step_draws.h"
#include "mcmc/team.h"
#include "stats/logarithms.h"

// See lanes.h.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace zelk::citation {
namespace {

using lanes::Doubles;
using lanes::Ints;
using lanes::kLane;
using lanes::kWidth;
using lanes::load;
using lanes::Masks;
using lanes::store;
using lanes::wide;
using lanes::Words;

// Papers per block: sums over the papers are taken block by block, and a block is the unit
// of work of a team's thread. A whole number of batches and of fours.
constexpr std::size_t kBlock = 256;
// Papers per logarithm of a product of factor ratios, each within (1/2, 2): the product
// of four lanes of 64 stays within 2^+-64. One per block.
constexpr std::size_t kProductSpan = kBlock;
// Papers decided together in a sweep over the merits.
constexpr std::size_t kBatch = 64;
// Proposal tries before the step width starts to shrink (proposeValue).
constexpr std::uint64_t kUnshrunkTries = 20;
static_assert(kBlock % kBatch == 0 && kBatch % kWidth == 0);

// e^x for x <= 0, within a few units in the last place of std::exp: x = k ln 2 + r with
// |r| <= ln 2 / 2, e^r by its Taylor series to the 13th power (the remainder is below
// 1e-17 of the value), and 2^k put into the exponent. Arguments below -708 are taken as
// -708, whose exponential (3e-308) vanishes beside the 1 it is added to here. Written for
// one number or four alike, without branches.
template <class Real, class Word>
[[gnu::always_inline]] inline Real nonPositiveExp(Real x) {
  constexpr double kInvLn2 = 1.4426950408889634;
  constexpr double kLn2High = 6.93147180369123816490e-01;
  constexpr double kLn2Low = 1.90821492927058770002e-10;
  constexpr double kShifter = 0x1.8p52;
  constexpr std::uint64_t kShifterBits = 0x4338000000000000ULL;
  x = x < -708.0 ? Real{} - 708.0 : x;
  const Real t = x * kInvLn2 + kShifter;  // k, rounded, in the low bits
  const Real k = t - kShifter;
  const Real r = (x - k * kLn2High) - k * kLn2Low;
  constexpr double c[14] = {1.0,
                            1.0,
                            1.0 / 2,
                            1.0 / 6,
                            1.0 / 24,
                            1.0 / 120,
                            1.0 / 720,
                            1.0 / 5040,
                            1.0 / 40320,
                            1.0 / 362880,
                            1.0 / 3628800,
                            1.0 / 39916800,
                            1.0 / 479001600,
                            1.0 / 6227020800};
  Real p = Real{} + c[13];
  for (int i = 12; i >= 0; --i) p = p * r + c[i];
  const Word scale = (std::bit_cast<Word>(t) - kShifterBits + 1023) << 52;
  return p * std::bit_cast<Real>(scale);
}

// The lanes of a vector of bits ORed together: halves first, which takes fewer
// instructions than taking out each lane.
[[gnu::always_inline]] inline unsigned laneBits(Words bits) {
  using Pair = std::uint64_t __attribute__((vector_size(16)));
  const Pair pair =
      __builtin_shufflevector(bits, bits, 0, 1) | __builtin_shufflevector(bits, bits, 2, 3);
  return static_cast<unsigned>(pair[0] | pair[1]);
}

// Bit i set where lane i of a mask is.
[[gnu::always_inline]] inline unsigned maskBits(Masks mask) {
  return laneBits(std::bit_cast<Words>(mask) & Words{1, 2, 4, 8});
}

// Bit i set where lane i of the eight lanes of two masks is.
[[gnu::always_inline]] inline unsigned maskBits(Masks low, Masks high) {
  return laneBits((std::bit_cast<Words>(low) & Words{1, 2, 4, 8}) |
                  (std::bit_cast<Words>(high) & Words{16, 32, 64, 128}));
}

template <class Real>
[[gnu::always_inline]] inline Real negativeMagnitude(Real w) {
  return w < 0.0 ? w : -w;
}

template <class Real>
[[gnu::always_inline]] inline Real nonPositivePart(Real w) {
  return w < 0.0 ? w : Real{};
}

// A logistic term's candidate for the linear predictor c0 + c1 m + c2 f of each paper:
// next w and factor for every paper (n a whole number of fours), and the change of the
// term's sum over the papers.
ZELK_VECTOR_CLONES
double logisticChange(const double* __restrict sign, const double* __restrict m,
                      const double* __restrict f, double c0, double c1, double c2,
                      const double* __restrict w, const double* __restrict factor,
                      double* __restrict nextW, double* __restrict nextFactor, std::size_t n) {
  Doubles linear{};
  double logs = 0;
  for (std::size_t begin = 0; begin < n; begin += kProductSpan) {
    const std::size_t end = begin + kProductSpan < n ? begin + kProductSpan : n;
    Doubles product = Doubles{} + 1.0;
    for (std::size_t i = begin; i < end; i += kWidth) {
      const Doubles z = (c0 + c1 * load(m + i)) + c2 * load(f + i);
      const Doubles wNew = load(sign + i) * z;
      const Doubles factorNew = 1.0 + nonPositiveExp<Doubles, Words>(negativeMagnitude(wNew));
      store(nextW + i, wNew);
      store(nextFactor + i, factorNew);
      linear += nonPositivePart(wNew) - nonPositivePart(load(w + i));
      product *= factorNew / load(factor + i);
    }
    logs += std::log((product[0] * product[1]) * (product[2] * product[3]));
  }
  return lanes::laneSum(linear) - logs;
}

double nonPositiveExp(double x) {
  return nonPositiveExp<double, std::uint64_t>(x);
}

}  // namespace

double logOfNormalDistribution(double sd, double x) {
  return -x * x / (2 * sd * sd) - std::log(sd * std::sqrt(6.2831854));
}

namespace {

// ln sigmoid(w), written so that it is finite for every finite w.
double logSigmoid(double w) {
  return nonPositivePart(w) - std::log1p(std::exp(negativeMagnitude(w)));
}

}  // namespace

double paperLogLikelihood(const Paper& paper, const Thresholds& thresholds, double merit,
                          const double* k) {
  const double impact = paper.impactFactor;
  const double z1 = k[kA1] + k[kB1] * merit;
  const double z2 = (k[kA2] + k[kB2] * merit) + k[kB3] * impact;
  const double r = std::log(paper.citations) - ((k[kA3] + k[kB4] * merit) + k[kB5] * impact);
  const double l1 = logSigmoid(impact < thresholds.impactFactor ? -z1 : z1);
  const double l2 = logSigmoid(paper.score < thresholds.score ? -z2 : z2);
  return l1 + l2 + logOfNormalDistribution(k[kSigma], r);
}

CitationChain::CitationChain(const std::vector<Paper>& papers, const Thresholds& thresholds)
    : papers_(static_cast<std::int32_t>(papers.size())),
      padded_((papers.size() + kWidth - 1) / kWidth * kWidth),
      blocks_(std::max<std::size_t>(1, (papers.size() + kBlock - 1) / kBlock)) {
  blockChange_.assign(blocks_, 0.0);
  blockSums_.assign(blocks_, Sums{});
  impact_.assign(padded_, 0.0);
  logCitations_.assign(padded_, 0.0);
  merit_.assign(padded_, 0.0);
  for (Term* term : {&impactTerm_, &scoreTerm_}) {
    // The padding's w of 0 and factor of 2 never change, so it adds nothing to a change.
    term->sign.assign(padded_, 0.0);
    term->w.assign(padded_, 0.0);
    term->factor.assign(padded_, 2.0);
    term->nextW = term->w;
    term->nextFactor = term->factor;
  }
  for (std::size_t i = 0; i < papers.size(); ++i) {
    impact_[i] = papers[i].impactFactor;
    logCitations_[i] = std::log(papers[i].citations);
    impactTerm_.sign[i] = papers[i].impactFactor < thresholds.impactFactor ? -1.0 : 1.0;
    scoreTerm_.sign[i] = papers[i].score < thresholds.score ? -1.0 : 1.0;
  }
}

void CitationChain::start(const std::vector<double>& parameters) {
  parameters_ = parameters;
  for (std::int32_t i = 0; i < papers_; ++i)
    merit_[static_cast<std::size_t>(i)] = parameters_[static_cast<std::size_t>(i) + 1];
  termChange(impactTerm_, coefficient(kA1), coefficient(kB1), 0.0);
  std::swap(impactTerm_.w, impactTerm_.nextW);
  std::swap(impactTerm_.factor, impactTerm_.nextFactor);
  termChange(scoreTerm_, coefficient(kA2), coefficient(kB2), coefficient(kB3));
  std::swap(scoreTerm_.w, scoreTerm_.nextW);
  std::swap(scoreTerm_.factor, scoreTerm_.nextFactor);
  refreshSums();
  kind_ = Kind::None;
}

template <class Work>
void CitationChain::overBlocks(Work&& work) {
  const auto blocks = [&](std::int32_t first, std::int32_t end) {
    for (auto b = static_cast<std::size_t>(first); b < static_cast<std::size_t>(end); ++b) work(b);
  };
  if (team_ != nullptr) {
    team_->run(static_cast<std::int32_t>(blocks_), blocks);
  } else {
    blocks(0, static_cast<std::int32_t>(blocks_));
  }
}

double CitationChain::termChange(Term& term, double c0, double c1, double c2) {
  overBlocks([&](std::size_t b) {
    const std::size_t begin = b * kBlock;
    const std::size_t n = std::min(padded_, begin + kBlock) - begin;
    blockChange_[b] =
        logisticChange(term.sign.data() + begin, merit_.data() + begin, impact_.data() + begin, c0,
                       c1, c2, term.w.data() + begin, term.factor.data() + begin,
                       term.nextW.data() + begin, term.nextFactor.data() + begin, n);
  });
  double change = 0;
  for (const double part : blockChange_) change += part;
  return change;
}

double CitationChain::residual(std::size_t i, double merit) const {
  return logCitations_[i] -
         ((coefficient(kA3) + coefficient(kB4) * merit) + coefficient(kB5) * impact_[i]);
}

CitationChain::Sums CitationChain::sumsOf(std::size_t begin, std::size_t end) const {
  Sums s;
  for (std::size_t i = begin; i < end; ++i) {
    const double m = merit_[i];
    const double f = impact_[i];
    const double r = residual(i, m);
    s.m += m;
    s.f += f;
    s.mm += m * m;
    s.ff += f * f;
    s.mf += m * f;
    s.r += r;
    s.mr += m * r;
    s.fr += f * r;
    s.rr += r * r;
  }
  return s;
}

void CitationChain::refreshSums() {
  const auto count = static_cast<std::size_t>(papers_);
  overBlocks([&](std::size_t b) {
    blockSums_[b] = sumsOf(std::min(count, b * kBlock), std::min(count, (b + 1) * kBlock));
  });
  combineSums();
}

void CitationChain::combineSums() {
  Sums s;
  for (const Sums& part : blockSums_) {
    s.m += part.m;
    s.f += part.f;
    s.mm += part.mm;
    s.ff += part.ff;
    s.mf += part.mf;
    s.r += part.r;
    s.mr += part.mr;
    s.fr += part.fr;
    s.rr += part.rr;
  }
  sums_ = s;
  sumsCurrent_ = true;
}

// A citation coefficient moved by d shifts every residual by -d x, x being 1, m or IF; the
// sum of squares then changes by -2 d sum(x r) + d^2 sum(x^2).
double CitationChain::citationChange(std::int32_t c, double x) const {
  const double sigma = coefficient(kSigma);
  const double n = papers_;
  if (c == kSigma) {
    return (-sums_.rr / (2 * x * x) + sums_.rr / (2 * sigma * sigma)) -
           n * (std::log(x * std::sqrt(6.2831854)) - std::log(sigma * std::sqrt(6.2831854)));
  }
  const double d = x - coefficient(c);
  double squares = 0;
  switch (c) {
    case kA3:
      squares = -2 * d * sums_.r + d * d * n;
      break;
    case kB4:
      squares = -2 * d * sums_.mr + d * d * sums_.mm;
      break;
    default:  // kB5
      squares = -2 * d * sums_.fr + d * d * sums_.ff;
      break;
  }
  return -squares / (2 * sigma * sigma);
}

double CitationChain::propose(std::int32_t p, double x) {
  position_ = p;
  value_ = x;
  if (p <= papers_) {
    kind_ = Kind::Merit;
    const auto i = static_cast<std::size_t>(p - 1);
    const double oldW1 = impactTerm_.w[i], oldW2 = scoreTerm_.w[i];
    meritW1_ = impactTerm_.sign[i] * (coefficient(kA1) + coefficient(kB1) * x);
    meritW2_ = scoreTerm_.sign[i] *
               ((coefficient(kA2) + coefficient(kB2) * x) + coefficient(kB3) * impact_[i]);
    meritF1_ = 1.0 + nonPositiveExp(negativeMagnitude(meritW1_));
    meritF2_ = 1.0 + nonPositiveExp(negativeMagnitude(meritW2_));
    const double rOld = residual(i, merit_[i]);
    const double rNew = residual(i, x);
    const double sigma = coefficient(kSigma);
    return (nonPositivePart(meritW1_) - nonPositivePart(oldW1)) +
           (nonPositivePart(meritW2_) - nonPositivePart(oldW2)) -
           std::log((meritF1_ * meritF2_) / (impactTerm_.factor[i] * scoreTerm_.factor[i])) +
           (rOld * rOld - rNew * rNew) / (2 * sigma * sigma);
  }
  const std::int32_t c = p - papers_;
  const auto k = [&](std::int32_t at) { return at == c ? x : coefficient(at); };
  switch (c) {
    case kA1:
    case kB1:
      kind_ = Kind::ImpactTerm;
      return termChange(impactTerm_, k(kA1), k(kB1), 0.0);
    case kA2:
    case kB2:
    case kB3:
      kind_ = Kind::ScoreTerm;
      return termChange(scoreTerm_, k(kA2), k(kB2), k(kB3));
    default:
      kind_ = Kind::Citation;
      if (!sumsCurrent_) refreshSums();
      return citationChange(c, x);
  }
}

void CitationChain::accept() {
  const auto at = static_cast<std::size_t>(position_);
  switch (kind_) {
    case Kind::None:
      return;
    case Kind::Merit: {
      const std::size_t i = at - 1;
      merit_[i] = value_;
      impactTerm_.w[i] = meritW1_;
      impactTerm_.factor[i] = meritF1_;
      scoreTerm_.w[i] = meritW2_;
      scoreTerm_.factor[i] = meritF2_;
      sumsCurrent_ = false;
      break;
    }
    case Kind::ImpactTerm:
      std::swap(impactTerm_.w, impactTerm_.nextW);
      std::swap(impactTerm_.factor, impactTerm_.nextFactor);
      break;
    case Kind::ScoreTerm:
      std::swap(scoreTerm_.w, scoreTerm_.nextW);
      std::swap(scoreTerm_.factor, scoreTerm_.nextFactor);
      break;
    case Kind::Citation: {
      // Every residual moves by -d x: carry the sums along.
      const std::int32_t c = position_ - papers_;
      const double d = c == kSigma ? 0.0 : value_ - coefficient(c);
      Sums& s = sums_;
      if (c != kSigma)
        s.rr += -2 * d *
                    (c == kA3   ? s.r
                     : c == kB4 ? s.mr
                                : s.fr) +
                d * d *
                    (c == kA3   ? papers_
                     : c == kB4 ? s.mm
                                : s.ff);
      if (c == kA3) {
        s.r -= d * papers_;
        s.mr -= d * s.m;
        s.fr -= d * s.f;
      } else if (c == kB4) {
        s.r -= d * s.m;
        s.mr -= d * s.mm;
        s.fr -= d * s.mf;
      } else if (c == kB5) {
        s.r -= d * s.f;
        s.mr -= d * s.mf;
        s.fr -= d * s.ff;
      }
      break;
    }
  }
  parameters_[at] = value_;
  kind_ = Kind::None;
}

ZELK_VECTOR_CLONES
void CitationChain::sweepBatch(mcmc::Moves& moves, std::size_t first, std::size_t n) {
  if (mcmc::convertsWords()) {
    sweepBatchWith<true>(moves, first, n);
  } else {
    sweepBatchWith<false>(moves, first, n);
  }
}

template <bool kConvert>
void CitationChain::sweepBatchWith(mcmc::Moves& moves, std::size_t first, std::size_t n) {
  const double a1 = coefficient(kA1), b1 = coefficient(kB1);
  const double a2 = coefficient(kA2), b2 = coefficient(kB2), b3 = coefficient(kB3);
  const double a3 = coefficient(kA3), b4 = coefficient(kB4), b5 = coefficient(kB5);
  const double sigma = coefficient(kSigma);
  const double twiceVariance = 2 * sigma * sigma;
  // The proposals and the uniforms that decide them; lanes past the last paper of the
  // dataset stay where they are.
  alignas(32) double x[kBatch], u[kBatch], f1s[kBatch], f2s[kBatch], ratio[kBatch],
      logRatio[kBatch], logU[kBatch];
  const std::size_t whole = (n + kWidth - 1) / kWidth * kWidth;
  for (std::size_t j = n; j < whole; ++j) {
    x[j] = merit_[first + j];
    u[j] = 0.5;
  }
  // Tries eight at a time for all the papers still looking for a proposal, computed for
  // all of them before any is looked at, so that the papers' draws overlap in the
  // processor instead of each waiting for the last. Most papers find their proposal in the
  // first eight tries, nearly all in the first sixteen, which share one step width.
  constexpr std::size_t kPassTries = 2 * kWidth;
  constexpr std::uint64_t kPassedTries = 2 * kPassTries;
  static_assert(kPassedTries <= kUnshrunkTries);
  alignas(32) double passTries[kBatch * kPassTries], passDraws[kBatch * kPassTries];
  std::uint32_t pending[kBatch];
  std::size_t waiting = 0;
  constexpr std::uint64_t kGamma = mcmc::StepDraws::kDrawGamma;
  const Words laneGammas = Words{0, 1, 2, 3} * kGamma;
  for (std::size_t j = 0; j < n; ++j) {
    const std::size_t at = first + j + 1;
    x[j] = merit_[first + j];
    u[j] = 0.5;
    if (moves.lower[at] != moves.upper[at]) pending[waiting++] = static_cast<std::uint32_t>(j);
  }
  for (std::uint64_t draw = 0; draw < kPassedTries && waiting > 0; draw += kPassTries) {
    for (std::size_t q = 0; q < waiting; ++q) {
      const std::size_t j = pending[q];
      const std::size_t at = first + j + 1;
      // stepKey + counter * kDrawGamma, stepped by additions.
      const Words keyed =
          (Words{} + (moves.stepKey + ((static_cast<std::uint64_t>(at) << 24) + draw) * kGamma)) +
          laneGammas;
      const double current = x[j];
      const double step = moves.steps[at];
      for (std::size_t half = 0; half < kPassTries; half += kWidth) {
        const Doubles v = mcmc::keyedUniforms<kConvert>(keyed + half * kGamma);
        store(passDraws + q * kPassTries + half, v);
        store(passTries + q * kPassTries + half, current + step * (v - 0.5));
      }
    }
    // The first try inside the limits is the proposal and the draw after it decides it.
    std::size_t still = 0;
    for (std::size_t q = 0; q < waiting; ++q) {
      const std::size_t j = pending[q];
      const std::size_t at = first + j + 1;
      const double lower = moves.lower[at], upper = moves.upper[at];
      const double* tried = passTries + q * kPassTries;
      const Doubles low = load(tried), high = load(tried + kWidth);
      const unsigned inside =
          maskBits((lower < low) & (low < upper), (lower < high) & (high < upper));
      if (inside == 0) {
        pending[still++] = static_cast<std::uint32_t>(j);
        continue;
      }
      const auto k = static_cast<std::size_t>(std::countr_zero(inside));
      x[j] = tried[k];
      u[j] = k + 1 < kPassTries
                 ? passDraws[q * kPassTries + k + 1]
                 : mcmc::StepDraws::uniform(moves.stepKey, static_cast<std::int32_t>(at),
                                            static_cast<std::uint32_t>(draw + kPassTries));
    }
    waiting = still;
  }
  // The few left go on four tries at a time, all of them side by side as above, until each
  // has its proposal. As in proposeValue, the width shrinks by 5% after each try from the
  // 21st on, lane by lane in the same order of operations.
  alignas(32) double width[kBatch], passWidths[kBatch * kWidth];
  for (std::size_t q = 0; q < waiting; ++q) width[pending[q]] = moves.steps[first + pending[q] + 1];
  for (std::uint64_t draw = kPassedTries; waiting > 0; draw += kWidth) {
    for (std::size_t q = 0; q < waiting; ++q) {
      const std::size_t j = pending[q];
      const std::size_t at = first + j + 1;
      Doubles widths = Doubles{} + width[j];
      if (draw + kWidth > kUnshrunkTries) {
        for (std::size_t l = 0; l < kWidth; ++l) {
          widths[l] = width[j];
          if (draw + l + 1 > kUnshrunkTries) width[j] *= 0.95;
        }
      }
      const Doubles v = mcmc::keyedUniforms<kConvert>(
          (Words{} + (moves.stepKey + ((static_cast<std::uint64_t>(at) << 24) + draw) * kGamma)) +
          laneGammas);
      store(passDraws + q * kWidth, v);
      store(passTries + q * kWidth, x[j] + widths * (v - 0.5));
      store(passWidths + q * kWidth, widths);
    }
    std::size_t still = 0;
    for (std::size_t q = 0; q < waiting; ++q) {
      const std::size_t j = pending[q];
      const std::size_t at = first + j + 1;
      const double lower = moves.lower[at], upper = moves.upper[at];
      const Doubles tries = load(passTries + q * kWidth);
      const unsigned inside = maskBits((lower < tries) & (tries < upper));
      if (inside == 0) {
        pending[still++] = static_cast<std::uint32_t>(j);
        continue;
      }
      const auto k = static_cast<std::size_t>(std::countr_zero(inside));
      x[j] = tries[k];
      u[j] = k + 1 < kWidth ? passDraws[q * kWidth + k + 1]
                            : mcmc::StepDraws::uniform(moves.stepKey, static_cast<std::int32_t>(at),
                                                       static_cast<std::uint32_t>(draw + kWidth));
      if (draw + k + 1 > kUnshrunkTries) moves.steps[at] = passWidths[q * kWidth + k] * 0.95;
    }
    waiting = still;
  }
  // Each paper's candidate terms, and the ratio of its factors' products.
  const double* sign1 = impactTerm_.sign.data() + first;
  const double* sign2 = scoreTerm_.sign.data() + first;
  const double* impact = impact_.data() + first;
  for (std::size_t j = 0; j < whole; j += kWidth) {
    const Doubles m = load(x + j);
    const Doubles w1 = load(sign1 + j) * (a1 + b1 * m);
    const Doubles w2 = load(sign2 + j) * ((a2 + b2 * m) + b3 * load(impact + j));
    const Doubles f1 = 1.0 + nonPositiveExp<Doubles, Words>(negativeMagnitude(w1));
    const Doubles f2 = 1.0 + nonPositiveExp<Doubles, Words>(negativeMagnitude(w2));
    store(f1s + j, f1);
    store(f2s + j, f2);
    store(ratio + j, (f1 * f2) / (load(impactTerm_.factor.data() + first + j) *
                                  load(scoreTerm_.factor.data() + first + j)));
  }
  logarithms(ratio, logRatio, whole);
  logarithms(u, logU, whole);
  // The decisions, four papers at a time: taken when the change is positive or above ln u.
  const bool adapts = moves.rule == mcmc::StepRule::AdaptOnDecision;
  for (std::size_t j = 0; j < whole; j += kWidth) {
    const std::size_t i = first + j;
    const Ints valid = (kLane + static_cast<std::int32_t>(j)) < static_cast<std::int32_t>(n);
    const Masks room =
        wide(valid) & (load(moves.lower.data() + i + 1) != load(moves.upper.data() + i + 1));
    const Doubles m = load(x + j);
    const Doubles old = load(merit_.data() + i);
    const Doubles impacts = load(impact_.data() + i);
    const Doubles w1 = load(impactTerm_.sign.data() + i) * (a1 + b1 * m);
    const Doubles w2 = load(scoreTerm_.sign.data() + i) * ((a2 + b2 * m) + b3 * impacts);
    const Doubles oldW1 = load(impactTerm_.w.data() + i), oldW2 = load(scoreTerm_.w.data() + i);
    const Doubles logC = load(logCitations_.data() + i);
    const Doubles rOld = logC - ((a3 + b4 * old) + b5 * impacts);
    const Doubles rNew = logC - ((a3 + b4 * m) + b5 * impacts);
    const Doubles change = (nonPositivePart(w1) - nonPositivePart(oldW1)) +
                           (nonPositivePart(w2) - nonPositivePart(oldW2)) - load(logRatio + j) +
                           (rOld * rOld - rNew * rNew) / twiceVariance;
    const Masks taken = room & ((0.0 < change) | (load(logU + j) < change));
    store(merit_.data() + i, taken ? m : old);
    store(parameters_.data() + i + 1, taken ? m : load(parameters_.data() + i + 1));
    store(impactTerm_.w.data() + i, taken ? w1 : oldW1);
    store(scoreTerm_.w.data() + i, taken ? w2 : oldW2);
    store(impactTerm_.factor.data() + i,
          taken ? load(f1s + j) : load(impactTerm_.factor.data() + i));
    store(scoreTerm_.factor.data() + i, taken ? load(f2s + j) : load(scoreTerm_.factor.data() + i));
    if (adapts) {
      const Doubles step = load(moves.steps.data() + i + 1);
      const Doubles next = taken ? step / 0.95 : step * 0.95;
      store(moves.steps.data() + i + 1, room ? next : step);
    }
  }
}

void CitationChain::sweepLocal(mcmc::Moves& moves) {
  // Block by block, each block's batches in order and then its sums.
  const auto count = static_cast<std::size_t>(papers_);
  overBlocks([&](std::size_t b) {
    const std::size_t begin = std::min(count, b * kBlock);
    const std::size_t end = std::min(count, (b + 1) * kBlock);
    for (std::size_t first = begin; first < end; first += kBatch)
      sweepBatch(moves, first, std::min(kBatch, end - first));
    blockSums_[b] = sumsOf(begin, end);
  });
  combineSums();
  kind_ = Kind::None;
}

double CitationChain::paperValue(std::int32_t i) const {
  const auto at = static_cast<std::size_t>(i - 1);
  const double r = residual(at, merit_[at]);
  return (nonPositivePart(impactTerm_.w[at]) - std::log(impactTerm_.factor[at])) +
         (nonPositivePart(scoreTerm_.w[at]) - std::log(scoreTerm_.factor[at])) +
         logOfNormalDistribution(coefficient(kSigma), r);
}

double CitationChain::total() const {
  double sum = 0;
  for (std::int32_t i = 1; i <= papers_; ++i) sum += paperValue(i);
  return sum;
}

}  // namespace zelk::citation
