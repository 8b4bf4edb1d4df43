#pragma once
// Four numbers at a time, with the compiler's vector types: a loop that works on these runs
// as 256-bit instructions in a function compiled for AVX2 or AVX-512, and as two 128-bit
// halves on the x86-64 baseline (see vector_clones.h). Every operation is the same on each
// lane as on one number, so the results do not depend on the instructions. (Wider vectors
// would not pay: the compiler compares 512-bit ones lane by lane.)
//
// The vectors are passed only between functions that are inlined into their callers;
// files that use them silence the warning about how a call would pass them (-Wpsabi).

#include <cstddef>
#include <cstdint>
#include <cstring>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace zelk::lanes {

constexpr std::size_t kWidth = 4;

using Doubles = double __attribute__((vector_size(32)));
using Masks = std::int64_t __attribute__((vector_size(32)));  // comparing Doubles gives these
using Words = std::uint64_t __attribute__((vector_size(32)));
using Ints = std::int32_t __attribute__((vector_size(16)));  // comparing Ints gives these

constexpr Ints kLane{0, 1, 2, 3};

[[gnu::always_inline]] inline Doubles load(const double* p) {
  Doubles v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
[[gnu::always_inline]] inline Ints load(const std::int32_t* p) {
  Ints v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
[[gnu::always_inline]] inline void store(double* p, Doubles v) {
  std::memcpy(p, &v, sizeof v);
}
[[gnu::always_inline]] inline void store(std::int32_t* p, Ints v) {
  std::memcpy(p, &v, sizeof v);
}
[[gnu::always_inline]] inline Doubles gather(const double* base, Ints at) {
  return Doubles{base[at[0]], base[at[1]], base[at[2]], base[at[3]]};
}
[[gnu::always_inline]] inline Ints gather(const std::int32_t* base, Ints at) {
  return Ints{base[at[0]], base[at[1]], base[at[2]], base[at[3]]};
}
[[gnu::always_inline]] inline Masks wide(Ints mask) {
  return __builtin_convertvector(mask, Masks);
}
[[gnu::always_inline]] inline Ints narrow(Masks mask) {
  return __builtin_convertvector(mask, Ints);
}
// Bit i set where lane i of a mask is.
[[gnu::always_inline]] inline std::uint64_t bits(Ints mask) {
  return static_cast<std::uint64_t>((mask[0] & 1) | (mask[1] & 2) | (mask[2] & 4) | (mask[3] & 8));
}
// Whether any lane of a mask is set: the halves ORed together, which takes fewer
// instructions than taking out each lane.
[[gnu::always_inline]] inline bool anyLane(Masks mask) {
  using Pair = std::int64_t __attribute__((vector_size(16)));
  const Pair halves =
      __builtin_shufflevector(mask, mask, 0, 1) | __builtin_shufflevector(mask, mask, 2, 3);
  return (halves[0] | halves[1]) != 0;
}
[[gnu::always_inline]] inline bool anyLane(Ints mask) {
  using Pair = std::int32_t __attribute__((vector_size(8)));
  const Pair halves =
      __builtin_shufflevector(mask, mask, 0, 1) | __builtin_shufflevector(mask, mask, 2, 3);
  return (halves[0] | halves[1]) != 0;
}
// Lanes 0, 2 of a then of b, and lanes 1, 3 of a then of b: two interleaved fours split.
[[gnu::always_inline]] inline Doubles evens(Doubles a, Doubles b) {
  return __builtin_shufflevector(a, b, 0, 2, 4, 6);
}
[[gnu::always_inline]] inline Doubles odds(Doubles a, Doubles b) {
  return __builtin_shufflevector(a, b, 1, 3, 5, 7);
}
// The inverse: a and b interleaved lane by lane, the first four and the last four.
[[gnu::always_inline]] inline Doubles interleavedLow(Doubles a, Doubles b) {
  return __builtin_shufflevector(a, b, 0, 4, 1, 5);
}
[[gnu::always_inline]] inline Doubles interleavedHigh(Doubles a, Doubles b) {
  return __builtin_shufflevector(a, b, 2, 6, 3, 7);
}
// The lanes added up in one fixed order.
[[gnu::always_inline]] inline double laneSum(Doubles v) {
  return (v[0] + v[1]) + (v[2] + v[3]);
}

}  // namespace zelk::lanes

#pragma GCC diagnostic pop
