#pragma once
// The logarithm of a positive normal number as logarithms() computes it, for one number or
// for the four of a vector (lanes.h), inlined where it is used; and the argument reduction
// it starts from, which also gives cheap bounds on the result (see lane_logarithms.h).

#include <bit>
#include <cstdint>

// The vectors are passed only between inlined functions (see lanes.h).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace zelk::logkernel {

constexpr std::uint64_t kHalfSqrt2 = 0x3fe6a09e667f3bcdULL;  // the bits of sqrt(2)/2
constexpr std::uint64_t kBias = 1024ULL << 52;

// x = 2^k (1 + f) with 1 + f in [sqrt(2)/2, sqrt(2)): k and f, both exact.
template <class Real>
struct Reduced {
  Real k, f;
};
template <class Real, class Word>
[[gnu::always_inline]] inline Reduced<Real> reduce(Real x) {
  const auto bits = std::bit_cast<Word>(x);
  // k + 1024 in the top bits, with m's range starting at sqrt(2)/2 (the bias keeps the
  // difference positive, so a logical shift serves).
  const Word exponent = (bits - kHalfSqrt2 + kBias) >> 52;
  const Real m = std::bit_cast<Real>(bits - ((exponent - 1024) << 52));
  // The whole number k as a double, from its bits placed in the mantissa of 2^52.
  const Real k = std::bit_cast<Real>(exponent | 0x4330000000000000ULL) - (0x1.0p52 + 1024.0);
  return {k, m - 1.0};
}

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
  const auto [k, f] = reduce<Real, Word>(x);
  const Real s = f / (2.0 + f);
  const Real z = s * s;
  const Real w = z * z;
  const Real t1 = w * (kLg2 + w * (kLg4 + w * kLg6));
  const Real t2 = z * (kLg1 + w * (kLg3 + w * (kLg5 + w * kLg7)));
  const Real r = t2 + t1;
  const Real halfSquare = 0.5 * f * f;
  return k * kLn2High - ((halfSquare - (s * (halfSquare + r) + k * kLn2Low)) - f);
}

}  // namespace zelk::logkernel

#pragma GCC diagnostic pop
