#include "stats/logarithms.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "common/lanes.h"
#include "common/vector_clones.h"
#include "stats/log_kernel.h"

// See lanes.h.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace zelk {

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
    store(out + i, logkernel::positiveNormalLog<Doubles, Words>(v));
    outside |= (std::bit_cast<Words>(v) - kLeastBits) >= kSpan;
  }
  bool any = false;
  for (std::size_t j = 0; j < kWidth; ++j) any |= outside[j] != 0;
  for (; i < n; ++i) {
    out[i] = logkernel::positiveNormalLog<double, std::uint64_t>(x[i]);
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
  return logkernel::positiveNormalLog<double, std::uint64_t>(x);
}

}  // namespace zelk
