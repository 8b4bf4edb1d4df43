/*
 * Produces uniform deviates from a subtractive lagged table of 55 entries held in ran3ma, seeded
 * lazily from the injected tick counter, and builds every other deviate on uniform(). initialise()
 * fills the table from one seed value and warms it with four passes. Each uniform() call advances
 * the two cursors ran3next and ran3nextp, 31 apart, and overwrites one entry with their difference
 * modulo kModulus. normal(), poisson() and binomial() keep caches in public fields between calls.
 * gamma() checks its shape and dispatches to gammaAhrens or gammaCheng; gammaFishman and gammaMT
 * are only reached by direct calls.
 */
#include "stats/random_number.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace zelk {

namespace {

constexpr double kModulus = 4000000.0;
constexpr double kScale = 2.5e-7;  // 1 / kModulus
constexpr std::int32_t kSeedConstant = 1618033;
constexpr std::int32_t kTableSize = 55;
constexpr std::int32_t kLag = 31;
constexpr double kPi = 3.141592654;
constexpr double kE = 2.718281828;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::int32_t steadyMillisecondTick() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  // Keep the low 32 bits, read as a signed count (wraps like a platform tick counter).
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(ms));
}

// Tangent of pi * u, written as sine over cosine of the angle.
double tanOfPiTimes(double u) {
  const double angle = kPi * u;
  return std::sin(angle) / std::cos(angle);
}

}  // namespace

// Both cache keys start as NaN, which compares unequal to every mean and probability, so the first
// poisson() or binomial() call always computes its constants.
randomNumberClass::randomNumberClass(TickCounter tickCounter)
    : poidevOldm(kNaN),
      bnldevPold(kNaN),
      tickCounter_(tickCounter ? std::move(tickCounter) : TickCounter(steadyMillisecondTick)) {}

void randomNumberClass::initialise() {
  initialised = true;
  const std::int32_t tick = tickCounter_();
  // 1,618,033 - tick in wrapping 32-bit integer arithmetic.
  const auto difference = static_cast<std::int32_t>(static_cast<std::uint32_t>(kSeedConstant) -
                                                    static_cast<std::uint32_t>(tick));
  mj = static_cast<double>(difference);
  // Reduce the seed into the modulus range: 9,000,000 gives 9,000,000 - 2 * 4,000,000 = 1,000,000.
  if (mj >= 0.0) {
    mj = mj - std::floor(mj / kModulus) * kModulus;
  } else {
    // Negative seeds: -5,000,000 gives m = 5,000,000 and (4,000,000 - 5,000,000) + 1 * 4,000,000 =
    // 3,000,000.
    const double m = std::fabs(mj);
    mj = (kModulus - m) + std::floor(m / kModulus) * kModulus;
  }
  // Entry 55 holds the seed; the loop fills entries 1..54 in the scattered order 21i mod 55, each
  // from the running difference of the previous two, and index 0 is never written.
  ran3ma[kTableSize] = mj;
  mk = 1.0;
  for (std::int32_t i = 1; i <= kTableSize - 1; ++i) {
    const std::int32_t ii = (21 * i) % kTableSize;
    ran3ma[ii] = mk;
    mk = mj - mk;
    if (mk < 0.0) mk += kModulus;
    mj = ran3ma[ii];
  }
  // Each warm-up pass subtracts from every entry the one 31 places ahead, wrapping within 1..55,
  // so early outputs no longer follow the simple seeding pattern.
  for (int round = 0; round < 4; ++round) {
    for (std::int32_t i = 1; i <= kTableSize; ++i) {
      ran3ma[i] -= ran3ma[1 + ((i + 30) % kTableSize)];
      if (ran3ma[i] < 0.0) ran3ma[i] += kModulus;
    }
  }
  // The first uniform() increments both cursors and reads entries 1 and 32, the same 31-apart
  // pairing the warm-up used.
  ran3next = 0;
  ran3nextp = kLag;
  idum = 1;
}

double randomNumberClass::uniform() {
  if (!initialised) initialise();
  // Both cursors wrap from 55 back to 1, never to 0.
  if (++ran3next == kTableSize + 1) ran3next = 1;
  if (++ran3nextp == kTableSize + 1) ran3nextp = 1;
  mj = ran3ma[ran3next] - ran3ma[ran3nextp];
  if (mj < 0.0) mj += kModulus;
  ran3ma[ran3next] = mj;
  // An entry of 1,000,000 gives 0.25.
  return mj * kScale;
}

double randomNumberClass::exponential() {
  double u = 0.0;
  do {
    u = uniform();
  } while (u == 0.0);
  return -std::log(u);
}

double randomNumberClass::normal() {
  // The second value of an accepted pair is returned on the next call without drawing uniforms.
  if (gasdevIset != 0) {
    gasdevIset = 0;
    return gasdevGset;
  }
  double x1 = 0.0;
  double x2 = 0.0;
  double r = 0.0;
  // Redraw until the point lies strictly inside the unit circle and off the origin, where log(r) /
  // r would be undefined.
  do {
    x1 = 2.0 * uniform() - 1.0;
    x2 = 2.0 * uniform() - 1.0;
    r = x1 * x1 + x2 * x2;
  } while (r >= 1.0 || r == 0.0);
  const double f = std::sqrt(-2.0 * std::log(r) / r);
  gasdevGset = x1 * f;
  gasdevIset = 1;
  return x2 * f;
}

std::int32_t randomNumberClass::poisson(double mean) {
  // Multiply uniforms until the product falls to exp(-mean) or below; the deviate is the number of
  // factors less one, so mean 0 always returns 0.
  if (mean < 12.0) {
    // poidevOldm and poidevG are shared with the large-mean branch; a given mean always takes the
    // same branch, so a cache hit always finds that branch's value.
    if (mean != poidevOldm) {
      poidevOldm = mean;
      poidevG = std::exp(-mean);
    }
    std::int32_t k = -1;
    double t = 1.0;
    do {
      t *= uniform();
      ++k;
    } while (t > poidevG);
    return k;
  }
  // For means of 12 or more: rejection from a tangent-of-uniform envelope centred on the mean with
  // width sqrt(2 mean), accepted with probability t.
  if (mean != poidevOldm) {
    poidevOldm = mean;
    poidevSq = std::sqrt(2.0 * mean);
    poidevAlxm = std::log(mean);
    poidevG = mean * poidevAlxm - gammLn(mean + 1.0);
  }
  double e = 0.0;
  double t = 0.0;
  do {
    double y = 0.0;
    do {
      y = tanOfPiTimes(uniform());
      e = poidevSq * y + mean;
    } while (e < 0.0);
    e = std::floor(e);
    t = 0.9 * (1.0 + y * y) * std::exp(e * poidevAlxm - gammLn(e + 1.0) - poidevG);
  } while (uniform() > t);
  return static_cast<std::int32_t>(e);
}

double randomNumberClass::gammLn(double x) const {
  static constexpr std::array<double, 6> kCoefficients = {
      76.18009173, -86.50532033, 24.01409822, -1.231739516, 0.00120858003, -0.0000536382};
  const double y = x - 1.0;
  const double t = y + 5.5;
  double s = 1.0;
  for (std::size_t i = 0; i < kCoefficients.size(); ++i) {
    s += kCoefficients[i] / (y + static_cast<double>(i + 1));
  }
  return (y + 0.5) * std::log(t) - t + std::log(2.50662827465 * s);
}

std::int32_t randomNumberClass::binomial(std::int32_t n, double pp) {
  // Works with p at most 0.5 and mirrors at the end: pp = 0.8 draws successes of probability 0.2
  // and returns n - count.
  const double p = pp <= 0.5 ? pp : 1.0 - pp;
  const double trials = static_cast<double>(n);
  std::int32_t count = 0;
  if (n < 25) {
    for (std::int32_t j = 1; j <= n; ++j) {
      if (uniform() < p) ++count;
    }
  } else {
    const double a = trials * p;
    // Small mean: a product of uniforms against exp(-np), stopped at n so the count never exceeds
    // the trials.
    if (a < 1.0) {
      const double g = std::exp(-a);
      double t = 1.0;
      std::int32_t j = -1;
      do {
        t *= uniform();
        ++j;
      } while (!(t < g || j == n));
      count = j;
    } else {
      // n and p are cached separately, so a call with either unchanged skips its logarithms and
      // gammLn.
      if (n != bnldevNold) {
        bnldevEn = trials;
        bnldevOldg = gammLn(trials + 1.0);
        bnldevNold = n;
      }
      if (p != bnldevPold) {
        bnldevPc = 1.0 - p;
        bnldevPlog = std::log(p);
        bnldevPclog = std::log(bnldevPc);
        bnldevPold = p;
      }
      const double sq = std::sqrt(2.0 * a * bnldevPc);
      double e = 0.0;
      double t = 0.0;
      do {
        double y = 0.0;
        do {
          y = tanOfPiTimes(uniform());
          e = sq * y + a;
        } while (e < 0.0 || e >= bnldevEn + 1.0);
        e = std::floor(e);
        t = 1.2 * sq * (1.0 + y * y) *
            std::exp(bnldevOldg - gammLn(e + 1.0) - gammLn(bnldevEn - e + 1.0) + e * bnldevPlog +
                     (bnldevEn - e) * bnldevPclog);
      } while (uniform() > t);
      count = static_cast<std::int32_t>(e);
    }
  }
  return p != pp ? n - count : count;
}

double randomNumberClass::gamma(double shape) {
  // Zero, negative, infinite and NaN shapes have no gamma distribution; the generators
  // would return nonsense or never stop.
  if (!(shape > 0.0) || std::isinf(shape)) {
    problems_.emplace_back("Gamma random number generator called with illegal shape parameter");
    return kNaN;
  }
  return shape < 1.0 ? gammaAhrens(shape) : gammaCheng(shape);
}

double randomNumberClass::gammaCheng(double shape) {
  // Rejection with a logistic v from u1 and proposal x = shape e^v, tested in logarithms; dividing
  // by shape gives mean 1.
  const double a = 1.0 / std::sqrt(2.0 * shape - 1.0);
  const double b = shape - std::log(4.0);
  const double q = shape + 1.0 / a;
  double x = 0.0;
  while (true) {
    const double u1 = uniform();
    const double u2 = uniform();
    const double v = a * std::log(u1 / (1.0 - u1));
    x = shape * std::exp(v);
    if (b + q * v - x >= std::log(u1 * u1 * u2)) break;
  }
  return x / shape;
}

double randomNumberClass::gammaAhrens(double shape) {
  while (true) {
    const double u = uniform();
    const double bigE = exponential();
    // b = 1 + shape / e splits the draw: p <= 1 proposes p^(1/shape), accepted when the
    // exponential exceeds it, and p > 1 proposes from the tail, tested against (1 - shape) ln x.
    const double b = (shape + kE) / kE;
    const double p = b * u;
    if (p > 1.0) {
      const double x = -std::log((b - p) / shape);
      if (bigE >= (1.0 - shape) * std::log(x)) return x / shape;
    } else {
      const double x = std::pow(p, 1.0 / shape);
      if (bigE >= x) return x / shape;
    }
  }
}

double randomNumberClass::gammaFishman(double shape) {
  double y1 = 0.0;
  double y2 = 0.0;
  do {
    y1 = exponential();
    y2 = exponential();
  } while (y2 < (shape - 1.0) * (y1 - std::log(y1) - 1.0));
  return y1;
}

double randomNumberClass::gammaMT(double shape) {
  // The proposal is d (1 + w x)^3 for a standard normal x, with d = shape - 1/3 and w = 1 /
  // sqrt(9d).
  const double d = shape - 0.3333333333333333;
  const double w = 1.0 / std::sqrt(9.0 * d);
  while (true) {
    double x = 0.0;
    double v = 0.0;
    do {
      x = normal();
      v = 1.0 + w * x;
      v = v * v * v;
    } while (v <= 0.0);
    const double u = uniform();
    const double candidate = d * v / shape;
    const double x2 = x * x;
    // Squeeze test: accepting here avoids the logarithms of the full test.
    if (u < 1.0 - 0.0331 * x2 * x2) return candidate;
    if (std::log(u) < 0.5 * x2 + d * (1.0 - v + std::log(v))) return candidate;
  }
}

std::int32_t randomNumberClass::hypergeometric(std::int32_t na, std::int32_t nb, std::int32_t k) {
  // Support bounds: na = 3, nb = 2, k = 4 gives lo = 2 and hi = 3.
  const std::int32_t lo = nb < k ? k - nb : 0;
  const std::int32_t hi = std::min(na, k);
  // Cumulative probabilities over 0..hi; entries below lo stay 0. Empty when hi < 0.
  std::vector<double> cumulative(static_cast<std::size_t>(std::max(hi + 1, 0)), 0.0);
  for (std::int32_t j = lo; j <= hi; ++j) {
    // ln of C(na, j) C(nb, k - j) / C(na + nb, k), from log factorials.
    const double logP = logFactorial(nb) + logFactorial(na) + logFactorial(k) +
                        logFactorial(na + nb - k) - logFactorial(j) - logFactorial(na - j) -
                        logFactorial(nb + j - k) - logFactorial(k - j) - logFactorial(na + nb);
    // For j = lo > 0 the previous entry is an untouched 0, so the sum starts there.
    const double previous = j == 0 ? 0.0 : cumulative[j - 1];
    cumulative[j] = previous + std::exp(logP);
  }
  // Inverse transform: the first j whose cumulative probability reaches u, or hi when rounding
  // leaves the last sum below u.
  const double u = uniform();
  for (std::int32_t j = lo; j <= hi; ++j) {
    if (cumulative[j] >= u) return j;
  }
  return hi;
}

double randomNumberClass::logFactorial(std::int32_t n) const {
  // n ln n is undefined at n = 0, hence the early return.
  if (n == 0) return 0.0;
  const double x = static_cast<double>(n);
  return x * std::log(x) - x + std::log(x * (1.0 + 4.0 * x * (1.0 + 2.0 * x))) / 6.0 +
         std::log(3.14159) / 2.0;
}

}  // namespace zelk
