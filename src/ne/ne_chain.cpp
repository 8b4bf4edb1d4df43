#include "ne/ne_chain.h"

#include <cmath>
#include <utility>

#include "mcmc/step_draws.h"
#include "stats/logarithms.h"

namespace zelk::ne {

void NeChain::Sums::add(const Sums& o) {
  lnNe += o.lnNe;
  lnNe2 += o.lnNe2;
  ne += o.ne;
  lnU += o.lnU;
  lnU2 += o.lnU2;
  u += o.u;
  expected += o.expected;
}

NeChain::NeChain(NeGenes genes) : genes_(std::move(genes)) {
  q_ = genes_.freeRecombination ? 2 : 3;
  const std::int32_t n = genes_.count;
  shapeU_ = q_ * n + 1;
  theta_ = q_ * n + 2;
  shapeNe_ = q_ * n + 3;
  const auto size = static_cast<std::size_t>(n) + 1;
  lnLengthP_.assign(size, 0.0);
  lnDivergenceMean_.assign(size, 0.0);
  for (std::int32_t g = 1; g <= n; ++g) {
    const auto i = static_cast<std::size_t>(g);
    sumP_ += genes_.polymorphisms[i];
    lnLengthP_[i] = std::log(genes_.lengthP[i]);
    if (genes_.divergence) lnDivergenceMean_[i] = std::log(genes_.divergenceMean[i]);
  }
  if (genes_.treeLengths != nullptr) {
    lnBinPdf_.assign(TreeLengthHistogram::kBins + 1, 0.0);
    for (int b = 1; b <= TreeLengthHistogram::kBins; ++b) {
      const double p = genes_.treeLengths->probability[static_cast<std::size_t>(b)];
      lnBinPdf_[static_cast<std::size_t>(b)] = std::log(p == 0 ? 0.00001 : p);
    }
  }
  chunkSums_.assign(static_cast<std::size_t>((n + kChunkGenes - 1) / kChunkGenes), Sums{});
}

double NeChain::lnPdf(double t) const {
  return lnBinPdf_[static_cast<std::size_t>(genes_.treeLengths->binOf(t))];
}

void NeChain::start(const std::vector<double>& parameters) {
  parameters_ = parameters;
  lnValue_.assign(parameters_.size(), 0.0);
  for (std::int32_t p = 1; p < shapeU_; ++p)
    lnValue_[static_cast<std::size_t>(p)] = std::log(parameters_[static_cast<std::size_t>(p)]);
  lnPdfOfGene_.assign(static_cast<std::size_t>(genes_.count) + 1, 0.0);
  if (q_ == 3) {
    for (std::int32_t g = 1; g <= genes_.count; ++g)
      lnPdfOfGene_[static_cast<std::size_t>(g)] = lnPdf(parameters_[at(g, 3)]);
  }
  priorU_ = FactorPrior(genes_.distribution, parameters_[static_cast<std::size_t>(shapeU_)]);
  priorNe_ = FactorPrior(genes_.distribution, parameters_[static_cast<std::size_t>(shapeNe_)]);
  lnTheta_ = std::log(parameters_[static_cast<std::size_t>(theta_)]);
  pendingP_ = 0;
  sumsStale_ = true;
}

double NeChain::expected(std::int32_t g) const {
  const auto i = static_cast<std::size_t>(g);
  double e = genes_.lengthP[i] * parameters_[static_cast<std::size_t>(theta_)] *
             parameters_[at(g, 1)] * parameters_[at(g, 2)];
  if (q_ == 3) e *= parameters_[at(g, 3)];
  return e;
}

double NeChain::geneValue(std::int32_t g) const {
  const auto i = static_cast<std::size_t>(g);
  const double lnNe = lnValue_[at(g, 1)];
  const double lnU = lnValue_[at(g, 2)];
  const double lnT = q_ == 3 ? lnValue_[at(g, 3)] : 0.0;
  double value = genes_.polymorphisms[i] * (lnLengthP_[i] + lnTheta_ + lnNe + lnU + lnT) -
                 expected(g) + genes_.constant[i];
  if (genes_.divergence) {
    const double u = parameters_[at(g, 2)];
    value += genes_.substitutions[i] * (lnDivergenceMean_[i] + lnU) - genes_.divergenceMean[i] * u;
  }
  value += priorNe_(parameters_[at(g, 1)], lnNe) + priorU_(parameters_[at(g, 2)], lnU);
  if (q_ == 3) value += lnPdfOfGene_[i];
  return value;
}

double NeChain::total() const {
  double sum = 0;
  for (std::int32_t g = 1; g <= genes_.count; ++g) sum += geneValue(g);
  return sum;
}

double NeChain::geneChange(std::int32_t g, int k, double x, double lnX) const {
  const auto i = static_cast<std::size_t>(g);
  const std::size_t p = at(g, k);
  const double old = parameters_[p];
  const double lnOld = lnValue_[p];
  const double theta = parameters_[static_cast<std::size_t>(theta_)];
  const double ne = k == 1 ? x : parameters_[at(g, 1)];
  const double u = k == 2 ? x : parameters_[at(g, 2)];
  double now = genes_.lengthP[i] * theta * parameters_[at(g, 1)] * parameters_[at(g, 2)];
  double then = genes_.lengthP[i] * theta * ne * u;
  if (q_ == 3) {
    now *= parameters_[at(g, 3)];
    then *= k == 3 ? x : parameters_[at(g, 3)];
  }
  const double dLn = lnX - lnOld;
  double change = genes_.polymorphisms[i] * dLn - (then - now);
  switch (k) {
    case 1:
      change += priorNe_(x, lnX) - priorNe_(old, lnOld);
      break;
    case 2:
      change += genes_.substitutions[i] * dLn - genes_.divergenceMean[i] * (x - old);
      change += priorU_(x, lnX) - priorU_(old, lnOld);
      break;
    default:
      change += lnPdf(x) - lnPdfOfGene_[i];
      break;
  }
  return change;
}

double NeChain::propose(std::int32_t p, double x) {
  pendingP_ = p;
  pendingX_ = x;
  pendingLnX_ = std::log(x);
  if (p < shapeU_) {
    const std::int32_t g = (p - 1) / q_ + 1;
    return geneChange(g, p - (g - 1) * q_, x, pendingLnX_);
  }
  refreshSums();
  const double n = genes_.count;
  if (p == theta_) {
    const double theta = parameters_[static_cast<std::size_t>(theta_)];
    return sumP_ * (pendingLnX_ - lnTheta_) - (x - theta) * sums_.expected;
  }
  if (p == shapeU_) {
    const FactorPrior candidate(genes_.distribution, x);
    return candidate.ofSums(n, sums_.lnU, sums_.lnU2, sums_.u) -
           priorU_.ofSums(n, sums_.lnU, sums_.lnU2, sums_.u);
  }
  const FactorPrior candidate(genes_.distribution, x);
  return candidate.ofSums(n, sums_.lnNe, sums_.lnNe2, sums_.ne) -
         priorNe_.ofSums(n, sums_.lnNe, sums_.lnNe2, sums_.ne);
}

void NeChain::accept() {
  const std::int32_t p = pendingP_;
  if (p == 0) return;
  const auto i = static_cast<std::size_t>(p);
  parameters_[i] = pendingX_;
  if (p < shapeU_) {
    lnValue_[i] = pendingLnX_;
    const std::int32_t g = (p - 1) / q_ + 1;
    if (p - (g - 1) * q_ == 3) lnPdfOfGene_[static_cast<std::size_t>(g)] = lnPdf(pendingX_);
    sumsStale_ = true;
  } else if (p == theta_) {
    lnTheta_ = pendingLnX_;
  } else if (p == shapeU_) {
    priorU_ = FactorPrior(genes_.distribution, pendingX_);
  } else {
    priorNe_ = FactorPrior(genes_.distribution, pendingX_);
  }
  pendingP_ = 0;
}

NeChain::Sums NeChain::chunkSums(int chunk) const {
  Sums s;
  const std::int32_t first = chunk * kChunkGenes + 1;
  const std::int32_t last = std::min(genes_.count, first + kChunkGenes - 1);
  for (std::int32_t g = first; g <= last; ++g) {
    const double lnNe = lnValue_[at(g, 1)];
    const double lnU = lnValue_[at(g, 2)];
    s.lnNe += lnNe;
    s.lnNe2 += lnNe * lnNe;
    s.ne += parameters_[at(g, 1)];
    s.lnU += lnU;
    s.lnU2 += lnU * lnU;
    s.u += parameters_[at(g, 2)];
    s.expected += genes_.lengthP[static_cast<std::size_t>(g)] * parameters_[at(g, 1)] *
                  parameters_[at(g, 2)] * (q_ == 3 ? parameters_[at(g, 3)] : 1.0);
  }
  return s;
}

void NeChain::refreshSums() {
  if (!sumsStale_) return;
  for (std::size_t c = 0; c < chunkSums_.size(); ++c)
    chunkSums_[c] = chunkSums(static_cast<int>(c));
  sums_ = Sums{};
  for (const Sums& s : chunkSums_) sums_.add(s);
  sumsStale_ = false;
}

void NeChain::sweepChunk(int chunk, mcmc::Moves& moves) {
  const std::int32_t first = chunk * kChunkGenes + 1;
  const std::int32_t last = std::min(genes_.count, first + kChunkGenes - 1);
  // A position's proposal and the uniform that decides it depend only on its own value and
  // width, so the chunk's are drawn first and their logarithms taken in two batches.
  constexpr std::size_t kMost = static_cast<std::size_t>(kChunkGenes) * 3;
  double x[kMost] = {};
  double v[kMost] = {};
  double lnX[kMost] = {};
  double lnV[kMost] = {};
  std::size_t at[kMost] = {};
  std::size_t n = 0;
  for (std::int32_t g = first; g <= last; ++g) {
    for (int k = 1; k <= q_; ++k) {
      const std::size_t i = this->at(g, k);
      if (moves.lower[i] == moves.upper[i]) continue;
      mcmc::PositionDraws draws(moves.stepKey, static_cast<std::int32_t>(i));
      x[n] =
          mcmc::proposeValue(parameters_[i], moves.steps[i], moves.lower[i], moves.upper[i], draws);
      v[n] = draws.next();
      at[n] = i;
      ++n;
    }
  }
  logarithms(x, lnX, n);
  logarithms(v, lnV, n);
  for (std::size_t j = 0; j < n; ++j) {
    const std::size_t i = at[j];
    const auto g = static_cast<std::int32_t>((i - 1) / static_cast<std::size_t>(q_)) + 1;
    const int k = static_cast<int>(i) - (g - 1) * q_;
    const double change = geneChange(g, k, x[j], lnX[j]);
    const bool taken = 0 < change || lnV[j] < change;
    if (taken) {
      parameters_[i] = x[j];
      lnValue_[i] = lnX[j];
      if (k == 3) lnPdfOfGene_[static_cast<std::size_t>(g)] = lnPdf(x[j]);
    }
    mcmc::afterDecision(moves.steps[i], taken, moves.rule);
  }
  chunkSums_[static_cast<std::size_t>(chunk)] = chunkSums(chunk);
}

void NeChain::sweepLocal(mcmc::Moves& moves) {
  const auto chunks = static_cast<int>(chunkSums_.size());
  if (team_ != nullptr && team_->size() > 1 && chunks <= 0xffff) {
    team_->run(chunks, [&](int chunk) { sweepChunk(chunk, moves); });
  } else {
    for (int c = 0; c < chunks; ++c) sweepChunk(c, moves);
  }
  sums_ = Sums{};
  for (const Sums& s : chunkSums_) sums_.add(s);
  sumsStale_ = false;
  pendingP_ = 0;
}

}  // namespace zelk::ne
