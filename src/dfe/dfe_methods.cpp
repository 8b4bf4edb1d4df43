/*
 * Runs the DFE analysis for a series of datasets. run() reads and checks the options once, writes
 * the heading, and then handles each dataset in a fixed order: initialiseParameters (the class
 * count, start values, limits and step widths), calculateConstants (the log-factorials),
 * loadLookUpTable, and MCMC. MCMC builds one chain per requested chain, optionally wraps each in
 * JointMoves, runs them together, pools their samples, and reports them. The cached likelihood
 * engine_ reads the data, tables and log-factorials by reference, so each step that replaces one
 * of these first resets engine_, and engine() builds it again on demand.
 */
#include "dfe/dfe_methods.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>

#include "common/numbers.h"
#include "common/parallel.h"
#include "dfe/expected_spectra.h"
#include "dfe/gamma_chain.h"
#include "dfe/joint_moves.h"
#include "mcmc/chains.h"
#include "mcmc/team.h"
#include "shell/column_names.h"
#include "stats/special_function.h"

namespace zelk::dfe {
namespace {

// Serves both as the start of each gene's size factor and as the scale between the typed mean 4Ns
// and S-bar. For example, a typed mean of 10000 starts S-bar at 1, and the typed limit of the mean
// is 100 * 10000 = 1e6.
constexpr double kStartSize = 10000;      // every gene's size factor N_g at the start
constexpr double kMostSize = 100000000;   // upper limit of N_g
constexpr double kMostDivergence = 1e13;  // upper limit of T
constexpr double kMostMeanOrShape = 100;  // upper limit of S-bar and of beta
constexpr double kMostWeight = 100;       // upper limit of a class weight
// The rate factor u_g is bounded to a factor of ten either side of its start d. For example, d =
// 2e-8 gives limits 2e-9 and 2e-7.
constexpr double kRateRange = 10;         // u_g lies within D / 10 .. D * 10
// The largest sample size accepted in column 1 of the first gene.
constexpr double kMostSampleSize = 1000000;

// The shares of the gamma distribution reported per sample, on the scale of 4Ns.
constexpr double kShareBounds[5] = {0, 2, 20, 200, 20000000};

constexpr auto yesNo = OptionSpec::yesNo;
constexpr auto textField = OptionSpec::textField;

}  // namespace

// Any text other than "RPM" selects RPPQ, so the adaptive-strength model can only be reached
// through the Model constructor.
DFEmethods::DFEmethods(const std::string& type)
    : DFEmethods(type == "RPM" ? Model::RPM : Model::RPPQ) {}

// Only RPPQ and RPM set analysisType; for AdaptiveStrength it keeps whatever value it had.
DFEmethods::DFEmethods(Model model) : model_(model) {
  if (model == Model::RPPQ) analysisType = "RPPQ";
  if (model == Model::RPM) analysisType = "RPM";
}

DFEmethods::~DFEmethods() = default;

// Every type gets the singleton, start-value and run-length options. RPM adds its start value,
// polymorphism and alpha/omegaA choice, and the joint-moves option always comes last.
std::vector<OptionSpec> DFEmethods::options(std::string_view type) {
  std::vector<OptionSpec> record = {
      yesNo(kIncludeSingletons, "Include singletons", "includeSingletonsYes", "includeSingletonsNo",
            "yes", "include-singletons", "fit frequency class 1 (the singletons)"),
      textField(kMeanS, "Mean S (4Ns)", "DFE start values", OptionKind::Number, "10000", "mean-s",
                "start value of the mean selection strength 4Ns"),
      textField(kShape, "Shape", "DFE start values", OptionKind::Number, "0.25", "shape",
                "start value of the gamma shape"),
      mcmc::ControlOptions::propWidth("0.1"),
      mcmc::ControlOptions::burnIn("100000"),
      mcmc::ControlOptions::sampling("1000"),
      mcmc::ControlOptions::reps("1000000"),
  };
  if (type == "RPM") {
    record.push_back(textField(kAlpha, "Start Value", "Adaptive evolution", OptionKind::Number,
                               "0.25", "adaptive-start", "start value of alpha or omegaA"));
    record.push_back(yesNo(kIncludePolymorphism, "Include polymorphism",
                           "yesIncludePolymorphismButton", "noIncludePolymrorphismButton", "no",
                           "include-polymorphism",
                           "take the divergence counts to include the polymorphisms"));
    // readSettings later tests this field against "alpha"; any other choice estimates omegaA.
    record.push_back({.field = kEstimate,
                      .controlName = "alphaOrOmegaAGroup",
                      .caption = "Alpha or OmegaA",
                      .group = "Alpha or OmegaA",
                      .kind = OptionKind::Choice,
                      .defaultText = "alpha",
                      .choices = {{"alphaButton", "alpha", "alpha", "alpha"},
                                  {"aButton", "omegaA", "omegaA", "omegaA"}},
                      .flag = "estimate",
                      .help = "estimate the proportion of adaptive substitutions (alpha) or "
                              "their rate relative to neutral (omegaA)"});
  }
  record.push_back(jointMovesOption());
  return record;
}

// Marked as not belonging to the dialog, so it is reachable only through its flag.
OptionSpec DFEmethods::jointMovesOption() {
  OptionSpec option = yesNo(
      kJointMoves, "Joint moves", "jointMovesYes", "jointMovesNo", "no", "joint-moves",
      "also move the shape, the mean and alpha or omegaA together every fourth step, so that a "
      "chain can leave a cell of the table's grid (each step takes about 1.1 times as long)");
  option.dialog = false;
  return option;
}

// The help text names the layout the reader expects: the extended one for the adaptive-strength
// model, the core one otherwise.
FileSlot DFEmethods::tableSlot(bool extendedLayout) {
  return FileSlot::open("table", "Select a lookup table", "table",
                        extendedLayout ? "the lookup table in the extended layout, with the "
                                         "adaptive grid, for the dataset's sample size"
                                       : "the lookup table (written by vorrel) for the dataset's "
                                         "sample size and classes");
}

// Everything is read into a local DfeSettings and copied into the members only after every check
// passes, so a refused option leaves the previous settings in force.
Checked<void> DFEmethods::readSettings(const OptionValues& values) {
  const auto number = [&](const char* field) { return leadingNumber(values.text(field)); };
  const auto refused = [](const char* caption, std::string message) {
    return std::optional<Refusal>(Refusal::ofField(std::move(message), caption));
  };
  // The bounds are strict, and a value that is not a number fails both comparisons and is refused.
  // For example, a shape of 0 or of 100 is refused, while 0.25 passes.
  const auto outside = [&](const char* caption, const char* field, double value, double lower,
                           double upper) -> std::optional<Refusal> {
    if (value > lower && value < upper) return std::nullopt;
    return refused(caption, std::string(caption) + ": the start value \"" + values.text(field) +
                                "\" must lie strictly between " + messageNumber(lower) + " and " +
                                messageNumber(upper) +
                                ", or the sampler could never propose a value inside its limits");
  };
  // The text is truncated toward zero before it is checked. "2.9" gives 2, "-0.5" truncates to -0
  // and passes as 0, and not-a-number or a value above the int32 maximum is refused.
  const auto count = [&](const char* caption, const char* field,
                         std::int32_t& out) -> std::optional<Refusal> {
    const double value = std::trunc(number(field));
    if (!(value >= 0 && value <= std::numeric_limits<std::int32_t>::max())) {
      return refused(caption, std::string(caption) + ": \"" + values.text(field) +
                                  "\" is not a usable number of steps; enter a whole number "
                                  "from 0 to " +
                                  integerText(std::numeric_limits<std::int32_t>::max()));
    }
    out = static_cast<std::int32_t>(value);
    return std::nullopt;
  };

  DfeSettings read;
  read.includeSingletons = values.is(kIncludeSingletons, "yes");
  read.meanS = number(kMeanS);
  read.shape = number(kShape);
  read.propWidth = number(kPropWidth);
  read.jointMoves = values.is(kJointMoves, "yes");
  // The limit is on the mean per unit of gene size, S-bar; it is stated on the scale typed.
  if (auto refusal = outside("Mean S (4Ns)", kMeanS, read.meanS, 0, kMostMeanOrShape * kStartSize))
    return *refusal;
  if (auto refusal = outside("Shape", kShape, read.shape, 0, kMostMeanOrShape)) return *refusal;
  // Zero is allowed and makes every step width 0, because setPosition multiplies each start by
  // this width. Negative, infinite and not-a-number widths are refused.
  if (!(read.propWidth >= 0 && std::isfinite(read.propWidth))) {
    return *refused("Prop. width", "Prop. width: \"" + values.text(kPropWidth) +
                                       "\" must be 0 or more; a negative proposal width has no "
                                       "meaning");
  }
  if (auto refusal = count("Burn-in", kBurnIn, read.burnIn)) return *refusal;
  if (auto refusal = count("Sampling", kSampling, read.sampling)) return *refusal;
  if (auto refusal = count("No. of reps", kReps, read.reps)) return *refusal;
  // The sum is formed in 64 bits so that two large int32 counts cannot overflow before they are
  // compared.
  if (std::int64_t{read.burnIn} + read.reps > std::numeric_limits<std::int32_t>::max()) {
    return *refused("No. of reps", "Burn-in and No. of reps: together they must not exceed " +
                                       integerText(std::numeric_limits<std::int32_t>::max()) +
                                       " steps");
  }
  // The lower limit is -100 for both estimates. The upper limit is 1 for alpha and 100 for omegaA,
  // and initialiseParameters uses the same limits for the sampler.
  if (model_ == Model::RPM) {
    read.estimateAlpha = values.is(kEstimate, "alpha");
    read.includePolymorphism = values.is(kIncludePolymorphism, "yes");
    read.adaptiveStart = number(kAlpha);
    if (auto refusal =
            outside("Start Value", kAlpha, read.adaptiveStart, -100, read.estimateAlpha ? 1 : 100))
      return *refusal;
  }
  // Strength is bounded on the typed scale by kStartSize. initialiseParameters divides it by
  // kStartSize, which gives the sampler's range 0 to 1.
  if (model_ == Model::AdaptiveStrength) {
    read.includePolymorphism = values.is(kIncludePolymorphism, "yes");
    read.proportion = number(kProportion);
    read.strength = number(kStrength);
    if (auto refusal = outside("Proportion", kProportion, read.proportion, -1, 1)) return *refusal;
    if (auto refusal = outside("Strength", kStrength, read.strength, 0, kStartSize))
      return *refusal;
  }
  // Reached only when every check has passed.
  settings = read;
  includeSingletons = read.includeSingletons;
  includePolymorphism = read.includePolymorphism;
  estimateAlpha = read.estimateAlpha;
  return Checked<void>::passed();
}

// Depends on noOfGenes and noOfCats, so it is meaningful only after initialiseParameters has set
// them.
ParameterLayout DFEmethods::layout() const {
  return ParameterLayout::of(model_, noOfGenes, noOfCats);
}

// Always returns false, so callers can return its result directly.
bool DFEmethods::refuseDataset(RunContext& context, const std::string& why) {
  context.refuseDataset(context.dataWindow.datasetLocation() + ": " + why);
  return false;
}

bool DFEmethods::refuseTable(RunContext& context, Refusal refusal) {
  // The dataset is named first; the table's file and line stay where the refusal has them.
  refusal.message = context.dataWindow.datasetLocation() + ": " + refusal.message;
  context.refuse(std::move(refusal));
  return false;
}

// For AdaptiveStrength the class count comes from the sample size (noOfCats = n - 1), so fewer
// than 2 classes means n < 3. Its width needs two site columns, two sets of classes and four
// divergence columns. The other models derive the class count from the width, so a count below 1
// means fewer than 5 columns (RPPQ) or 9 (RPM).
bool DFEmethods::checkDataset(RunContext& context) {
  const std::int32_t width = data.cols();
  if (model_ == Model::AdaptiveStrength) {
    if (noOfCats < 2) {
      return refuseDataset(context, "the sample size in column 1 is " + integerText(sampleSize) +
                                        "; this analysis needs a sample size of at least 3");
    }
    if (width < 2 * noOfCats + 7) {
      return refuseDataset(context, "a sample size of " + integerText(sampleSize) + " needs " +
                                        integerText(2 * noOfCats + 7) +
                                        " numeric columns (two site counts, " +
                                        integerText(noOfCats) +
                                        " classes of each kind and four divergence columns), "
                                        "but the dataset has " +
                                        integerText(width));
    }
  } else if (noOfCats < 1) {
    return refuseDataset(context, "the dataset has " + integerText(width) +
                                      " numeric columns, too few for one " +
                                      "frequency class (at least " +
                                      integerText(model_ == Model::RPM ? 9 : 5) + " are needed)");
  }
  // RPM and AdaptiveStrength both read the divergence columns.
  const bool withDivergence = model_ != Model::RPPQ;
  const DatasetColumns at{noOfCats, width};
  const auto& table = context.dataWindow.data();
  // The line number is added only when the data window recorded one for this row.
  const auto geneName = [&](std::int32_t g) {
    const auto row = static_cast<std::size_t>(g);
    std::string where = "gene \"" + table.rows[row][0] + "\"";
    if (row < table.lines.size())
      where += " (line " + integerText(static_cast<std::int64_t>(table.lines[row])) + ")";
    return where;
  };
  for (std::int32_t g = 1; g <= noOfGenes; ++g) {
    // Column 1, the sample size, is skipped. The message shows j + 1 because the file's first
    // column holds the gene name, which is read here from rows[row][0].
    for (std::int32_t j = 2; j <= width; ++j) {
      if (data(g, j) < 0) {
        return refuseDataset(context, geneName(g) + " holds the negative count " +
                                          messageNumber(data(g, j)) + " in column " +
                                          integerText(j + 1) + " of the file");
      }
    }
    const auto noSites = [&](std::int32_t column, const char* what) {
      return refuseDataset(context, geneName(g) + " has no " + what + " (column " +
                                        integerText(column + 1) +
                                        " of the file is 0), so its likelihood is not defined");
    };
    // The negated test also refuses a site count that is not a number. The divergence site counts
    // are truncated first, so 0.5 sites is refused as 0.
    if (!(data(g, DatasetColumns::kLn) > 0))
      return noSites(DatasetColumns::kLn, "non-synonymous sites");
    if (!(data(g, at.ls()) > 0)) return noSites(at.ls(), "synonymous sites");
    if (withDivergence) {
      if (!(std::trunc(data(g, at.lnd())) > 0))
        return noSites(at.lnd(), "non-synonymous sites for divergence");
      if (!(std::trunc(data(g, at.lsd())) > 0))
        return noSites(at.lsd(), "synonymous sites for divergence");
    }
  }
  warnPolymorphismsBeyondSites(context);
  return true;
}

// Counts every gene and kind (Pn or Ps) whose class total exceeds its sites, names the first
// kShown of them, and summarises the rest.
void DFEmethods::warnPolymorphismsBeyondSites(RunContext& context) const {
  // A polymorphic site is counted in one class, so a gene's classes together hold no more
  // polymorphisms than it has sites.
  const DatasetColumns at{noOfCats, data.cols()};
  constexpr int kShown = 3;
  std::string places;
  int count = 0;
  for (std::int32_t g = 1; g <= noOfGenes; ++g) {
    for (const bool synonymous : {false, true}) {
      double held = 0;
      for (std::int32_t f = 1; f <= noOfCats; ++f)
        held += data(g, synonymous ? at.ps(f) : at.pn(f));
      const std::int32_t sites = synonymous ? at.ls() : DatasetColumns::kLn;
      // A total that is not a number fails the comparison and is not reported.
      if (!(held > data(g, sites))) continue;
      if (count < kShown) {
        places += std::string(count > 0 ? "; " : "") + context.dataWindow.cellPlace(g, sites) +
                  " gives " + messageNumber(data(g, sites)) + " sites, fewer than the " +
                  messageNumber(held) + (synonymous ? " Ps" : " Pn") + " of the gene's classes";
      }
      ++count;
    }
  }
  if (count == 0) return;
  std::string warning = context.dataWindow.datasetLocation() + ": " + integerText(count) +
                        (count == 1 ? " sum of polymorphisms exceeds its number of sites: "
                                    : " sums of polymorphisms exceed their numbers of sites: ") +
                        places;
  if (count > kShown) warning += "; and " + integerText(count - kShown) + " more";
  warning +=
      ". A site holds one polymorphism at most: check that the columns are in the order n, Ln, "
      "Pn of each class, Ls, Ps of each class";
  context.warn(warning);
}

// The step width is propWidth times the start. For example, 0.1 * 10000 gives 1000, and a position
// that starts at 0 gets width 0.
void DFEmethods::setPosition(std::int32_t p, double start, double lower, double upper,
                             bool shared) {
  const auto i = static_cast<std::size_t>(p);
  parameters[i] = start;
  lowerLimits[i] = lower;
  upperLimits[i] = upper;
  evaluateAll[i] = shared;
  steps[i] = settings.propWidth * start;
}

// engine_ is dropped first because it holds a copy of the previous dataset's data.
bool DFEmethods::initialiseParameters(RunContext& context) {
  engine_.reset();
  noOfGenes = data.rows();
  if (!checkColumnNames(
          context,
          model_ == Model::RPPQ ? Layout::FrequencyClasses : Layout::FrequencyClassesWithDivergence,
          data.cols()))
    return false;
  // With no genes the size reads as 0 and is refused. A fractional size passes this check but is
  // caught by the next one, which compares the truncated value with the cell.
  const double typedSize = noOfGenes >= 1 ? std::trunc(data(1, 1)) : 0;
  if (!(typedSize >= 1 && typedSize <= kMostSampleSize)) {
    return refuseDataset(context,
                         "column 1 of the first gene should hold the sample size, a "
                         "whole number from 1 to " +
                             messageNumber(kMostSampleSize));
  }
  if (typedSize != data(1, 1)) {
    context.refuseCell(1, 1,
                       "the sample size " + messageNumber(data(1, 1)) +
                           " is not a whole number; column 1 of the first gene holds the "
                           "number of sequences sampled");
    return false;
  }
  sampleSize = static_cast<std::int32_t>(typedSize);
  parametersPerGene = 2;
  const std::int32_t width = data.cols();
  // RPPQ rows hold n, Ln, the Pn classes, Ls and the Ps classes, so width = 3 + 2 classes; for
  // example, 11 columns give 4 classes. RPM adds four divergence columns, so width = 7 + 2
  // classes. AdaptiveStrength takes n - 1 classes and relies on checkDataset to confirm the width.
  switch (model_) {
    case Model::RPPQ:
      noOfCats = (width - 3) / 2;
      break;
    case Model::RPM:
      noOfCats = (width - 7) / 2;
      break;
    case Model::AdaptiveStrength:
      noOfCats = sampleSize - 1;
      break;
  }
  if (!checkDataset(context)) return false;
  const ParameterLayout positions = layout();
  noOfParameters = positions.count;
  RoffSet = positions.rOffset;
  // Pn of class f sits at column 2 + f and Ps of class f at noOfCats + 3 + f. Column noOfCats + 3
  // itself is Ls, and the divergence columns start three columns before the end.
  PnOffSet = 2;
  PsOffSet = noOfCats + 3;
  divOffSet = width - 3;

  // The start of the rate factors: synonymous singletons per synonymous site.
  const DatasetColumns at{noOfCats, width};
  // The start of d is the total synonymous singletons over the total truncated synonymous sites,
  // divided by kStartSize. For example, 200 singletons over 1e6 sites give 2e-4 / 1e4 = 2e-8.
  // Class 1 is read even when singletons are left out of the fit.
  double singletons = 0;
  double sites = 0;
  for (std::int32_t g = 1; g <= noOfGenes; ++g) {
    singletons += data(g, at.ps(1));
    sites += std::trunc(data(g, at.ls()));
  }
  const double d = singletons / sites / kStartSize;
  if (!(d > 0 && std::isfinite(d))) {
    return refuseDataset(context,
                         "no gene has a synonymous singleton (column " + integerText(at.ps(1) + 1) +
                             " of the file), so the genes' rate factors would start at 0 and "
                             "never move, and every likelihood would be undefined");
  }
  double divergenceStart = 0;
  if (model_ != Model::RPPQ) {
    double substitutions = 0;
    double divergenceSites = 0;
    for (std::int32_t g = 1; g <= noOfGenes; ++g) {
      substitutions += data(g, at.ds());
      divergenceSites += std::trunc(data(g, at.lsd()));
    }
    // Zero substitutions count as one, so the start stays positive. For example, Ds = 500, Lsd =
    // 1e6 and d = 2e-8 give 500 / 0.02 = 25000.
    divergenceStart = (substitutions == 0 ? 1 : substitutions) / (divergenceSites * d);
  }

  // Positions are 1-based, so index 0 of each vector is left unused.
  const auto size = static_cast<std::size_t>(noOfParameters) + 1;
  parameters.assign(size, 0.0);
  lowerLimits.assign(size, 0.0);
  upperLimits.assign(size, 0.0);
  steps.assign(size, 0.0);
  evaluateAll.assign(size, false);
  logLikelihoods.assign(static_cast<std::size_t>(noOfGenes) + 1, 0.0);
  // Gene g owns position 2g - 1 (its size factor N_g) and position 2g (its rate factor u_g).
  // Neither is shared, so a proposal there re-evaluates only that gene.
  for (std::int32_t g = 1; g <= noOfGenes; ++g) {
    setPosition(2 * g - 1, kStartSize, 0, kMostSize, false);
    setPosition(2 * g, d, d / kRateRange, d * kRateRange, false);
  }
  // Weights are set from class 2 onward. Class 1's position keeps its start of 0 and equal limits
  // of 0 and 0, so reportChains leaves it unnamed.
  for (std::int32_t f = 2; f <= noOfCats; ++f) setPosition(RoffSet + f, 1, 0, kMostWeight, true);
  // The mean is held per unit of gene size. For example, a typed 10000 is stored as 1, with an
  // upper limit of 100.
  setPosition(positions.meanS, settings.meanS / kStartSize, 0, kMostMeanOrShape, true);
  setPosition(positions.shape, settings.shape, 0, kMostMeanOrShape, true);
  // A layout position of 0 means the model has no such parameter.
  if (positions.adaptive != 0)
    setPosition(positions.adaptive, settings.adaptiveStart, -100, estimateAlpha ? 1 : 100, true);
  if (positions.divergence != 0) {
    // The same bounds that setPosition gives T; a start outside them is refused instead of being
    // clamped.
    if (!(divergenceStart > 0 && divergenceStart < kMostDivergence)) {
      return refuseDataset(
          context, "the divergence factor would start at " + messageNumber(divergenceStart) +
                       ", outside its limits 0 and 1e13 (too few synonymous sites for "
                       "divergence against synonymous singletons)");
    }
    setPosition(positions.divergence, divergenceStart, 0, kMostDivergence, true);
  }
  if (positions.proportion != 0) {
    setPosition(positions.proportion, settings.proportion, -1, 1, true);
    // Divided by kStartSize like the mean, so the typed upper bound kStartSize checked in
    // readSettings maps onto the limit 1.
    setPosition(positions.strength, settings.strength / kStartSize, 0, 1, true);
  }
  return true;
}

// Finds the largest count so that the log-factorial table covers it. Columns 1 and 2 and the Ls
// column are skipped, and for RPM so are the columns at width - 3 and width - 1; AdaptiveStrength
// scans all of its divergence columns. Each new maximum is stored truncated.
void DFEmethods::calculateConstants() {
  engine_.reset();
  const std::int32_t width = data.cols();
  double largest = 0;
  for (std::int32_t i = 1; i <= noOfGenes; ++i) {
    for (std::int32_t j = 3; j <= width; ++j) {
      if (j == noOfCats + 3) continue;
      if (model_ == Model::RPM && (j == width - 1 || j == width - 3)) continue;
      if (largest < data(i, j)) largest = std::trunc(data(i, j));
    }
  }
  // Counts beyond the table take ln k! from the log-gamma function.
  logFact.build(largest);
}

// A core-layout table is reused while the sample size equals the last one loaded. The extended
// table is read again for every dataset. A mismatch clears currentLookUpTable, so the next dataset
// asks for a table again.
bool DFEmethods::loadLookUpTable(RunContext& context) {
  const bool extended = model_ == Model::AdaptiveStrength;
  if (!extended && currentLookUpTable == sampleSize && sampleSize != 0) return true;
  engine_.reset();
  const auto chosen = context.file(tableSlot(extended));
  if (!chosen) {
    return refuseDataset(context, "no lookup table was chosen, so the dataset is not analysed");
  }
  if (extended) {
    auto read = tables::readExtendedLookupTable(*chosen, noOfCats + 1);
    if (!read) return refuseTable(context, read.refusal());
    tables = fromExtendedLayout(*read);
  } else {
    auto read = tables::readLookupTable(*chosen);
    if (!read) return refuseTable(context, read.refusal());
    const tables::LookupTable& table = *read;
    if (table.classCount() != noOfCats || table.sampleSize != sampleSize) {
      currentLookUpTable = 0;
      return refuseDataset(context, "the lookup table does not fit it: " + chosen->string() +
                                        " line 2 gives " + integerText(table.classCount()) +
                                        " frequency classes and sample size " +
                                        integerText(table.sampleSize) + ", but the dataset has " +
                                        integerText(noOfCats) + " classes and sample size " +
                                        integerText(sampleSize));
    }
    tables = fromCoreLayout(table);
  }
  currentLookUpTable = sampleSize;
  return true;
}

// ln of the Poisson probability of x at the given mean: -mean + x ln(mean) - ln x!. For example, x
// = 0 gives -mean.
double DFEmethods::logPoisson(double x, double mean) const {
  return -mean + x * std::log(mean) - logFact(x);
}

// Built lazily and rebuilt when any of the three flags differs from those it was built with. The
// other inputs are covered because every step that replaces them resets engine_.
DfeLikelihood& DFEmethods::engine() const {
  const ModelSettings wanted{model_, includeSingletons, includePolymorphism, estimateAlpha};
  if (!engine_ || engineSettings_.includeSingletons != wanted.includeSingletons ||
      engineSettings_.includePolymorphism != wanted.includePolymorphism ||
      engineSettings_.estimateAlpha != wanted.estimateAlpha) {
    engine_ = std::make_unique<DfeLikelihood>(wanted, data, noOfCats, tables, logFact);
    engineSettings_ = wanted;
  }
  return *engine_;
}

// Needs at least two hardware threads, plus a gene count that reaches the model's own threshold.
bool DFEmethods::spreadsGenes(Model model, std::int32_t genes) {
  if (hardwareThreads() < 2) return false;
  return genes >= (model == Model::AdaptiveStrength ? kParallelAdaptiveGenes : kParallelGenes);
}

// The cached DfeLikelihood serves the adaptive-strength model and small datasets. Otherwise a new
// GammaChain is built on every call, replacing the previous one held in chain_.
DfeChain& DFEmethods::chain() {
  if (model_ == Model::AdaptiveStrength || noOfGenes < kBatchedGenes) return engine();
  chain_ = std::make_unique<GammaChain>(
      ModelSettings{model_, includeSingletons, includePolymorphism, estimateAlpha}, data, noOfCats,
      tables, logFact);
  return *chain_;
}

// Makes the same choice as chain(), but always builds a fresh object that the caller owns; MCMC
// uses it for every chain after the first.
std::unique_ptr<DfeChain> DFEmethods::newChain() const {
  const ModelSettings wanted{model_, includeSingletons, includePolymorphism, estimateAlpha};
  if (model_ == Model::AdaptiveStrength || noOfGenes < kBatchedGenes)
    return std::make_unique<DfeLikelihood>(wanted, data, noOfCats, tables, logFact);
  return std::make_unique<GammaChain>(wanted, data, noOfCats, tables, logFact);
}

bool DFEmethods::shapeInGrid(double beta) const {
  return tables.rowOf(beta) >= 1 && tables.rowOf(beta) <= tables.maxBetaIndex;
}

// S-bar is converted back to the typed scale before its logarithm is taken. Only the upper end of
// the columns is tested here.
bool DFEmethods::meanInGrid(double meanSbar) const {
  return tables.columnOf(std::log(meanSbar * kStartSize)) <= tables.maxMeanSIndex;
}

// Chain 0 starts at the settled starts. The others are dispersed within the limits by
// mcmc::dispersedStart, which receives the count of gene positions, 2 * noOfGenes. A shape or mean
// dispersed off the grid is put back to its settled start.
std::vector<double> DFEmethods::chainStart(const RunContext& context, int chain) const {
  if (chain == 0) return parameters;
  auto start = mcmc::dispersedStart(parameters, lowerLimits, upperLimits, 2 * noOfGenes,
                                    context.datasetStream(chain));
  // Off the grid every likelihood is the out-of-grid value and the chain could not move.
  const ParameterLayout positions = layout();
  const auto shape = static_cast<std::size_t>(positions.shape);
  const auto meanS = static_cast<std::size_t>(positions.meanS);
  if (!shapeInGrid(start[shape])) start[shape] = parameters[shape];
  if (!meanInGrid(start[meanS])) start[meanS] = parameters[meanS];
  return start;
}

double DFEmethods::logLikelihoodLookUp(std::int32_t p) const {
  return engine().geneLogLikelihood(p, parameters);
}

// A refusal here makes MCMC return true, so run() goes on to the next dataset.
bool DFEmethods::checkStartInGrid(RunContext& context) {
  const ParameterLayout positions = layout();
  const double beta = parameters[static_cast<std::size_t>(positions.shape)];
  if (!shapeInGrid(beta)) {
    // The last grid shape is betaMin + (maxBetaIndex - 1) * betaStep. For example, 0.05 + 19 *
    // 0.05 = 1 for 20 rows.
    const double last = tables.betaMin + (tables.maxBetaIndex - 1) * tables.betaStep;
    return refuseDataset(context, "Shape: the start value " + messageNumber(beta) +
                                      " lies outside the lookup table's shapes (" +
                                      messageNumber(tables.betaMin) + " to " + messageNumber(last) +
                                      "), where every likelihood is " + "the out-of-grid value");
  }
  // Multiplied back to the typed scale for the message only; the grid test itself takes S-bar.
  const double meanS = parameters[static_cast<std::size_t>(positions.meanS)] * kStartSize;
  if (!meanInGrid(parameters[static_cast<std::size_t>(positions.meanS)])) {
    const double last =
        std::exp(tables.logMeanSMin + (tables.maxMeanSIndex - 1) * tables.logMeanSStep);
    return refuseDataset(context, "Mean S (4Ns): the start value " + messageNumber(meanS) +
                                      " lies above the lookup table's largest mean (" +
                                      messageNumber(last) + "), where every likelihood is " +
                                      "the out-of-grid value");
  }
  return true;
}

// For a multi-dataset file, the columns are headed here, and report() later fills one row per
// dataset.
void DFEmethods::writeOpening(RunContext& context) const {
  resultsWindow& out = context.results;
  out.writeLn();
  if (model_ == Model::AdaptiveStrength) {
    out.writeLn("Running new method");
    out.writeLn();
  }
  if (model_ == Model::RPPQ) {
    out.writeLn("Running method of RP, Penhalt and Quillon (2006) Genetics");
  } else {
    out.writeLn("Running method of RP and Moffrey (2009) Mol. Biol. Evol.");
  }
  out.writeLn();
  out.writeLn("Dataset " + context.dataWindow.title());
  out.writeLn();
  if (context.dataWindow.multiDataFile) {
    out.autoTabulate = true;
    out.tabLength = 15;
    if (model_ == Model::RPM) {
      out.writeLn("File", "Shape", "SE", "Mean 4Ns", "SE", "Ns(0-1)", "SE", "Ns(1-10)", "SE",
                  "Ns(10-100)", "SE", "Ns(>100)", "SE", estimateAlpha ? "alpha" : "omegaA", "SE");
    } else {
      out.writeLn("File", "Shape", "SE", "Mean 4Ns", "SE");
    }
  } else {
    out.autoTabulate = false;
  }
}

// Titles and sampleColumns agree: 8 columns, plus one for RPM's adaptive value, or two (Pa and Sa)
// for the adaptive-strength model.
std::string DFEmethods::sampleTitles() const {
  std::string titles = "Step,LogLike,Shape,Mean 4Nes,Nes(0-1),Nes(1-10),Nes(10-100),Nes(>100)";
  if (model_ == Model::RPM) titles += estimateAlpha ? ",Alpha" : ",omegaA";
  if (model_ == Model::AdaptiveStrength) titles += ",Pa,Sa";
  return titles;
}

std::int32_t DFEmethods::sampleColumns() const {
  switch (model_) {
    case Model::RPPQ:
      return 8;
    case Model::RPM:
      return 9;
    case Model::AdaptiveStrength:
      return 10;
  }
  return 8;
}

// Appends one row: step, total, shape, mean (S-bar times the mean gene size meanN) and four gamma
// shares. It also notes which shared positions have moved since the chain's first recorded sample,
// and adds the sample's expected spectra to the chain's sums.
void DFEmethods::recordSample(ChainRecord& record, const mcmc::Chain& current, std::int32_t t,
                              double meanN) const {
  resultsClass& table = record.table;
  const ParameterLayout positions = layout();
  const auto& values = current.parameters();
  const auto at = [&](std::int32_t p) { return values[static_cast<std::size_t>(p)]; };
  const double beta = at(positions.shape);
  const double mean = at(positions.meanS) * meanN;
  // The gamma rate. With rate = beta / mean, the shares are the regularised gamma integrals
  // between consecutive kShareBounds multiplied by this rate. For example, beta 0.25 and mean 1000
  // give rate 2.5e-4.
  const double rate = beta / mean;
  table.append(t);
  table.append(current.total());
  table.append(beta);
  table.append(mean);
  const specialFunctionClass functions;
  for (int i = 0; i < 4; ++i)
    table.append(
        functions.gammaRegularized(beta, kShareBounds[i] * rate, kShareBounds[i + 1] * rate));
  if (model_ == Model::RPM) table.append(at(positions.adaptive));
  if (model_ == Model::AdaptiveStrength) {
    table.append(at(positions.proportion));
    table.append(at(positions.strength) * meanN);
  }
  // The first recorded sample fixes the reference values; later samples only ever set a moved
  // flag.
  const auto shared = sharedPositions();
  if (record.recorded == 0) {
    record.sharedMoved.assign(shared.size(), false);
    record.sharedFirst.clear();
    for (const auto& [position, name] : shared) record.sharedFirst.push_back(at(position));
  } else {
    for (std::size_t k = 0; k < shared.size(); ++k)
      if (at(shared[k].first) != record.sharedFirst[k]) record.sharedMoved[k] = true;
  }
  if (record.recorded == 0) {
    record.expectedPn.assign(static_cast<std::size_t>(noOfCats), 0.0);
    record.expectedPs.assign(static_cast<std::size_t>(noOfCats), 0.0);
  }
  const ModelSettings model{model_, includeSingletons, includePolymorphism, estimateAlpha};
  // A positive return means some gene lay outside the grid in this sample, which is counted once
  // per sample.
  if (addExpectedSpectra(model, data, noOfCats, tables, values, record.expectedPn,
                         record.expectedPs) > 0)
    ++record.samplesOutsideGrid;
  ++record.recorded;
}

// The order matters: shape, mean, then the model's own positions. warnAboutSamples maps index k
// onto the sample columns by this order.
std::vector<std::pair<std::int32_t, std::string>> DFEmethods::sharedPositions() const {
  const ParameterLayout positions = layout();
  std::vector<std::pair<std::int32_t, std::string>> shared = {
      {positions.shape, "Shape parameter"}, {positions.meanS, "Mean selection (4Ns)"}};
  if (model_ == Model::RPM)
    shared.emplace_back(positions.adaptive, estimateAlpha ? "alpha" : "omegaA");
  if (model_ == Model::AdaptiveStrength) {
    shared.emplace_back(positions.proportion, "Proportion of adaptive mutations");
    shared.emplace_back(positions.strength, "Adaptive selection strength");
  }
  return shared;
}

// Nothing is said with fewer than two samples in total, or for a chain with fewer than two. The
// chains' rows lie one after another in the pooled table, so firstRow advances by each chain's
// count.
void DFEmethods::warnAboutSamples(RunContext& context,
                                  const std::vector<ChainRecord>& records) const {
  if (recordedSamples < 2) return;
  const auto shared = sharedPositions();
  int firstRow = 1;
  for (std::size_t c = 0; c < records.size(); ++c) {
    const ChainRecord& record = records[c];
    for (std::size_t k = 0; k < shared.size() && record.recorded >= 2; ++k) {
      if (record.sharedMoved[k]) continue;
      // The sample column that reports the parameter: shape, mean, then the model's own.
      const int column = k == 0                              ? 3
                         : k == 1                            ? 4
                         : model_ == Model::AdaptiveStrength ? 7 + static_cast<int>(k)
                                                             : 9;
      const std::string name =
          records.size() == 1
              ? shared[k].second
              : shared[k].second + " (chain " + integerText(static_cast<long long>(c) + 1) + ")";
      mcmc::warnNeverChanged(context, name, record.recorded, samples.data(firstRow, column));
    }
    firstRow += record.recorded;
  }
  // Where the samples sit on the grid: the shape's row, the column of the mean of the gene of
  // average size, and the adaptive column of the strength.
  struct Edge {
    std::string quantity;
    std::string axis;
    std::int32_t last;
    std::function<double(int row)> place;
    std::string flags;
  };
  // Each sample's place on an axis is worked out from the pooled table. A place at or below 1
  // counts as the first row or column, and a place at or above the last counts as the last.
  std::vector<Edge> edges = {
      {"Shape parameter", "shape row", tables.maxBetaIndex,
       [&](int r) { return tables.rowOf(samples.data(r, 3)); },
       "vorrel --beta-lower and --beta-upper"},
      {"Mean selection (4Ns)", "mean column", tables.maxMeanSIndex,
       [&](int r) {
         // Column 4 holds the mean on the typed scale, so its logarithm is placed directly. This
         // is the same rounding as the table's column, but without a lower clamp, so a mean below
         // the grid gives a place below 1.
         const double m = (std::log(samples.data(r, 4)) - tables.logMeanSMin) / tables.logMeanSStep;
         return roundToWhole(m) + 1;
       },
       "vorrel --mean-lower and --mean-upper"}};
  if (model_ == Model::AdaptiveStrength) {
    edges.push_back({"Adaptive selection strength", "adaptive-strength column",
                     static_cast<std::int32_t>(tables.logSaSteps),
                     [&](int r) {
                       return static_cast<double>(
                           tables.adaptiveColumnOf(std::log(samples.data(r, 10))));
                     },
                     "vorrel --layout extended --sa-lower and --sa-upper"});
  }
  for (const Edge& edge : edges) {
    std::int64_t first = 0;
    std::int64_t last = 0;
    for (int r = 1; r <= recordedSamples; ++r) {
      const double place = edge.place(r);
      if (place <= 1) ++first;
      if (place >= edge.last) ++last;
    }
    for (const auto& [count, side] : {std::pair{first, "first"}, std::pair{last, "last"}}) {
      // The warning fires when more than 5% of samples sit on an edge. For example, with 1000
      // samples, 51 on the edge (1020 > 1000) warns and 50 does not.
      if (count * 20 <= recordedSamples) continue;
      context.warn(context.dataWindow.datasetLocation() + ": " + edge.quantity + ": " +
                   integerText(count * 100 / recordedSamples) +
                   "% of the recorded samples sit on the " + side + " " + edge.axis +
                   " of the lookup table's grid, so the estimate may be held by the table's "
                   "limit, not by the data. Generate a table whose grid reaches further (" +
                   edge.flags + ") and run again.");
    }
  }
}

// Each model shows the step count with the parameter that best tracks its progress, with Sa scaled
// back by the mean gene size.
std::string DFEmethods::sampleProgress(const mcmc::Chain& current, std::int32_t afterBurnIn,
                                       double meanN) const {
  const ParameterLayout positions = layout();
  const auto& values = current.parameters();
  const auto at = [&](std::int32_t p) { return values[static_cast<std::size_t>(p)]; };
  const std::string count = integerText(afterBurnIn);
  switch (model_) {
    case Model::RPPQ:
      return "Analysis running " + count + "   shape= " + messageNumber(at(positions.shape));
    case Model::RPM:
      return "Analysis running " + count + (estimateAlpha ? "   alpha = " : "   omegaA = ") +
             messageNumber(at(positions.adaptive));
    case Model::AdaptiveStrength:
      return count + "   Pa = " + messageNumber(at(positions.proportion)) +
             "    Sa = " + messageNumber(at(positions.strength) * meanN);
  }
  return count;
}

// Column 9 is the RPM adaptive estimate, and for any other model the proportion of adaptive
// mutations. Unknown columns give an empty name.
std::string DFEmethods::quantityName(std::int32_t column) const {
  switch (column) {
    case 3:
      return "Shape parameter";
    case 4:
      return "Mean selection (4Ns)";
    case 5:
      return "Ns(0-1)";
    case 6:
      return "Ns(1-10)";
    case 7:
      return "Ns(10-100)";
    case 8:
      return "Ns(>100)";
    case 9:
      if (model_ == Model::RPM) return estimateAlpha ? "alpha" : "omegaA";
      return "Proportion of adaptive mutations";
    case 10:
      return "Adaptive selection strength";
    default:
      return {};
  }
}

// A multi-dataset file gets one tabulated row of means and standard deviations. Otherwise the
// shape, mean and model parameters are reported with 95% limits, and the four shares with standard
// deviations.
void DFEmethods::report(RunContext& context) const {
  resultsWindow& out = context.results;
  const resultsClass& r = samples;
  const std::int32_t columns = sampleColumns();
  const auto noSamples = [&](const std::string& why) {
    for (std::int32_t i = 3; i <= columns; ++i)
      context.writer.quantity(Quantity::undefinedAs(quantityName(i), why));
  };
  // The mean of a column with its standard deviation, or with its 95% limits.
  const auto withSpread = [&](std::int32_t i) {
    context.writer.quantity(
        Quantity::of(quantityName(i), r.mean(i)).spreadAs(SpreadKind::StandardDeviation, r.SD(i)));
  };
  const auto withLimits = [&](std::int32_t i) {
    context.writer.quantity(
        Quantity::of(quantityName(i), r.mean(i)).within(r.CI95Low(i), r.CI95High(i)));
  };
  // One sample has no spread: the report says so in place of each spread and pair of limits.
  const bool oneSample = recordedSamples == 1;
  const auto withoutSpread = [&](std::int32_t i) {
    Quantity quantity = Quantity::of(quantityName(i), r.mean(i));
    quantity.undefined = mcmc::kOneSampleNoSpread;
    context.writer.quantity(quantity);
  };
  if (context.dataWindow.multiDataFile) {
    out.autoTabulate = true;
    if (recordedSamples == 0) {
      out.writeLn(description, "no samples were recorded");
      noSamples("no samples were recorded");
      return;
    }
    out.write(description);
    for (std::int32_t i = 3; i <= columns; ++i) {
      if (oneSample) {
        out.write(r.mean(i), "none");
        withoutSpread(i);
      } else {
        out.write(r.mean(i), r.SD(i));
        withSpread(i);
      }
    }
    if (oneSample) out.write("(one sample gives no spread)");
    out.writeLn();
    return;
  }
  // Tells a sampling interval of 0 apart from a schedule in which no step after the burn-in fell
  // on a sampling multiple.
  if (recordedSamples == 0) {
    std::string why;
    if (settings.sampling == 0) {
      why = "No samples were recorded: the sampling interval is 0";
    } else {
      why = "No samples were recorded: no step after the burn-in of " +
            integerText(settings.burnIn) + " fell on a multiple of the sampling interval " +
            integerText(settings.sampling) + " within the " + integerText(settings.reps) +
            " steps that follow it";
    }
    out.writeLn(why);
    noSamples(why);
    return;
  }
  const auto interval = [&](const char* label, std::int32_t i) {
    if (oneSample) {
      out.writeLn(label, r.mean(i), "   ( ", mcmc::kOneSampleNoSpread, " )");
      withoutSpread(i);
      return;
    }
    out.writeLn(label, r.mean(i), "   ( ", r.CI95Low(i), " , ", r.CI95High(i), " )");
    withLimits(i);
  };
  const auto spread = [&](const char* label, std::int32_t i) {
    if (oneSample) {
      out.writeLn(label, r.mean(i), "   ( ", mcmc::kOneSampleNoSpread, " )");
      withoutSpread(i);
      return;
    }
    out.writeLn(label, r.mean(i), "   ( ", r.SD(i), " )");
    withSpread(i);
  };
  const bool adaptiveClass = model_ == Model::AdaptiveStrength;
  interval("Shape parameter : ", 3);
  interval("Mean selection (4Ns) : ", 4);
  if (adaptiveClass) out.writeLn("");
  spread("Ns(0-1) : ", 5);
  spread("Ns(1-10) : ", 6);
  spread("Ns(10-100) : ", 7);
  spread("Ns(>100) : ", 8);
  if (model_ == Model::RPM) interval(estimateAlpha ? "alpha : " : "omegaA : ", 9);
  if (adaptiveClass) {
    out.writeLn("");
    interval("Proportion of adaptive mutations : ", 9);
    interval("Adaptive selection strength : ", 10);
    out.writeLn("");
  }
}

// Writes nothing when no sample was recorded.
void DFEmethods::writeSamples(RunContext& context) const {
  if (recordedSamples == 0) return;
  mcmc::writeSampleTable(context, samples, recordedSamples, chainRows);
  mcmc::saveSamples(context, samples, chainRows);
}

// Adds the chains' accumulated spectra and divides by all recorded samples, including those in
// which some gene lay off the grid. Classes below the first fitted class are reported as
// not-a-number.
void DFEmethods::writeExpectedSpectra(RunContext& context,
                                      const std::vector<ChainRecord>& records) const {
  if (recordedSamples == 0) return;
  const auto classes = static_cast<std::size_t>(noOfCats);
  std::vector<double> observedPn, observedPs;
  observedSpectra(data, noOfCats, observedPn, observedPs);
  std::vector<double> expectedPn(classes, 0.0), expectedPs(classes, 0.0);
  std::int32_t outside = 0;
  for (const auto& record : records) {
    if (record.recorded == 0) continue;
    for (std::size_t i = 0; i < classes; ++i) {
      expectedPn[i] += record.expectedPn[i];
      expectedPs[i] += record.expectedPs[i];
    }
    outside += record.samplesOutsideGrid;
  }
  const std::int32_t first = includeSingletons ? 1 : 2;
  for (std::size_t i = 0; i < classes; ++i) {
    const bool counted = static_cast<std::int32_t>(i) + 1 >= first;
    expectedPn[i] = counted ? expectedPn[i] / recordedSamples : std::nan("");
    expectedPs[i] = counted ? expectedPs[i] / recordedSamples : std::nan("");
  }
  if (outside > 0)
    context.warn(context.dataWindow.datasetLocation() + ": in " + integerText(outside) + " of " +
                 integerText(recordedSamples) +
                 " samples some gene lay outside the lookup table's grid; such a gene adds "
                 "nothing to the table \"expected spectra\" in those samples");
  // Column 0 is the class number, computed in the cell function, so its slot holds no vector.
  const std::vector<const std::vector<double>*> values = {nullptr, &observedPn, &expectedPn,
                                                          &observedPs, &expectedPs};
  context.writer.table(
      ResultTable{.name = "expected spectra",
                  .columns = {"Class", "Observed Pn", "Expected Pn", "Observed Ps", "Expected Ps"},
                  .rows = classes,
                  .cell = [&values](std::size_t row, std::size_t column) {
                    return column == 0 ? static_cast<double>(row + 1) : (*values[column])[row];
                  }});
}

// Names only the positions after the genes. A position with equal limits, such as class 1's
// weight, gets an empty name.
void DFEmethods::reportChains(RunContext& context) const {
  const ParameterLayout positions = layout();
  std::vector<std::string> names;
  for (std::int32_t p = 2 * noOfGenes + 1; p <= noOfParameters; ++p) {
    const auto i = static_cast<std::size_t>(p);
    std::string name;
    if (lowerLimits[i] != upperLimits[i]) {
      if (p == positions.shape) name = "Shape parameter";
      if (p == positions.meanS) name = "Mean selection (4Ns)";
      if (p == positions.adaptive) name = estimateAlpha ? "alpha" : "omegaA";
      if (p == positions.divergence) name = "Divergence";
      if (p == positions.proportion) name = "Proportion of adaptive mutations";
      if (p == positions.strength) name = "Adaptive selection strength";
      if (p > positions.rOffset && p <= positions.rOffset + noOfCats)
        name = "Class weight " + integerText(p - positions.rOffset);
    }
    names.push_back(name);
  }
  mcmc::reportChainDiagnostics(context, samples, chainRows, acceptance, names, "Gene parameters");
}

// Records the samples of a run and says how far it is.
struct DFEmethods::Recorder final : mcmc::SampleRecorder {
  // Holds references only: the methods object and the chain's record must outlive the recorder.
  Recorder(const DFEmethods& methods, ChainRecord& record) : owner(methods), into(record) {}
  // meanN is the mean of every gene's size factor in this sample. It scales the mean and the
  // strength back to the typed scale.
  std::string record(const mcmc::Chain& chain, std::int32_t t, std::int32_t afterBurnIn) override {
    double sizes = 0;
    for (std::int32_t g = 1; g <= owner.noOfGenes; ++g)
      sizes += chain.parameters()[static_cast<std::size_t>(2 * g - 1)];
    const double meanN = sizes / owner.noOfGenes;
    owner.recordSample(into, chain, t, meanN);
    return owner.sampleProgress(chain, afterBurnIn, meanN);
  }
  const DFEmethods& owner;
  ChainRecord& into;
};

// A refused start or an unfitting sample table returns true, so run() moves on to the next
// dataset; only a cancelled run returns false.
bool DFEmethods::MCMC(RunContext& context) {
  if (!checkStartInGrid(context)) return true;
  const int chains = context.chains();
  const mcmc::Schedule schedule{
      .burnIn = settings.burnIn, .reps = settings.reps, .sampling = settings.sampling};
  // The sample tables are the run's largest keep; refuse a run whose tables would not fit.
  if (auto fits = mcmc::checkSampleMemory(context, schedule, sampleColumns(), chains); !fits) {
    context.refuse(fits.refusal());
    return true;
  }
  // Chain 0 is the run of one chain; the others have chains, step widths and teams of their
  // own. The cores are shared between the chains and their teams (mcmc::teamThreads).
  std::vector<DfeChain*> engines = {&chain()};
  std::vector<std::unique_ptr<DfeChain>> others;
  // Each extra chain gets an object of its own from newChain; chain 0 uses the object that
  // DFEmethods keeps.
  for (int k = 1; k < chains; ++k) engines.push_back(others.emplace_back(newChain()).get());
  // The joint move wraps each chain only when asked for: without it the sampler is untouched.
  std::vector<std::unique_ptr<JointMoves>> joints;
  if (settings.jointMoves) {
    const ModelSettings model{model_, includeSingletons, includePolymorphism, estimateAlpha};
    // Each entry of engines is replaced by its wrapper, and joints owns the wrappers.
    for (DfeChain*& each : engines)
      each = joints.emplace_back(std::make_unique<JointMoves>(*each, model, tables)).get();
  }
  // Chains after the first adapt copies of the step widths; chain 0 adapts the member steps
  // itself, so its widths are kept after the run.
  std::vector<std::vector<double>> chainSteps(static_cast<std::size_t>(chains - 1), steps);
  std::vector<std::unique_ptr<mcmc::Team>> teams;
  const int teamSize = mcmc::teamThreads(chains);
  // Teams are attached only when the dataset is large enough to spread and each chain's share of
  // the cores is at least two threads.
  if (spreadsGenes(model_, noOfGenes) && teamSize >= 2) {
    for (DfeChain* each : engines) {
      each->setTeam(teams.emplace_back(std::make_unique<mcmc::Team>(teamSize)).get());
    }
  }
  std::vector<ChainRecord> records(static_cast<std::size_t>(chains));
  std::vector<Recorder> recorders;
  // Each run keeps a pointer into recorders, so the reserve stops emplace_back from moving the
  // recorders and leaving those pointers dangling.
  recorders.reserve(records.size());
  std::vector<mcmc::ChainRun> runs(static_cast<std::size_t>(chains));
  chainStarts.clear();
  for (int k = 0; k < chains; ++k) {
    const auto c = static_cast<std::size_t>(k);
    chainStarts.push_back(chainStart(context, k));
    engines[c]->start(chainStarts.back());
    // Room is allotted for (reps - burnIn) / sampling rows, or none when the interval is 0.
    records[c].table.initialise(
        schedule.sampling > 0 ? (schedule.reps - schedule.burnIn) / schedule.sampling : 0,
        sampleColumns(), sampleTitles());
    runs[c].chain = engines[c];
    runs[c].steps = k == 0 ? &steps : &chainSteps[c - 1];
    runs[c].recorder = &recorders.emplace_back(*this, records[c]);
    runs[c].seed = context.datasetStream(k);
  }
  const auto outcome =
      mcmc::runChains(runs, lowerLimits, upperLimits, mcmc::StepRule::AdaptOnDecision, schedule,
                      context.progress, context.cancelState());
  DfeChain& first = *engines[0];
  // The settled parameters and per-gene values are taken from chain 0.
  parameters = first.parameters();
  for (std::int32_t g = 1; g <= noOfGenes; ++g)
    logLikelihoods[static_cast<std::size_t>(g)] = first.geneValue(g);
  // Chain 0's object is owned by DFEmethods and outlives the teams destroyed at the end of this
  // function, so every chain drops its team first.
  for (DfeChain* each : engines) each->setTeam(nullptr);
  acceptance.clear();
  for (const auto& run : runs) acceptance.push_back(run.acceptance);
  // A cancelled run reports nothing, and the false return stops the loop over datasets.
  if (outcome == mcmc::SamplerOutcome::Cancelled) {
    context.progress.finish();
    return false;
  }
  std::vector<resultsClass> chainTables;
  chainRows.clear();
  for (auto& record : records) {
    chainTables.push_back(std::move(record.table));
    chainRows.push_back(record.recorded);
  }
  // The chains' tables are pooled one after another; chainRows records where each chain's rows
  // begin.
  samples = mcmc::poolSamples(chainTables, chainRows);
  recordedSamples = 0;
  for (const std::int32_t rows : chainRows) recordedSamples += rows;
  report(context);
  warnAboutSamples(context, records);
  writeSamples(context);
  writeExpectedSpectra(context, records);
  // The pooled report ends here; what follows is about the chains.
  reportChains(context);
  context.progress.finish();
  return true;
}

// A refused option stops the run before any dataset is read.
void DFEmethods::run(RunContext& context, const OptionValues& values) {
  if (auto checked = readSettings(values); !checked) {
    context.refuse(checked.refusal());
    return;
  }
  writeOpening(context);
  context.dataWindow.startAnalysis = true;
  while (context.getData(description, data)) {
    // A dataset refused at any stage is skipped and the loop goes on; only a cancelled MCMC ends
    // it.
    if (!initialiseParameters(context)) continue;
    calculateConstants();
    if (!loadLookUpTable(context)) continue;
    if (!MCMC(context)) return;
  }
}

}  // namespace zelk::dfe
