#pragma once
// StepDraws::uniform for four positions at once, for chains that decide their local
// positions four at a time with the vectors of lanes.h. The numbers are those of
// StepDraws::uniform: the top 53 bits of the mixed counter, converted in two exact halves
// (each placed in the mantissa of 2^52), since converting 64-bit integers takes several
// instructions on processors without AVX-512, or in one instruction on those with it.

#include <bit>
#include <cstdint>

#include "common/lanes.h"
#include "mcmc/step_draws.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace zelk::mcmc {

// Whether the processor converts vectors of 64-bit integers to doubles in one instruction
// (AVX-512 DQ and VL), in the builds whose functions have a version for it (see
// vector_clones.h). A loop that draws many uniforms is written as a template on this and
// chosen by it once, outside the loop.
[[gnu::always_inline]] inline bool convertsWords() {
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  static const bool converts = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
  }();
  return converts;
#else
  return false;
#endif
}

// The uniforms of counters already keyed: z = stepKey + counter * kDrawGamma (mod 2^64),
// which a loop over consecutive positions can step by additions. With kConvert the top 53
// bits are converted in one step, which where the processor converts vectors of 64-bit
// integers takes one instruction instead of the two exact halves; either way the numbers
// are exact, and the same.
template <bool kConvert = false>
[[gnu::always_inline]] inline lanes::Doubles keyedUniforms(lanes::Words z) {
  using lanes::Doubles;
  using lanes::Words;
  z = (z ^ (z >> 30)) * StepDraws::kMix1;
  z = (z ^ (z >> 27)) * StepDraws::kMix2;
  const Words bits53 = (z ^ (z >> 31)) >> 11;
  if constexpr (kConvert) {
    using Signed = std::int64_t __attribute__((vector_size(32)));
    return __builtin_convertvector(std::bit_cast<Signed>(bits53), Doubles) * 0x1.0p-53;
  } else {
    const Words magic = Words{} + 0x4330000000000000ULL;
    const Doubles high = std::bit_cast<Doubles>((bits53 >> 32) | magic) - 0x1.0p52;
    const Doubles low = std::bit_cast<Doubles>((bits53 & 0xffffffffULL) | magic) - 0x1.0p52;
    return (high * 4294967296.0 + low) * 0x1.0p-53;
  }
}

// The keyed counter of draw `draw` of positions p (one a lane) under a step's key.
[[gnu::always_inline]] inline lanes::Words keyedCounters(std::uint64_t stepKey, lanes::Words p,
                                                         std::uint64_t draw) {
  return stepKey + ((p << 24) + draw) * StepDraws::kDrawGamma;
}

}  // namespace zelk::mcmc

#pragma GCC diagnostic pop
