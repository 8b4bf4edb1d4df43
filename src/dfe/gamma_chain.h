#pragma once
// The sampler's chain for the models whose selection strengths follow one gamma
// distribution ("RPPQ", and "RPM" with alpha or omegaA, with or without polymorphism in
// the divergence): the same values and decisions as DfeLikelihood, laid out for speed.
//
// A gene's log-likelihood inside the grid is
//
//   -N u (Ln W + Ls V) + (ln N + ln u) C + D + K
//     - u (Lnd q + Lsd y) + Dn (ln Lnd + ln u + ln q) + Ds (ln Lsd + ln u + ln y)
//
// with W = Sum_f r_f e_f and D = Sum_f Pn_f ln e_f at the gene's grid point, V = Sum_f r_f
// E0_f, C the gene's count, K its constant, and the divergence (for "RPM") written as
// EDn = u Lnd q and EDs = u Lsd y. Without polymorphism in the divergence, q depends only
// on the grid point and on T and A, and y is T; with it, both also depend on N.
//
// What makes the chain fast:
// - Every gene sits on the shape's grid row, so W (and, without polymorphism, q and ln q)
//   are kept along the row for all genes, recomputed only when the class weights (or T and
//   A) change, and then only at the columns genes read. Each gene keeps D at the grid
//   points it last met.
// - The genes' state is kept in arrays, one per quantity, and every pass over the genes
//   works on four at a time with vector instructions (lanes.h), compiled for the
//   processor's widest (vector_clones.h); the arrays have room for a last four past the
//   last gene. A sweep draws the proposals of a batch of genes and the uniforms that
//   decide them, takes all their logarithms at once, then decides each gene's two
//   positions without branches.
// - A shared parameter's candidate state is written for every gene into arrays of their
//   own; accepting it swaps the arrays. Class weights, and T and A with alpha and without
//   polymorphism, change the total through sums over the genes in O(1).
// - Genes can be evaluated on a team of threads, block by block; sums over the genes are
//   taken per block, in a fixed order, and then block by block in order, so a team gives
//   the same numbers as one thread, and every version of the vector code the same numbers
//   as every other.
//
// With a dozen genes or fewer the general likelihood, which evaluates gene by gene, costs
// less per step (DFEmethods chooses).
//
// The out-of-grid value and the not-a-number and infinite values of zero or missing table
// entries come out as the term-by-term sum has them.

#include <cstdint>
#include <memory>
#include <vector>

#include "dfe/dfe_chain.h"
#include "dfe/dfe_tables.h"
#include "shell/matrix.h"

namespace zelk::dfe {

class GammaChain final : public DfeChain {
 public:
  // The model is "RPPQ" or "RPM". The tables must outlive the object; the dataset is copied.
  GammaChain(const ModelSettings& settings, const Matrix& data, std::int32_t classes,
             const DfeTables& tables, const LogFactorials& logFact);
  ~GammaChain() override;
  GammaChain(const GammaChain&) = delete;
  GammaChain& operator=(const GammaChain&) = delete;

  const ParameterLayout& layout() const override { return layout_; }
  void start(const std::vector<double>& parameters) override;
  double propose(std::int32_t p, double x) override;
  void accept() override;
  void sweepLocal(GeneMoves& moves) override;
  const std::vector<double>& parameters() const override;
  double parameter(std::int32_t p) const override;
  std::optional<std::int64_t> sweptMoves() const override;
  double geneValue(std::int32_t g) const override;
  double total() const override;
  void setTeam(mcmc::Team* team) override { team_ = team; }
  std::optional<double> proposeTogether(const SharedChanges& changes) override;
  // The class weights of a step, all at once (see the definition).
  std::int32_t decideShared(std::int32_t p, mcmc::Moves& moves,
                            std::vector<std::int8_t>& decided) override;

 private:
  struct SharedValues;
  struct Shared;
  struct RowView;
  struct Point;
  struct Batch;
  struct BlockTotals;

 public:
  struct Four;  // what four consecutive genes' values read of their data

 private:
  struct GeneCandidate;

  std::int32_t cellOf(std::int32_t row, std::int32_t column) const {
    return (row - 1) * columns_ + column - 1;
  }
  const double* values(std::int32_t cell) const {
    return value_.data() + static_cast<std::size_t>(cell) * valueStride_;
  }
  const double* logs(std::int32_t cell) const {
    return log_.data() + static_cast<std::size_t>(cell) * logStride_;
  }
  // The grid column of ln S: 1..M inside the grid, M + 1 above it.
  std::int32_t columnOf(double logMeanS) const;
  bool inGrid(const Shared& shared, std::int32_t column) const;
  void buildShared(const std::vector<double>& parameters, Shared& shared) const;
  // Sets shared position p of `shared` to x (the shape, the mean, T or A).
  void apply(std::int32_t p, double x, Shared& shared);
  // Makes a view the view of `shared`'s row, class weights and divergence factors (false
  // when that row is outside the grid, where no gene reads it).
  bool viewFits(RowView& view, const Shared& shared) const;
  // W at a cell and, for "RPM" without polymorphism, q and ln q there (1 and 0 otherwise):
  // what a view holds by column.
  void cellFactors(const Shared& shared, std::int32_t cell, double& w, double& q,
                   double& lnQ) const;
  // Fills a view's column m (1-based), or all its columns.
  void fillColumn(RowView& view, const Shared& shared, std::int32_t m) const;
  void fillView(RowView& view, const Shared& shared) const;
  // Fills a view's columns lo..hi - 1 (from 0), four at a time.
  void fillColumns(RowView& view, const Shared& shared, std::size_t lo, std::size_t hi) const;
  // Fills, unless filled, the view's columns from the least to the most of the columns that
  // genes read (their columns in `columns` and in `more`): genes sit on a few columns
  // of a row, so filling that span costs a fraction of filling the row.
  void coverRange(RowView& view, const Shared& shared, const std::int32_t* columns,
                  std::size_t count, const std::int32_t* more, std::size_t moreCount) const;
  // Fills the columns that `count` genes read (their columns in `columns`) unless filled.
  // (The team's threads only read views, which are filled whole before they start.)
  void coverColumns(RowView& view, const Shared& shared, const std::int32_t* columns,
                    std::size_t count) const;
  // Gene k's D at a grid point: computed, and from the points it last met.
  double freshDot(std::size_t k, std::int32_t cell) const;
  double dotAt(std::size_t k, std::int32_t row, std::int32_t column) const;
  // The divergence factor q at a cell for a size factor n (with polymorphism).
  double polymorphicQ(const Shared& shared, std::int32_t cell, double n) const;
  // What gene k's value reads at a column, computed from the tables.
  Point freshPoint(std::size_t k, double n, std::int32_t column, const Shared& shared) const;
  // Gene k's current point, from the row view of the current parameters.
  Point currentPoint(std::size_t k) const;
  // Gene k's value at a point: the out-of-grid value outside the grid.
  double value(std::size_t k, double n, double lnN, double u, double lnU, bool in,
               const Point& point, const Shared& shared) const;
  double weightTerm(std::size_t k, const Shared& shared) const;
  double unchanged() const;

  Four four(std::size_t k) const;
  // Each of genes first..first + span - 1 at ln S = `at`'s ln S-bar + logN[i] on `at`'s
  // row: its grid column into columnsOut[i], and D there into dotsOut[i], from its current D
  // at the same point or from the points it met lately. Returns the genes (bit i for gene
  // first + i) whose D must be computed (computeMisses): those inside the grid whose lane of
  // `moving` is set, or that exist when `moving` is nullptr, and that met no such point.
  // (The caller computes them, rather than this function in a call at its end: the compiler
  // jumps to such a last call without first clearing the upper halves of the vector
  // registers, and code of the x86-64 baseline that then runs in that state waits, on
  // some processors, for hundreds of cycles at each change between the two kinds.)
  std::uint64_t candidatePoints(std::size_t first, std::size_t span, const Shared& at,
                                const double* logN, const std::int32_t* moving,
                                std::int32_t* columnsOut, double* dotsOut) const;
  // D at the candidate points (row, columns[i]) of genes first + i whose bit i is set in
  // `misses`, into dots[i].
  void computeMisses(std::uint64_t misses, std::size_t first, std::int32_t row,
                     const std::int32_t* columns, double* dots) const;
  // Decides the gene positions of genes first..first + count - 1.
  void sweepBatch(std::size_t first, std::size_t count, GeneMoves& moves);
  // sweepBatch's work, with kConvert where the processor converts vectors of 64-bit integers.
  template <bool kConvert>
  [[gnu::always_inline]] inline void sweepBatchWith(std::size_t first, std::size_t count,
                                                    GeneMoves& moves);
  // Evaluates genes first..first + count - 1 at the candidate shared parameters.
  void passBatch(std::size_t first, std::size_t count);
  // Sums over a block's genes for the class weights and the divergence factors, and the
  // count of values that are not finite, from the genes' state and their values in swept_;
  // then the sums over all genes, block by block in order.
  void blockSums(std::size_t block);
  void combineBlocks();
  // Makes the class sums (or the divergence sums) current, and with them all the sums.
  void ensureSums(bool classes);
  // Evaluates every gene at the candidate shared parameters into the candidate arrays;
  // returns the change of the total.
  double proposeShared();
  // Runs work(first, count) over batches of whole blocks, at most Batch::kGenes genes each,
  // on the team's threads.
  template <class Work>
  void overBatches(Work&& work);

  // Whether row views are filled whole before the genes read them, rather than column by
  // column as genes first read a column: on a team (whose threads only read views), and
  // from this many genes on, where a sweep reads so many columns that filling all of them
  // at once, with vector instructions, costs less (measured).
  static constexpr std::size_t kWholeRowGenes = 12;
  bool wholeRows() const { return team_ != nullptr || genes_ >= kWholeRowGenes; }

  ModelSettings settings_;
  ParameterLayout layout_;
  const DfeTables& tables_;
  std::size_t genes_ = 0;
  std::int32_t first_ = 1;  // the first class in the likelihood
  std::size_t width_ = 0;   // the classes in the likelihood
  std::int32_t rows_ = 0, columns_ = 0;
  double inverseMeanStep_ = 0.0;
  bool divergence_ = false;   // "RPM"
  bool polymorphic_ = false;  // "RPM" with polymorphism in the divergence
  bool aggregated_ = false;   // "RPM" with alpha, without polymorphism: T and A in O(1)

  // The table by cell = (b - 1) M + m - 1: the entries of the classes in the likelihood,
  // the divergence and the heterozygosity; apart, the entries' logarithms and the
  // divergence's.
  std::vector<double> value_, log_;
  std::size_t valueStride_ = 0, logStride_ = 0;
  // The classes' entries again, by row, class and column, so that W along a row is
  // summed over contiguous columns.
  std::vector<double> byClass_;
  // For "RPM", by row: the divergence entries along the row, then their logarithms.
  std::vector<double> rowDivergence_;

  // The genes' data, by gene (0-based): site counts, counts, the constant of the value;
  // the divergence columns are 0 for "RPPQ", which makes its divergence part 0.
  std::vector<double> ln_, ls_, countSum_, constant_;
  std::vector<double> lnd_, lsd_, lnLnd_, lnLsd_, dn_, ds_;
  std::vector<double> pn_;     // gene k's Pn of class first_ + c at k * width_ + c
  std::vector<double> count_;  // Pn + Ps, likewise

  // The chain's state by gene: N, u, their logarithms, the grid column, D, and (with
  // polymorphism) q, y and their logarithms. parameters_ gets the genes' factors when read.
  std::vector<double> n_, u_, lnN_, lnU_, dot_, q_, lnQ_, y_, lnY_;
  // Each gene's value, for the count of values that are not finite: set by the last sweep,
  // by a shared proposal's pass over the genes (candSwept_, swapped in when it is accepted)
  // or by a gene's own proposal, and computed afresh only after a start. A class weight, or
  // T and A in O(1), change the values but not whether they are finite, and leave them.
  std::vector<double> swept_, candSwept_;
  bool sweptValid_ = false;
  // Whether swept_ holds every gene's value at the current state, as a pass over the genes
  // computes it: after a sweep, and after a shared proposal's pass (which writes the values
  // it computed, or takes its candidates' when accepted), until something the values read
  // changes. A pass then reads them instead of computing them again.
  bool sweptCurrent_ = false;
  std::vector<std::int32_t> column_;
  mutable std::vector<double> parameters_;
  mutable bool parametersStale_ = false;
  std::unique_ptr<Shared> shared_, candidate_;
  // A shared proposal's candidates, swapped in when it is accepted.
  std::vector<double> candDot_, candQ_, candLnQ_, candY_, candLnY_;
  std::vector<std::int32_t> candColumn_;
  std::unique_ptr<RowView> view_, candidateView_;  // of shared_ and of candidate_
  bool candidateViewUsed_ = false;

  // Each gene's last values of D, by grid point modulo the number of slots.
  // A gene's slots form a window of grid rows by columns (powers of two), so that the
  // points around its place never take each other's slot.
  std::int32_t slotRowBits_ = 3, slotColumnBits_ = 4;
  std::size_t slotsPerGene_ = 128;
  std::int32_t slotKey(std::int32_t row, std::int32_t column) const {
    return ((row & ((1 << slotRowBits_) - 1)) << slotColumnBits_) |
           (column & ((1 << slotColumnBits_) - 1));
  }
  mutable std::vector<std::int32_t> slotCell_;
  mutable std::vector<double> slotDot_;

  // Sums per block of genes, added block by block in order.
  std::size_t blockSize_ = 16;
  static constexpr std::size_t kMostBlockGenes = 64;
  std::size_t blocks_ = 0;
  std::vector<double> blockLoads_;   // per block: class loads, in-grid counts, neutral load
  std::vector<double> blockCounts_;  // per block and class: the counts of all its genes
  std::vector<BlockTotals> blockTotals_, candidateTotals_;
  // The gene positions the last sweep changed, by block (a batch's count at its first block).
  std::vector<std::int64_t> blockMoves_;
  // Per class: Sum_g N u (Ln e_f + Ls E0_f) and the counts, over the genes inside the grid.
  std::vector<double> classLoad_, classCount_;
  double divergenceSums_[4] = {0, 0, 0, 0};  // Sum Lnd u eDn, Sum Lsd u, Sum Dn, Sum Ds
  std::int64_t nonFinite_ = 0;               // genes whose value is infinite or not a number
  bool classSumsValid_ = false, divergenceSumsValid_ = false;
  std::uint64_t versions_ = 0;  // issued to the class weights and to T and A

  enum class Pending {
    Nothing,
    Gene,         // a gene position
    Shared,       // a shared parameter evaluated gene by gene: the candidates replace them
    SharedAlone,  // nothing any gene's value reads changes
    Class,        // a class weight, in O(1)
    Divergence,   // T or A, in O(1)
  };
  Pending pending_ = Pending::Nothing;
  std::int32_t proposed_ = 0;  // 0: the positions of together_
  double proposedValue_ = 0.0;
  SharedChanges together_;
  double pendingLnWeight_ = 0.0;
  // The class weights' proposals of a step, the uniforms deciding them and the proposals'
  // logarithms, by class from the second.
  std::vector<double> weightX_, weightV_, weightLnX_;
  std::unique_ptr<GeneCandidate> geneCandidate_;
  mcmc::Team* team_ = nullptr;
};

}  // namespace zelk::dfe
