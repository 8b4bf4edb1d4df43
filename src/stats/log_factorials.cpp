/*
 * Tables ln k! by summing logarithms once, then answers from the table and falls back to lgamma
 * for counts past it or below zero.
 */
#include "stats/log_factorials.h"

#include <cmath>

namespace zelk {

void LogFactorials::build(double largestCount) {
  // A negative count builds only ln 0! = 0.
  const double top = std::fmin(std::trunc(std::fmax(largestCount, 0.0)), kMostTabled);
  const auto size = static_cast<std::size_t>(top) + 1;
  table_.assign(size, 0.0);
  for (std::size_t i = 1; i < size; ++i)
    table_[i] = table_[i - 1] + std::log(static_cast<double>(i));
}

double LogFactorials::operator()(double count) const {
  const double whole = std::trunc(count);
  if (whole >= 0 && whole < static_cast<double>(table_.size()))
    return table_[static_cast<std::size_t>(whole)];
  return std::lgamma(whole + 1);
}

}  // namespace zelk
