#pragma once
// StepDraws::uniform for four positions at once, for chains that decide their local
// positions four at a time with the vectors of lanes.h. The numbers are those of
// StepDraws::uniform: the top 53 bits of the mixed counter, converted in two exact halves
// (each placed in the mantissa of 2^52), since converting 64-bit integers takes several
// instructions on processors without AVX-512.

#include <bit>
#include <cstdint>

#include "common/lanes.h"
#include "mcmc/step_draws.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace zelk::mcmc {

// The uniforms of counters already keyed: z = stepKey + counter * kDrawGamma (mod 2^64),
// which a loop over consecutive positions can step by additions.
[[gnu::always_inline]] inline lanes::Doubles keyedUniforms(lanes::Words z) {
  using lanes::Doubles;
  using lanes::Words;
  z = (z ^ (z >> 30)) * StepDraws::kMix1;
  z = (z ^ (z >> 27)) * StepDraws::kMix2;
  const Words bits53 = (z ^ (z >> 31)) >> 11;
  const Words magic = Words{} + 0x4330000000000000ULL;
  const Doubles high = std::bit_cast<Doubles>((bits53 >> 32) | magic) - 0x1.0p52;
  const Doubles low = std::bit_cast<Doubles>((bits53 & 0xffffffffULL) | magic) - 0x1.0p52;
  return (high * 4294967296.0 + low) * 0x1.0p-53;
}

// The keyed counter of draw `draw` of positions p (one a lane) under a step's key.
[[gnu::always_inline]] inline lanes::Words keyedCounters(std::uint64_t stepKey, lanes::Words p,
                                                         std::uint64_t draw) {
  return stepKey + ((p << 24) + draw) * StepDraws::kDrawGamma;
}

}  // namespace zelk::mcmc

#pragma GCC diagnostic pop
