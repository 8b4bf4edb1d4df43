#pragma once
// The profile log-likelihood of one alpha shared by all genes, in closed form.
//
// Each gene has four Poisson counts with means Ps: θ·LsP, Pn: θ·f·LnP, Ds: λ·LsD and
// Dn: λ·f·LnD/(1 − α). For a fixed alpha, the maximum over a gene's θ, λ and f has a closed
// form: f is the non-negative root of a quadratic (kept inside its limits 0..10000), and θ and
// λ follow from f. The profile P(α) is the sum of the genes' maxima; it is concave in
// u = −ln(1 − α), so it has one maximum, and its slope in u is the sum over genes of Dn less
// its fitted mean. docs/shared-alpha.md derives all of this.

#include <optional>
#include <string>
#include <vector>

namespace zelk::shared_alpha {

// Alpha is searched within (kLowestAlpha, 1). No profile is evaluated above kHighestAlpha, so a
// search never meets alpha = 1, where the mean of Dn is infinite.
inline constexpr double kLowestAlpha = -10000.0;
inline constexpr double kHighestAlpha = 0.99999;
// The limits of a gene's ratio f of non-synonymous to synonymous rates.
inline constexpr double kMostRatio = 10000.0;

// One gene's counts and site counts, and the sum of the log-factorials of its four counts.
struct Gene {
  double dn = 0, lnD = 0, pn = 0, lnP = 0, ds = 0, lsD = 0, ps = 0, lsP = 0;
  double logFactorials = 0;
};

// A gene's parameters at their maximum for a given alpha, its log-likelihood there, and Dn less
// its fitted mean (the gene's part of the profile's slope in u = −ln(1 − α)).
struct GeneFit {
  double theta = 0, lambda = 0, f = 0;
  double logLikelihood = 0;
  double dnExcess = 0;
};

// The closed-form maximum of one gene's likelihood over θ, λ and f with alpha held fixed
// (alpha < 1, positive site counts, counts of 0 or more).
GeneFit fitGene(const Gene& gene, double alpha);

// The log-likelihood of one gene at given parameters, each Poisson term written out, with
// 0 · ln 0 taken as 0.
double geneLogLikelihood(const Gene& gene, double theta, double lambda, double f, double alpha);

struct Maximum {
  double alpha = 0;
  double logLikelihood = 0;
};

// A confidence limit: the alpha where the profile has fallen 2 units below its maximum, or why
// none was found.
struct Limit {
  std::optional<double> alpha;
  std::string whyNot;
};

class ExactProfile {
 public:
  explicit ExactProfile(std::vector<Gene> genes);

  // P(alpha), the log-likelihood maximised over every gene's parameters.
  double at(double alpha) const;
  // dP/du at alpha, u = −ln(1 − alpha).
  double slope(double alpha) const;

  // The maximum of P over [kLowestAlpha, kHighestAlpha]: the root of the slope when it lies
  // inside, else the end towards which P rises.
  Maximum maximum() const;
  // The alpha above (upward) or below the maximum where P = maximum − 2, to within 1e-10, or
  // why there is none: P has not fallen 2 units by kHighestAlpha or by kLowestAlpha.
  Limit limit(const Maximum& at, bool upward) const;

  // How many times P or its slope was evaluated (for tests and benchmarks).
  long evaluations() const { return evaluations_; }

 private:
  std::vector<Gene> genes_;
  mutable long evaluations_ = 0;
};

// The text of a limit that was not found because P stayed within 2 units up to `bound`.
std::string notFallenBy(double bound);

}  // namespace zelk::shared_alpha
