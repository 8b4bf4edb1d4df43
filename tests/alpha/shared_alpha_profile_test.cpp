// The closed form of the shared-alpha profile against optimisers that know nothing of it: a
// Nelder-Mead search of one gene's likelihood, and a Newton maximisation of the whole
// likelihood over every gene's parameters and alpha at once.

#include "alpha/shared_alpha_profile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace zelk::shared_alpha {
namespace {

double logFactorial(double k) {
  return std::lgamma(k + 1);
}

Gene geneOf(double dn, double lnD, double pn, double lnP, double ds, double lsD, double ps,
            double lsP) {
  Gene g{dn, lnD, pn, lnP, ds, lsD, ps, lsP, 0};
  g.logFactorials = logFactorial(dn) + logFactorial(pn) + logFactorial(ds) + logFactorial(ps);
  return g;
}

// Genes whose every count is positive, so each maximum lies inside the limits.
const std::vector<Gene> kGenes = {
    geneOf(12, 900, 6, 900, 20, 300, 14, 300),   geneOf(7, 1500, 2, 1500, 11, 500, 9, 500),
    geneOf(30, 2400, 9, 2400, 41, 800, 33, 800), geneOf(3, 600, 4, 600, 6, 200, 8, 200),
    geneOf(18, 1200, 3, 1100, 25, 400, 12, 350), geneOf(9, 700, 5, 700, 7, 230, 10, 240),
};

// Nelder-Mead over (ln θ, ln λ, ln f), restarted from its own best point until it stops
// improving.
std::array<double, 3> nelderMead(const Gene& g, double alpha, std::array<double, 3> start) {
  const auto value = [&](const std::array<double, 3>& z) {
    return -geneLogLikelihood(g, std::exp(z[0]), std::exp(z[1]), std::exp(z[2]), alpha);
  };
  std::array<double, 3> best = start;
  for (int restart = 0; restart < 20; ++restart) {
    std::array<std::array<double, 3>, 4> simplex;
    std::array<double, 4> values;
    for (int i = 0; i < 4; ++i) {
      simplex[i] = best;
      if (i > 0) simplex[i][i - 1] += restart == 0 ? 0.5 : 0.05;
      values[i] = value(simplex[i]);
    }
    for (int iteration = 0; iteration < 5000; ++iteration) {
      std::array<int, 4> order = {0, 1, 2, 3};
      std::sort(order.begin(), order.end(), [&](int a, int b) { return values[a] < values[b]; });
      const int worst = order[3];
      if (values[worst] - values[order[0]] < 1e-15) break;
      std::array<double, 3> centre{};
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) centre[j] += simplex[order[i]][j] / 3;
      const auto along = [&](double t) {
        std::array<double, 3> z;
        for (int j = 0; j < 3; ++j) z[j] = centre[j] + t * (simplex[worst][j] - centre[j]);
        return z;
      };
      const auto reflected = along(-1);
      const double r = value(reflected);
      if (r < values[order[0]]) {
        const auto expanded = along(-2);
        const double e = value(expanded);
        simplex[worst] = e < r ? expanded : reflected;
        values[worst] = std::min(e, r);
      } else if (r < values[order[2]]) {
        simplex[worst] = reflected;
        values[worst] = r;
      } else {
        const auto contracted = along(0.5);
        const double c = value(contracted);
        if (c < values[worst]) {
          simplex[worst] = contracted;
          values[worst] = c;
        } else {
          for (int i = 1; i < 4; ++i) {
            for (int j = 0; j < 3; ++j)
              simplex[order[i]][j] = (simplex[order[i]][j] + simplex[order[0]][j]) / 2;
            values[order[i]] = value(simplex[order[i]]);
          }
        }
      }
    }
    const auto at = std::min_element(values.begin(), values.end()) - values.begin();
    if (value(simplex[at]) >= value(best) && restart > 0) break;
    best = simplex[at];
  }
  return best;
}

TEST(SharedAlphaProfile, EachGenesClosedFormIsTheMaximumAGeneralOptimiserFinds) {
  for (const double alpha : {-3.0, 0.0, 0.4, 0.9}) {
    for (const Gene& g : kGenes) {
      SCOPED_TRACE("alpha " + std::to_string(alpha) + ", Dn " + std::to_string(g.dn));
      const GeneFit fit = fitGene(g, alpha);
      const auto z = nelderMead(g, alpha, {std::log(g.ps / g.lsP), std::log(g.ds / g.lsD), 0});
      const double searched =
          geneLogLikelihood(g, std::exp(z[0]), std::exp(z[1]), std::exp(z[2]), alpha);
      EXPECT_NEAR(fit.logLikelihood, searched, 1e-9);
      EXPECT_GE(fit.logLikelihood, searched - 1e-12);
      EXPECT_NEAR(fit.theta, std::exp(z[0]), 1e-5 * fit.theta);
      EXPECT_NEAR(fit.lambda, std::exp(z[1]), 1e-5 * fit.lambda);
      EXPECT_NEAR(fit.f, std::exp(z[2]), 1e-5 * fit.f);
      EXPECT_NEAR(fit.logLikelihood, geneLogLikelihood(g, fit.theta, fit.lambda, fit.f, alpha),
                  1e-12);
    }
  }
}

TEST(SharedAlphaProfile, ARatioAtItsLimitsIsTheBestTheLimitsAllow) {
  // No non-synonymous count: the likelihood falls as f grows, so f = 0 and θ, λ fit the
  // synonymous counts alone. No synonymous count: it rises with f, which stops at its limit.
  const Gene noNonSynonymous = geneOf(0, 900, 0, 900, 20, 300, 14, 300);
  const Gene noSynonymous = geneOf(12, 900, 6, 900, 0, 300, 0, 300);
  const Gene nothing = geneOf(0, 900, 0, 900, 0, 300, 0, 300);
  for (const double alpha : {-2.0, 0.3}) {
    const GeneFit low = fitGene(noNonSynonymous, alpha);
    EXPECT_EQ(low.f, 0);
    EXPECT_NEAR(low.theta, 14.0 / 300, 1e-15);
    EXPECT_NEAR(low.lambda, 20.0 / 300, 1e-15);
    EXPECT_NEAR(low.logLikelihood,
                -34 + 14 * std::log(14.0) + 20 * std::log(20.0) - noNonSynonymous.logFactorials,
                1e-10);
    EXPECT_EQ(low.dnExcess, 0);

    const GeneFit high = fitGene(noSynonymous, alpha);
    EXPECT_EQ(high.f, kMostRatio);
    // Every f below the limit, with θ and λ at their best for it, does worse.
    for (const double f : {1.0, 100.0, 9999.0}) {
      const double theta = 6 / (300 + f * 900);
      const double lambda = 12 / (300 + f * 900 / (1 - alpha));
      EXPECT_LT(geneLogLikelihood(noSynonymous, theta, lambda, f, alpha), high.logLikelihood);
    }
    EXPECT_EQ(fitGene(nothing, alpha).logLikelihood, 0);
  }
}

// ---------------------------------------------------------------------------------------------
// Newton's method on the whole likelihood in log coordinates, (ln θ, ln λ, ln f) of each gene
// and, when alpha is free, u = -ln(1 - alpha). The log-likelihood is concave there, so Newton
// steps with backtracking reach its maximum.

struct Term {
  double count;
  double logSites;
  std::array<int, 4> uses;  // ln θ, ln λ, ln f, u
};

std::vector<std::array<Term, 4>> termsOf(const std::vector<Gene>& genes) {
  std::vector<std::array<Term, 4>> out;
  for (const Gene& g : genes) {
    out.push_back(
        {Term{g.ps, std::log(g.lsP), {1, 0, 0, 0}}, Term{g.pn, std::log(g.lnP), {1, 0, 1, 0}},
         Term{g.ds, std::log(g.lsD), {0, 1, 0, 0}}, Term{g.dn, std::log(g.lnD), {0, 1, 1, 1}}});
  }
  return out;
}

struct Joint {
  double logLikelihood;
  double u;
};

// The maximum over every gene's parameters, with u free or held at `fixedU`.
Joint newton(const std::vector<Gene>& genes, bool freeU, double fixedU) {
  const auto terms = termsOf(genes);
  const std::size_t n = 3 * genes.size() + (freeU ? 1 : 0);
  std::vector<double> z(n);
  for (std::size_t g = 0; g < genes.size(); ++g) {
    z[3 * g] = std::log(genes[g].ps / genes[g].lsP);
    z[3 * g + 1] = std::log(genes[g].ds / genes[g].lsD);
    z[3 * g + 2] = std::log(genes[g].pn * genes[g].lsP / (genes[g].lnP * genes[g].ps));
  }
  const auto uOf = [&](const std::vector<double>& at) { return freeU ? at[n - 1] : fixedU; };
  const auto index = [&](std::size_t g, int k) -> long {
    if (k < 3) return static_cast<long>(3 * g + static_cast<std::size_t>(k));
    return freeU ? static_cast<long>(n - 1) : -1;
  };
  const auto logLikelihood = [&](const std::vector<double>& at) {
    double sum = 0;
    for (std::size_t g = 0; g < genes.size(); ++g) {
      for (const Term& t : terms[g]) {
        double eta = t.logSites;
        for (int k = 0; k < 4; ++k)
          if (t.uses[k])
            eta += index(g, k) >= 0 ? at[static_cast<std::size_t>(index(g, k))] : uOf(at);
        sum += t.count * eta - std::exp(eta);
      }
      sum -= genes[g].logFactorials;
    }
    return sum;
  };
  for (int iteration = 0; iteration < 200; ++iteration) {
    std::vector<double> gradient(n, 0.0);
    std::vector<std::vector<double>> hessian(n, std::vector<double>(n, 0.0));
    for (std::size_t g = 0; g < genes.size(); ++g) {
      for (const Term& t : terms[g]) {
        double eta = t.logSites;
        std::vector<std::size_t> used;
        for (int k = 0; k < 4; ++k) {
          if (!t.uses[k]) continue;
          const long i = index(g, k);
          if (i >= 0) {
            eta += z[static_cast<std::size_t>(i)];
            used.push_back(static_cast<std::size_t>(i));
          } else {
            eta += fixedU;
          }
        }
        const double mean = std::exp(eta);
        for (const std::size_t i : used) {
          gradient[i] += t.count - mean;
          for (const std::size_t j : used) hessian[i][j] -= mean;
        }
      }
    }
    double largest = 0;
    for (const double v : gradient) largest = std::max(largest, std::abs(v));
    if (largest < 1e-11) break;
    // Solve -H d = g by Gaussian elimination with partial pivoting.
    std::vector<std::vector<double>> a(n, std::vector<double>(n + 1));
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < n; ++j) a[i][j] = -hessian[i][j];
      a[i][n] = gradient[i];
    }
    for (std::size_t c = 0; c < n; ++c) {
      std::size_t pivot = c;
      for (std::size_t r = c + 1; r < n; ++r)
        if (std::abs(a[r][c]) > std::abs(a[pivot][c])) pivot = r;
      std::swap(a[c], a[pivot]);
      for (std::size_t r = 0; r < n; ++r) {
        if (r == c) continue;
        const double factor = a[r][c] / a[c][c];
        for (std::size_t k = c; k <= n; ++k) a[r][k] -= factor * a[c][k];
      }
    }
    const double before = logLikelihood(z);
    double step = 1;
    std::vector<double> next(n);
    for (int halving = 0; halving < 60; ++halving, step /= 2) {
      for (std::size_t i = 0; i < n; ++i) next[i] = z[i] + step * a[i][n] / a[i][i];
      if (logLikelihood(next) >= before) break;
    }
    z = next;
  }
  return {logLikelihood(z), uOf(z)};
}

double alphaOfU(double u) {
  return 1 - std::exp(-u);
}
double uOfAlpha(double alpha) {
  return -std::log(1 - alpha);
}

// The profile by Newton, and the alpha where it crosses a threshold, by bisection.
double newtonProfile(double alpha) {
  return newton(kGenes, false, uOfAlpha(alpha)).logLikelihood;
}
double bisect(double inside, double outside, double threshold) {
  for (int i = 0; i < 100 && std::abs(outside - inside) > 1e-12; ++i) {
    const double middle = (inside + outside) / 2;
    (newtonProfile(middle) > threshold ? inside : outside) = middle;
  }
  return (inside + outside) / 2;
}

TEST(SharedAlphaProfile, MaximumLLRAndLimitsEqualANewtonMaximisationOfTheWholeLikelihood) {
  const ExactProfile profile(kGenes);
  const Maximum top = profile.maximum();
  const Joint joint = newton(kGenes, true, 0);
  EXPECT_NEAR(top.alpha, alphaOfU(joint.u), 1e-6);
  EXPECT_NEAR(top.logLikelihood, joint.logLikelihood, 1e-6);

  const double statistic = 2 * (top.logLikelihood - profile.at(0));
  EXPECT_NEAR(statistic, 2 * (joint.logLikelihood - newtonProfile(0)), 1e-6);

  const double threshold = joint.logLikelihood - 2;
  const Limit upper = profile.limit(top, true);
  const Limit lower = profile.limit(top, false);
  ASSERT_TRUE(upper.alpha && lower.alpha);
  EXPECT_NEAR(*upper.alpha, bisect(alphaOfU(joint.u), kHighestAlpha, threshold), 1e-6);
  EXPECT_NEAR(*lower.alpha, bisect(alphaOfU(joint.u), -50, threshold), 1e-6);
  // The limits are roots to 1e-10 in alpha: the profile there is 2 units below the maximum.
  EXPECT_NEAR(profile.at(*upper.alpha), top.logLikelihood - 2, 1e-6);
  EXPECT_NEAR(profile.at(*lower.alpha), top.logLikelihood - 2, 1e-6);
  EXPECT_LT(*lower.alpha, top.alpha);
  EXPECT_GT(*upper.alpha, top.alpha);
}

TEST(SharedAlphaProfile, AProfileThatRisesToAnEndHasItsMaximumThereAndNoLimitBeyondIt) {
  // Without non-synonymous substitutions the likelihood keeps rising as alpha falls; without
  // non-synonymous polymorphism it keeps rising as alpha nears 1.
  const std::vector<Gene> noDn = {geneOf(0, 900, 6, 900, 20, 300, 14, 300),
                                  geneOf(0, 500, 3, 500, 9, 200, 8, 200)};
  const std::vector<Gene> noPn = {geneOf(12, 900, 0, 900, 20, 300, 14, 300),
                                  geneOf(8, 500, 0, 500, 9, 200, 8, 200)};
  const ExactProfile falling(noDn);
  const Maximum low = falling.maximum();
  EXPECT_EQ(low.alpha, kLowestAlpha);
  const Limit none = falling.limit(low, false);
  EXPECT_FALSE(none.alpha);
  EXPECT_EQ(none.whyNot, "not found (the log likelihood has not fallen 2 units by alpha = -10000)");
  const Limit above = falling.limit(low, true);
  ASSERT_TRUE(above.alpha);
  EXPECT_NEAR(falling.at(*above.alpha), low.logLikelihood - 2, 1e-8);

  const ExactProfile rising(noPn);
  const Maximum high = rising.maximum();
  EXPECT_EQ(high.alpha, kHighestAlpha);
  EXPECT_EQ(rising.limit(high, true).whyNot,
            "not found (the log likelihood has not fallen 2 units by alpha = 0.99999)");
  EXPECT_TRUE(rising.limit(high, false).alpha);
}

}  // namespace
}  // namespace zelk::shared_alpha
