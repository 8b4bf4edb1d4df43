#pragma once
// ln k! for the counts of a dataset: from a table built by summing logarithms, up to the
// largest count or a million entries, and from the log-gamma function beyond, so that a count
// above a million costs neither memory nor a crash.

#include <cstddef>
#include <vector>

namespace zelk {

class LogFactorials {
 public:
  static constexpr double kMostTabled = 1000000;
  // Tables ln k! for k = 0 up to the whole part of largestCount (at most kMostTabled).
  void build(double largestCount);
  // ln k! for the whole part k of a count.
  double operator()(double count) const;
  std::size_t tabled() const { return table_.size(); }

 private:
  std::vector<double> table_;
};

}  // namespace zelk
