#pragma once
// A chain small enough to follow by hand, for the sampler loop's tests.

#include <cstdint>
#include <vector>

#include "mcmc/chain.h"

namespace zelk::testing {

// G units, each with one local position x_g, and one shared position m: unit g's
// log-likelihood is -(x_g - m)^2 / 2. Small enough to follow by hand.
class NormalChain final : public mcmc::Chain {
 public:
  explicit NormalChain(int units) : units_(units) {}
  void start(const std::vector<double>& parameters) override { parameters_ = parameters; }
  double propose(std::int32_t p, double x) override {
    candidate_ = parameters_;
    candidate_[static_cast<std::size_t>(p)] = x;
    return totalOf(candidate_) - totalOf(parameters_);
  }
  void accept() override { parameters_ = candidate_; }
  const std::vector<double>& parameters() const override { return parameters_; }
  double total() const override { return totalOf(parameters_); }
  std::int32_t localPositions() const override { return units_; }

 private:
  double totalOf(const std::vector<double>& v) const {
    const double m = v[static_cast<std::size_t>(units_) + 1];
    double sum = 0;
    for (int g = 1; g <= units_; ++g) sum += -(v[g] - m) * (v[g] - m) / 2;
    return sum;
  }
  int units_;
  std::vector<double> parameters_, candidate_;
};

}  // namespace zelk::testing
