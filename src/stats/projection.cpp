#include "stats/projection.h"

#include <algorithm>
#include <cstddef>

namespace zelk {

std::vector<double> hypergeometricWeights(int k, int m, int n) {
  std::vector<double> weights(static_cast<std::size_t>(n) + 1, 0.0);
  const int low = std::max(0, n - (m - k));
  const int high = std::min(k, n);
  if (low > high) return weights;
  // Relative weights from the ratio of neighbours, P(j + 1) / P(j) =
  // (k - j)(n - j) / ((j + 1)(m - k - n + j + 1)), taken outwards from the mode so that no
  // weight underflows before the largest is known, then scaled to sum to 1.
  const auto mode =
      std::clamp(static_cast<int>((static_cast<double>(n) + 1) * (k + 1) / (m + 2)), low, high);
  const auto at = [&](int j) -> double& { return weights[static_cast<std::size_t>(j)]; };
  at(mode) = 1;
  for (int j = mode; j < high; ++j) {
    at(j + 1) = at(j) * (static_cast<double>(k - j) * (n - j)) /
                (static_cast<double>(j + 1) * (m - k - n + j + 1));
  }
  for (int j = mode; j > low; --j) {
    at(j - 1) = at(j) * (static_cast<double>(j) * (m - k - n + j)) /
                (static_cast<double>(k - j + 1) * (n - j + 1));
  }
  double sum = 0;
  for (int j = low; j <= high; ++j) sum += at(j);
  for (int j = low; j <= high; ++j) at(j) /= sum;
  return weights;
}

std::vector<double> projectSpectrum(std::span<const double> spectrum, int n) {
  const int m = static_cast<int>(spectrum.size()) - 1;
  std::vector<double> projected(static_cast<std::size_t>(n) + 1, 0.0);
  for (int k = 0; k <= m; ++k) {
    const double sites = spectrum[static_cast<std::size_t>(k)];
    if (sites == 0) continue;
    const auto weights = hypergeometricWeights(k, m, n);
    for (std::size_t j = 0; j < weights.size(); ++j) projected[j] += sites * weights[j];
  }
  return projected;
}

std::vector<double> foldSpectrum(std::span<const double> spectrum) {
  const auto n = spectrum.size() - 1;
  std::vector<double> folded(n / 2 + 1, 0.0);
  for (std::size_t j = 0; j <= n; ++j) folded[std::min(j, n - j)] += spectrum[j];
  return folded;
}

}  // namespace zelk
