#pragma once
// Shared by the generator's tests: settings of the options window, and the gamma average of
// the fixation term written from its definition.

#include <cmath>
#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

#include "tablegen/options_folded_window.h"

namespace zelk::testing {

// The options window's defaults with some fields changed.
inline OptionValues windowSettings(
    std::initializer_list<std::pair<const char*, const char*>> changes) {
  OptionValues values(tablegen::optionsFoldedWindow::options());
  for (const auto& [field, text] : changes) values.set(field, text);
  return values;
}

// a^b [(x+a)^-b - (1+a)^-b + ((a+2)^(1-b) - (x+a+1)^(1-b))/(1-b)
//      + ((x+a+1)^-b - (a+2)^-b)/2 + b((x+a+1)^(-b-1) - (a+2)^(-b-1))/12], a = b / meanS.
inline double independentFixation(double x, double beta, double meanS) {
  const double a = beta / meanS;
  const double b = beta;
  return std::pow(a, b) * (std::pow(x + a, -b) - std::pow(1 + a, -b) +
                           (std::pow(a + 2, 1 - b) - std::pow(x + a + 1, 1 - b)) / (1 - b) +
                           (std::pow(x + a + 1, -b) - std::pow(a + 2, -b)) / 2 +
                           b * (std::pow(x + a + 1, -b - 1) - std::pow(a + 2, -b - 1)) / 12);
}

// The open Romberg scheme of the default tables written from its definition: the midpoint
// rule summed directly on 3^(j-1) panels, the extrapolation to zero step by Lagrange's
// formula (the error estimate being the change from the last four points to all five), a
// relative tolerance of 1e-5, 0 after 14 stages.
inline double extrapolateToZero(const double* h, const double* s, int count) {
  double value = 0.0;
  for (int i = 0; i < count; ++i) {
    double weight = 1.0;
    for (int j = 0; j < count; ++j)
      if (j != i) weight *= (0.0 - h[j]) / (h[i] - h[j]);
    value += weight * s[i];
  }
  return value;
}

inline double independentIntegral(const std::function<double(double)>& f) {
  double h[15];
  double s[15];
  for (int j = 1; j <= 14; ++j) {
    const double panels = std::pow(3.0, j - 1);
    double sum = 0.0;
    for (double i = 0; i < panels; ++i) sum += f((i + 0.5) / panels);
    h[j] = std::pow(1.0 / 9.0, j - 1);
    s[j] = sum / panels;
    if (j >= 5) {
      const double all = extrapolateToZero(&h[j - 4], &s[j - 4], 5);
      const double lastFour = extrapolateToZero(&h[j - 3], &s[j - 3], 4);
      if (std::fabs(all - lastFour) < 0.00001 * std::fabs(all)) return all;
    }
  }
  return 0.0;
}

// The same scheme for several integrands at once, f(x, out) writing each at x; each
// component stops on its own test.
template <class F>
std::vector<double> independentIntegrals(int components, F&& f) {
  const auto count = static_cast<std::size_t>(components);
  std::vector<double> h(15);
  std::vector<std::vector<double>> s(count, std::vector<double>(15));
  std::vector<double> results(count, 0.0);
  std::vector<bool> done(count, false);
  std::vector<double> values(count);
  std::size_t open = count;
  for (int j = 1; j <= 14 && open > 0; ++j) {
    const double panels = std::pow(3.0, j - 1);
    std::vector<double> sums(count, 0.0);
    for (double i = 0; i < panels; ++i) {
      f((i + 0.5) / panels, values.data());
      for (std::size_t c = 0; c < count; ++c) sums[c] += values[c];
    }
    h[j] = std::pow(1.0 / 9.0, j - 1);
    for (std::size_t c = 0; c < count; ++c) {
      s[c][j] = sums[c] / panels;
      if (j < 5 || done[c]) continue;
      const double all = extrapolateToZero(&h[j - 4], &s[c][j - 4], 5);
      const double lastFour = extrapolateToZero(&h[j - 3], &s[c][j - 3], 4);
      if (std::fabs(all - lastFour) < 0.00001 * std::fabs(all)) {
        results[c] = all;
        done[c] = true;
        --open;
      }
    }
  }
  return results;
}

}  // namespace zelk::testing
