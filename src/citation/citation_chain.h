#pragma once
// The chain of the citation analysis: every paper's merit is a local position, and the nine
// coefficients a1, b1, a2, b2, b3, a3, b4, b5 and sigma follow as shared positions.
//
// A paper's log-likelihood is the sum of three terms: the impact-factor term
// ln sigmoid(+-(a1 + b1 m)), the score term ln sigmoid(+-(a2 + b2 m + b3 IF)) (the sign is
// + when the paper is at or above its threshold) and the citation term, the normal density
// of r = ln C - (a3 + b4 m + b5 IF) with standard deviation sigma. Rather than evaluating
// every paper anew for each coefficient, the chain keeps what each term needs:
//
// - A logistic term is ln sigmoid(w) = min(w, 0) - ln(1 + e^-|w|), finite for any w (the
//   ratio d / (d + 1) of the textbook form overflows for large coefficients). Each paper
//   keeps w and the factor 1 + e^-|w|, which lies in (1, 2]. A coefficient's change is then
//   the sum of the changes of min(w, 0) and the logarithm of the product of the factors'
//   ratios, taken once per 512 papers (the product stays within 2^+-512): one exponential
//   per paper and no logarithm.
// - The citation term's coefficients move all residuals by the same multiple of 1, m or IF,
//   so the change of the sum of squared residuals follows from a few sums over the papers
//   (of r, m r, IF r, m, IF, m^2, IF^2 and m IF), taken afresh after every sweep over the
//   merits and carried along exactly after each accepted coefficient.
// - A merit's change needs its paper alone: two exponentials and one logarithm, taken for
//   batches of papers at once with vector instructions. A merit's proposal is drawn again
//   until it falls inside (0, 1), which takes several draws where the step width has grown
//   wide; the tries are made eight at a time for all the papers of a batch still looking.
// - Papers are cut into blocks of a fixed size. Sums over the papers are taken block by
//   block, each in paper order, and then over the blocks in order, so the blocks can be
//   evaluated on a team of threads (the coefficients' sums, the merit sweep) and give the
//   same numbers with any number of threads.
//
// Values agree with the term-by-term sum to rounding wherever that sum is finite.

#include <cstdint>
#include <vector>

#include "mcmc/chain.h"

namespace zelk::mcmc {
class Team;
}

namespace zelk::citation {

// A paper as the model reads it.
struct Paper {
  double impactFactor = 0;
  double score = 0;
  double citations = 0;
};

// The model's thresholds: a paper counts as high-impact, or highly scored, at or above them.
struct Thresholds {
  std::int32_t impactFactor = 10;
  std::int32_t score = 2;
};

// Positions of the shared coefficients after the N merits: a1 at N + 1, ..., sigma at N + 9.
enum Coefficient : std::int32_t { kA1 = 1, kB1, kA2, kB2, kB3, kA3, kB4, kB5, kSigma };
constexpr std::int32_t kCoefficients = 9;

// ln of the normal density with mean 0 and standard deviation sd at x; 6.2831854 stands for
// 2 pi as the model has always written it.
double logOfNormalDistribution(double sd, double x);
// A paper's log-likelihood at merit m and the coefficients (1-based: coefficients[kA1]...).
double paperLogLikelihood(const Paper& paper, const Thresholds& thresholds, double merit,
                          const double* coefficients);

class CitationChain final : public mcmc::Chain {
 public:
  CitationChain(const std::vector<Paper>& papers, const Thresholds& thresholds);

  void start(const std::vector<double>& parameters) override;
  double propose(std::int32_t p, double x) override;
  void accept() override;
  const std::vector<double>& parameters() const override { return parameters_; }
  double total() const override;
  std::int32_t localPositions() const override { return papers_; }
  void sweepLocal(mcmc::Moves& moves) override;

  // Paper i's log-likelihood at the current state (1-based).
  double paperValue(std::int32_t i) const;
  // Evaluates blocks of papers on the team's threads (nullptr: on the calling thread only).
  void setTeam(mcmc::Team* team) { team_ = team; }
  // Datasets from this many papers are worth a team of threads.
  static constexpr std::int32_t kTeamPapers = 4000;

 private:
  enum class Kind { None, Merit, ImpactTerm, ScoreTerm, Citation };
  struct Term {                // a logistic term's state, by paper (0-based, padded to whole fours)
    std::vector<double> sign;  // +1 at or above the threshold, -1 below, 0 in the padding
    std::vector<double> w;     // sign * linear predictor
    std::vector<double> factor;  // 1 + e^-|w|
    std::vector<double> nextW, nextFactor;
  };
  // The sums over the papers that the citation term's coefficients need.
  struct Sums {
    double m = 0, f = 0, mm = 0, ff = 0, mf = 0;  // f: the impact factor
    double r = 0, mr = 0, fr = 0, rr = 0;
  };

  double coefficient(std::int32_t c) const {
    return parameters_[static_cast<std::size_t>(papers_ + c)];
  }
  // The change of the logistic term for new coefficients (c0 + c1 m + c2 IF), with the
  // candidate kept in the term's next arrays.
  double termChange(Term& term, double c0, double c1, double c2);
  void refreshSums();
  // The sums over the papers from the blocks' sums, in block order.
  void combineSums();
  // The sums of papers [begin, end).
  Sums sumsOf(std::size_t begin, std::size_t end) const;
  // Decides the merits of papers [first, first + n), n at most kBatch.
  void sweepBatch(mcmc::Moves& moves, std::size_t first, std::size_t n);
  // sweepBatch's work, with kConvert where the processor converts vectors of 64-bit integers.
  template <bool kConvert>
  [[gnu::always_inline]] inline void sweepBatchWith(mcmc::Moves& moves, std::size_t first,
                                                    std::size_t n);
  // Calls work(firstBlock, endBlock) over all blocks, on the team's threads if there is one.
  template <class Work>
  void overBlocks(Work&& work);
  double residual(std::size_t i, double merit) const;
  double citationChange(std::int32_t c, double x) const;

  std::int32_t papers_;
  std::size_t padded_;
  std::size_t blocks_;
  mcmc::Team* team_ = nullptr;
  std::vector<double> blockChange_;
  std::vector<Sums> blockSums_;
  std::vector<double> parameters_;
  std::vector<double> impact_, logCitations_, merit_;
  Term impactTerm_, scoreTerm_;
  Sums sums_;
  bool sumsCurrent_ = false;
  // The last proposal.
  Kind kind_ = Kind::None;
  std::int32_t position_ = 0;
  double value_ = 0;
  double meritW1_ = 0, meritW2_ = 0, meritF1_ = 0, meritF2_ = 0;
};

}  // namespace zelk::citation
