#include "stats/logarithms.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "common/lanes.h"
#include "common/vector_clones.h"

// See lanes.h.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace zelk {
namespace {

// ln x for a positive normal x, as in the classic argument reduction: x = 2^k m with m in
// [sqrt(2)/2, sqrt(2)), f = m - 1, s = f / (2 + f), and ln(1 + f) = 2s + s R(s^2) with a
// minimax polynomial R; the error stays below one unit in the last place. Written with
// integer and floating-point operations only, no branches and no calls, for one number
// (Real double, Word its bits) or for eight (the vectors of lanes.h) alike.
template <class Real, class Word>
[[gnu::always_inline]] inline Real positiveNormalLog(Real x) {
  constexpr double kLn2High = 6.93147180369123816490e-01;
  constexpr double kLn2Low = 1.90821492927058770002e-10;
  constexpr double kLg1 = 6.666666666666735130e-01;
  constexpr double kLg2 = 3.999999999940941908e-01;
  constexpr double kLg3 = 2.857142874366239149e-01;
  constexpr double kLg4 = 2.222219843214978396e-01;
  constexpr double kLg5 = 1.818357216161805012e-01;
  constexpr double kLg6 = 1.531383769920937332e-01;
  constexpr double kLg7 = 1.479819860511658591e-01;
  constexpr std::uint64_t kHalfSqrt2 = 0x3fe6a09e667f3bcdULL;  // the bits of sqrt(2)/2
  constexpr std::uint64_t kBias = 1024ULL << 52;
  const auto bits = std::bit_cast<Word>(x);
  // k + 1024 in the top bits, with m's range starting at sqrt(2)/2 (the bias keeps the
  // difference positive, so a logical shift serves).
  const Word exponent = (bits - kHalfSqrt2 + kBias) >> 52;
  const Real m = std::bit_cast<Real>(bits - ((exponent - 1024) << 52));
  // The whole number k as a double, from its bits placed in the mantissa of 2^52.
  const Real k = std::bit_cast<Real>(exponent | 0x4330000000000000ULL) - (0x1.0p52 + 1024.0);
  const Real f = m - 1.0;
  const Real s = f / (2.0 + f);
  const Real z = s * s;
  const Real w = z * z;
  const Real t1 = w * (kLg2 + w * (kLg4 + w * kLg6));
  const Real t2 = z * (kLg1 + w * (kLg3 + w * (kLg5 + w * kLg7)));
  const Real r = t2 + t1;
  const Real halfSquare = 0.5 * f * f;
  return k * kLn2High - ((halfSquare - (s * (halfSquare + r) + k * kLn2Low)) - f);
}

}  // namespace

ZELK_VECTOR_CLONES
void logarithms(const double* __restrict x, double* __restrict out, std::size_t n) {
  using namespace lanes;
  constexpr double kLeast = std::numeric_limits<double>::min();
  constexpr double kMost = std::numeric_limits<double>::max();
  // A positive normal number's bits, less those of the least, lie below those of the
  // largest finite number less the least.
  constexpr std::uint64_t kLeastBits = 0x0010000000000000ULL;
  constexpr std::uint64_t kSpan = 0x7ff0000000000000ULL - kLeastBits;
  Words outside{};
  std::size_t i = 0;
  for (; i + kWidth <= n; i += kWidth) {
    const Doubles v = load(x + i);
    store(out + i, positiveNormalLog<Doubles, Words>(v));
    outside |= (std::bit_cast<Words>(v) - kLeastBits) >= kSpan;
  }
  bool any = false;
  for (std::size_t j = 0; j < kWidth; ++j) any |= outside[j] != 0;
  for (; i < n; ++i) {
    out[i] = positiveNormalLog<double, std::uint64_t>(x[i]);
    any |= !(x[i] >= kLeast && x[i] <= kMost);
  }
  if (!any) return;
  // What the polynomial form does not cover goes to the library, which handles it exactly.
  for (std::size_t j = 0; j < n; ++j)
    if (!(x[j] >= kLeast && x[j] <= kMost)) out[j] = std::log(x[j]);
}

double logarithm(double x) {
  if (!(x >= std::numeric_limits<double>::min() && x <= std::numeric_limits<double>::max()))
    return std::log(x);
  return positiveNormalLog<double, std::uint64_t>(x);
}

}  // namespace zelk
