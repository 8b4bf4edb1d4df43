#include "dfe/gamma_chain.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "common/lanes.h"
#include "common/vector_clones.h"
#include "mcmc/lane_draws.h"
#include "mcmc/step_draws.h"
#include "mcmc/team.h"
#include "stats/lane_logarithms.h"
#include "stats/logarithms.h"

// See lanes.h.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace zelk::dfe {
namespace {

using lanes::anyLane;
using lanes::bits;
using lanes::Doubles;
using lanes::evens;
using lanes::gather;
using lanes::interleavedHigh;
using lanes::interleavedLow;
using lanes::Ints;
using lanes::kLane;
using lanes::kWidth;
using lanes::laneSum;
using lanes::load;
using lanes::Masks;
using lanes::narrow;
using lanes::odds;
using lanes::store;
using lanes::wide;
using lanes::Words;

// The grid column of ln S for a mean grid starting at `least` with the step's inverse, as
// DfeTables::columnOf gives it (rounded to the nearest whole number, halves away from
// zero, plus 1, at least 1) but capped at one past the last column, which means above the
// grid. Multiplying by the inverse instead of dividing by the step differs only where the
// quotient lies within rounding of a half. The form for one number and the form for four
// compute alike.
inline std::int32_t gridColumn(double logMeanS, double least, double inverseStep,
                               std::int32_t columns) {
  double x = (logMeanS - least) * inverseStep;
  x = x < -1e9 ? -1e9 : x;
  x = x > 1e9 ? 1e9 : x;
  const auto whole = static_cast<std::int32_t>(x);
  const double fraction = x - whole;  // exact
  std::int32_t m = whole + (fraction >= 0.5 ? 1 : 0) - (fraction <= -0.5 ? 1 : 0) + 1;
  m = m < 1 ? 1 : m;
  return m > columns + 1 ? columns + 1 : m;
}
[[gnu::always_inline]] inline Ints gridColumn(Doubles logMeanS, double least, double inverseStep,
                                              std::int32_t columns) {
  Doubles x = (logMeanS - least) * inverseStep;
  x = x < -1e9 ? Doubles{} - 1e9 : x;
  x = x > 1e9 ? Doubles{} + 1e9 : x;
  const Ints whole = __builtin_convertvector(x, Ints);
  const Doubles fraction = x - __builtin_convertvector(whole, Doubles);
  // A true comparison is -1.
  Ints m = whole - narrow(fraction >= 0.5) + narrow(fraction <= -0.5) + 1;
  m = m < 1 ? Ints{} + 1 : m;
  return m > columns + 1 ? Ints{} + (columns + 1) : m;
}

inline bool finite(double x) {
  return x - x == 0;
}

// sum[c] += s e[c] for c < n.
inline void addScaled(double* sum, const double* e, double s, std::size_t n) {
  for (std::size_t c = 0; c < n; ++c) sum[c] += s * e[c];
}

// The sampler's step width after a decision (as adaptStep), when the position could move.
[[gnu::always_inline]] inline Doubles adapted(Doubles step, Masks room, Masks taken) {
  const Doubles next = taken ? step / 0.95 : step * 0.95;
  return room ? next : step;
}

}  // namespace

// The shared parameters with what is derived from them: all but the class weights, then
// (Shared) with them.
struct GammaChain::SharedValues {
  double meanS = 0.0, lnMeanS = 0.0;
  double beta = 0.0;
  double rowValue = 0.0;   // the shape's grid row as DfeTables::rowOf gives it
  bool rowInGrid = false;  // whether that row is one of the grid's
  std::int32_t row = 1;    // the row, when it is
  double ws = 0.0;         // Sum_f r_f E0_f
  double T = 0.0, lnT = 0.0, A = 0.0, lnOneMinusA = 0.0;
  double alphaFactor = 0.0, lnAlphaFactor = 0.0;  // T / (1 - A) and its logarithm
  // Versions of the class weights and of T and A: a row view made at other versions is
  // brought up to date before it is read. Every change of the weights issues a new
  // version, so two states with the same version have the same weights.
  std::uint64_t weights = 0, divergence = 0;
};
struct GammaChain::Shared : SharedValues {
  std::vector<double> r, lnr;  // class weights from the first class in the likelihood
};

namespace {

// `to` becomes `from`, the class weights copied only where their versions differ (a shared
// proposal starts from the current state, whose weights its candidate nearly always holds).
template <class Shared>
void assignShared(Shared& to, const Shared& from) {
  if (to.weights != from.weights) {
    to.r = from.r;
    to.lnr = from.lnr;
  }
  static_cast<typename Shared::SharedValues&>(to) = from;
}

}  // namespace

// Along a grid row, by column - 1: W, and q and ln q (1 and 0 where q is per gene or there
// is no divergence, so that the same code serves every model). With a team, or from
// kWholeRowGenes genes on, the whole row is filled at once, four columns at a time;
// otherwise a column is filled when a gene first reads it. A column is filled when its
// stamp equals the view's version, which changes with the row, the class weights or T
// and A.
struct GammaChain::RowView {
  std::int32_t row = 0;
  std::uint64_t weights = 0, divergence = 0, version = 1;
  std::uint64_t whole = 0;  // the version at which every column was filled
  // Columns lo..hi - 1 (from 0) were filled at version rangeVersion.
  std::uint64_t rangeVersion = 0;
  std::size_t lo = 0, hi = 0;
  std::vector<double> w, q, lnQ;
  std::vector<std::uint64_t> stamp;
};

// What a gene's value reads at its grid point.
struct GammaChain::Point {
  double w = 0.0, dot = 0.0, q = 1.0, lnQ = 0.0, y = 1.0, lnY = 0.0;
};

// What a batch of genes works with besides the genes' state: the sweep's proposals and the
// uniforms that decide them (size factors, rate factors, then the uniforms in that order,
// each over the batch's lanes), the proposals' logarithms, and each gene's candidate point; with
// polymorphism, q and y there (q over the lanes, then y) and their logarithms.
struct GammaChain::Batch {
  static constexpr std::size_t kGenes = 64;
  double draws[4 * kGenes], logs[2 * kGenes];
  double divergence[2 * kGenes], divergenceLogs[2 * kGenes];
  std::int32_t column[kGenes];
  double dot[kGenes];
  double stepN[kGenes], stepU[kGenes];
  std::int32_t roomN[kGenes], roomU[kGenes];
};

// What a gene's value reads of its data, for four consecutive genes.
struct GammaChain::Four {
  Doubles ln, ls, countSum, constant, lnd, lsd, lnLnd, lnLsd, dn, ds;
};

// What a pass over a block of genes adds up.
struct GammaChain::BlockTotals {
  double difference = 0.0;
  std::int64_t nonFinite = 0;
  double divergence[4] = {0, 0, 0, 0};  // as divergenceSums_
};

// A gene position's candidate, proposed on its own.
struct GammaChain::GeneCandidate {
  std::size_t k = 0;
  bool size = false;  // N (else u)
  double x = 0.0, lnX = 0.0;
  double next = 0.0;  // the gene's value at the candidate
  std::int32_t column = 0;
  Point point;
  bool finiteBefore = true, finiteAfter = true;
};

GammaChain::GammaChain(const ModelSettings& settings, const Matrix& data, std::int32_t classes,
                       const DfeTables& tables, const LogFactorials& logFact)
    : settings_(settings),
      layout_(ParameterLayout::of(settings.model, data.rows(), classes)),
      tables_(tables),
      genes_(static_cast<std::size_t>(data.rows())),
      first_(settings.includeSingletons ? 1 : 2),
      width_(static_cast<std::size_t>(
          std::max(classes - (settings.includeSingletons ? 1 : 2) + 1, 0))),
      rows_(tables.maxBetaIndex),
      columns_(tables.maxMeanSIndex),
      inverseMeanStep_(1 / tables.logMeanSStep),
      divergence_(settings.model == Model::RPM),
      polymorphic_(settings.model == Model::RPM && settings.includePolymorphism),
      aggregated_(settings.model == Model::RPM && settings.estimateAlpha &&
                  !settings.includePolymorphism),
      shared_(std::make_unique<Shared>()),
      candidate_(std::make_unique<Shared>()),
      view_(std::make_unique<RowView>()),
      candidateView_(std::make_unique<RowView>()),
      geneCandidate_(std::make_unique<GeneCandidate>()) {
  const auto cells = static_cast<std::size_t>(std::max(rows_, 0)) *
                     static_cast<std::size_t>(std::max(columns_, 0));
  valueStride_ = width_ + 2;
  logStride_ = width_ + 1;
  // Room past the last cell: the class sums read the entries four at a time.
  value_.assign(cells * valueStride_ + kWidth, 0.0);
  log_.assign(cells * logStride_, 0.0);
  for (std::int32_t b = 1; b <= rows_; ++b) {
    for (std::int32_t m = 1; m <= columns_; ++m) {
      const auto cell = static_cast<std::size_t>(cellOf(b, m));
      double* value = value_.data() + cell * valueStride_;
      double* log = log_.data() + cell * logStride_;
      for (std::size_t c = 0; c < width_; ++c) {
        value[c] = tables.ePnLookUpTable(first_ + static_cast<std::int32_t>(c), b, m);
        log[c] = std::log(value[c]);
      }
      if (divergence_) {
        value[width_] = tables.eDnLookUpTable(b, m);
        value[width_ + 1] = tables.eHnLookUpTable(b, m);
        log[width_] = std::log(value[width_]);
      }
    }
  }

  byClass_.assign(cells * width_, 0.0);
  for (std::int32_t b = 1; b <= rows_; ++b)
    for (std::size_t c = 0; c < width_; ++c)
      for (std::int32_t m = 1; m <= columns_; ++m)
        byClass_[(static_cast<std::size_t>(b - 1) * width_ + c) *
                     static_cast<std::size_t>(columns_) +
                 static_cast<std::size_t>(m - 1)] = values(cellOf(b, m))[c];
  // (Zeros for "RPPQ", as its divergence entries are.)
  rowDivergence_.assign(cells * 2, 0.0);
  if (divergence_) {
    for (std::int32_t b = 1; b <= rows_; ++b) {
      double* eDn = rowDivergence_.data() +
                    2 * static_cast<std::size_t>(b - 1) * static_cast<std::size_t>(columns_);
      for (std::int32_t m = 1; m <= columns_; ++m) {
        eDn[m - 1] = values(cellOf(b, m))[width_];
        eDn[columns_ + m - 1] = logs(cellOf(b, m))[width_];
      }
    }
  }

  const DatasetColumns at{classes, data.cols()};
  const std::size_t genes = genes_;
  // Arrays by gene have room for a last four past the last gene, with values that are
  // harmless to compute with.
  const std::size_t room = genes + kWidth;
  for (auto* column : {&ln_,        &ls_,  &countSum_, &constant_, &lnd_,     &lsd_,    &lnLnd_,
                       &lnLsd_,     &dn_,  &ds_,       &lnN_,      &lnU_,     &dot_,    &swept_,
                       &candSwept_, &lnQ_, &lnY_,      &candDot_,  &candLnQ_, &candLnY_})
    column->assign(room, 0.0);
  for (auto* column : {&n_, &u_, &q_, &y_, &candQ_, &candY_}) column->assign(room, 1.0);
  column_.assign(room, 1);
  candColumn_.assign(room, 1);
  pn_.assign(genes * width_, 0.0);
  count_.assign(genes * width_, 0.0);
  for (std::size_t k = 0; k < genes; ++k) {
    const auto g = static_cast<std::int32_t>(k) + 1;
    ln_[k] = data(g, DatasetColumns::kLn);
    ls_[k] = data(g, at.ls());
    const double lnLn = std::log(ln_[k]);
    for (std::size_t c = 0; c < width_; ++c) {
      const std::int32_t f = first_ + static_cast<std::int32_t>(c);
      const double pn = data(g, at.pn(f));
      const double ps = data(g, at.ps(f));
      pn_[k * width_ + c] = pn;
      count_[k * width_ + c] = pn + ps;
      countSum_[k] += pn + ps;
      constant_[k] += pn * lnLn +
                      ps * std::log(ls_[k] * tables.ePsLookUpTable[static_cast<std::size_t>(f)]) -
                      logFact(pn) - logFact(ps);
    }
    if (divergence_) {
      lnd_[k] = std::trunc(data(g, at.lnd()));
      lsd_[k] = std::trunc(data(g, at.lsd()));
      lnLnd_[k] = std::log(lnd_[k]);
      lnLsd_[k] = std::log(lsd_[k]);
      dn_[k] = data(g, at.dn());
      ds_[k] = data(g, at.ds());
      constant_[k] -= logFact(dn_[k]) + logFact(ds_[k]);
    }
  }
  // A few genes wander far and keep many points; with very many genes each keeps fewer,
  // to keep the table in memory small. A window of 32 columns rather than 16 takes the
  // dot products computed afresh from about 14 a step to 2 at 100 genes, as the mean moves
  // the genes along the row (measured; 3 KB a gene).
  if (data.rows() <= 32) {
    slotRowBits_ = 5;
    slotColumnBits_ = 5;
  } else if (data.rows() <= 4096) {
    slotColumnBits_ = 5;
  } else if (data.rows() > 20000) {
    slotRowBits_ = 1;
    slotColumnBits_ = 2;
  }
  slotsPerGene_ = std::size_t{1} << (slotRowBits_ + slotColumnBits_);
  slotCell_.assign(room * slotsPerGene_, -1);
  slotDot_.assign(room * slotsPerGene_, 0.0);
  // Blocks of whole fours of genes: small enough that the threads' chunks come out even,
  // large enough that adding up the blocks costs little. A batch holds whole blocks.
  blockSize_ = genes >= 16384 ? kMostBlockGenes : genes >= 4096 ? 32 : genes >= 1024 ? 16 : 8;
  blocks_ = (genes + blockSize_ - 1) / blockSize_;
  blockLoads_.assign(blocks_ * (2 * width_ + 1), 0.0);
  blockCounts_.assign(blocks_ * width_, 0.0);
  for (std::size_t k = 0; k < genes; ++k)
    for (std::size_t c = 0; c < width_; ++c)
      blockCounts_[k / blockSize_ * width_ + c] += count_[k * width_ + c];
  blockTotals_.assign(blocks_, BlockTotals{});
  candidateTotals_.assign(blocks_, BlockTotals{});
  blockMoves_.assign(blocks_, 0);
  classLoad_.assign(width_, 0.0);
  classCount_.assign(width_, 0.0);
}

GammaChain::~GammaChain() = default;

inline bool GammaChain::inGrid(const Shared& shared, std::int32_t column) const {
  return shared.rowInGrid && column <= columns_;
}

std::int32_t GammaChain::columnOf(double logMeanS) const {
  return gridColumn(logMeanS, tables_.logMeanSMin, inverseMeanStep_, columns_);
}

const std::vector<double>& GammaChain::parameters() const {
  if (parametersStale_) {
    for (std::size_t k = 0; k < genes_; ++k) {
      parameters_[2 * k + 1] = n_[k];
      parameters_[2 * k + 2] = u_[k];
    }
    parametersStale_ = false;
  }
  return parameters_;
}

double GammaChain::parameter(std::int32_t p) const {
  if (parametersStale_ && layout_.isGenePosition(p)) {
    const auto k = static_cast<std::size_t>(ParameterLayout::geneOf(p) - 1);
    return p % 2 == 1 ? n_[k] : u_[k];
  }
  return parameters_[static_cast<std::size_t>(p)];
}

std::optional<std::int64_t> GammaChain::sweptMoves() const {
  std::int64_t moves = 0;
  for (const std::int64_t m : blockMoves_) moves += m;
  return moves;
}

void GammaChain::buildShared(const std::vector<double>& parameters, Shared& shared) const {
  const auto at = [&](std::int32_t p) { return parameters[static_cast<std::size_t>(p)]; };
  shared.meanS = at(layout_.meanS);
  shared.lnMeanS = logarithm(shared.meanS);
  shared.beta = at(layout_.shape);
  shared.rowValue = tables_.rowOf(shared.beta);
  shared.rowInGrid = tables_.inGrid(shared.rowValue, 1);
  shared.row = shared.rowInGrid ? static_cast<std::int32_t>(shared.rowValue) : 1;
  shared.r.assign(width_, 1.0);
  shared.lnr.assign(width_, 0.0);
  shared.ws = 0.0;
  for (std::size_t c = 0; c < width_; ++c) {
    const std::int32_t f = first_ + static_cast<std::int32_t>(c);
    if (c > 0) {
      shared.r[c] = at(layout_.rOffset + f);
      shared.lnr[c] = logarithm(shared.r[c]);
    }
    shared.ws += shared.r[c] * tables_.ePsLookUpTable[static_cast<std::size_t>(f)];
  }
  if (divergence_) {
    shared.T = at(layout_.divergence);
    shared.lnT = logarithm(shared.T);
    shared.A = at(layout_.adaptive);
    shared.lnOneMinusA = logarithm(1 - shared.A);
    shared.alphaFactor = shared.T / (1 - shared.A);
    shared.lnAlphaFactor = shared.lnT - shared.lnOneMinusA;
  }
}

void GammaChain::apply(std::int32_t p, double x, Shared& shared) {
  if (p == layout_.meanS) {
    shared.meanS = x;
    shared.lnMeanS = logarithm(x);
  } else if (p == layout_.shape) {
    shared.beta = x;
    shared.rowValue = tables_.rowOf(x);
    shared.rowInGrid = tables_.inGrid(shared.rowValue, 1);
    shared.row = shared.rowInGrid ? static_cast<std::int32_t>(shared.rowValue) : 1;
  } else {
    if (p == layout_.adaptive) {
      shared.A = x;
      shared.lnOneMinusA = logarithm(1 - x);
    } else {
      shared.T = x;
      shared.lnT = logarithm(x);
    }
    shared.alphaFactor = shared.T / (1 - shared.A);
    shared.lnAlphaFactor = shared.lnT - shared.lnOneMinusA;
    shared.divergence = ++versions_;
  }
}

bool GammaChain::viewFits(RowView& view, const Shared& shared) const {
  const auto columns = static_cast<std::size_t>(std::max(columns_, 1));
  if (view.w.size() != columns) {
    view.w.assign(columns, 0.0);
    view.q.assign(columns, 1.0);
    view.lnQ.assign(columns, 0.0);
    view.stamp.assign(columns, 0);
  }
  if (!shared.rowInGrid) return false;  // no gene reads it
  if (view.row != shared.row || view.weights != shared.weights ||
      view.divergence != shared.divergence) {
    view.row = shared.row;
    view.weights = shared.weights;
    view.divergence = shared.divergence;
    ++view.version;
  }
  return true;
}

void GammaChain::cellFactors(const Shared& shared, std::int32_t cell, double& w, double& q,
                             double& lnQ) const {
  // W = Sum_f r_f e_f, the classes added in order, as fillView adds them.
  const double* e = values(cell);
  w = 0.0;
  for (std::size_t c = 0; c < width_; ++c) w += shared.r[c] * e[c];
  q = 1.0;
  lnQ = 0.0;
  if (!divergence_ || polymorphic_) return;
  if (aggregated_) {
    q = shared.alphaFactor * e[width_];
    lnQ = shared.lnAlphaFactor + logs(cell)[width_];
  } else {
    q = shared.T * (e[width_] + shared.A);
    lnQ = logarithm(q);
  }
}

void GammaChain::fillColumn(RowView& view, const Shared& shared, std::int32_t m) const {
  const auto i = static_cast<std::size_t>(m - 1);
  cellFactors(shared, cellOf(shared.row, m), view.w[i], view.q[i], view.lnQ[i]);
  view.stamp[i] = view.version;
}

ZELK_VECTOR_CLONES
void GammaChain::fillColumns(RowView& view, const Shared& shared, std::size_t lo,
                             std::size_t hi) const {
  // W = Sum_f r_f e_f at columns lo..hi - 1, the classes added in order from 0, four
  // columns at a time with the four-lane vectors of the rest of the chain (each column
  // takes the same operations as on its own, so a span gives what the whole row gives).
  const auto columns = static_cast<std::size_t>(columns_);
  const auto row = static_cast<std::size_t>(shared.row - 1);
  const double* r = shared.r.data();
  const double* entries = byClass_.data() + row * width_ * columns;
  double* w = view.w.data();
  std::size_t m = lo;
  for (; m + kWidth <= hi; m += kWidth) {
    Doubles sum{};
    for (std::size_t c = 0; c < width_; ++c) sum += r[c] * load(entries + c * columns + m);
    store(w + m, sum);
  }
  for (; m < hi; ++m) {
    double sum = 0.0;
    for (std::size_t c = 0; c < width_; ++c) sum += r[c] * entries[c * columns + m];
    w[m] = sum;
  }
  if (divergence_ && !polymorphic_) {
    const double* eDn = rowDivergence_.data() + 2 * row * columns;
    const double* lnEDn = eDn + columns;
    double* q = view.q.data();
    double* lnQ = view.lnQ.data();
    if (aggregated_) {
      const double factor = shared.alphaFactor, lnFactor = shared.lnAlphaFactor;
      for (m = lo; m + kWidth <= hi; m += kWidth) {
        store(q + m, factor * load(eDn + m));
        store(lnQ + m, lnFactor + load(lnEDn + m));
      }
      for (; m < hi; ++m) {
        q[m] = factor * eDn[m];
        lnQ[m] = lnFactor + lnEDn[m];
      }
    } else {
      const double T = shared.T, A = shared.A;
      for (m = lo; m + kWidth <= hi; m += kWidth) store(q + m, T * (load(eDn + m) + A));
      for (; m < hi; ++m) q[m] = T * (eDn[m] + A);
      logarithms(q + lo, lnQ + lo, hi - lo);
    }
  }
  std::uint64_t* stamp = view.stamp.data();
  const Words stamps = Words{} + view.version;
  for (m = lo; m + kWidth <= hi; m += kWidth) std::memcpy(stamp + m, &stamps, sizeof stamps);
  for (; m < hi; ++m) stamp[m] = view.version;
}

void GammaChain::fillView(RowView& view, const Shared& shared) const {
  if (!viewFits(view, shared) || view.whole == view.version) return;
  fillColumns(view, shared, 0, static_cast<std::size_t>(columns_));
  view.whole = view.version;
}

namespace {

// The least and the most of least, most and columns[0..count - 1], four at a time.
ZELK_VECTOR_CLONES
void columnSpan(const std::int32_t* columns, std::size_t count, std::int32_t& least,
                std::int32_t& most) {
  Ints low = Ints{} + least, high = Ints{} + most;
  std::size_t i = 0;
  for (; i + kWidth <= count; i += kWidth) {
    const Ints c = load(columns + i);
    low = c < low ? c : low;
    high = c > high ? c : high;
  }
  for (std::size_t j = 0; j < kWidth; ++j) {
    least = std::min(least, low[j]);
    most = std::max(most, high[j]);
  }
  for (; i < count; ++i) {
    least = std::min(least, columns[i]);
    most = std::max(most, columns[i]);
  }
}

}  // namespace

void GammaChain::coverRange(RowView& view, const Shared& shared, const std::int32_t* columns,
                            std::size_t count, const std::int32_t* more,
                            std::size_t moreCount) const {
  if (!viewFits(view, shared) || view.whole == view.version) return;
  // The genes read the columns min(m, M) - 1 (those outside the grid the last, whose
  // value they then discard).
  std::int32_t least = columns_, most = 1;
  columnSpan(columns, count, least, most);
  columnSpan(more, moreCount, least, most);
  if (least > most) return;
  const auto lo = static_cast<std::size_t>(least - 1);
  const auto hi = static_cast<std::size_t>(std::min(most, columns_));
  if (view.rangeVersion != view.version) {
    fillColumns(view, shared, lo, hi);
    view.rangeVersion = view.version;
    view.lo = lo;
    view.hi = hi;
    return;
  }
  if (lo < view.lo) fillColumns(view, shared, lo, view.lo);
  if (hi > view.hi) fillColumns(view, shared, view.hi, hi);
  view.lo = std::min(view.lo, lo);
  view.hi = std::max(view.hi, hi);
}

void GammaChain::coverColumns(RowView& view, const Shared& shared, const std::int32_t* columns,
                              std::size_t count) const {
  if (!viewFits(view, shared)) return;
  for (std::size_t i = 0; i < count; ++i) {
    const std::int32_t m = columns[i];
    if (m <= columns_ && view.stamp[static_cast<std::size_t>(m - 1)] != view.version)
      fillColumn(view, shared, m);
  }
}

double GammaChain::freshDot(std::size_t k, std::int32_t cell) const {
  const double* pn = pn_.data() + k * width_;
  const double* lnE = logs(cell);
  double sum[2] = {0.0, 0.0};
  std::size_t c = 0;
  for (; c + 2 <= width_; c += 2) {
    sum[0] += pn[c] * lnE[c];
    sum[1] += pn[c + 1] * lnE[c + 1];
  }
  if (c < width_) sum[0] += pn[c] * lnE[c];
  return sum[0] + sum[1];
}

double GammaChain::dotAt(std::size_t k, std::int32_t row, std::int32_t column) const {
  // A gene wanders over a few grid points around its place, so it keeps D at the last
  // points it met, one per slot of a small table indexed by the point.
  const std::int32_t cell = cellOf(row, column);
  const std::size_t slot = k * slotsPerGene_ + static_cast<std::size_t>(slotKey(row, column));
  if (slotCell_[slot] != cell) {
    slotCell_[slot] = cell;
    slotDot_[slot] = freshDot(k, cell);
  }
  return slotDot_[slot];
}

double GammaChain::polymorphicQ(const Shared& shared, std::int32_t cell, double n) const {
  const double* at = values(cell) + width_;  // the divergence, the heterozygosity
  const double base =
      settings_.estimateAlpha ? shared.alphaFactor * at[0] : shared.T * (at[0] + shared.A);
  return base + n * at[1];
}

GammaChain::Point GammaChain::freshPoint(std::size_t k, double n, std::int32_t column,
                                         const Shared& shared) const {
  Point point;
  if (!inGrid(shared, column)) return point;
  const std::int32_t cell = cellOf(shared.row, column);
  cellFactors(shared, cell, point.w, point.q, point.lnQ);
  point.dot = freshDot(k, cell);
  if (!divergence_) return point;
  if (polymorphic_) {
    point.q = polymorphicQ(shared, cell, n);
    point.lnQ = logarithm(point.q);
    point.y = shared.T + n;
    point.lnY = logarithm(point.y);
  } else {
    point.y = shared.T;
    point.lnY = shared.lnT;
  }
  return point;
}

GammaChain::Point GammaChain::currentPoint(std::size_t k) const {
  Point point;
  const Shared& shared = *shared_;
  if (!inGrid(shared, column_[k])) return point;
  coverColumns(*view_, shared, &column_[k], 1);
  const auto m = static_cast<std::size_t>(column_[k] - 1);
  point.w = view_->w[m];
  point.dot = dot_[k];
  point.q = polymorphic_ ? q_[k] : view_->q[m];
  point.lnQ = polymorphic_ ? lnQ_[k] : view_->lnQ[m];
  point.y = polymorphic_ ? y_[k] : shared.T;
  point.lnY = polymorphic_ ? lnY_[k] : shared.lnT;
  return point;
}

inline double GammaChain::value(std::size_t k, double n, double lnN, double u, double lnU, bool in,
                                const Point& point, const Shared& shared) const {
  // The divergence part is 0 for "RPPQ", whose divergence columns are 0.
  const double v =
      -n * u * (ln_[k] * point.w + ls_[k] * shared.ws) + (lnN + lnU) * countSum_[k] + point.dot +
      constant_[k] +
      (-u * (lnd_[k] * point.q + lsd_[k] * point.y) + dn_[k] * (lnLnd_[k] + lnU + point.lnQ) +
       ds_[k] * (lnLsd_[k] + lnU + point.lnY));
  return in ? v : kOutOfGrid;
}

double GammaChain::weightTerm(std::size_t k, const Shared& shared) const {
  const double* count = count_.data() + k * width_;
  double sum = 0.0;
  for (std::size_t c = 0; c < width_; ++c) sum += count[c] * shared.lnr[c];
  return sum;
}

double GammaChain::unchanged() const {
  // Equal totals differ by 0, unless they are infinite or not a number.
  return nonFinite_ > 0 ? std::numeric_limits<double>::quiet_NaN() : 0.0;
}

void GammaChain::start(const std::vector<double>& parameters) {
  parameters_ = parameters;
  parametersStale_ = false;
  buildShared(parameters_, *shared_);
  shared_->weights = ++versions_;
  shared_->divergence = ++versions_;
  const Shared& shared = *shared_;
  for (std::size_t k = 0; k < genes_; ++k) {
    n_[k] = parameters_[2 * k + 1];
    u_[k] = parameters_[2 * k + 2];
    lnN_[k] = logarithm(n_[k]);
    lnU_[k] = logarithm(u_[k]);
    column_[k] = columnOf(shared.lnMeanS + lnN_[k]);
    const Point point = freshPoint(k, n_[k], column_[k], shared);
    dot_[k] = point.dot;
    q_[k] = point.q;
    lnQ_[k] = point.lnQ;
    y_[k] = point.y;
    lnY_[k] = point.lnY;
  }
  pending_ = Pending::Nothing;
  classSumsValid_ = false;
  sweptValid_ = false;
  sweptCurrent_ = false;
  ensureSums(true);
}

double GammaChain::geneValue(std::int32_t g) const {
  const auto k = static_cast<std::size_t>(g - 1);
  const Shared& shared = *shared_;
  const bool in = inGrid(shared, column_[k]);
  const Point point = freshPoint(k, n_[k], column_[k], shared);
  const double v = value(k, n_[k], lnN_[k], u_[k], lnU_[k], in, point, shared);
  return in ? v + weightTerm(k, shared) : v;
}

double GammaChain::total() const {
  double sum = 0.0;
  for (std::int32_t g = 1; g <= layout_.genes; ++g) sum += geneValue(g);
  return sum;
}

ZELK_VECTOR_CLONES
void GammaChain::blockSums(std::size_t block) {
  // Sum_g N u (Ln e_f + Ls E0_f) = Sum_g (N u Ln) e_f + E0_f Sum_g N u Ls over the block's
  // genes inside the grid, four classes at a time; the counts of all the block's genes
  // less those outside; and what the divergence factors and the test for values that are
  // not finite read. Every sum is taken in one fixed order.
  const Shared& shared = *shared_;
  const std::size_t begin = block * blockSize_;
  const std::size_t end = std::min(genes_, begin + blockSize_);
  double* loads = blockLoads_.data() + block * (2 * width_ + 1);
  double* counts = loads + width_;
  const double* allCounts = blockCounts_.data() + block * width_;
  std::copy(allCounts, allCounts + width_, counts);
  const Ints rowIn = Ints{} - (shared.rowInGrid ? 1 : 0);
  const std::int32_t rowBase = (shared.row - 1) * columns_;
  const double* rowEntries = rowDivergence_.data() + 2 * static_cast<std::size_t>(rowBase);
  Doubles neutral{}, divergence[4] = {};
  Masks notFinite{};  // the values that are not finite, counted by lane
  // The block's genes inside the grid, in order: their loads N u Ln and their entries.
  double inLoads[kMostBlockGenes];
  const double* inEntries[kMostBlockGenes];
  std::size_t inCount = 0;
  for (std::size_t k = begin; k < end; k += kWidth) {
    const Ints valid = (kLane + static_cast<std::int32_t>(k)) < static_cast<std::int32_t>(end);
    const Ints column = load(column_.data() + k);
    const Ints in = valid & rowIn & (column <= columns_);
    const Masks inside = wide(in);
    const Doubles v = load(swept_.data() + k);
    notFinite -= wide(valid) & ((v - v) != 0.0);
    const Doubles u = load(u_.data() + k);
    const Doubles nu = load(n_.data() + k) * u;
    const Doubles geneLoad = inside ? nu * load(ln_.data() + k) : Doubles{};
    neutral += inside ? nu * load(ls_.data() + k) : Doubles{};
    const Ints m = (column < columns_ ? column : Ints{} + columns_) - 1;
    const Ints cell = rowBase + m;
    const Doubles eDn = gather(rowEntries, m);
    divergence[0] += inside ? load(lnd_.data() + k) * u * eDn : Doubles{};
    divergence[1] += inside ? load(lsd_.data() + k) * u : Doubles{};
    divergence[2] += inside ? load(dn_.data() + k) : Doubles{};
    divergence[3] += inside ? load(ds_.data() + k) : Doubles{};
    const std::uint64_t inBits = bits(in);
    if (inBits == (std::uint64_t{1} << kWidth) - 1) {  // the usual four inside, in one go
      store(inLoads + inCount, geneLoad);
      for (std::size_t j = 0; j < kWidth; ++j) inEntries[inCount + j] = values(cell[j]);
      inCount += kWidth;
      continue;
    }
    for (std::uint64_t out = bits(valid) & ~inBits; out != 0; out &= out - 1) {
      const auto j = static_cast<std::size_t>(std::countr_zero(out));
      addScaled(counts, count_.data() + (k + j) * width_, -1.0, width_);
    }
    for (std::uint64_t inner = inBits; inner != 0; inner &= inner - 1) {
      const auto j = static_cast<std::size_t>(std::countr_zero(inner));
      inLoads[inCount] = geneLoad[j];
      inEntries[inCount] = values(cell[j]);
      ++inCount;
    }
  }
  // Then the class loads, twelve classes at a time (eight or four where fewer are left),
  // each class adding its genes in their order from 0, so that every sum is the one a
  // gene-by-gene loop takes; the sums stay in registers over the block, and the three
  // fours' chains of additions run side by side. The table has room past its last cell
  // for reading a whole four.
  const auto keep = [&](std::size_t c, Doubles sum) {
    for (std::size_t i = 0; i < kWidth && c + i < width_; ++i) loads[c + i] = sum[i];
  };
  for (std::size_t c = 0; c < width_; c += 3 * kWidth) {
    Doubles first{}, second{}, third{};
    if (c + 2 * kWidth < width_) {
      for (std::size_t i = 0; i < inCount; ++i) {
        const Doubles geneLoad = Doubles{} + inLoads[i];
        first += geneLoad * load(inEntries[i] + c);
        second += geneLoad * load(inEntries[i] + c + kWidth);
        third += geneLoad * load(inEntries[i] + c + 2 * kWidth);
      }
      keep(c + 2 * kWidth, third);
      keep(c + kWidth, second);
    } else if (c + kWidth < width_) {
      for (std::size_t i = 0; i < inCount; ++i) {
        const Doubles geneLoad = Doubles{} + inLoads[i];
        first += geneLoad * load(inEntries[i] + c);
        second += geneLoad * load(inEntries[i] + c + kWidth);
      }
      keep(c + kWidth, second);
    } else {
      for (std::size_t i = 0; i < inCount; ++i) first += inLoads[i] * load(inEntries[i] + c);
    }
    keep(c, first);
  }
  loads[2 * width_] = laneSum(neutral);
  BlockTotals& totals = blockTotals_[block];
  totals = BlockTotals{};
  totals.nonFinite = (notFinite[0] + notFinite[1]) + (notFinite[2] + notFinite[3]);
  for (int i = 0; i < 4; ++i) totals.divergence[i] = laneSum(divergence[i]);
}

void GammaChain::combineBlocks() {
  std::fill(classLoad_.begin(), classLoad_.end(), 0.0);
  std::fill(classCount_.begin(), classCount_.end(), 0.0);
  double neutralLoad = 0.0;
  BlockTotals sum;
  for (std::size_t block = 0; block < blocks_; ++block) {
    const double* loads = blockLoads_.data() + block * (2 * width_ + 1);
    for (std::size_t c = 0; c < width_; ++c) {
      classLoad_[c] += loads[c];
      classCount_[c] += loads[width_ + c];
    }
    neutralLoad += loads[2 * width_];
    const BlockTotals& totals = blockTotals_[block];
    sum.nonFinite += totals.nonFinite;
    for (int i = 0; i < 4; ++i) sum.divergence[i] += totals.divergence[i];
  }
  const double* neutral = tables_.ePsLookUpTable.data() + first_;
  for (std::size_t c = 0; c < width_; ++c) classLoad_[c] += neutral[c] * neutralLoad;
  nonFinite_ = sum.nonFinite;
  std::copy(sum.divergence, sum.divergence + 4, divergenceSums_);
  classSumsValid_ = true;
  divergenceSumsValid_ = true;
}

void GammaChain::ensureSums(bool classes) {
  if (classes ? classSumsValid_ : divergenceSumsValid_) return;
  if (!sweptValid_) {
    const Shared& shared = *shared_;
    for (std::size_t k = 0; k < genes_; ++k)
      swept_[k] = value(k, n_[k], lnN_[k], u_[k], lnU_[k], inGrid(shared, column_[k]),
                        currentPoint(k), shared);
    sweptValid_ = true;
  }
  for (std::size_t block = 0; block < blocks_; ++block) blockSums(block);
  combineBlocks();
}

template <class Work>
void GammaChain::overBatches(Work&& work) {
  const std::size_t batch = Batch::kGenes / blockSize_ * blockSize_;
  auto blocks = [&](std::int32_t firstBlock, std::int32_t endBlock) {
    const std::size_t begin = static_cast<std::size_t>(firstBlock) * blockSize_;
    const std::size_t end = std::min(genes_, static_cast<std::size_t>(endBlock) * blockSize_);
    for (std::size_t first = begin; first < end; first += batch)
      work(first, std::min(batch, end - first));
  };
  if (team_ != nullptr) {
    team_->run(static_cast<std::int32_t>(blocks_), blocks);
  } else {
    blocks(0, static_cast<std::int32_t>(blocks_));
  }
}

ZELK_VECTOR_CLONES
std::uint64_t GammaChain::candidatePoints(std::size_t first, std::size_t span, const Shared& at,
                                          const double* logN, const std::int32_t* moving,
                                          std::int32_t* columnsOut, double* dotsOut) const {
  const Shared& shared = *shared_;
  const std::int32_t columns = columns_;
  const std::int32_t rowBase = (at.row - 1) * columns;
  const Ints rowIn = Ints{} - (shared.rowInGrid ? 1 : 0);
  const Ints atRowIn = Ints{} - (at.rowInGrid ? 1 : 0);
  const Ints sameRow = Ints{} - (at.row == shared.row ? 1 : 0);
  const std::int32_t* slotCell = slotCell_.data();
  const double* slotDot = slotDot_.data();
  const auto slotsPerGene = static_cast<std::int32_t>(slotsPerGene_);
  const std::int32_t columnMask = (1 << slotColumnBits_) - 1;
  const std::int32_t slotRow = slotKey(at.row, 0);
  const auto last = static_cast<std::int32_t>(genes_ - first);
  alignas(32) std::int32_t slots[Batch::kGenes];
  for (std::size_t i = 0; i < span; i += kWidth) {
    const std::size_t k = first + i;
    const Ints column =
        gridColumn(at.lnMeanS + load(logN + i), tables_.logMeanSMin, inverseMeanStep_, columns);
    const Ints slot =
        (static_cast<std::int32_t>(k) + kLane) * slotsPerGene + (slotRow | (column & columnMask));
    lanes::store(columnsOut + i, column);
    lanes::store(slots + i, slot);
    for (std::size_t j = 0; j < kWidth; ++j) {
      __builtin_prefetch(slotDot + slot[j]);
      __builtin_prefetch(slotCell + slot[j]);
    }
  }
  std::uint64_t misses = 0;
  for (std::size_t i = 0; i < span; i += kWidth) {
    const std::size_t k = first + i;
    const Ints eligible =
        moving != nullptr ? load(moving + i) : (kLane + static_cast<std::int32_t>(i)) < last;
    const Ints now = load(column_.data() + k);
    const Ints column = load(columnsOut + i);
    const Ints in = rowIn & (now <= columns);
    const Ints atIn = eligible & atRowIn & (column <= columns);
    const Ints cell = rowBase + (column < columns ? column : Ints{} + columns) - 1;
    const Ints slot = load(slots + i);
    const Ints same = in & sameRow & (column == now);
    store(dotsOut + i, wide(same) ? load(dot_.data() + k) : gather(slotDot, slot));
    const Ints miss = atIn & ~same & (gather(slotCell, slot) != cell);
    if (anyLane(miss)) misses |= bits(miss) << i;
  }
  return misses;
}

void GammaChain::computeMisses(std::uint64_t misses, std::size_t first, std::int32_t row,
                               const std::int32_t* columns, double* dots) const {
  // The table rows of the points not met lately are fetched from memory all at once, so
  // that their waits overlap, then D is computed at each.
  for (std::uint64_t left = misses; left != 0; left &= left - 1) {
    const auto i = static_cast<std::size_t>(std::countr_zero(left));
    const double* entries = logs(cellOf(row, columns[i]));
    __builtin_prefetch(entries);
    __builtin_prefetch(entries + width_);
  }
  for (std::uint64_t left = misses; left != 0; left &= left - 1) {
    const auto i = static_cast<std::size_t>(std::countr_zero(left));
    dots[i] = dotAt(first + i, row, columns[i]);
  }
}

[[gnu::always_inline]] inline GammaChain::Four GammaChain::four(std::size_t k) const {
  return {load(ln_.data() + k),       load(ls_.data() + k),    load(countSum_.data() + k),
          load(constant_.data() + k), load(lnd_.data() + k),   load(lsd_.data() + k),
          load(lnLnd_.data() + k),    load(lnLsd_.data() + k), load(dn_.data() + k),
          load(ds_.data() + k)};
}

namespace {

// The value of four genes at their points, computed as GammaChain::value computes one.
[[gnu::always_inline]] inline Doubles fourValues(const GammaChain::Four& g, Doubles n, Doubles lnN,
                                                 Doubles u, Doubles lnU, Masks in, Doubles w,
                                                 Doubles dot, Doubles q, Doubles lnQ, Doubles y,
                                                 Doubles lnY, double ws) {
  const Doubles v =
      -n * u * (g.ln * w + g.ls * ws) + (lnN + lnU) * g.countSum + dot + g.constant +
      (-u * (g.lnd * q + g.lsd * y) + g.dn * (g.lnLnd + lnU + lnQ) + g.ds * (g.lnLsd + lnU + lnY));
  return in ? v : Doubles{} + kOutOfGrid;
}

}  // namespace

ZELK_VECTOR_CLONES
void GammaChain::sweepBatch(std::size_t first, std::size_t count, GeneMoves& moves) {
  if (mcmc::convertsWords()) {
    sweepBatchWith<true>(first, count, moves);
  } else {
    sweepBatchWith<false>(first, count, moves);
  }
}

template <bool kConvert>
void GammaChain::sweepBatchWith(std::size_t first, std::size_t count, GeneMoves& moves) {
  // Kept per thread rather than on the stack: it is handed to other functions anyway.
  thread_local Batch batch;
  const std::size_t span = (count + kWidth - 1) / kWidth * kWidth;  // whole fours
  const Shared& shared = *shared_;
  double* steps = moves.steps.data();
  const double* lowerLimits = moves.lower.data();
  const double* upperLimits = moves.upper.data();
  // The proposals of size factors at [0, span), of rate factors at [span, 2 span), the
  // uniforms deciding them at [2 span, 3 span) and [3 span, 4 span).
  double* draws = batch.draws;

  // The draws of each position: its first try is taken straight from them (it nearly
  // always lies inside the limits), and the rare position whose first try falls outside
  // goes on drawing afterwards. A position without room to move, or a lane past the last
  // gene, gets harmless values.
  // The keyed counters of the first draws of positions 2k + 1 and 2k + 2, stepped by
  // additions from four genes to the next (the counter is linear in the position modulo
  // 2^64, so these are the numbers StepDraws::uniform computes); the second draw's
  // counter is the first's plus one step of the draw.
  const Words firstPositions =
      2 * (__builtin_convertvector(kLane, Words) + static_cast<std::uint64_t>(first)) + 1;
  Words keyed[2] = {mcmc::keyedCounters(moves.stepKey, firstPositions, 0),
                    mcmc::keyedCounters(moves.stepKey, firstPositions + 1, 0)};
  const std::uint64_t nextFour = (std::uint64_t{2 * kWidth} << 24) * mcmc::StepDraws::kDrawGamma;
  for (std::size_t i = 0; i < span; i += kWidth) {
    const std::size_t k = first + i;
    const Ints valid = (kLane + static_cast<std::int32_t>(i)) < static_cast<std::int32_t>(count);
    // Positions 2k + 1 (N) and 2k + 2 (u), interleaved in the arrays by position: eight in
    // a row for a whole four, one by one for the lanes of a last, partial one.
    const Ints sizeAt = valid ? 2 * (static_cast<std::int32_t>(k) + kLane) + 1 : Ints{} + 1;
    Doubles lower[2], upper[2], step[2];
    if (i + kWidth <= count) {
      const auto split = [&](const double* p, Doubles* out) {
        const Doubles a = load(p + 2 * k + 1), b = load(p + 2 * k + 1 + kWidth);
        out[0] = evens(a, b);
        out[1] = odds(a, b);
      };
      split(lowerLimits, lower);
      split(upperLimits, upper);
      split(steps, step);
    } else {
      for (std::int32_t side = 0; side < 2; ++side) {
        const Ints at = valid ? sizeAt + side : Ints{} + 1;
        lower[side] = gather(lowerLimits, at);
        upper[side] = gather(upperLimits, at);
        step[side] = gather(steps, at);
      }
    }
    for (std::int32_t side = 0; side < 2; ++side) {
      const Ints at = sizeAt + side;
      const Doubles current = load((side == 0 ? n_.data() : u_.data()) + k);
      const Masks room = wide(valid) & (lower[side] != upper[side]);
      const Words counter = keyed[side];
      keyed[side] = counter + nextFour;
      const Doubles x = current + step[side] * (mcmc::keyedUniforms<kConvert>(counter) - 0.5);
      const Masks inside = room & (lower[side] < x) & (x < upper[side]);
      double* proposal = draws + static_cast<std::size_t>(side) * span + i;
      double* uniform = proposal + 2 * span;
      store(proposal, inside ? x : Doubles{} + 1.0);
      store(uniform, inside ? mcmc::keyedUniforms<kConvert>(counter + mcmc::StepDraws::kDrawGamma)
                            : Doubles{} + 0.5);
      store((side == 0 ? batch.stepN : batch.stepU) + i, step[side]);
      store((side == 0 ? batch.roomN : batch.roomU) + i, narrow(room));
      const Masks redraw = room & ~inside;
      if (!anyLane(redraw)) continue;
      for (std::uint64_t outside = bits(narrow(redraw)); outside != 0; outside &= outside - 1) {
        const auto j = static_cast<std::size_t>(std::countr_zero(outside));
        PositionDraws position(moves.stepKey, at[j]);
        double& width = (side == 0 ? batch.stepN : batch.stepU)[i + j];
        proposal[j] = proposeValue(current[j], width, lower[side][j], upper[side][j], position);
        uniform[j] = position.next();
      }
    }
  }
  // The proposals' logarithms; the uniforms' are needed only where cheap bounds do not
  // decide (logsBelow).
  logarithms(draws, batch.logs, 2 * span);

  // Where each size factor's proposal would put its gene on the grid, and D there.
  const std::uint64_t misses =
      candidatePoints(first, span, shared, batch.logs, batch.roomN, batch.column, batch.dot);
  if (misses != 0) computeMisses(misses, first, shared.row, batch.column, batch.dot);
  const std::int32_t columns = columns_;
  const Ints rowIn = Ints{} - (shared.rowInGrid ? 1 : 0);
  const bool perGeneQ = polymorphic_;
  if (perGeneQ) {
    for (std::size_t i = 0; i < span; ++i) {
      const double x = draws[i];
      const bool in = shared.rowInGrid && batch.column[i] <= columns;
      batch.divergence[i] = in ? polymorphicQ(shared, cellOf(shared.row, batch.column[i]), x) : 1;
      batch.divergence[span + i] = shared.T + x;
    }
    logarithms(batch.divergence, batch.divergenceLogs, 2 * span);
  }

  if (!wholeRows()) {
    coverColumns(*view_, shared, column_.data() + first, count);
    coverColumns(*view_, shared, batch.column, count);
  } else if (team_ == nullptr) {  // otherwise the view is filled whole beforehand
    coverRange(*view_, shared, column_.data() + first, count, batch.column, count);
  }
  const RowView& view = *view_;
  const double* w = view.w.data();
  const double* q = view.q.data();
  const double* lnQ = view.lnQ.data();

  // Each gene's size factor, then its rate factor, decided four genes at a time (their
  // values now from swept_ when it holds them).
  const bool current = sweptCurrent_;
  Masks moved{};  // the positions that change, counted by lane
  const Doubles T = Doubles{} + shared.T;
  const Doubles lnT = Doubles{} + shared.lnT;
  const double ws = shared.ws;
  for (std::size_t i = 0; i < span; i += kWidth) {
    const std::size_t k = first + i;
    const Four g = four(k);
    Doubles n = load(n_.data() + k), lnN = load(lnN_.data() + k);
    Doubles u = load(u_.data() + k), lnU = load(lnU_.data() + k);
    Doubles dot = load(dot_.data() + k);
    Ints column = load(column_.data() + k);
    Ints m = (column < columns ? column : Ints{} + columns) - 1;
    Masks in = wide(rowIn & (column <= columns));
    Doubles pw = gather(w, m);
    Doubles pq = perGeneQ ? load(q_.data() + k) : gather(q, m);
    Doubles plnQ = perGeneQ ? load(lnQ_.data() + k) : gather(lnQ, m);
    Doubles py = perGeneQ ? load(y_.data() + k) : T;
    Doubles plnY = perGeneQ ? load(lnY_.data() + k) : lnT;
    Doubles now = current ? load(swept_.data() + k)
                          : fourValues(g, n, lnN, u, lnU, in, pw, dot, pq, plnQ, py, plnY, ws);

    const Doubles x = load(draws + i);
    const Doubles lnX = load(batch.logs + i);
    const Ints candidate = load(batch.column + i);
    m = (candidate < columns ? candidate : Ints{} + columns) - 1;
    const Masks candidateIn = wide(rowIn & (candidate <= columns));
    const Doubles cw = gather(w, m);
    const Doubles cdot = load(batch.dot + i);
    const Doubles cq = perGeneQ ? load(batch.divergence + i) : gather(q, m);
    const Doubles clnQ = perGeneQ ? load(batch.divergenceLogs + i) : gather(lnQ, m);
    const Doubles cy = perGeneQ ? load(batch.divergence + span + i) : T;
    const Doubles clnY = perGeneQ ? load(batch.divergenceLogs + span + i) : lnT;
    const Doubles next =
        fourValues(g, x, lnX, u, lnU, candidateIn, cw, cdot, cq, clnQ, cy, clnY, ws);
    const Doubles change = next - now;
    const Masks roomN = wide(load(batch.roomN + i));
    const Masks takeN = roomN & ((change > 0.0) | logsBelow(load(draws + 2 * span + i), change));
    moved -= takeN & (x != n);
    n = takeN ? x : n;
    lnN = takeN ? lnX : lnN;
    column = narrow(takeN) ? candidate : column;
    dot = takeN ? cdot : dot;
    pw = takeN ? cw : pw;
    pq = takeN ? cq : pq;
    plnQ = takeN ? clnQ : plnQ;
    py = takeN ? cy : py;
    plnY = takeN ? clnY : plnY;
    in = takeN ? candidateIn : in;
    now = takeN ? next : now;
    const Doubles stepN = adapted(load(batch.stepN + i), roomN, takeN);

    const Doubles xU = load(draws + span + i);
    const Doubles lnXU = load(batch.logs + span + i);
    const Doubles nextU = fourValues(g, n, lnN, xU, lnXU, in, pw, dot, pq, plnQ, py, plnY, ws);
    const Doubles changeU = nextU - now;
    const Masks roomU = wide(load(batch.roomU + i));
    const Masks takeU = roomU & ((changeU > 0.0) | logsBelow(load(draws + 3 * span + i), changeU));
    moved -= takeU & (xU != u);
    u = takeU ? xU : u;
    lnU = takeU ? lnXU : lnU;
    const Doubles stepU = adapted(load(batch.stepU + i), roomU, takeU);

    store(n_.data() + k, n);
    store(lnN_.data() + k, lnN);
    store(u_.data() + k, u);
    store(lnU_.data() + k, lnU);
    store(dot_.data() + k, dot);
    lanes::store(column_.data() + k, column);
    store(swept_.data() + k, takeU ? nextU : now);
    if (perGeneQ) {
      store(q_.data() + k, pq);
      store(lnQ_.data() + k, plnQ);
      store(y_.data() + k, py);
      store(lnY_.data() + k, plnY);
    }
    // The step widths back in the order of the positions.
    if (i + kWidth <= count) {
      store(steps + 2 * k + 1, interleavedLow(stepN, stepU));
      store(steps + 2 * k + 1 + kWidth, interleavedHigh(stepN, stepU));
    } else {
      for (std::size_t j = 0; i + j < count; ++j) {
        steps[2 * (k + j) + 1] = stepN[j];
        steps[2 * (k + j) + 2] = stepU[j];
      }
    }
  }
  for (std::size_t block = first / blockSize_; block * blockSize_ < first + count; ++block) {
    blockSums(block);
    blockMoves_[block] = 0;
  }
  blockMoves_[first / blockSize_] = (moved[0] + moved[1]) + (moved[2] + moved[3]);
}

void GammaChain::sweepLocal(GeneMoves& moves) {
  pending_ = Pending::Nothing;
  parametersStale_ = true;
  if (team_ != nullptr) fillView(*view_, *shared_);
  overBatches([&](std::size_t first, std::size_t count) { sweepBatch(first, count, moves); });
  sweptValid_ = true;
  sweptCurrent_ = true;
  combineBlocks();
}

ZELK_VECTOR_CLONES
void GammaChain::passBatch(std::size_t first, std::size_t count) {
  thread_local Batch batch;
  const std::size_t span = (count + kWidth - 1) / kWidth * kWidth;
  const Shared& shared = *shared_;
  const Shared& candidate = *candidate_;

  // Each gene's grid point at the candidate, and D there.
  const std::uint64_t misses = candidatePoints(first, span, candidate, lnN_.data() + first, nullptr,
                                               candColumn_.data() + first, candDot_.data() + first);
  if (misses != 0)
    computeMisses(misses, first, candidate.row, candColumn_.data() + first,
                  candDot_.data() + first);
  const std::int32_t columns = columns_;
  const std::int32_t rowBase = (candidate.row - 1) * columns;
  const Ints rowIn = Ints{} - (shared.rowInGrid ? 1 : 0);
  const Ints candidateRowIn = Ints{} - (candidate.rowInGrid ? 1 : 0);
  const bool perGeneQ = polymorphic_;
  if (perGeneQ) {
    // q and y at the candidate; a gene whose point and divergence factors stay keeps them.
    const bool sameDivergence = candidate.divergence == shared.divergence;
    for (std::size_t i = 0; i < span; ++i) {
      const std::size_t k = first + i;
      const bool in = candidate.rowInGrid && candColumn_[k] <= columns;
      batch.divergence[i] =
          in ? polymorphicQ(candidate, cellOf(candidate.row, candColumn_[k]), n_[k]) : 1;
      batch.divergence[span + i] = candidate.T + n_[k];
    }
    logarithms(batch.divergence, batch.divergenceLogs, 2 * span);
    for (std::size_t i = 0; i < span; ++i) {
      const std::size_t k = first + i;
      const bool keep =
          sameDivergence && candidate.row == shared.row && candColumn_[k] == column_[k];
      candQ_[k] = keep ? q_[k] : batch.divergence[i];
      candLnQ_[k] = keep ? lnQ_[k] : batch.divergenceLogs[i];
      candY_[k] = keep ? y_[k] : batch.divergence[span + i];
      candLnY_[k] = keep ? lnY_[k] : batch.divergenceLogs[span + i];
    }
  }

  RowView& candidateView = candidateViewUsed_ ? *candidateView_ : *view_;
  if (!wholeRows()) {
    coverColumns(*view_, shared, column_.data() + first, count);
    coverColumns(candidateView, candidate, candColumn_.data() + first, count);
  } else if (team_ == nullptr) {  // otherwise the views are filled whole beforehand
    if (candidateViewUsed_) {
      coverRange(*view_, shared, column_.data() + first, count, nullptr, 0);
      coverRange(candidateView, candidate, candColumn_.data() + first, count, nullptr, 0);
    } else {
      // The candidate reads the current view, at the same class weights.
      coverRange(*view_, shared, column_.data() + first, count, candColumn_.data() + first, count);
    }
  }
  const RowView& view = *view_;
  const double* w = view.w.data();
  const double* q = view.q.data();
  const double* lnQ = view.lnQ.data();
  const double* candW = candidateView.w.data();
  const double* candQ = candidateView.q.data();
  const double* candLnQ = candidateView.lnQ.data();

  // Each gene's value now and at the candidate, four genes at a time, and per block the
  // change of its genes' values, how many are not finite at the candidate, and the
  // divergence sums there. The values now are those in swept_ when it holds them (the same
  // numbers from the same inputs); otherwise they are computed and kept there (in place of
  // values that were finite where these are: see swept_).
  const bool current = sweptCurrent_;
  const double* rowEntries = rowDivergence_.data() + 2 * static_cast<std::size_t>(rowBase);
  Doubles change{}, divergence[4] = {};
  Masks notFinite{};  // the candidates' values that are not finite, counted by lane
  for (std::size_t i = 0; i < span; i += kWidth) {
    const std::size_t k = first + i;
    const Ints valid = (kLane + static_cast<std::int32_t>(i)) < static_cast<std::int32_t>(count);
    const Four g = four(k);
    const Doubles n = load(n_.data() + k), lnN = load(lnN_.data() + k);
    const Doubles u = load(u_.data() + k), lnU = load(lnU_.data() + k);
    const Ints column = load(column_.data() + k);
    Ints m = (column < columns ? column : Ints{} + columns) - 1;
    Doubles now;
    if (current) {
      now = load(swept_.data() + k);
    } else {
      const Masks in = wide(rowIn & (column <= columns));
      now = fourValues(g, n, lnN, u, lnU, in, gather(w, m), load(dot_.data() + k),
                       perGeneQ ? load(q_.data() + k) : gather(q, m),
                       perGeneQ ? load(lnQ_.data() + k) : gather(lnQ, m),
                       perGeneQ ? load(y_.data() + k) : Doubles{} + shared.T,
                       perGeneQ ? load(lnY_.data() + k) : Doubles{} + shared.lnT, shared.ws);
      store(swept_.data() + k, now);
    }
    const Ints next = load(candColumn_.data() + k);
    m = (next < columns ? next : Ints{} + columns) - 1;
    const Ints nextIn = valid & candidateRowIn & (next <= columns);
    const Masks inside = wide(nextIn);
    const Doubles later =
        fourValues(g, n, lnN, u, lnU, inside, gather(candW, m), load(candDot_.data() + k),
                   perGeneQ ? load(candQ_.data() + k) : gather(candQ, m),
                   perGeneQ ? load(candLnQ_.data() + k) : gather(candLnQ, m),
                   perGeneQ ? load(candY_.data() + k) : Doubles{} + candidate.T,
                   perGeneQ ? load(candLnY_.data() + k) : Doubles{} + candidate.lnT, candidate.ws);
    // A gene that keeps its value adds x - x: nothing when it is finite, and not a number
    // when it is infinite or undefined, as the difference of the two totals would be.
    change += wide(valid) ? later - now : Doubles{};
    store(candSwept_.data() + k, later);
    notFinite -= wide(valid) & ((later - later) != 0.0);
    const Doubles eDn = gather(rowEntries, m);
    divergence[0] += inside ? load(lnd_.data() + k) * u * eDn : Doubles{};
    divergence[1] += inside ? load(lsd_.data() + k) * u : Doubles{};
    divergence[2] += inside ? load(dn_.data() + k) : Doubles{};
    divergence[3] += inside ? load(ds_.data() + k) : Doubles{};
    // At the end of a block, or of the batch, the block's totals.
    if ((i + kWidth) % blockSize_ == 0 || i + kWidth >= span) {
      BlockTotals& totals = candidateTotals_[(k + kWidth - 1) / blockSize_];
      totals.difference = laneSum(change);
      totals.nonFinite = (notFinite[0] + notFinite[1]) + (notFinite[2] + notFinite[3]);
      for (int j = 0; j < 4; ++j) totals.divergence[j] = laneSum(divergence[j]);
      change = Doubles{};
      notFinite = Masks{};
      for (auto& sum : divergence) sum = Doubles{};
    }
  }
}

double GammaChain::proposeShared() {
  if (team_ != nullptr) {
    fillView(*view_, *shared_);
  } else {
    viewFits(*view_, *shared_);
  }
  const Shared& candidate = *candidate_;
  // A new row, or new T and A where the row keeps q, needs a view of its own.
  candidateViewUsed_ =
      candidate.rowInGrid &&
      (candidate.row != view_->row || !shared_->rowInGrid ||
       (divergence_ && !polymorphic_ && candidate.divergence != view_->divergence));
  if (candidateViewUsed_ && team_ != nullptr) fillView(*candidateView_, candidate);
  overBatches([&](std::size_t first, std::size_t count) { passBatch(first, count); });
  sweptCurrent_ = true;
  double difference = 0.0;
  for (std::size_t block = 0; block < blocks_; ++block)
    difference += candidateTotals_[block].difference;
  return difference;
}

double GammaChain::propose(std::int32_t p, double x) {
  proposed_ = p;
  proposedValue_ = x;
  if (layout_.isGenePosition(p)) {
    // One gene position on its own, from the tables.
    const Shared& shared = *shared_;
    GeneCandidate& candidate = *geneCandidate_;
    candidate.k = static_cast<std::size_t>(ParameterLayout::geneOf(p) - 1);
    candidate.size = p % 2 == 1;
    candidate.x = x;
    candidate.lnX = logarithm(x);
    const std::size_t k = candidate.k;
    const bool in = inGrid(shared, column_[k]);
    const Point point = currentPoint(k);
    const double now = value(k, n_[k], lnN_[k], u_[k], lnU_[k], in, point, shared);
    double next = 0.0;
    if (candidate.size) {
      candidate.column = columnOf(shared.lnMeanS + candidate.lnX);
      candidate.point = freshPoint(k, x, candidate.column, shared);
      next = value(k, x, candidate.lnX, u_[k], lnU_[k], inGrid(shared, candidate.column),
                   candidate.point, shared);
    } else {
      candidate.column = column_[k];
      candidate.point = point;
      next = value(k, n_[k], lnN_[k], x, candidate.lnX, in, candidate.point, shared);
    }
    candidate.next = next;
    candidate.finiteBefore = finite(now);
    candidate.finiteAfter = finite(next);
    pending_ = Pending::Gene;
    return next - now;
  }
  const std::int32_t f = p - layout_.rOffset;
  if (f >= 2 && f <= layout_.classes) {
    const std::int32_t c = f - first_;
    if (c < 1) {
      // The weight of a class left out of the likelihood.
      assignShared(*candidate_, *shared_);
      pending_ = Pending::SharedAlone;
      return unchanged();
    }
    // Every gene inside the grid moves by -dr N u (Ln e_f + Ls E0_f) + dln(r) c_f.
    ensureSums(true);
    pending_ = Pending::Class;
    const auto i = static_cast<std::size_t>(c);
    pendingLnWeight_ = logarithm(x);
    return unchanged() + (-(x - shared_->r[i]) * classLoad_[i] +
                          (pendingLnWeight_ - shared_->lnr[i]) * classCount_[i]);
  }
  Shared& candidate = *candidate_;
  assignShared(candidate, *shared_);
  apply(p, x, candidate);
  const Shared& shared = *shared_;
  if (p == layout_.shape &&
      (candidate.rowValue == shared.rowValue || (!candidate.rowInGrid && !shared.rowInGrid))) {
    // Nothing any gene's value reads has changed.
    pending_ = Pending::SharedAlone;
    return unchanged();
  }
  if (aggregated_ && (p == layout_.adaptive || p == layout_.divergence)) {
    // With alpha and without polymorphism, the divergence parts of the genes inside the grid
    // sum to -T/(1-A) Sum Lnd u e + ln(T/(1-A)) Sum Dn - T Sum Lsd u + ln T Sum Ds + terms
    // that T and A do not change.
    ensureSums(false);
    pending_ = Pending::Divergence;
    const double* sums = divergenceSums_;
    return unchanged() + (-(candidate.alphaFactor - shared.alphaFactor) * sums[0] -
                          (candidate.T - shared.T) * sums[1] +
                          (candidate.lnAlphaFactor - shared.lnAlphaFactor) * sums[2] +
                          (candidate.lnT - shared.lnT) * sums[3]);
  }
  pending_ = Pending::Shared;
  return proposeShared();
}

std::optional<double> GammaChain::proposeTogether(const SharedChanges& changes) {
  Shared& candidate = *candidate_;
  assignShared(candidate, *shared_);
  for (const auto& [p, x] : changes) apply(p, x, candidate);
  together_ = changes;
  proposed_ = 0;
  pending_ = Pending::Shared;
  return proposeShared();
}

std::int32_t GammaChain::decideShared(std::int32_t p, mcmc::Moves& moves,
                                      std::vector<std::int8_t>& decided) {
  // The class weights come one after another in the vector, and each one's change of the
  // total, -(x - r_f) Sum_g N u (Ln e_f + Ls E0_f) + (ln x - ln r_f) Sum_g c_f, reads only
  // its own weight and sums that no class weight moves (and the count of values that are
  // not finite, which they do not change either). So taking one weight changes nothing
  // another one's decision reads: the weights can be proposed first, their logarithms taken
  // together (logarithm gives what logarithms gives), then decided in order, with the same
  // draws, changes and decisions as one at a time. V and the row views read the weights;
  // V is computed from the weights that result, as the last taken weight computes it.
  const std::int32_t first = layout_.rOffset + 2;
  const std::int32_t last = layout_.rOffset + layout_.classes;
  if (p != first || last < first) return 0;
  ensureSums(true);
  const auto n = static_cast<std::size_t>(last - first + 1);
  decided.assign(n, -1);
  weightX_.assign(n, 1.0);
  weightV_.assign(n, 0.0);
  weightLnX_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto at = static_cast<std::size_t>(first) + i;
    if (moves.lower[at] == moves.upper[at]) continue;
    PositionDraws draws(moves.stepKey, static_cast<std::int32_t>(at));
    weightX_[i] =
        proposeValue(parameters_[at], moves.steps[at], moves.lower[at], moves.upper[at], draws);
    weightV_[i] = draws.next();
  }
  logarithms(weightX_.data(), weightLnX_.data(), n);
  Shared& shared = *shared_;
  bool moved = false;
  for (std::size_t i = 0; i < n; ++i) {
    const auto at = static_cast<std::size_t>(first) + i;
    if (moves.lower[at] == moves.upper[at]) continue;
    // Class f = 2 + i, at c = f - first_ among those in the likelihood (c = 0 is a class
    // left out, whose weight changes nothing).
    const auto c = static_cast<std::int32_t>(i) + 2 - first_;
    const double x = weightX_[i];
    double change = unchanged();
    if (c >= 1) {
      const auto k = static_cast<std::size_t>(c);
      change +=
          -(x - shared.r[k]) * classLoad_[k] + (weightLnX_[i] - shared.lnr[k]) * classCount_[k];
    }
    const bool taken = metropolisTakes(change, weightV_[i]);
    if (taken) {
      parameters_[at] = x;
      if (c >= 1) {
        shared.r[static_cast<std::size_t>(c)] = x;
        shared.lnr[static_cast<std::size_t>(c)] = weightLnX_[i];
        moved = true;
      }
    }
    mcmc::afterDecision(moves.steps[at], taken, moves.rule);
    decided[i] = taken ? 1 : 0;
  }
  if (moved) {
    shared.ws = 0.0;
    for (std::size_t c = 0; c < width_; ++c)
      shared.ws += shared.r[c] * tables_.ePsLookUpTable[static_cast<std::size_t>(first_) + c];
    shared.weights = ++versions_;
    sweptCurrent_ = false;
  }
  pending_ = Pending::Nothing;
  return static_cast<std::int32_t>(n);
}

void GammaChain::accept() {
  if (pending_ == Pending::Nothing) return;
  // (Gene positions that are stale in parameters_ are brought in from n_ and u_ when it is
  // next read, which the one written here then is too.)
  if (proposed_ == 0) {
    for (const auto& [p, x] : together_) parameters_[static_cast<std::size_t>(p)] = x;
  } else {
    parameters_[static_cast<std::size_t>(proposed_)] = proposedValue_;
  }
  switch (pending_) {
    case Pending::Gene: {
      const GeneCandidate& candidate = *geneCandidate_;
      const std::size_t k = candidate.k;
      if (candidate.size) {
        n_[k] = candidate.x;
        lnN_[k] = candidate.lnX;
        column_[k] = candidate.column;
        dot_[k] = candidate.point.dot;
        q_[k] = candidate.point.q;
        lnQ_[k] = candidate.point.lnQ;
        y_[k] = candidate.point.y;
        lnY_[k] = candidate.point.lnY;
      } else {
        u_[k] = candidate.x;
        lnU_[k] = candidate.lnX;
      }
      swept_[k] = candidate.next;
      sweptCurrent_ = false;  // computed one gene at a time
      nonFinite_ += (candidate.finiteAfter ? 0 : 1) - (candidate.finiteBefore ? 0 : 1);
      classSumsValid_ = false;
      divergenceSumsValid_ = false;
      break;
    }
    case Pending::Shared: {
      std::swap(shared_, candidate_);
      std::swap(column_, candColumn_);
      std::swap(dot_, candDot_);
      std::swap(swept_, candSwept_);
      std::swap(q_, candQ_);
      std::swap(lnQ_, candLnQ_);
      std::swap(y_, candY_);
      std::swap(lnY_, candLnY_);
      if (candidateViewUsed_) std::swap(view_, candidateView_);
      // The class sums are taken again when next needed; the candidates' count of values
      // that are not finite, and their divergence sums, hold.
      BlockTotals sum;
      for (const BlockTotals& totals : candidateTotals_) {
        sum.nonFinite += totals.nonFinite;
        for (int i = 0; i < 4; ++i) sum.divergence[i] += totals.divergence[i];
      }
      nonFinite_ = sum.nonFinite;
      std::copy(sum.divergence, sum.divergence + 4, divergenceSums_);
      classSumsValid_ = false;
      break;
    }
    case Pending::SharedAlone:  // no gene's value changes
      std::swap(shared_, candidate_);
      break;
    case Pending::Divergence:
      std::swap(shared_, candidate_);
      sweptCurrent_ = false;
      break;
    case Pending::Class: {
      Shared& shared = *shared_;
      const auto i = static_cast<std::size_t>(proposed_ - layout_.rOffset - first_);
      shared.r[i] = proposedValue_;
      shared.lnr[i] = pendingLnWeight_;
      shared.ws = 0.0;
      for (std::size_t c = 0; c < width_; ++c)
        shared.ws += shared.r[c] * tables_.ePsLookUpTable[static_cast<std::size_t>(first_) + c];
      shared.weights = ++versions_;
      sweptCurrent_ = false;
      break;
    }
    case Pending::Nothing:
      break;
  }
  pending_ = Pending::Nothing;
}

}  // namespace zelk::dfe
