#pragma once
// Whether ln v < t, for the four lanes of a vector, without taking logarithms where cheap
// bounds already decide it.
//
// A Metropolis decision takes a proposal when ln v < t, for a uniform v and the change t of
// the log-likelihood, and the logarithm costs more than the rest of the test. From the
// reduction v = 2^k (1 + f) with 1 + f in [sqrt(2)/2, sqrt(2)) (log_kernel.h), ln(1 + f)
// lies between P - 0.36 f^4 and P, where P = f - f^2/2 + f^3/3: the series alternates for
// f > 0, and for f < 0 every term past f^3 is negative and their sum at least
// -f^4 / (4 (1 - |f|)) > -0.36 f^4. With a margin far above the rounding of these sums and
// of logarithms() (within one unit in the last place, under 1e-14 here), a lane whose t
// lies above k ln 2 + P is decided yes and one whose t lies at or below the lower bound is
// decided no. Only the lanes between (a band at most 0.011 wide) and a v of zero need the
// logarithm, which is then taken by logarithms(). So the answers are those of comparing
// logarithms(v) with t, for every t, infinities and not-a-number included.

#include <limits>

#include "common/lanes.h"
#include "stats/log_kernel.h"
#include "stats/logarithms.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace zelk {

// Lanes where logarithms() would give v a logarithm below t, for v in [0, 1] as uniforms
// are (a v of zero is left to logarithms()).
[[gnu::always_inline]] inline lanes::Masks logsBelow(lanes::Doubles v, lanes::Doubles t) {
  using lanes::Doubles;
  using lanes::Masks;
  constexpr double kLn2 = 0x1.62e42fefa39efp-1;
  constexpr double kMargin = 1e-9;
  const auto [k, f] = logkernel::reduce<Doubles, lanes::Words>(v);
  const Doubles f2 = f * f;
  const Doubles p = k * kLn2 + (f - 0.5 * f2 + f2 * f * (1.0 / 3.0));
  const Masks yes = p + kMargin < t;
  const Masks no = p - (0.36 * (f2 * f2) + kMargin) >= t;
  const Masks open = ~(yes | no) | (v < std::numeric_limits<double>::min());
  if (lanes::anyLane(open)) [[unlikely]] {
    double values[lanes::kWidth], logs[lanes::kWidth];
    lanes::store(values, v);
    logarithms(values, logs, lanes::kWidth);
    return lanes::load(logs) < t;
  }
  return yes;
}

}  // namespace zelk

#pragma GCC diagnostic pop
