/*
 * Computes a per-paper log-likelihood of the citation model and runs a Metropolis sampler over it.
 * The sampler updates one parameter at a time with bounded uniform proposals and adapts each step
 * width. It keeps a per-paper cache of log-likelihoods so that a merit move re-evaluates only its
 * own paper. A coefficient move re-evaluates every paper.
 */
#include "literal_citation.h"

#include <cmath>
#include <limits>

#include "mcmc/chain.h"
#include "mcmc/step_draws.h"

namespace zelk::testing {

// Paper i's merit is p[i] and the nine shared coefficients follow the N merits at N+1..N+9, so p
// needs at least N+10 entries with index 0 unused.
double LiteralCitation::logLikelihood(std::int32_t i, const std::vector<double>& p) const {
  const std::int32_t n = papers();
  const auto at = [&](std::int32_t k) { return p[static_cast<std::size_t>(k)]; };
  const double m = at(i);
  const double a1 = at(n + 1), b1 = at(n + 2), a2 = at(n + 3), b2 = at(n + 4), b3 = at(n + 5),
               a3 = at(n + 6), b4 = at(n + 7), b5 = at(n + 8), sigma = at(n + 9);
  const double impact = data(i, 1), score = data(i, 2), citations = data(i, 3);
  const double d = std::exp(a1 + b1 * m);
  // A logistic term on whether impact reaches the threshold. When a1+b1*m is 0, d is 1 and either
  // branch gives log(0.5).
  const double l1 = impact < IFthreshold ? std::log(1 / (d + 1)) : std::log(d / (d + 1));
  const double e = std::exp(a2 + b2 * m + b3 * impact);
  const double l2 = score < scoreThreshold ? std::log(1 / (e + 1)) : std::log(e / (e + 1));
  const double r = std::log(citations) - (a3 + b4 * m + b5 * impact);
  // A normal log-density of the log-citation residual with spread sigma. A citation count of zero
  // makes this term infinite.
  const double l3 = -r * r / (2 * sigma * sigma) - std::log(sigma * std::sqrt(6.2831854));
  return l1 + l2 + l3;
}

std::vector<std::vector<double>> literalCitationSamples(const LiteralCitation& model,
                                                        LiteralStart s, std::int32_t reps,
                                                        std::int32_t burnIn, std::int32_t sampling,
                                                        std::uint64_t seed) {
  const std::int32_t n = model.papers();
  const std::int32_t count = n + 9;
  // Entry i holds paper i's current log-likelihood; next is scratch space for a coefficient
  // proposal.
  std::vector<double> cache(static_cast<std::size_t>(n) + 1), next = cache;
  for (std::int32_t i = 1; i <= n; ++i)
    cache[static_cast<std::size_t>(i)] = model.logLikelihood(i, s.parameters);
  const mcmc::StepDraws draws(seed);
  std::vector<std::vector<double>> rows;
  for (std::int32_t t = 1; t <= reps + burnIn; ++t) {
    const std::uint64_t key = draws.stepKey(t);
    for (std::int32_t j = 1; j <= count; ++j) {
      const auto at = static_cast<std::size_t>(j);
      // A parameter with equal bounds is held fixed and never proposed.
      if (s.lower[at] == s.upper[at]) continue;
      mcmc::PositionDraws position(key, j);
      const double old = s.parameters[at];
      double x = 0;
      int k = 0;
      do {
        x = old + s.steps[at] * (position.next() - 0.5);
        // After 20 proposals outside the open bounds, each further try shrinks the step by 5%.
        if (++k > 20) s.steps[at] *= 0.95;
      } while (!(s.lower[at] < x && x < s.upper[at]));
      s.parameters[at] = x;
      double g = 0, h = 0;
      // Coefficients enter every paper's term, so all N are recomputed and summed against the
      // cached sum.
      if (j > n) {
        for (std::int32_t l = 1; l <= n; ++l) {
          const auto li = static_cast<std::size_t>(l);
          next[li] = model.logLikelihood(l, s.parameters);
          h += next[li];
          g += cache[li];
        }
      } else {
        g = cache[at];
        h = model.logLikelihood(j, s.parameters);
      }
      const double u = position.next();
      // Accepting widens this parameter's step by 1/0.95, and rejecting narrows it by 0.95, which
      // pulls the acceptance rate toward one half.
      if (g < h || std::log(u) < h - g) {
        s.steps[at] /= 0.95;
        if (j > n) {
          cache = next;
        } else {
          cache[at] = h;
        }
      } else {
        s.parameters[at] = old;
        s.steps[at] *= 0.95;
      }
    }
    // Each row has 18 entries. With N = 300, coefficients occupy 301..309, and paper 401 reads as
    // NaN.
    if (t > burnIn && t % sampling == 0) {
      std::vector<double> row = {static_cast<double>(t)};
      double total = 0;
      for (std::int32_t i = 1; i <= n; ++i) total += cache[static_cast<std::size_t>(i)];
      row.push_back(total);
      for (std::int32_t c = 1; c <= 9; ++c)
        row.push_back(s.parameters[static_cast<std::size_t>(n + c)]);
      double sum = 0;
      for (std::int32_t i = 1; i <= n; ++i) sum += s.parameters[static_cast<std::size_t>(i)];
      const double mean = sum / n;
      double squares = 0;
      for (std::int32_t i = 1; i <= n; ++i) {
        const double d = s.parameters[static_cast<std::size_t>(i)] - mean;
        squares += d * d;
      }
      row.push_back(mean);
      // Sample standard deviation, which requires at least two papers.
      row.push_back(std::sqrt(squares / (n - 1)));
      for (const std::int32_t paper : {1, 101, 201, 301, 401})
        row.push_back(paper <= n ? s.parameters[static_cast<std::size_t>(paper)]
                                 : std::numeric_limits<double>::quiet_NaN());
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

}  // namespace zelk::testing
