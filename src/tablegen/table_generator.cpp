#include "tablegen/table_generator.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "common/parallel.h"
#include "tablegen/high_precision.h"
#include "tablegen/integrands.h"
#include "tablegen/integration.h"

namespace zelk::tablegen {
namespace {

constexpr int kStages = openRhombergIntegrationClass::kMaxStages;
constexpr std::uint8_t kNoConvergence = kStages + 1;
// A run of class terms goes on across at most this many zero terms; a longer gap of zeros
// (the two ends of a folded class at a large sample size) splits it.
constexpr std::uint32_t kLongestGap = 64;

std::int64_t powerOfThree(int exponent) {
  std::int64_t value = 1;
  for (int i = 0; i < exponent; ++i) value *= 3;
  return value;
}

// The class terms of one class at one midpoint stage: the runs of points where the term is
// not zero, and the terms of those points, run after run. A term that underflowed to zero
// adds exactly nothing to a sum of finite products, so the sums over the runs are the sums
// over every point, bit for bit; at a large sample size most of a class's terms are zero.
struct ClassRuns {
  std::vector<std::uint32_t> bounds;  // begin and end (point indices) of each run
  std::vector<double> values;

  void clear() {
    bounds.clear();
    values.clear();
  }
  std::size_t bytes() const {
    return bounds.capacity() * sizeof(std::uint32_t) + values.capacity() * sizeof(double);
  }
};

// Builds the runs of one class from its terms given point by point in order.
class RunBuilder {
 public:
  void add(ClassRuns& runs, std::uint32_t point, double term) {
    if (term == 0.0) {
      if (open_) ++zeros_;
      return;
    }
    if (!open_) {
      runs.bounds.push_back(point);
      open_ = true;
    } else if (zeros_ > kLongestGap) {
      runs.bounds.push_back(point - zeros_);
      runs.bounds.push_back(point);
    } else {
      runs.values.insert(runs.values.end(), zeros_, 0.0);
    }
    zeros_ = 0;
    runs.values.push_back(term);
  }
  void finish(ClassRuns& runs, std::uint32_t points) {
    if (open_) runs.bounds.push_back(points - zeros_);
    open_ = false;
    zeros_ = 0;
  }

 private:
  bool open_ = false;
  std::uint32_t zeros_ = 0;
};

// The abscissae of every midpoint stage on (0, 1), in the order and with the arithmetic of
// the midpoint rule, and for each the class terms P_f(x) / (x (1 - x)) of every class.
// Those depend on nothing but x, so all cells of the grid share them: they are kept class by
// class, as runs of non-zero terms, for the stages that fit in the cache, and computed for
// one class at a time beyond it.
class StagePoints {
 public:
  StagePoints(const LookupTable& table, bool unfolded, std::size_t cacheBytes, int threads)
      : n_(table.sampleSize),
        k_(table.classCount()),
        unfolded_(unfolded),
        budget_(cacheBytes),
        threads_(threads) {
    for (const auto& c : table.classes) {
      lowers_.push_back(c.lower);
      uppers_.push_back(c.upper);
    }
    logBinomial_.resize(static_cast<std::size_t>(std::max(n_, 0)) + 1);
    std::vector<double> logfact(logBinomial_.size(), 0.0);
    for (std::int32_t i = 1; i <= n_; ++i) logfact[i] = logfact[i - 1] + std::log(double(i));
    for (std::int32_t i = 0; i <= n_; ++i)
      logBinomial_[i] = logfact[n_] - logfact[i] - logfact[n_ - i];

    points_[1] = {0.5};
    for (int stage = 2; stage <= kStages; ++stage) {
      const std::int64_t it = powerOfThree(stage - 2);
      const double del = 1.0 / (3.0 * static_cast<double>(it));
      const double ddel = 2.0 * del;
      double x = del / 2;
      auto& points = points_[stage];
      points.reserve(static_cast<std::size_t>(2 * it));
      for (std::int64_t i = 0; i < it; ++i) {
        points.push_back(x);
        x = x + ddel;
        points.push_back(x);
        x = x + del;
      }
    }
  }

  const std::vector<double>& points(int stage) const { return points_[stage]; }
  std::int32_t classCount() const { return k_; }
  // The bytes of class terms kept so far.
  std::size_t cachedBytes() const { return cachedBytes_.load(); }

  // The runs of every class at a stage; nullptr when the stage lies beyond the cache. Built
  // on first use, once, whichever thread asks; stages are asked for in order.
  const std::vector<ClassRuns>* classTerms(int stage) {
    std::call_once(built_[stage], [&] { build(stage); });
    return cached_[stage] ? &terms_[stage] : nullptr;
  }

  // The runs of class f at a stage beyond the cache, computed into `runs`.
  void classTermsAt(int stage, std::int32_t f, ClassRuns& runs) {
    std::call_once(logsBuilt_[stage], [&] {
      const auto& xs = points_[stage];
      auto& logs = logs_[stage];
      logs.resize(2 * xs.size());
      for (std::size_t p = 0; p < xs.size(); ++p) {
        logs[2 * p] = std::log(xs[p]);
        logs[2 * p + 1] = std::log(1.0 - xs[p]);
      }
    });
    const auto& xs = points_[stage];
    const auto& logs = logs_[stage];
    runs.clear();
    RunBuilder builder;
    const std::int32_t lower = lowers_[f];
    const std::int32_t upper = uppers_[f];
    for (std::size_t p = 0; p < xs.size(); ++p) {
      const double logX = logs[2 * p];
      const double logY = logs[2 * p + 1];
      double sum = 0.0;
      for (std::int32_t i = lower; i <= upper; ++i) {
        sum += binomialTerm(i, logX, logY);
        if (i != n_ - i && !unfolded_) sum += binomialTerm(n_ - i, logX, logY);
      }
      const double x = xs[p];
      builder.add(runs, static_cast<std::uint32_t>(p), sum / (x * (1.0 - x)));
    }
    builder.finish(runs, static_cast<std::uint32_t>(xs.size()));
  }

 private:
  // C(n, i) x^i (1 - x)^(n - i) from logarithms; exactly 0 where the exponential underflows
  // (below -745.13 it is 0 in double precision), without calling it there.
  double binomialTerm(std::int32_t i, double logX, double logY) const {
    const double exponent = logBinomial_[i] + i * logX + (n_ - i) * logY;
    return exponent < -746.0 ? 0.0 : std::exp(exponent);
  }

  // P_f(x) / (x (1 - x)) for every class f (the folded pair of counts, or the count f alone
  // when unfolded); `binomial` is scratch space for n + 1 values.
  void computeClassTerms(double x, double* binomial, double* out) const {
    const double logX = std::log(x);
    const double logY = std::log(1.0 - x);
    for (std::int32_t i = 0; i <= n_; ++i) binomial[i] = binomialTerm(i, logX, logY);
    const double scale = x * (1.0 - x);
    for (std::int32_t f = 0; f < k_; ++f) {
      double p = 0.0;
      for (std::int32_t i = lowers_[f]; i <= uppers_[f]; ++i) {
        p += binomial[i];
        if (i != n_ - i && !unfolded_) p += binomial[n_ - i];
      }
      out[f] = p / scale;
    }
  }

  // Keeps a stage when the cache has room for it: the terms of a stage take about three
  // times those of the stage before (three times the points, the same share of them not
  // zero), and a stage is kept only after the one before it.
  void build(int stage) {
    const auto& xs = points_[stage];
    const double full = static_cast<double>(xs.size()) * k_ * sizeof(double);
    const double expected =
        stage == 1 ? full
                   : (cached_[stage - 1] ? std::min(full, 3.0 * stageBytes_[stage - 1] + 4096.0)
                                         : 2.0 * static_cast<double>(budget_) + 1.0);
    if (static_cast<double>(cachedBytes_.load()) + expected > static_cast<double>(budget_)) return;
    auto& terms = terms_[stage];
    try {
      // The points in as many contiguous parts as there are threads (the other workers wait
      // for this stage), each part's runs of each class then joined in order.
      const std::size_t parts = std::clamp<std::size_t>(
          xs.size() / 2048, 1, static_cast<std::size_t>(std::max(threads_, 1)));
      std::vector<std::vector<ClassRuns>> partRuns(
          parts, std::vector<ClassRuns>(static_cast<std::size_t>(k_)));
      auto buildPart = [&](std::size_t part) {
        const std::size_t begin = xs.size() * part / parts;
        const std::size_t end = xs.size() * (part + 1) / parts;
        auto& runs = partRuns[part];
        std::vector<RunBuilder> builders(static_cast<std::size_t>(k_));
        std::vector<double> binomial(logBinomial_.size());
        std::vector<double> classTerms(static_cast<std::size_t>(k_));
        for (std::size_t p = begin; p < end; ++p) {
          computeClassTerms(xs[p], binomial.data(), classTerms.data());
          for (std::int32_t f = 0; f < k_; ++f)
            builders[f].add(runs[f], static_cast<std::uint32_t>(p), classTerms[f]);
        }
        for (std::int32_t f = 0; f < k_; ++f)
          builders[f].finish(runs[f], static_cast<std::uint32_t>(end));
      };
      {
        // What a helper throws is rethrown here, once every part is done.
        FirstFailure failure;
        {
          std::vector<std::jthread> helpers;
          std::size_t helped = 1;
          // Parts whose helper cannot be started (no memory for its stack) are built here.
          try {
            for (; helped < parts; ++helped)
              helpers.emplace_back([&, part = helped] { failure.run([&] { buildPart(part); }); });
          } catch (const std::system_error&) {
          }
          for (std::size_t part = helped; part < parts; ++part) buildPart(part);
          buildPart(0);
        }
        failure.rethrow();
      }
      terms.resize(static_cast<std::size_t>(k_));
      std::size_t bytes = 0;
      for (std::int32_t f = 0; f < k_; ++f) {
        auto& joined = terms[f];
        std::size_t bounds = 0;
        std::size_t values = 0;
        for (const auto& part : partRuns) {
          bounds += part[f].bounds.size();
          values += part[f].values.size();
        }
        joined.bounds.reserve(bounds);
        joined.values.reserve(values);
        for (auto& part : partRuns) {
          joined.bounds.insert(joined.bounds.end(), part[f].bounds.begin(), part[f].bounds.end());
          joined.values.insert(joined.values.end(), part[f].values.begin(), part[f].values.end());
          ClassRuns().bounds.swap(part[f].bounds);
          std::vector<double>().swap(part[f].values);
        }
        bytes += joined.bytes();
      }
      stageBytes_[stage] = static_cast<double>(bytes);
      cachedBytes_ += bytes;
      cached_[stage] = true;
    } catch (const std::bad_alloc&) {
      // Without room for the cache, the terms are computed class by class instead.
      std::vector<ClassRuns>().swap(terms);
    }
  }

  std::int32_t n_;
  std::int32_t k_;
  bool unfolded_;
  std::size_t budget_;
  int threads_;
  std::vector<std::int32_t> lowers_;
  std::vector<std::int32_t> uppers_;
  std::vector<double> logBinomial_;
  std::vector<double> points_[kStages + 1];
  std::vector<ClassRuns> terms_[kStages + 1];
  bool cached_[kStages + 1] = {};
  double stageBytes_[kStages + 1] = {};
  std::atomic<std::size_t> cachedBytes_{0};
  std::once_flag built_[kStages + 1];
  std::vector<double> logs_[kStages + 1];  // ln x and ln(1 - x) of each point
  std::once_flag logsBuilt_[kStages + 1];
};

// The midpoint sums of a stage for the classes in `active`: sum over the points of
// weight(x) * term_f(x), in the order of the points, each class's runs taken from the cache
// or computed. The weight (the class-independent factor of the integrand) is computed once
// per point and cell, and only at points where some active class has a non-zero term.
class StageSums {
 public:
  explicit StageSums(StagePoints& points) : points_(points) {}

  // Weight(x) -> double. When `checkAll`, the weight is first computed at every point, and if
  // one is not finite every sum is not a number (a product of it with a zero term is not a
  // number either); otherwise the caller knows every weight to be finite.
  template <class Weight>
  void sums(int stage, const std::int32_t* active, std::int32_t activeCount, bool checkAll,
            Weight&& weight, double* out) {
    const auto& xs = points_.points(stage);
    if (weights_.size() < xs.size()) {
      weights_.resize(xs.size());
      stamps_.resize(xs.size(), 0);
    }
    ++stamp_;
    if (checkAll) {
      bool finite = true;
      for (std::size_t p = 0; p < xs.size(); ++p) {
        weights_[p] = weight(xs[p]);
        stamps_[p] = stamp_;
        finite = finite && std::isfinite(weights_[p]);
      }
      if (!finite) {
        for (std::int32_t i = 0; i < activeCount; ++i)
          out[active[i]] = std::numeric_limits<double>::quiet_NaN();
        return;
      }
    }
    const std::vector<ClassRuns>* cached = points_.classTerms(stage);
    if (cached != nullptr && !checkAll) {
      // The weights at every point covered by a run of an active class, found by counting
      // the runs that open and close at each point.
      if (cover_.size() < xs.size() + 1) cover_.resize(xs.size() + 1);
      std::fill(cover_.begin(), cover_.begin() + static_cast<std::ptrdiff_t>(xs.size()) + 1, 0);
      for (std::int32_t i = 0; i < activeCount; ++i) {
        const auto& bounds = (*cached)[active[i]].bounds;
        for (std::size_t r = 0; r < bounds.size(); r += 2) {
          ++cover_[bounds[r]];
          --cover_[bounds[r + 1]];
        }
      }
      std::int32_t open = 0;
      for (std::size_t p = 0; p < xs.size(); ++p) {
        open += cover_[p];
        if (open > 0) {
          weights_[p] = weight(xs[p]);
          stamps_[p] = stamp_;
        }
      }
    }
    // Four classes at a time, interleaved: each class's additions stay in the order of its
    // points, while four independent chains of additions keep the processor busy where one
    // would wait on each result.
    std::int32_t next = 0;
    auto load = [&](Lane& lane, ClassRuns& scratch) {
      while (next < activeCount) {
        const std::int32_t f = active[next++];
        const ClassRuns* runs = &scratch;
        if (cached != nullptr) {
          runs = &(*cached)[f];
        } else {
          points_.classTermsAt(stage, f, scratch);
        }
        if (runs->bounds.empty()) {
          out[f] = 0.0;
          continue;
        }
        if (cached == nullptr) {
          for (std::size_t r = 0; r < runs->bounds.size(); r += 2) {
            for (std::uint32_t p = runs->bounds[r]; p < runs->bounds[r + 1]; ++p) {
              if (stamps_[p] != stamp_) {
                weights_[p] = weight(xs[p]);
                stamps_[p] = stamp_;
              }
            }
          }
        }
        lane = {runs, 0, runs->bounds[0], runs->bounds[1], runs->values.data(), 0.0, f};
        return true;
      }
      return false;
    };
    constexpr int kLanes = 4;
    Lane lanes[kLanes];
    bool live[kLanes];
    for (int i = 0; i < kLanes; ++i) live[i] = load(lanes[i], scratch_[i]);
    const double* w = weights_.data();
    while (true) {
      int liveCount = 0;
      for (int i = 0; i < kLanes; ++i) liveCount += live[i] ? 1 : 0;
      if (liveCount == 0) break;
      if (liveCount == kLanes) {
        std::uint32_t length = lanes[0].end - lanes[0].point;
        for (int i = 1; i < kLanes; ++i) length = std::min(length, lanes[i].end - lanes[i].point);
        Lane& l0 = lanes[0];
        Lane& l1 = lanes[1];
        Lane& l2 = lanes[2];
        Lane& l3 = lanes[3];
        double s0 = l0.sum;
        double s1 = l1.sum;
        double s2 = l2.sum;
        double s3 = l3.sum;
        const double* w0 = w + l0.point;
        const double* w1 = w + l1.point;
        const double* w2 = w + l2.point;
        const double* w3 = w + l3.point;
        for (std::uint32_t t = 0; t < length; ++t) {
          s0 = s0 + w0[t] * l0.value[t];
          s1 = s1 + w1[t] * l1.value[t];
          s2 = s2 + w2[t] * l2.value[t];
          s3 = s3 + w3[t] * l3.value[t];
        }
        l0.sum = s0;
        l1.sum = s1;
        l2.sum = s2;
        l3.sum = s3;
        for (Lane& lane : lanes) {
          lane.point += length;
          lane.value += length;
        }
      } else {
        for (int i = 0; i < kLanes; ++i) {
          if (!live[i]) continue;
          Lane& lane = lanes[i];
          double sum = lane.sum;
          for (; lane.point < lane.end; ++lane.point) sum = sum + w[lane.point] * *lane.value++;
          lane.sum = sum;
        }
      }
      for (int i = 0; i < kLanes; ++i) {
        Lane& lane = lanes[i];
        if (!live[i] || lane.point < lane.end) continue;
        lane.run += 2;
        if (lane.run < lane.runs->bounds.size()) {
          lane.point = lane.runs->bounds[lane.run];
          lane.end = lane.runs->bounds[lane.run + 1];
        } else {
          out[lane.f] = lane.sum;
          live[i] = load(lane, scratch_[i]);
        }
      }
    }
  }

 private:
  // One class being summed: where it stands in its runs, and its sum so far.
  struct Lane {
    const ClassRuns* runs;
    std::size_t run;
    std::uint32_t point;
    std::uint32_t end;
    const double* value;
    double sum;
    std::int32_t f;
  };

  StagePoints& points_;
  std::vector<double> weights_;
  std::vector<std::uint64_t> stamps_;
  std::uint64_t stamp_ = 0;
  std::vector<std::int32_t> cover_;
  ClassRuns scratch_[4];
};

// Integrates all components of one grid cell together: the k class integrands and the
// heterozygosity integrand, at the shared abscissae, each with its own convergence test.
class CellIntegrator {
 public:
  CellIntegrator(StagePoints& points, double accuracy, bool heterozygosity)
      : points_(points),
        stageSums_(points),
        heterozygosity_(heterozygosity),
        accuracy_(accuracy),
        k_(points.classCount()),
        sums_(static_cast<std::size_t>(k_) + 1),
        running_(static_cast<std::size_t>(k_) + 1),
        active_(static_cast<std::size_t>(k_)),
        romberg_(static_cast<std::size_t>(k_) + 1, RombergStages(accuracy)) {}

  // values: k class integrals then the heterozygosity integral; stages likewise. Returns
  // false when stopped before the cell was done.
  bool integrate(double beta, double meanS, double* values, std::uint8_t* stages,
                 const std::atomic<bool>& stop) {
    const double a = beta / meanS;
    const double A = std::pow(a, beta);
    // The parts of the class integrand that do not depend on x.
    const double c1 = 1.0 / std::pow(1.0 + a, beta);
    const double c2 = std::pow(a + 2.0, 1.0 - beta);
    const double c3 = 1.0 / std::pow(a + 2.0, beta);
    const double c4 = 1.0 / std::pow(a + 2.0, beta + 1.0);
    const double zetaAtOne = fastZeta100(beta, a + 1.0);
    auto fixation = [&](double x) {
      const double G = 1.0 / std::pow(x + a, beta) - c1 +
                       (c2 - std::pow(x + a + 1.0, 1.0 - beta)) / (1.0 - beta) +
                       (1.0 / std::pow(x + a + 1.0, beta) - c3) / 2.0 +
                       beta * (1.0 / std::pow(x + a + 1.0, beta + 1.0) - c4) / 12.0;
      return A * G;
    };
    // Each term of the gamma average is monotone in x for a shape and rate of at least 0, so
    // its values at the smallest abscissa and at 1 bound it everywhere. When those bounds
    // show it finite at every abscissa, it is computed only where a class term is not zero.
    bool bounded = false;
    if (beta >= 0.0 && a >= 0.0 && beta != 1.0) {
      auto largest = [&](auto term) {
        return std::max(std::fabs(term(points_.points(kStages).front())), std::fabs(term(1.0)));
      };
      const double bound =
          std::fabs(A) *
          (largest([&](double x) { return 1.0 / std::pow(x + a, beta); }) + std::fabs(c1) +
           (std::fabs(c2) + largest([&](double x) { return std::pow(x + a + 1.0, 1.0 - beta); })) /
               std::fabs(1.0 - beta) +
           (largest([&](double x) { return 1.0 / std::pow(x + a + 1.0, beta); }) + std::fabs(c3)) /
               2.0 +
           beta *
               (largest([&](double x) { return 1.0 / std::pow(x + a + 1.0, beta + 1.0); }) +
                std::fabs(c4)) /
               12.0);
      bounded = bound < 1e300;
    }

    const std::int32_t het = k_;
    std::fill(romberg_.begin(), romberg_.end(), RombergStages(accuracy_));
    std::int32_t activeCount = k_;
    for (std::int32_t f = 0; f < k_; ++f) active_[f] = f;
    bool hetActive = heterozygosity_;
    for (std::int32_t c = 0; c <= k_; ++c) {
      values[c] = 0.0;
      stages[c] = kNoConvergence;
    }

    for (int stage = 1; stage <= kStages && (activeCount > 0 || hetActive); ++stage) {
      if (stop.load(std::memory_order_relaxed)) return false;
      const auto& xs = points_.points(stage);
      if (activeCount > 0)
        stageSums_.sums(stage, active_.data(), activeCount, !bounded, fixation, sums_.data());
      if (hetActive) {
        double hetSum = 0.0;
        for (const double x : xs)
          hetSum = hetSum + 2.0 * A * (fastZeta100(beta, x + a) - zetaAtOne);
        sums_[het] = hetSum;
      }

      // One midpoint stage per component, then its own convergence test.
      // Stage 2 on adds 2 * 3^(stage - 2) points: `it` pairs of them.
      const double it = static_cast<double>(xs.size() / 2);
      auto advance = [&](std::int32_t c) {
        running_[c] = stage == 1 ? sums_[c] : (running_[c] + sums_[c] / it) / 3;
        // A value that is not finite never converges: every later stage carries it.
        if (!std::isfinite(running_[c])) return true;
        if (romberg_[c].addStage(running_[c])) {
          values[c] = romberg_[c].result();
          stages[c] = static_cast<std::uint8_t>(stage);
          return true;
        }
        return false;
      };
      std::int32_t kept = 0;
      for (std::int32_t i = 0; i < activeCount; ++i) {
        const std::int32_t f = active_[i];
        if (!advance(f)) active_[kept++] = f;
      }
      activeCount = kept;
      if (hetActive && advance(het)) hetActive = false;
    }
    return true;
  }

 private:
  StagePoints& points_;
  StageSums stageSums_;
  bool heterozygosity_;
  double accuracy_;
  std::int32_t k_;
  std::vector<double> sums_;
  std::vector<double> running_;
  std::vector<std::int32_t> active_;
  std::vector<RombergStages> romberg_;
};

// The class terms P_f(x) / (x (1 - x)) at every point of the tanh-sinh rule, level by level,
// point-major; from the logarithms of x and of 1 - x as the rule gives them, so that points
// next to either end keep their precision. Shared by every cell.
class TanhSinhTerms {
 public:
  TanhSinhTerms(const LookupTable& table, bool unfolded) : k_(table.classCount()) {
    const std::int32_t n = table.sampleSize;
    std::vector<double> logBinomial(static_cast<std::size_t>(std::max(n, 0)) + 1);
    std::vector<double> logfact(logBinomial.size(), 0.0);
    for (std::int32_t i = 1; i <= n; ++i) logfact[i] = logfact[i - 1] + std::log(double(i));
    for (std::int32_t i = 0; i <= n; ++i) logBinomial[i] = logfact[n] - logfact[i] - logfact[n - i];
    const TanhSinhRule& rule = TanhSinhRule::instance();
    for (int level = 0; level < TanhSinhRule::kLevels; ++level) {
      const auto& points = rule.points(level);
      auto& terms = terms_[level];
      terms.resize(points.size() * static_cast<std::size_t>(k_));
      for (std::size_t p = 0; p < points.size(); ++p) {
        const double logX = std::log(points[p].x);
        const double logY = std::log(points[p].y);
        for (std::int32_t f = 0; f < k_; ++f) {
          const auto& c = table.classes[static_cast<std::size_t>(f)];
          double sum = 0.0;
          // Divided by x (1 - x): the powers of x and 1 - x each lose one.
          for (std::int32_t i = c.lower; i <= c.upper; ++i) {
            sum += std::exp(logBinomial[i] + (i - 1) * logX + (n - i - 1) * logY);
            if (i != n - i && !unfolded)
              sum += std::exp(logBinomial[i] + (n - i - 1) * logX + (i - 1) * logY);
          }
          terms[p * static_cast<std::size_t>(k_) + static_cast<std::size_t>(f)] = sum;
        }
      }
      // The same terms class by class, as runs of non-zero terms.
      auto& runs = runs_[level];
      runs.resize(static_cast<std::size_t>(k_));
      for (std::int32_t f = 0; f < k_; ++f) {
        RunBuilder builder;
        for (std::size_t p = 0; p < points.size(); ++p)
          builder.add(runs[f], static_cast<std::uint32_t>(p),
                      terms[p * static_cast<std::size_t>(k_) + static_cast<std::size_t>(f)]);
        builder.finish(runs[f], static_cast<std::uint32_t>(points.size()));
      }
    }
  }
  const ClassRuns& runs(int level, std::int32_t f) const { return runs_[level][f]; }
  const double* at(int level, std::size_t point) const {
    return terms_[level].data() + point * static_cast<std::size_t>(k_);
  }
  std::int32_t classCount() const { return k_; }

 private:
  std::int32_t k_;
  std::vector<double> terms_[TanhSinhRule::kLevels];
  std::vector<ClassRuns> runs_[TanhSinhRule::kLevels];
};

// Integrates all components of one grid cell together to full precision: the k class
// integrands with the exact gamma average, and (when asked) the heterozygosity integrand
// 2 F(x), at the shared points of the tanh-sinh rule.
class HighCellIntegrator {
 public:
  HighCellIntegrator(const TanhSinhTerms& terms, bool heterozygosity)
      : terms_(terms),
        k_(terms.classCount()),
        components_(k_ + (heterozygosity ? 1 : 0)),
        scratch_(static_cast<std::size_t>(components_)),
        sums_(static_cast<std::size_t>(components_)),
        done_(new bool[static_cast<std::size_t>(components_)]) {}

  // values: k class integrals, then the heterozygosity integral when asked.
  void integrate(double beta, double meanS, double* values) {
    const ExactFixation fixation(beta, meanS);
    if (integrateByRuns(fixation, values)) return;
    const bool het = components_ > k_;
    integrateTanhSinh(
        components_, kHighLevelAgreement,
        [&](const TanhSinhRule::Point& point, int level, std::size_t index, double* out) {
          const double F = fixation(point.x, point.y);
          const double* terms = terms_.at(level, index);
          for (std::int32_t f = 0; f < k_; ++f) out[f] = F * terms[f];
          if (het) out[k_] = 2.0 * F;
        },
        values, scratch_.data(), sums_.data(), done_.get());
  }

 private:
  // integrateTanhSinh over the runs of non-zero class terms only: a zero term adds exactly
  // nothing to its sum while the gamma average is finite, so the sums, the levels run and
  // the values are those of every point. Returns false, leaving the cell to the point by
  // point integration, when the gamma average is not finite at some point.
  bool integrateByRuns(const ExactFixation& fixation, double* results) {
    const TanhSinhRule& rule = TanhSinhRule::instance();
    const bool het = components_ > k_;
    double* sums = sums_.data();
    bool* done = done_.get();
    int open = components_;
    for (int c = 0; c < components_; ++c) {
      sums[c] = 0.0;
      done[c] = false;
      results[c] = 0.0;
    }
    for (int level = 0; level < TanhSinhRule::kLevels && open > 0; ++level) {
      const auto& points = rule.points(level);
      if (fixations_.size() < points.size()) fixations_.resize(points.size());
      for (std::size_t p = 0; p < points.size(); ++p) {
        fixations_[p] = fixation(points[p].x, points[p].y);
        if (!std::isfinite(fixations_[p])) return false;
      }
      for (std::int32_t f = 0; f < k_; ++f) {
        const ClassRuns& runs = terms_.runs(level, f);
        const double* value = runs.values.data();
        double sum = sums[f];
        for (std::size_t r = 0; r < runs.bounds.size(); r += 2) {
          for (std::uint32_t p = runs.bounds[r]; p < runs.bounds[r + 1]; ++p)
            sum += points[p].weight * (fixations_[p] * *value++);
        }
        sums[f] = sum;
      }
      if (het) {
        double sum = sums[k_];
        for (std::size_t p = 0; p < points.size(); ++p)
          sum += points[p].weight * (2.0 * fixations_[p]);
        sums[k_] = sum;
      }
      const double h = rule.step(level);
      for (int c = 0; c < components_; ++c) {
        const double estimate = h * sums[c];
        if (!done[c] && level >= 3 &&
            (estimate == results[c] ||
             std::fabs(estimate - results[c]) <= kHighLevelAgreement * std::fabs(estimate))) {
          done[c] = true;
          --open;
        }
        results[c] = estimate;
      }
    }
    for (int c = 0; c < components_; ++c) {
      if (!done[c] || !std::isfinite(results[c]))
        results[c] = std::numeric_limits<double>::quiet_NaN();
    }
    return true;
  }

  std::vector<double> fixations_;
  const TanhSinhTerms& terms_;
  std::int32_t k_;
  std::int32_t components_;
  std::vector<double> scratch_;
  std::vector<double> sums_;
  std::unique_ptr<bool[]> done_;
};

}  // namespace

double fastZeta100(double s, double q) {
  constexpr int kExplicit = 12;
  constexpr double kTerms = 100.0;
  double sum = 0.0;
  for (int i = 0; i < kExplicit; ++i) sum += std::pow(q + i, -s);
  // Zeta(100, s, q) = sum_{i<100} f(i) + f(100)/2 + (q+100)^(1-s)/(s-1), f(t) = (q+t)^-s.
  // The Euler-Maclaurin formula for sum_{i=12}^{99} f(i) cancels the last two terms and
  // leaves the integral's lower end, the half term at 12 and the derivative terms.
  const double lo = q + kExplicit;
  const double hi = q + kTerms;
  const double pLo = std::pow(lo, -s);
  const double pHi = std::pow(hi, -s);
  const double uLo = 1.0 / lo;
  const double uHi = 1.0 / hi;
  // B_2j / (2j)! for j = 1..5, and the derivative factors -s(s+1)...(s+2j-2).
  constexpr double kBernoulli[] = {1.0 / 12.0, -1.0 / 720.0, 1.0 / 30240.0, -1.0 / 1209600.0,
                                   1.0 / 47900160.0};
  double factor = -s;
  double powerLo = pLo * uLo;
  double powerHi = pHi * uHi;
  double corrections = 0.0;
  for (int j = 0; j < 5; ++j) {
    corrections += kBernoulli[j] * factor * (powerHi - powerLo);
    const double next = s + 2.0 * j + 1.0;
    factor *= next * (next + 1.0);
    powerLo *= uLo * uLo;
    powerHi *= uHi * uHi;
  }
  return sum + lo * pLo / (s - 1.0) + pLo / 2.0 + corrections;
}

namespace {

// Runs work() on `threads` threads (at least one) while the calling thread keeps the
// interface alive: about ten times a second it lets the platform process events, reads the
// cancel state (setting `stop`, which the work reads) and calls report(); once more when all
// are done. Threads that cannot be started leave the work to those that could. What a worker
// throws (a failed allocation) stops the others and is rethrown here once all have stopped.
// Returns false when the run was cancelled.
template <class Work, class Report>
bool onWorkers(int threads, Work& work, std::atomic<bool>& stop, Platform& platform,
               const CancelState& cancel, Report report) {
  threads = std::max(threads, 1);
  FirstFailure failure;
  std::mutex mutex;
  std::condition_variable allDone;
  int running = threads;
  auto worker = [&] {
    failure.run(work);
    if (failure.failed()) stop.store(true);
    const std::lock_guard lock(mutex);
    if (--running == 0) allDone.notify_all();
  };
  {
    std::vector<std::jthread> workers;
    workers.reserve(static_cast<std::size_t>(threads));
    try {
      for (int t = 0; t < threads; ++t) workers.emplace_back(worker);
    } catch (const std::system_error&) {
      if (workers.empty()) throw;
      const std::lock_guard lock(mutex);
      running -= threads - static_cast<int>(workers.size());
    }
    while (true) {
      {
        std::unique_lock lock(mutex);
        if (allDone.wait_for(lock, std::chrono::milliseconds(100), [&] { return running == 0; }))
          break;
      }
      platform.processEvents();
      if (cancel.requested()) stop.store(true);
      report();
    }
  }
  failure.rethrow();
  report();
  return !stop.load();
}

// The platform of a computation that no front end watches.
class NoPlatform final : public Platform {
 public:
  std::optional<std::filesystem::path> chooseFile(const FileSlot&) override { return {}; }
  void showMessage(std::string_view) override {}
  void note(std::string_view) override {}
};

}  // namespace

bool generateTable(LookupTable& table, const TableGrid& grid, const GenerationSettings& settings,
                   Platform& platform, const CancelState& cancel, GenerationProgress* progress) {
  table.allocate();
  const std::int32_t k = table.classCount();
  const std::int32_t rows = table.beta.count;
  const std::int32_t columns = table.logMeanS.count;
  const std::int64_t cells = std::int64_t{rows} * columns;
  if (settings.stopStages != nullptr)
    settings.stopStages->assign(static_cast<std::size_t>(cells) * (k + 1), 0);

  const bool extended = settings.layout == Layout::Extended;
  const bool high = settings.precision == Precision::High;
  std::unique_ptr<StagePoints> points;
  std::unique_ptr<TanhSinhTerms> highTerms;
  if (high) {
    highTerms = std::make_unique<TanhSinhTerms>(table, extended);
  } else {
    points = std::make_unique<StagePoints>(table, extended, settings.cacheBytes,
                                           std::max(settings.threads, 1));
  }
  std::atomic<std::int64_t> nextCell{0};
  std::atomic<std::int64_t> cellsDone{0};
  std::atomic<bool> stop{false};

  auto work = [&] {
    std::optional<CellIntegrator> integrator;
    std::optional<HighCellIntegrator> highIntegrator;
    if (high) {
      highIntegrator.emplace(*highTerms, !extended);
    } else {
      integrator.emplace(*points, settings.accuracy, !extended);
    }
    std::vector<double> values(static_cast<std::size_t>(k) + 1);
    std::vector<std::uint8_t> stages(static_cast<std::size_t>(k) + 1);
    for (std::int64_t cell = nextCell.fetch_add(1); cell < cells && !stop.load();
         cell = nextCell.fetch_add(1)) {
      const auto j = static_cast<std::int32_t>(cell / columns);
      const auto l = static_cast<std::int32_t>(cell % columns);
      const double beta = grid.betas[j];
      const double meanS = std::exp(grid.logMeans[l]);
      if (high) {
        highIntegrator->integrate(beta, meanS, values.data());
        std::fill(stages.begin(), stages.end(), std::uint8_t{0});
      } else if (!integrator->integrate(beta, meanS, values.data(), stages.data(), stop)) {
        break;
      }
      for (std::int32_t f = 0; f < k; ++f) table.ePn(f, j, l) = values[f];
      if (!extended) table.heterozygosity[static_cast<std::size_t>(cell)] = values[k];
      table.divergence[static_cast<std::size_t>(cell)] =
          high ? exactDivergence(beta, meanS) : expectedDivergence(beta, meanS);
      if (settings.stopStages != nullptr) {
        auto& out = *settings.stopStages;
        for (std::int32_t f = 0; f < k; ++f)
          out[(static_cast<std::size_t>(f) * rows + j) * columns + l] = stages[f];
        out[static_cast<std::size_t>(k) * cells + cell] = stages[k];
      }
      cellsDone.fetch_add(1);
    }
  };
  const bool finished = onWorkers(
      static_cast<int>(std::min<std::int64_t>(settings.threads, std::max<std::int64_t>(cells, 1))),
      work, stop, platform, cancel, [&] {
        if (progress != nullptr) progress->update(cellsDone.load(), cells);
      });
  return finished && cellsDone.load() == cells;
}

void generateTableOneByOne(LookupTable& table, const TableGrid& grid, double accuracy,
                           std::vector<std::uint8_t>* stopStages) {
  table.allocate();
  const std::int32_t k = table.classCount();
  const std::int32_t rows = table.beta.count;
  const std::int32_t columns = table.logMeanS.count;
  const std::size_t cells = table.cells();
  if (stopStages != nullptr) stopStages->assign(cells * (k + 1), 0);

  openRhombergIntegrationClass integrator;
  integrator.accuracy = accuracy;
  ePnFunctionClass polymorphism;
  polymorphism.n = table.sampleSize;
  polymorphism.initialise();
  for (std::int32_t f = 0; f < k; ++f) {
    polymorphism.lowerFreq = table.classes[f].lower;
    polymorphism.upperFreq = table.classes[f].upper;
    for (std::int32_t j = 0; j < rows; ++j) {
      polymorphism.beta = grid.betas[j];
      for (std::int32_t l = 0; l < columns; ++l) {
        polymorphism.meanS = std::exp(grid.logMeans[l]);
        table.ePn(f, j, l) = integrator.integrate(polymorphism, 0.0, 1.0);
        if (stopStages != nullptr)
          (*stopStages)[(static_cast<std::size_t>(f) * rows + j) * columns + l] =
              static_cast<std::uint8_t>(integrator.lastStage());
      }
    }
  }
  for (std::int32_t j = 0; j < rows; ++j) {
    for (std::int32_t l = 0; l < columns; ++l) {
      table.divergence[static_cast<std::size_t>(j) * columns + l] =
          expectedDivergence(grid.betas[j], std::exp(grid.logMeans[l]));
    }
  }
  eHetFunctionClass heterozygosity;
  for (std::int32_t j = 0; j < rows; ++j) {
    heterozygosity.beta = grid.betas[j];
    for (std::int32_t l = 0; l < columns; ++l) {
      heterozygosity.meanS = std::exp(grid.logMeans[l]);
      const std::size_t cell = static_cast<std::size_t>(j) * columns + l;
      table.heterozygosity[cell] = integrator.integrate(heterozygosity, 0.0, 1.0);
      if (stopStages != nullptr)
        (*stopStages)[static_cast<std::size_t>(k) * cells + cell] =
            static_cast<std::uint8_t>(integrator.lastStage());
    }
  }
}

bool generateAdaptiveColumns(tables::AdaptiveGrid& adaptive, std::int32_t sampleSize,
                             const GenerationSettings& settings, Platform& platform,
                             const CancelState& cancel, GenerationProgress* progress) {
  const std::int32_t n = sampleSize;
  const std::int32_t columns = adaptive.columns;
  adaptive.polymorphism.assign(static_cast<std::size_t>(n) * static_cast<std::size_t>(columns),
                               0.0);
  adaptive.divergence.assign(static_cast<std::size_t>(columns), 0.0);
  LookupTable classes;
  classes.sampleSize = n;
  for (std::int32_t f = 1; f <= n; ++f) classes.classes.push_back({f, f, {}, {}});
  const auto strengthOf = [&](std::int32_t a) {
    return std::exp(adaptive.logSaMin + static_cast<double>(a + 1) * adaptive.logSaStepSize);
  };
  // Column a's values, stored by the thread that computed them.
  const auto store = [&](std::int32_t a, const std::vector<double>& values) {
    for (std::int32_t f = 0; f < n; ++f)
      adaptive.polymorphism[static_cast<std::size_t>(f) * columns + static_cast<std::size_t>(a)] =
          values[static_cast<std::size_t>(f)];
  };

  // Columns are independent: each thread takes the next block of columns not taken, so the
  // values are the same whatever the number of threads. A block's values fill whole cache
  // lines of each class's row, which no other thread writes.
  constexpr std::int32_t kColumnsPerBlock = 64;
  std::atomic<std::int32_t> nextColumn{0};
  std::atomic<std::int32_t> columnsDone{0};
  std::atomic<bool> stop{false};
  const auto eachBlock = [&](auto&& compute) {
    for (std::int32_t first = nextColumn.fetch_add(kColumnsPerBlock);
         first < columns && !stop.load(); first = nextColumn.fetch_add(kColumnsPerBlock)) {
      const std::int32_t end = std::min(columns, first + kColumnsPerBlock);
      for (std::int32_t a = first; a < end; ++a) compute(a);
      columnsDone.fetch_add(end - first);
    }
  };
  const bool high = settings.precision == Precision::High;
  std::unique_ptr<TanhSinhTerms> highTerms;
  std::unique_ptr<StagePoints> points;
  if (high) {
    highTerms = std::make_unique<TanhSinhTerms>(classes, true);
  } else {
    points = std::make_unique<StagePoints>(classes, true, settings.cacheBytes,
                                           std::max(settings.threads, 1));
  }
  auto work = [&] {
    std::vector<double> values(static_cast<std::size_t>(n));
    if (high) {
      std::vector<double> scratch(values.size());
      std::vector<double> sums(values.size());
      std::unique_ptr<bool[]> done(new bool[values.size()]);
      eachBlock([&](std::int32_t a) {
        const double strength = strengthOf(a);
        integrateTanhSinh(
            n, kHighLevelAgreement,
            [&](const TanhSinhRule::Point& point, int level, std::size_t index, double* out) {
              const double A = advantageousFixation(point.y, strength);
              const double* t = highTerms->at(level, index);
              for (std::int32_t f = 0; f < n; ++f) out[f] = A * t[f];
            },
            values.data(), scratch.data(), sums.data(), done.get());
        store(a, values);
      });
      return;
    }
    // The open Romberg scheme of the default tables, all classes of a column together at
    // the shared midpoint abscissae, each with its own convergence test.
    StageSums stageSums(*points);
    std::vector<double> sums(static_cast<std::size_t>(n));
    std::vector<double> running(static_cast<std::size_t>(n));
    std::vector<std::int32_t> open(static_cast<std::size_t>(n));
    eachBlock([&](std::int32_t a) {
      const double strength = strengthOf(a);
      std::vector<RombergStages> romberg(static_cast<std::size_t>(n),
                                         RombergStages(kTableAccuracy));
      std::fill(values.begin(), values.end(), 0.0);
      for (std::int32_t f = 0; f < n; ++f) open[f] = f;
      std::int32_t openCount = n;
      for (int stage = 1; stage <= kStages && openCount > 0; ++stage) {
        const auto& xs = points->points(stage);
        // The fixation factor is finite for every strength, but is checked all the same.
        stageSums.sums(
            stage, open.data(), openCount, true,
            [&](double x) { return advantageousFixation(1.0 - x, strength); }, sums.data());
        const double it = static_cast<double>(xs.size() / 2);
        std::int32_t kept = 0;
        for (std::int32_t i = 0; i < openCount; ++i) {
          const std::int32_t f = open[i];
          running[f] = stage == 1 ? sums[f] : (running[f] + sums[f] / it) / 3;
          if (!std::isfinite(running[f])) continue;
          if (romberg[f].addStage(running[f])) {
            values[f] = romberg[f].result();
            continue;
          }
          open[kept++] = f;
        }
        openCount = kept;
      }
      store(a, values);
    });
  };
  const bool finished = onWorkers(std::min(std::max(settings.threads, 1), std::max(columns, 1)),
                                  work, stop, platform, cancel, [&] {
                                    if (progress != nullptr)
                                      progress->updateColumns(columnsDone.load(), columns);
                                  });
  if (!finished || columnsDone.load() != columns) return false;
  for (std::int32_t a = 0; a < columns; ++a) {
    const double strength = strengthOf(a);
    // The fixation rate of a mutation of strength S relative to a neutral one; 1 at S = 0.
    adaptive.divergence[static_cast<std::size_t>(a)] =
        strength == 0.0 ? 1.0 : strength / -std::expm1(-strength);
  }
  return true;
}

void generateAdaptiveColumns(tables::AdaptiveGrid& adaptive, std::int32_t sampleSize,
                             Precision precision) {
  NoPlatform platform;
  const CancelState cancel;
  generateAdaptiveColumns(adaptive, sampleSize, {.threads = 1, .precision = precision}, platform,
                          cancel, nullptr);
}

}  // namespace zelk::tablegen
