#include "citation/citation_chain.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include "common/lanes.h"
#include "common/vector_clones.h"
#include "mcmc/step_draws.h"
#include "stats/logarithms.h"

// See lanes.h.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace zelk::citation {
namespace {

using lanes::Doubles;
using lanes::kWidth;
using lanes::load;
using lanes::store;
using lanes::Words;

// Papers per logarithm of a product of factor ratios, each within (1/2, 2): the product
// of four lanes of 128 stays within 2^+-512.
constexpr std::size_t kProductSpan = 128 * kWidth;
// Papers decided together in a sweep over the merits.
constexpr std::size_t kBatch = 64;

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

template <class Real>
[[gnu::always_inline]] inline Real negativeMagnitude(Real w) {
  return w < 0.0 ? w : -w;
}

template <class Real>
[[gnu::always_inline]] inline Real nonPositivePart(Real w) {
  return w < 0.0 ? w : Real{};
}

// out[i] = e^x[i] for x[i] <= 0, i < n (a whole number of fours).
ZELK_VECTOR_CLONES
void nonPositiveExps(const double* __restrict x, double* __restrict out, std::size_t n) {
  for (std::size_t i = 0; i < n; i += kWidth)
    store(out + i, nonPositiveExp<Doubles, Words>(load(x + i)));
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
      padded_((papers.size() + kWidth - 1) / kWidth * kWidth) {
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
  for (auto* batch : {&batchX_, &batchU_, &batchW_, &batchE_, &batchF_, &batchRatio_, &batchLog_})
    batch->assign(2 * kBatch, 0.0);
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

double CitationChain::termChange(Term& term, double c0, double c1, double c2) {
  return logisticChange(term.sign.data(), merit_.data(), impact_.data(), c0, c1, c2, term.w.data(),
                        term.factor.data(), term.nextW.data(), term.nextFactor.data(), padded_);
}

double CitationChain::residual(std::size_t i, double merit) const {
  return logCitations_[i] -
         ((coefficient(kA3) + coefficient(kB4) * merit) + coefficient(kB5) * impact_[i]);
}

void CitationChain::refreshSums() {
  Sums s;
  for (std::size_t i = 0; i < static_cast<std::size_t>(papers_); ++i) {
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

void CitationChain::sweepLocal(mcmc::Moves& moves) {
  const double a1 = coefficient(kA1), b1 = coefficient(kB1);
  const double a2 = coefficient(kA2), b2 = coefficient(kB2), b3 = coefficient(kB3);
  const double sigma = coefficient(kSigma);
  const double twiceVariance = 2 * sigma * sigma;
  const auto count = static_cast<std::size_t>(papers_);
  for (std::size_t first = 0; first < count; first += kBatch) {
    const std::size_t n = first + kBatch < count ? kBatch : count - first;
    // Proposals and the uniforms that decide them; the new w of the impact term in the
    // first half of the batch, of the score term in the second.
    for (std::size_t j = 0; j < n; ++j) {
      const std::size_t i = first + j;
      const auto at = i + 1;
      mcmc::PositionDraws draws(moves.stepKey, static_cast<std::int32_t>(at));
      if (moves.lower[at] == moves.upper[at]) {
        batchX_[j] = merit_[i];
        batchU_[j] = -1;  // not proposed
      } else {
        batchX_[j] =
            mcmc::proposeValue(merit_[i], moves.steps[at], moves.lower[at], moves.upper[at], draws);
        batchU_[j] = draws.next();
      }
      const double x = batchX_[j];
      batchW_[j] = impactTerm_.sign[i] * (a1 + b1 * x);
      batchW_[kBatch + j] = scoreTerm_.sign[i] * ((a2 + b2 * x) + b3 * impact_[i]);
      batchE_[j] = negativeMagnitude(batchW_[j]);
      batchE_[kBatch + j] = negativeMagnitude(batchW_[kBatch + j]);
    }
    // Entries past n hold earlier papers' values, which are as valid as any.
    nonPositiveExps(batchE_.data(), batchF_.data(), 2 * kBatch);
    for (std::size_t j = 0; j < n; ++j) {
      const std::size_t i = first + j;
      batchRatio_[j] = ((1.0 + batchF_[j]) * (1.0 + batchF_[kBatch + j])) /
                       (impactTerm_.factor[i] * scoreTerm_.factor[i]);
    }
    logarithms(batchRatio_.data(), batchLog_.data(), n);
    for (std::size_t j = 0; j < n; ++j) {
      if (batchU_[j] < 0) continue;
      const std::size_t i = first + j;
      const double x = batchX_[j];
      const double w1 = batchW_[j], w2 = batchW_[kBatch + j];
      const double rOld = residual(i, merit_[i]);
      const double rNew = residual(i, x);
      const double change = (nonPositivePart(w1) - nonPositivePart(impactTerm_.w[i])) +
                            (nonPositivePart(w2) - nonPositivePart(scoreTerm_.w[i])) -
                            batchLog_[j] + (rOld * rOld - rNew * rNew) / twiceVariance;
      const bool taken = mcmc::metropolisTakes(change, batchU_[j]);
      if (taken) {
        merit_[i] = x;
        parameters_[i + 1] = x;
        impactTerm_.w[i] = w1;
        impactTerm_.factor[i] = 1.0 + batchF_[j];
        scoreTerm_.w[i] = w2;
        scoreTerm_.factor[i] = 1.0 + batchF_[kBatch + j];
      }
      mcmc::afterDecision(moves.steps[i + 1], taken, moves.rule);
    }
  }
  refreshSums();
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
