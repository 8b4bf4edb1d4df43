#include "alpha/shared_alpha_profile.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <utility>

namespace zelk::shared_alpha {
namespace {

// x · ln(mean), 0 for a count of 0 whatever the mean.
double xLog(double x, double mean) {
  return x == 0 ? 0.0 : x * std::log(mean);
}

double poissonTerm(double x, double mean) {
  return -mean + xLog(x, mean);
}

// A root of f between a and b, where f(a) and f(b) have opposite signs, to within `tolerance`
// (Brent's method: inverse quadratic interpolation and secant steps, falling back on bisection,
// so the bracket always holds a root and shrinks).
template <class Function>
double brentRoot(Function&& f, double a, double b, double fa, double fb, double tolerance) {
  double c = b;
  double fc = fb;
  double d = b - a;
  double e = d;
  for (int iteration = 0; iteration < 300; ++iteration) {
    if ((fb > 0 && fc > 0) || (fb < 0 && fc < 0)) {
      c = a;
      fc = fa;
      d = e = b - a;
    }
    if (std::abs(fc) < std::abs(fb)) {
      a = b;
      b = c;
      c = a;
      fa = fb;
      fb = fc;
      fc = fa;
    }
    const double tol1 = 2 * DBL_EPSILON * std::abs(b) + 0.5 * tolerance;
    const double half = 0.5 * (c - b);
    if (std::abs(half) <= tol1 || fb == 0) return b;
    if (std::abs(e) >= tol1 && std::abs(fa) > std::abs(fb)) {
      const double s = fb / fa;
      double p = 0;
      double q = 0;
      if (a == c) {
        p = 2 * half * s;
        q = 1 - s;
      } else {
        const double qa = fa / fc;
        const double r = fb / fc;
        p = s * (2 * half * qa * (qa - r) - (b - a) * (r - 1));
        q = (qa - 1) * (r - 1) * (s - 1);
      }
      if (p > 0) q = -q;
      p = std::abs(p);
      if (2 * p < std::min(3 * half * q - std::abs(tol1 * q), std::abs(e * q))) {
        e = d;
        d = p / q;
      } else {
        d = half;
        e = d;
      }
    } else {
      d = half;
      e = d;
    }
    a = b;
    fa = fb;
    b += std::abs(d) > tol1 ? d : (half > 0 ? tol1 : -tol1);
    fb = f(b);
  }
  return b;
}

std::string boundText(double bound) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", bound);
  return text;
}

}  // namespace

double geneLogLikelihood(const Gene& g, double theta, double lambda, double f, double alpha) {
  return poissonTerm(g.dn, lambda * f * g.lnD / (1 - alpha)) +
         poissonTerm(g.pn, theta * f * g.lnP) + poissonTerm(g.ds, lambda * g.lsD) +
         poissonTerm(g.ps, theta * g.lsP) - g.logFactorials;
}

GeneFit fitGene(const Gene& g, double alpha) {
  const double c = 1 / (1 - alpha);
  const double polymorphism = g.ps + g.pn;
  const double divergence = g.ds + g.dn;
  const double synonymous = g.ps + g.ds;
  const double nonSynonymous = g.pn + g.dn;
  const double a = g.lnP / g.lsP;
  const double b = c * g.lnD / g.lsD;
  double f = 0;
  if (nonSynonymous == 0) {
    // The likelihood only falls as f grows.
    f = 0;
  } else if (synonymous == 0) {
    // The likelihood only rises as f grows.
    f = kMostRatio;
  } else {
    // The non-negative root of ab·S·f² − B·f − N = 0; the other root is negative.
    const double q = a * b * synonymous;
    const double linear = a * (g.dn - g.ps) + b * (g.pn - g.ds);
    const double root = std::sqrt(linear * linear + 4 * q * nonSynonymous);
    f = linear >= 0 ? (linear + root) / (2 * q) : 2 * nonSynonymous / (root - linear);
    f = std::min(f, kMostRatio);
  }
  GeneFit fit;
  fit.f = f;
  fit.theta = polymorphism / (g.lsP + f * g.lnP);
  fit.lambda = divergence / (g.lsD + f * c * g.lnD);
  fit.logLikelihood = geneLogLikelihood(g, fit.theta, fit.lambda, f, alpha);
  fit.dnExcess = g.dn - fit.lambda * f * c * g.lnD;
  return fit;
}

ExactProfile::ExactProfile(std::vector<Gene> genes) : genes_(std::move(genes)) {}

double ExactProfile::at(double alpha) const {
  ++evaluations_;
  double sum = 0;
  for (const Gene& gene : genes_) sum += fitGene(gene, alpha).logLikelihood;
  return sum;
}

double ExactProfile::slope(double alpha) const {
  ++evaluations_;
  double sum = 0;
  for (const Gene& gene : genes_) sum += fitGene(gene, alpha).dnExcess;
  return sum;
}

Maximum ExactProfile::maximum() const {
  // P is concave in u, so its slope falls as alpha rises: the maximum is where the slope
  // crosses 0, or the end of the range towards which P keeps rising.
  const double low = slope(kLowestAlpha);
  if (low <= 0) return {kLowestAlpha, at(kLowestAlpha)};
  const double high = slope(kHighestAlpha);
  if (high >= 0) return {kHighestAlpha, at(kHighestAlpha)};
  const double alpha = brentRoot([this](double x) { return slope(x); }, kLowestAlpha, kHighestAlpha,
                                 low, high, 1e-13);
  return {alpha, at(alpha)};
}

Limit ExactProfile::limit(const Maximum& top, bool upward) const {
  const double bound = upward ? kHighestAlpha : kLowestAlpha;
  const double threshold = top.logLikelihood - 2;
  if (upward ? top.alpha >= bound : top.alpha <= bound) return {std::nullopt, notFallenBy(bound)};
  const double atBound = at(bound) - threshold;
  if (!(atBound < 0)) return {std::nullopt, notFallenBy(bound)};
  const double alpha = brentRoot([&](double x) { return at(x) - threshold; }, top.alpha, bound,
                                 top.logLikelihood - threshold, atBound, 1e-11);
  return {alpha, {}};
}

std::string notFallenBy(double bound) {
  return "not found (the log likelihood has not fallen 2 units by alpha = " + boundText(bound) +
         ")";
}

}  // namespace zelk::shared_alpha
