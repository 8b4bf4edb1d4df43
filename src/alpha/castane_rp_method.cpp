/*
 * Estimates one alpha shared by all genes, where each gene has its own theta, lambda and f, and
 * Dn, Pn, Ds and Ps are Poisson counts with means built from these parameters and the site counts.
 * run reads the settings, then takes datasets one by one: it widens and checks each one, builds
 * the log-factorial table, and either reports why alpha is undefined or hands a ProfileSearch to
 * report. report asks the search for the maximum, the profile at alpha = 0, the limits and the
 * surface, in that order, and stops at the first cancellation. The annealing search calls
 * findAlpha once per value; each call rebuilds parameters, limits, steps and per-gene log
 * likelihoods through initialiseParameters. The exact search works from genes(), which reads the
 * log-factorial table, so calculateLogFactorial must run first.
 */
#include "alpha/castane_rp_method.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numeric>
#include <utility>

#include "alpha/eight_columns.h"
#include "common/numbers.h"
#include "shell/generator.h"

namespace zelk {
namespace {

using shared_alpha::ExactProfile;
using shared_alpha::kHighestAlpha;
using shared_alpha::kLowestAlpha;
using shared_alpha::kMostRatio;
using shared_alpha::Limit;
using shared_alpha::Maximum;

// Option field names, shared by options() and the lookups in readSettings.
constexpr const char* kInitialAlpha = "alphaEditField";
constexpr const char* kCIs = "calculateCIs";
constexpr const char* kSurface = "calculateSurface";
constexpr const char* kLLR = "LLRTest";
constexpr const char* kSearch = "search";

// set() in initialiseParameters starts theta and lambda below this limit.
constexpr double kMostRate = 1000000.0;  // upper limit of θ and λ
// A limit search is done when the profile is within this of its threshold.
constexpr double kClose = 0.1;
// The annealing stops when a sweep changes the total by less than this.
constexpr double kSettled = 1e-16;

// A number in a progress text or a message.
std::string shortNumber(double value) {
  // Up to ten significant digits. Example: 1234567.891234 prints as 1234567.891.
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

// The total of the per-gene log likelihoods, which are held from index 1 to the gene count.
double sumOf(const std::vector<double>& values) {
  // Position 0 carries nothing.
  return std::accumulate(values.begin() + 1, values.end(), 0.0);
}

// What the report is built on: the maximum, the profile at a given alpha, and a limit on either
// side of the maximum. Every result is empty when the run was cancelled.
class ProfileSearch {
 public:
  virtual ~ProfileSearch() = default;
  virtual std::optional<Maximum> maximum() = 0;
  // The profile log likelihood with alpha held at the given value.
  virtual std::optional<double> at(double alpha) = 0;
  virtual std::optional<Limit> limit(const Maximum& top, bool upward) = 0;
};

// Every value is an annealing run started afresh, each on a stream of its own.
class AnnealingSearch final : public ProfileSearch {
 public:
  AnnealingSearch(CastaneRPMethod& method, RunContext& context, double initialAlpha)
      : method_(method), context_(context), initialAlpha_(initialAlpha) {}

  // Two annealing runs from the same initial alpha, each on a new stream, with a cooling rate of 1
  // - 0.5^e. Example: e = 6 gives 0.984375, and each further attempt cools more slowly, up to e =
  // 11. It stops once the two log likelihoods agree within 0.01. If they never agree, it reports
  // the failure but still returns the mean of the last pair.
  std::optional<Maximum> maximum() override {
    double a1 = initialAlpha_;
    double a2 = initialAlpha_;
    std::optional<double> l1;
    std::optional<double> l2;
    bool agreed = false;
    for (int e = 6; e <= 11 && !agreed; ++e) {
      rate_ = 1 - std::pow(0.5, e);
      // Each search writes its estimate into its alpha, so both alphas start again from the
      // initial value.
      a1 = initialAlpha_;
      l1 = search(true, a1);
      if (!l1) return std::nullopt;
      a2 = initialAlpha_;
      l2 = search(true, a2);
      if (!l2) return std::nullopt;
      // Agreement is judged on the log likelihood only; the two alphas may still differ.
      agreed = std::abs(*l1 - *l2) < 0.01;
    }
    if (!agreed) context_.showProblem("Failure : can't find ML for some reason");
    return Maximum{(a1 + a2) / 2, (*l1 + *l2) / 2};
  }

  // Annealing with alpha fixed; it uses the cooling rate left by the last call of maximum().
  std::optional<double> at(double alpha) override { return search(false, alpha); }

  // From the maximum outwards in steps of 0.1 until the profile falls below the threshold,
  // then back in half steps until it rises above it, halving each time, until it is within
  // 0.1 of the threshold. Alpha goes no further than the ends of its range, and the search
  // gives up after kMostLimitEvaluations values.
  std::optional<Limit> limit(const Maximum& top, bool upward) override {
    // Two log-likelihood units below the maximum, the fall named in the help text of the CIs
    // option.
    const double threshold = top.logLikelihood - 2;
    const double outward = upward ? 1.0 : -1.0;
    const double bound = upward ? kHighestAlpha : kLowestAlpha;
    const auto beyond = [&](double a) { return upward ? a >= bound : a <= bound; };
    double a = top.alpha;
    double value = top.logLikelihood;
    double step = 0.1;
    int evaluations = 0;
    const auto close = [&] { return std::abs(value - threshold) < kClose; };
    // A maximum at or past the end of the range on this side has no limit there.
    if (beyond(a)) return Limit{std::nullopt, shared_alpha::notFallenBy(bound)};
    do {
      do {
        // The outward walk reached the end of the range without falling below the threshold.
        if (a == bound) return Limit{std::nullopt, shared_alpha::notFallenBy(bound)};
        // A step that would pass the bound lands on it, so the bound itself is evaluated once
        // before the walk gives up.
        a = beyond(a + outward * step) ? bound : a + outward * step;
        // Every evaluation counts, inward or outward; running out yields a limit with a reason,
        // not a cancellation.
        if (++evaluations > CastaneRPMethod::kMostLimitEvaluations) return tooMany();
        const auto got = at(a);
        if (!got) return std::nullopt;
        value = *got;
      } while (!(value < threshold || close()));
      // Halve, then step back inward until the profile is above the threshold again, then halve
      // once more before the next outward pass. Example: from a maximum at 0.2 the walk tries 0.3,
      // 0.4 and 0.5; if 0.5 is below the threshold, it steps back to 0.45 and, if that is above,
      // goes out again in steps of 0.025.
      step /= 2;
      if (!close()) {
        do {
          // Inward steps are held to the whole range of alpha, not just this side's bound.
          a = std::clamp(a - outward * step, kLowestAlpha, kHighestAlpha);
          if (++evaluations > CastaneRPMethod::kMostLimitEvaluations) return tooMany();
          const auto got = at(a);
          if (!got) return std::nullopt;
          value = *got;
        } while (!(value > threshold || close()));
      }
      step /= 2;
    } while (!close());
    // The limit is the last alpha evaluated, whose profile lies within kClose of the threshold.
    return Limit{a, {}};
  }

 private:
  static Limit tooMany() {
    return {std::nullopt,
            "not found (the log likelihood was not within 0.1 of 2 units below "
            "its maximum after " +
                std::to_string(CastaneRPMethod::kMostLimitEvaluations) + " evaluations)"};
  }

  // Each annealing run takes the next of the dataset's streams. Every run in this search draws a
  // stream of its own, and the same order of calls repeats the same streams.
  std::optional<double> search(bool estimate, double& alpha) {
    return method_.findAlpha(rate_, estimate, alpha, context_.datasetStream(streams_++), &context_);
  }

  CastaneRPMethod& method_;
  RunContext& context_;
  double initialAlpha_;
  // The cooling rate used when at() is called before any maximum(); it equals the rate of
  // maximum()'s first attempt.
  double rate_ = 1 - 1.0 / 64;
  int streams_ = 0;
};

// Every value from the closed form of each gene's maximum.
class ExactSearch final : public ProfileSearch {
 public:
  // Every result comes from the per-gene closed forms; nothing here is random or cancellable.
  explicit ExactSearch(std::vector<shared_alpha::Gene> genes) : profile_(std::move(genes)) {}
  std::optional<Maximum> maximum() override { return profile_.maximum(); }
  std::optional<double> at(double alpha) override { return profile_.at(alpha); }
  std::optional<Limit> limit(const Maximum& top, bool upward) override {
    return profile_.limit(top, upward);
  }

 private:
  ExactProfile profile_;
};

// Writes one limit of the "95% CIs" line: its value, or why there is none.
void writeLimit(resultsWindow& out, const Limit& limit) {
  // A missing limit prints its reason in place of a number.
  if (limit.alpha) {
    out.write(*limit.alpha);
  } else {
    out.write(limit.whyNot);
  }
}

// The report of one dataset after its method line. False when the run was cancelled.
bool report(RunContext& context, ProfileSearch& search, const CastaneRPMethod::Settings& settings) {
  // Each search call returns nothing only on cancellation, and the report stops there with false.
  // Lines already written stay in the results.
  resultsWindow& out = context.results;
  const auto top = search.maximum();
  if (!top) return false;
  out.writeLn("ML value of alpha : ", top->alpha);
  out.writeLn("Log likelihood value at ML : ", top->logLikelihood);
  out.writeLn();
  // Gives the platform a turn at its events between the maximum and the searches that follow.
  context.platform.processEvents();
  context.writer.quantity(Quantity::of("alpha", top->alpha));
  context.writer.quantity(Quantity::of("Log likelihood value at ML", top->logLikelihood));

  if (settings.LLRTest) {
    // Twice the drop from the maximum to the profile at alpha = 0. Example: a maximum of -100.0
    // and -103.5 at zero give 7.0, noted as p < 0.01.
    const auto atZero = search.at(0);
    if (!atZero) return false;
    const double statistic = 2 * (top->logLikelihood - *atZero);
    out.write("LLR test. Twice the difference in LogL = ", statistic);
    context.writer.quantity(Quantity::of("Twice the difference in LogL", statistic));
    if (const auto note = CastaneRPMethod::llrNote(statistic)) {
      out.writeLn(note->text);
      // The p quantity carries only its upper bound.
      Quantity p;
      p.name = "p";
      p.upper = note->bound;
      context.writer.quantity(p);
    } else {
      out.writeLn();
    }
  }

  std::optional<Limit> lower;
  std::optional<Limit> upper;
  // The surface is spaced by the limits, so they are found whenever the surface is asked for, even
  // without CIs.
  if (settings.calculateCIs || settings.calculateSurface) {
    context.progress.start("Finding upper CI", 0);
    upper = search.limit(*top, true);
    if (!upper) return false;
    context.progress.start("Finding lower CI", 0);
    lower = search.limit(*top, false);
    if (!lower) return false;
    out.write("95% CIs : ");
    writeLimit(out, *lower);
    out.write(", ");
    writeLimit(out, *upper);
    out.writeLn();
    out.writeLn();
    Quantity limits;
    limits.name = "95% CIs";
    limits.lower = lower->alpha;
    limits.upper = upper->alpha;
    // The reasons of both missing limits, joined by "; ".
    std::string why;
    if (!lower->alpha) why = "lower limit " + lower->whyNot;
    if (!upper->alpha) why += (why.empty() ? "" : "; ") + ("upper limit " + upper->whyNot);
    limits.undefined = why;
    context.writer.quantity(limits);
  }

  if (settings.calculateSurface) {
    out.writeLn("Calculating likelihood surface");
    out.writeLn();
    context.progress.start("Calculating likelihood surface", 0);
    // The spacing on each side comes from that side's limit, or from the other side's when
    // it has none; without either limit only the maximum is shown.
    const auto below =
        lower->alpha ? std::optional(top->alpha - *lower->alpha)
                     : (upper->alpha ? std::optional(*upper->alpha - top->alpha) : std::nullopt);
    // Without an upper limit, the upper side reuses the lower spacing. When only the upper limit
    // exists, both sides therefore take its distance.
    const auto above = upper->alpha ? std::optional(*upper->alpha - top->alpha) : below;
    auto rows = std::make_shared<std::vector<std::pair<double, double>>>();
    // An alpha outside the range is skipped, not failed; false means only that the run was
    // cancelled.
    const auto point = [&](double a) {
      // Alpha stays within its range: the model has no likelihood at 1 or above.
      if (a < kLowestAlpha || a > kHighestAlpha) return true;
      const auto value = search.at(a);
      if (!value) return false;
      out.writeLn(a, "\t", *value);
      rows->emplace_back(a, *value);
      return true;
    };
    if (below) {
      // Nine points at the maximum minus d1 * 2^k, k = 8 down to 0. Example: a lower limit 0.1
      // below the maximum gives d1 = 0.00048828125, so points from 0.125 below down to about
      // 0.0005 below. With the maximum and the side above, the rows ascend in alpha, at most 19 of
      // them.
      const double d1 = *below * 1.25 / 256;
      for (int k = 8; k >= 0; --k)
        if (!point(top->alpha - d1 * std::ldexp(1.0, k))) return false;
    }
    out.writeLn(top->alpha, "\t", top->logLikelihood);
    rows->emplace_back(top->alpha, top->logLikelihood);
    if (above) {
      const double d2 = *above * 1.25 / 256;
      for (int k = 0; k <= 8; ++k)
        if (!point(top->alpha + d2 * std::ldexp(1.0, k))) return false;
    }
    // The cell function holds its own reference to the rows, so the table stays readable after
    // this function returns.
    context.writer.table({.name = "likelihood surface",
                          .columns = {"alpha", "log likelihood"},
                          .rows = rows->size(),
                          .cell = [rows](std::size_t row, std::size_t column) {
                            const auto& [a, value] = (*rows)[row];
                            return column == 0 ? a : value;
                          }});
  }
  return true;
}

// The report of a dataset whose alpha is undefined: the reason on the estimate's line, and
// each line that depends on the estimate says that there is none.
void reportUndefined(RunContext& context, const CastaneRPMethod::Settings& settings,
                     const std::string& reason) {
  // The same lines as report, in the same order, each saying there is no value; no surface table
  // is written.
  constexpr const char* kNone = "none: alpha is undefined";
  resultsWindow& out = context.results;
  out.writeLn("ML value of alpha : ", reason);
  out.writeLn("Log likelihood value at ML : ", kNone);
  out.writeLn();
  context.writer.quantity(Quantity::undefinedAs("alpha", reason));
  context.writer.quantity(Quantity::undefinedAs("Log likelihood value at ML", kNone));
  if (settings.LLRTest) {
    out.writeLn("LLR test. Twice the difference in LogL = ", kNone);
    context.writer.quantity(Quantity::undefinedAs("Twice the difference in LogL", kNone));
  }
  if (settings.calculateCIs || settings.calculateSurface) {
    out.writeLn("95% CIs : ", kNone);
    out.writeLn();
    context.writer.quantity(Quantity::undefinedAs("95% CIs", kNone));
  }
  if (settings.calculateSurface) {
    out.writeLn("Likelihood surface : ", kNone);
    out.writeLn();
  }
}

}  // namespace

std::string CastaneRPMethod::undefinedReason() const {
  double dn = 0, pn = 0, ps = 0;
  // Sums over the genes. A negated comparison also treats a sum that is not a number as having no
  // counts.
  for (int g = 1; g <= noOfGenes(); ++g) {
    dn += data(g, kDn);
    pn += data(g, kPn);
    ps += data(g, kPs);
  }
  // Without Dn the likelihood rises for ever as alpha falls; without polymorphism every alpha
  // fits as well as any other; without Ps a gene's rate ratio f grows without bound and alpha
  // falls with it. The search would report where it stopped (its bounds, or f's), not an
  // estimate.
  if (!(dn > 0))
    return "No non-synonymous substitutions (Dn is 0 in every gene); alpha is undefined";
  // Checked in order: a dataset with neither Dn nor any polymorphism gets the Dn reason. An empty
  // string means alpha is defined.
  if (!(pn > 0) && !(ps > 0)) return "No polymorphism data; alpha is undefined";
  if (!(ps > 0)) return "No synonymous polymorphism (Ps is 0 in every gene); alpha is undefined";
  return {};
}

// Nothing is returned below the 0.05 value. Example: 5.0 gives p < 0.05, while exactly 3.84 gives
// nothing.
std::optional<CastaneRPMethod::LLRNote> CastaneRPMethod::llrNote(double statistic) {
  // Critical values of the chi-square distribution with one degree of freedom; every
  // comparison is strict.
  if (statistic > 15.1) return LLRNote{"  (p < 0.0001)", 0.0001};
  if (statistic > 10.8) return LLRNote{"  (p < 0.001)", 0.001};
  if (statistic > 6.62) return LLRNote{"  (p < 0.01)", 0.01};
  if (statistic > 3.84) return LLRNote{"  (p < 0.05)", 0.05};
  return std::nullopt;
}

std::vector<OptionSpec> CastaneRPMethod::options() {
  return {
      {.field = kInitialAlpha,
       .controlName = kInitialAlpha,
       .caption = "Initial alpha",
       .group = "Initial alpha",
       .kind = OptionKind::Number,
       .defaultText = "0.25",
       .choices = {},
       .flag = "initial-alpha",
       .help = "starting alpha of the search, strictly between -10000 and 1"},
      OptionSpec::yesNo(kCIs, "CIs", "yesButton", "noButton", "yes", "cis",
                        "find the 95% limits, where the log likelihood has fallen 2 units"),
      OptionSpec::yesNo(kSurface, "Like surface", "likeYesButton", "likeNoButton", "yes", "surface",
                        "tabulate the profile log likelihood around the estimate"),
      OptionSpec::yesNo(kLLR, "LLR test", "LLRYesButton", "LLRNoButton", "yes", "llr",
                        "test alpha = 0 by the likelihood ratio"),
      {.field = kSearch,
       .controlName = "searchGroup",
       .caption = "Search",
       .group = "Search",
       .kind = OptionKind::Choice,
       .defaultText = "annealing",
       .choices = {{"annealingButton", "Annealing", "annealing", "annealing"},
                   {"exactButton", "Exact", "exact", "exact"}},
       .flag = "search",
       .help = "simulated annealing, or the exact maximum from each gene's closed form"},
  };
}

// An initial alpha that fails the range test, including one that is not a number, refuses the
// whole run. The yes/no and search settings are read only after it passes.
Checked<CastaneRPMethod::Settings> CastaneRPMethod::readSettings(const OptionValues& values) {
  Settings settings;
  const std::string& text = values.text(kInitialAlpha);
  settings.initialAlpha = leadingNumber(text);
  if (!(settings.initialAlpha > kLowestAlpha && settings.initialAlpha < 1)) {
    return Refusal::ofField("Initial alpha: the starting value \"" + text +
                                "\" must lie strictly between -10000 and 1; the likelihood is "
                                "defined only for alpha below 1, and the search keeps alpha "
                                "above -10000",
                            "Initial alpha");
  }
  settings.calculateCIs = values.is(kCIs, "yes");
  settings.calculateSurface = values.is(kSurface, "yes");
  settings.LLRTest = values.is(kLLR, "yes");
  settings.exact = values.is(kSearch, "exact");
  return settings;
}

// Widening happens only when the check succeeds.
bool CastaneRPMethod::editData(RunContext& context) {
  return checkEightColumnData(data, context) && widenToEightColumns(data, context);
}

// Names a gene from row g of the data window's table. A row past its end gives an empty name and
// no line.
bool CastaneRPMethod::checkGenes(RunContext& context) const {
  const auto& table = context.dataWindow.data();
  const auto geneName = [&](int g) {
    const auto row = static_cast<std::size_t>(g);
    std::string where = "gene \"" + (row < table.rows.size() ? table.rows[row][0] : "") + "\"";
    if (row < table.lines.size()) where += " (line " + std::to_string(table.lines[row]) + ")";
    return where;
  };
  // Names the first few genes of a list, and how many more there are.
  const auto names = [&](const std::vector<int>& genes) {
    std::string text;
    // At most five names. Example: eight genes list five and end with " and 3 more".
    const std::size_t shown = std::min<std::size_t>(genes.size(), 5);
    for (std::size_t i = 0; i < shown; ++i) text += (i > 0 ? ", " : "") + geneName(genes[i]);
    if (genes.size() > shown) text += " and " + std::to_string(genes.size() - shown) + " more";
    return text;
  };
  std::vector<int> noSites;
  std::vector<int> negative;
  // The negated tests also catch values that are not a number.
  for (int g = 1; g <= noOfGenes(); ++g) {
    const double* r = data.row(g);
    if (!(r[kLnD] > 0 && r[kLnP] > 0 && r[kLsD] > 0 && r[kLsP] > 0)) noSites.push_back(g);
    if (!(r[kDn] >= 0 && r[kPn] >= 0 && r[kDs] >= 0 && r[kPs] >= 0)) negative.push_back(g);
  }
  // Refuses the dataset for the genes listed, if any, with the verbs for one gene and for several.
  const auto refused = [&](const std::vector<int>& genes, const char* one, const char* several,
                           const char* what) {
    if (genes.empty()) return false;
    context.refuseDataset(context.dataWindow.datasetLocation() + ": " + names(genes) +
                          (genes.size() == 1 ? one : several) + what);
    return true;
  };
  // Site counts are checked before negative counts; only the first kind found refuses the dataset.
  if (refused(noSites, " has", " have",
              " a site count of 0 or less; the likelihood needs positive site counts for every "
              "gene"))
    return false;
  if (refused(negative, " holds", " hold",
              " a negative count; counts of substitutions and polymorphisms are 0 or more"))
    return false;
  return true;
}

// Scans columns 1, 3, 5 and so on for the largest truncated value. logFact[k] is then log k!, and
// index 0 holds 0. Example: a largest count of 3 gives 0, 0, log 2 and log 6.
void CastaneRPMethod::calculateLogFactorial() {
  double largest = 0;
  for (int g = 1; g <= noOfGenes(); ++g)
    for (int j = 1; j <= data.cols(); j += 2) largest = std::max(largest, std::trunc(data(g, j)));
  // The table holds what the counts need; beyond a million, log-gamma gives the value.
  const auto size = static_cast<std::size_t>(std::min(largest, 1000000.0));
  logFact.assign(size + 1, 0.0);
  for (std::size_t k = 1; k <= size; ++k)
    logFact[k] = logFact[k - 1] + std::log(static_cast<double>(k));
}

// Counts past the table use lgamma(k + 1), which is log k! as well; fractional counts are
// truncated first.
double CastaneRPMethod::logFactorialOf(double x) const {
  const double k = std::trunc(x);
  return k < static_cast<double>(logFact.size()) ? logFact[static_cast<std::size_t>(k)]
                                                 : std::lgamma(k + 1);
}

// The log Poisson probability of x at the given mean.
double CastaneRPMethod::logPoisson(double x, double mean) const {
  return -mean + x * std::log(mean) - logFactorialOf(x);
}

// Takes a parameter index, not a gene. Indices 1 to 3 belong to gene 1, 4 to 6 to gene 2, and so
// on: theta, lambda and f in that order, with alpha last. Dn's mean is divided by 1 - alpha, so
// alpha must stay below 1.
double CastaneRPMethod::singleLogLikelihood(std::int32_t index) const {
  const int gene = (index - 1) / 3 + 1;
  const auto b = static_cast<std::size_t>(3 * (gene - 1));
  const double theta = parameters[b + 1];
  const double lambda = parameters[b + 2];
  const double f = parameters[b + 3];
  const double alpha = parameters.back();
  const double* r = data.row(gene);
  return logPoisson(r[kDn], lambda * f * r[kLnD] / (1 - alpha)) +
         logPoisson(r[kPn], theta * f * r[kLnP]) + logPoisson(r[kDs], lambda * r[kLsD]) +
         logPoisson(r[kPs], theta * r[kLsP]);
}

// Refreshes every gene's stored value; 3i - 2 is gene i's first parameter index.
double CastaneRPMethod::multiLogLikelihood() {
  double sum = 0;
  for (int i = 1; i <= noOfGenes(); ++i) {
    logLikelihoods[static_cast<std::size_t>(i)] = singleLogLikelihood(3 * i - 2);
    sum += logLikelihoods[static_cast<std::size_t>(i)];
  }
  return sum;
}

// Parameter layout from index 1: theta, lambda and f for each gene, then alpha at 3g + 1, with
// index 0 unused. When alpha is not estimated, its limits stay 0 and 0, so findAlpha never moves
// it.
void CastaneRPMethod::initialiseParameters(bool estimate, double alpha) {
  const int genes = noOfGenes();
  const auto count = static_cast<std::size_t>(3 * genes + 1);
  parameters.assign(count + 1, 0.0);
  lowerLimits.assign(count + 1, 0.0);
  upperLimits.assign(count + 1, 0.0);
  steps.assign(count + 1, 0.0);
  evaluateAll.assign(count + 1, false);
  logLikelihoods.assign(static_cast<std::size_t>(genes) + 1, 0.0);
  // A start on or above its upper limit would leave the search nowhere to go: it starts
  // inside instead.
  const auto set = [&](std::size_t k, double start, double upper) {
    parameters[k] = start < upper ? start : 0.9 * upper;
    lowerLimits[k] = 0;
    upperLimits[k] = upper;
  };
  for (int i = 1; i <= genes; ++i) {
    const double* r = data.row(i);
    const auto b = static_cast<std::size_t>(3 * (i - 1));
    set(b + 1, r[kPs] > 0 ? r[kPs] / r[kLsP] : 1 / r[kLsP], kMostRate);
    set(b + 2, r[kDs] > 0 ? r[kDs] / r[kLsD] : 1 / r[kLsD], kMostRate);
    // Zero counts start f from 0.5. Example: Pn 4, Ps 8, LsP 300 and LnP 900 give f = 1200 / 7200,
    // about 0.167.
    const double p = r[kPn] > 0 ? r[kPn] : 0.5;
    const double s = r[kPs] > 0 ? r[kPs] : 0.5;
    set(b + 3, (p * r[kLsP]) / (r[kLnP] * s), kMostRatio);
  }
  parameters[count] = alpha;
  if (estimate) {
    lowerLimits[count] = kLowestAlpha;
    upperLimits[count] = 1;
    evaluateAll[count] = true;
  }
  // Each move ranges over a tenth of its parameter's start value, half of it on each side.
  for (std::size_t k = 1; k <= count; ++k) steps[k] = 0.1 * parameters[k];
}

// Simulated annealing. Each sweep tries one move per free parameter, redrawn until it lies
// strictly inside its limits. A better value is always kept; a worse one is kept when temperature
// * log(u) is below the change. Example: at temperature 1, a fall of 0.5 is kept when u < e^-0.5,
// about 0.61. Since the temperature shrinks by rate each sweep, worse values are kept ever more
// rarely.
std::optional<double> CastaneRPMethod::findAlpha(double rate, bool estimate, double& alpha,
                                                 std::uint64_t seed, RunContext* context) {
  initialiseParameters(estimate, alpha);
  Generator random(seed);
  const auto count = parameters.size() - 1;
  std::vector<double> saved;
  double previous = multiLogLikelihood();
  double temperature = 1;
  double total = previous;
  for (std::int64_t sweep = 1;; ++sweep) {
    for (std::size_t k = 1; k <= count; ++k) {
      const double lower = lowerLimits[k];
      const double upper = upperLimits[k];
      // A parameter whose limits are equal is fixed; alpha is fixed this way when it is not
      // estimated.
      if (lower == upper) continue;
      const double old = parameters[k];
      double x = old;
      do {
        x = old + steps[k] * (random.uniform() - 0.5);
      } while (!(x > lower && x < upper));
      parameters[k] = x;
      const std::size_t gene = (k - 1) / 3 + 1;
      double before = 0;
      double after = 0;
      // Alpha enters every gene's likelihood, so all genes are evaluated again and their old
      // values kept for a rejection. Any other parameter touches only its own gene, whose stored
      // value changes only on acceptance.
      if (evaluateAll[k]) {
        before = sumOf(logLikelihoods);
        saved = logLikelihoods;
        after = multiLogLikelihood();
      } else {
        before = logLikelihoods[gene];
        after = singleLogLikelihood(static_cast<std::int32_t>(k));
      }
      const double u = random.uniform();
      if (before < after || temperature * std::log(u) < after - before) {
        // After an accepted alpha move, multiLogLikelihood has already stored the new values.
        if (!evaluateAll[k]) logLikelihoods[gene] = after;
      } else {
        parameters[k] = old;
        // The genes' values before the change, as evaluating them again would give.
        if (evaluateAll[k]) logLikelihoods.swap(saved);
      }
    }
    // The sweep ends when the total moves by less than kSettled between sweeps, or after
    // kMostSweeps.
    total = sumOf(logLikelihoods);
    // Progress is shown every tenth sweep and cancellation checked every sweep. A cancelled run
    // returns nothing and leaves alpha as it was passed in.
    if (context != nullptr) {
      if (sweep % 10 == 0) {
        context->progress.upDate("sweep " + std::to_string(sweep) + ": alpha " +
                                     shortNumber(parameters[count]) + ", log likelihood " +
                                     shortNumber(total),
                                 0);
      }
      if (context->cancelled()) return std::nullopt;
    }
    temperature *= rate;
    if (std::abs(total - previous) < kSettled || sweep >= kMostSweeps) break;
    previous = total;
  }
  // Writes back the final alpha, which is the fixed value when alpha was not estimated, and
  // returns the last total.
  alpha = parameters[count];
  return total;
}

// Each gene carries the sum of the log factorials of its four counts, the constant part of its
// Poisson log likelihood. It reads the table built by calculateLogFactorial.
std::vector<shared_alpha::Gene> CastaneRPMethod::genes() const {
  std::vector<shared_alpha::Gene> out;
  for (int g = 1; g <= noOfGenes(); ++g) {
    const double* r = data.row(g);
    shared_alpha::Gene gene{r[kDn], r[kLnD], r[kPn], r[kLnP], r[kDs], r[kLsD], r[kPs], r[kLsP], 0};
    for (const double x : {r[kDn], r[kPn], r[kDs], r[kPs]}) gene.logFactorials += logFactorialOf(x);
    out.push_back(gene);
  }
  return out;
}

void CastaneRPMethod::run(RunContext& context, const OptionValues& values) {
  const auto settings = readSettings(values);
  if (!settings) {
    context.refuse(settings.refusal());
    return;
  }
  resultsWindow& out = context.results;
  context.dataWindow.startAnalysis = true;
  std::string description;
  bool hinted = false;
  while (context.getData(description, data)) {
    // A dataset failing either check is skipped and the next one read.
    if (!editData(context) || !checkGenes(context)) continue;
    calculateLogFactorial();
    out.writeLn();
    out.writeLn("Method of Castane and Rensley-Pike (2004) Mol. Biol. Evol.");
    out.writeLn();
    if (const std::string reason = undefinedReason(); !reason.empty()) {
      reportUndefined(context, *settings, reason);
      continue;
    }
    // The hint about slow annealing is given at most once per run, at the first dataset large
    // enough.
    if (!settings->exact && noOfGenes() >= kSlowAnnealingGenes && !hinted) {
      hinted = true;
      context.platform.note(
          "the annealing search takes long on " + std::to_string(noOfGenes()) +
          " genes; the exact search (Search: Exact, --search exact) gives the same estimate, "
          "the exact maximum, in a fraction of the time");
    }
    context.progress.start("Finding ML of alpha", 0);
    std::unique_ptr<ProfileSearch> search;
    if (settings->exact) {
      search = std::make_unique<ExactSearch>(genes());
    } else {
      search = std::make_unique<AnnealingSearch>(*this, context, settings->initialAlpha);
    }
    const bool completed = report(context, *search, *settings);
    context.progress.finish();
    // A cancellation ends the run; later datasets are not read.
    if (!completed) return;
  }
}

}  // namespace zelk
