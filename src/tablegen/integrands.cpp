/*
 * Closed forms and integrands of the default-precision table: a truncated Hurwitz zeta sum, the
 * expected count in a folded class and the heterozygosity as functions of frequency x, the
 * expected divergence and the neutral expectation. ePnFunctionClass needs initialise after n is
 * set, so that logfact covers 0..n.
 */
#include "tablegen/integrands.h"

#include <cmath>

namespace zelk::tablegen {

double Zeta(std::int32_t N, double s, double q) {
  double sum = 0.0;
  for (std::int32_t i = 0; i < N; ++i) sum += std::pow(1.0 / (q + i), s);
  const double tail = q + N;
  // Takes N explicit terms, then half of the next term and the integral of t^-s from q + N on.
  return sum + 1.0 / (2.0 * std::pow(tail, s)) + 1.0 / ((s - 1.0) * std::pow(tail, s - 1.0));
}

void ePnFunctionClass::initialise() {
  // logfact[i] holds ln i!; a negative n leaves only the entry for 0.
  logfact.assign(static_cast<std::size_t>(n < 0 ? 0 : n) + 1, 0.0);
  for (std::int32_t i = 1; i <= n; ++i) logfact[i] = logfact[i - 1] + std::log(double(i));
}

double ePnFunctionClass::value(double x) {
  const double a = beta / meanS;
  const double A = std::pow(a, beta);
  // The k = 0 terms of the zeta difference are written out, and the rest comes from its integral,
  // half its first term and one derivative correction.
  const double G =
      1.0 / std::pow(x + a, beta) - 1.0 / std::pow(1.0 + a, beta) +
      (std::pow(a + 2.0, 1.0 - beta) - std::pow(x + a + 1.0, 1.0 - beta)) / (1.0 - beta) +
      (1.0 / std::pow(x + a + 1.0, beta) - 1.0 / std::pow(a + 2.0, beta)) / 2.0 +
      beta * (1.0 / std::pow(x + a + 1.0, beta + 1.0) - 1.0 / std::pow(a + 2.0, beta + 1.0)) / 12.0;
  const double F = A * G;
  double P = 0.0;
  for (std::int32_t i = lowerFreq; i <= upperFreq; ++i) {
    const double logC = logfact[n] - logfact[i] - logfact[n - i];
    const double c = std::exp(logC);
    if (std::isinf(c)) {
      // From n = 1030 on the middle coefficients pass the largest double while the powers
      // underflow, and their product would be infinity times 0: each term then comes whole
      // from its logarithm.
      const double logX = std::log(x);
      const double logY = std::log(1.0 - x);
      P += std::exp(logC + i * logX + (n - i) * logY);
      // A folded class counts both i and n - i; at i = n/2 the two coincide and are counted once.
      if (i != n - i) P += std::exp(logC + (n - i) * logX + i * logY);
      continue;
    }
    double bracket = std::pow(x, i) * std::pow(1.0 - x, n - i);
    if (i != n - i) bracket += std::pow(x, n - i) * std::pow(1.0 - x, i);
    P += c * bracket;
  }
  return F * P / (x * (1.0 - x));
}

double eHetFunctionClass::value(double x) {
  const double a = beta / meanS;
  return 2.0 * std::pow(a, beta) * (Zeta(100, beta, x + a) - Zeta(100, beta, a + 1.0));
}

double expectedDivergence(double beta, double meanS) {
  const double a = beta / meanS;
  return beta * std::pow(a, beta) * Zeta(100, beta + 1.0, a + 1.0);
}

double neutralExpectation(std::int32_t n, std::int32_t lower, std::int32_t upper) {
  double e0 = 0.0;
  for (std::int32_t i = lower; i <= upper; ++i) {
    // For each folded count, adds 1/i and, unless they coincide, 1/(n - i).
    e0 += 1.0 / i;
    if (i != n - i) e0 += 1.0 / (n - i);
  }
  return e0;
}

}  // namespace zelk::tablegen
