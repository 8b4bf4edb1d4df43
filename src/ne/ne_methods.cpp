/*
 * Runs the Ne-distribution analysis for each dataset of a run. It reads and checks the settings,
 * checks a dataset's columns and values, and lays out the positions with their limits and step
 * widths. It then hands the dataset to the sampler through one NeChain per chain and reports the
 * pooled samples. readSettings must pass before any dataset is read, and initialiseParameters must
 * succeed before calculateConstants and MCMC, because the chains are built from the data, the
 * factorial table and this object's tree-length histogram. Sample columns are fixed by
 * sampleTitles and Recorder, and report, writeSamples and reportChains read them by number.
 */
#include "ne/ne_methods.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>

#include "common/numbers.h"
#include "common/parallel.h"
#include "mcmc/chains.h"
#include "mcmc/sampler.h"
#include "mcmc/step_draws.h"
#include "shell/column_names.h"

namespace zelk::ne {
namespace {

// Upper limits of the free positions set in initialiseParameters, whose lower limits are all 0.
constexpr double kMostFactor = 1000000;   // upper limit of Ne_g and u_g
constexpr double kMostTreeLength = 1000;  // upper limit of T_g
constexpr double kMostShape = 100;        // upper limit of both shapes
constexpr double kMostTheta = 1000;       // upper limit of theta

constexpr auto textField = OptionSpec::textField;
constexpr auto choice = OptionSpec::choice;

}  // namespace

// The run's options and their defaults. readSettings reads them back by these field names.
std::vector<OptionSpec> NeMethodsMutationDistribution::options() {
  return {
      mcmc::ControlOptions::propWidth("1.0"),
      mcmc::ControlOptions::burnIn("1000"),
      mcmc::ControlOptions::sampling("10"),
      mcmc::ControlOptions::reps("10000"),
      choice(kDistribution, "Distribution",
             {{"logNormalButton", "Lognormal", "ln", "lognormal"},
              {"gammaButton", "Gamma", "gamma", "gamma"}},
             "ln", "distribution", "the distribution of the genes' Ne and mutation factors"),
      textField(kShape, "Shape", "Initial values", OptionKind::Number, "1", "shape",
                "start value of the Ne shape and of the mutation shape"),
      choice(kRecombination, "Recombination",
             {{"freeRecombinationButton", "Free", "free", "free"},
              {"noneRecombinationButton", "None", "none", "none"}},
             "free", "recombination",
             "recombination within genes: free, or none (each gene then has a tree-length "
             "factor; n is read from the first gene)"),
      choice(kPosteriors, "Posteriors",
             {{"yesPosteriorButton", "Yes", "yes", "yes"}, {"noPosteriorButton", "No", "no", "no"}},
             "no", "posteriors", "record each gene's Ne factor with the samples"),
  };
}

// Builds the settings in a local copy and assigns them to the members only after every check
// passes. A refusal therefore leaves the earlier settings in place.
Checked<void> NeMethodsMutationDistribution::readSettings(const OptionValues& values) {
  const auto number = [&](const char* field) { return leadingNumber(values.text(field)); };
  const auto refused = [](const char* caption, std::string message) {
    return std::optional<Refusal>(Refusal::ofField(std::move(message), caption));
  };
  const auto count = [&](const char* caption, const char* field,
                         std::int32_t& out) -> std::optional<Refusal> {
    // The count is truncated to a whole number. The negated range test also refuses a NaN.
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

  NeSettings read;
  read.propWidth = number(kPropWidth);
  read.shape = number(kShape);
  read.distribution =
      values.is(kDistribution, "gamma") ? Distribution::Gamma : Distribution::LogNormal;
  read.freeRecombination = !values.is(kRecombination, "none");
  read.posteriorEstimates = values.is(kPosteriors, "yes");
  // The start must lie strictly inside (0, 100), because initialiseParameters gives the shape
  // positions those limits.
  if (!(read.shape > 0 && read.shape < kMostShape)) {
    return *refused("Shape", "Shape: the start value \"" + values.text(kShape) +
                                 "\" must lie strictly between 0 and 100, or the sampler could "
                                 "never propose a value inside its limits");
  }
  // A width of 0 passes; setPosition then makes every step width 0.
  if (!(read.propWidth >= 0 && std::isfinite(read.propWidth))) {
    return *refused("Prop. width", "Prop. width: \"" + values.text(kPropWidth) +
                                       "\" must be 0 or more; a negative proposal width has no "
                                       "meaning");
  }
  if (auto refusal = count("Burn-in", kBurnIn, read.burnIn)) return *refusal;
  if (auto refusal = count("Sampling", kSampling, read.sampling)) return *refusal;
  if (auto refusal = count("No. of reps", kReps, read.reps)) return *refusal;
  // The sum is formed in 64 bits so that it cannot wrap. A burn-in of 2^31-1 with 1 rep would
  // overflow in 32 bits.
  if (std::int64_t{read.burnIn} + read.reps > std::numeric_limits<std::int32_t>::max()) {
    return *refused("No. of reps", "Burn-in and No. of reps: together they must not exceed " +
                                       integerText(std::numeric_limits<std::int32_t>::max()) +
                                       " steps");
  }
  // Checked before the schedule is built, because its sample count depends on the interval.
  if (read.sampling == 0) {
    return *refused("Sampling", "Sampling: \"" + values.text(kSampling) +
                                    "\" would record no sample; enter a sampling interval of 1 "
                                    "or more");
  }
  const mcmc::Schedule schedule{
      .burnIn = read.burnIn, .reps = read.reps, .sampling = read.sampling};
  if (schedule.samples() == 0) {
    return *refused("No. of reps", "No. of reps: none of the " + integerText(read.reps) +
                                       " steps after the burn-in falls on a multiple of the "
                                       "sampling interval " +
                                       integerText(read.sampling) +
                                       ", so no sample would be recorded");
  }
  settings = read;
  distributionType = read.distribution;
  freeRecombination = read.freeRecombination;
  posteriorEstimates = read.posteriorEstimates;
  return Checked<void>::passed();
}

// Returns false so that each check in initialiseParameters can return its result directly.
bool NeMethodsMutationDistribution::refuseDataset(RunContext& context, const std::string& why) {
  context.refuseDataset(context.dataWindow.datasetLocation() + ": " + why);
  return false;
}

// Positions count from 1, and shared is stored in evaluateAll. The step width is proportional to
// the start value: a prop. width of 0.5 and a theta start of 0.02 give a step of 0.01.
void NeMethodsMutationDistribution::setPosition(std::int32_t p, double start, double lower,
                                                double upper, bool shared) {
  const auto i = static_cast<std::size_t>(p);
  parameters[i] = start;
  lowerLimits[i] = lower;
  upperLimits[i] = upper;
  evaluateAll[i] = shared;
  steps[i] = settings.propWidth * start;
}

bool NeMethodsMutationDistribution::initialiseParameters(RunContext& context) {
  // Numeric columns count from 1 after the gene name: 1 polymorphism length, 2 polymorphisms, and
  // 3 and 4 divergence length and substitutions when present, then the number of sequences.
  // Messages add 1, because the file's first column holds the name.
  noOfGenes = data.rows();
  const std::int32_t width = data.cols();
  if (noOfGenes < 1) return refuseDataset(context, "the dataset has no genes");
  if (!checkColumnNames(context, Layout::Ne, width)) return false;
  if (width < 3) {
    return refuseDataset(context,
                         "the dataset has " + integerText(width) +
                             " numeric columns; this analysis needs 3 (polymorphism length, "
                             "polymorphisms, number of sequences) or 4 or more (polymorphism "
                             "length, polymorphisms, divergence length, substitutions, then "
                             "the number of sequences)");
  }
  // Three numeric columns mean no divergence data; any wider table is read as having it.
  divergenceData = width != 3;
  // With divergence data, a run without recombination reads the sequence count from column 5,
  // which a four-column table lacks.
  if (!freeRecombination && width == 4) {
    return refuseDataset(context,
                         "with no recombination the number of sequences is read from column 5 "
                         "of the numbers, but the dataset has only 4 numeric columns");
  }
  const auto& table = context.dataWindow.data();
  const auto geneName = [&](std::int32_t g) {
    const auto row = static_cast<std::size_t>(g);
    std::string where = "gene \"" + table.rows[row][0] + "\"";
    if (row < table.lines.size())
      where += " (line " + integerText(static_cast<std::int64_t>(table.lines[row])) + ")";
    return where;
  };
  double polymorphisms = 0;
  double lengthP = 0;
  double substitutions = 0;
  double lengthD = 0;
  for (std::int32_t g = 1; g <= noOfGenes; ++g) {
    const std::int32_t last = divergenceData ? 4 : 2;
    for (std::int32_t j = 1; j <= last; ++j) {
      // The negated test refuses NaN as well as negative values.
      if (!(data(g, j) >= 0)) {
        return refuseDataset(context, geneName(g) + " holds the negative value " +
                                          messageNumber(data(g, j)) + " in column " +
                                          integerText(j + 1) + " of the file");
      }
    }
    const auto noLength = [&](std::int32_t column, const char* what) {
      return refuseDataset(context, geneName(g) + " has no " + what + " (column " +
                                        integerText(column + 1) +
                                        " of the file is 0), so its likelihood is not defined");
    };
    // A zero length would make the expected count 0 and its logarithm undefined.
    if (!(data(g, 1) > 0)) return noLength(1, "polymorphism length");
    if (divergenceData && !(data(g, 3) > 0)) return noLength(3, "divergence length");
    polymorphisms += data(g, 2);
    lengthP += data(g, 1);
    if (divergenceData) {
      substitutions += data(g, 4);
      lengthD += data(g, 3);
    }
  }
  // Each gene holds Ne and u, plus T without recombination, and three shared positions follow the
  // genes.
  parametersPerGene = freeRecombination ? 2 : 3;
  noOfParameters = parametersPerGene * noOfGenes + 3;

  // The number of sequences is read from the first gene only.
  if (!freeRecombination) {
    const std::int32_t column = divergenceData ? 5 : 3;
    const double n = std::trunc(data(1, column));
    if (!(n >= 2 && n <= kMostSequences)) {
      return refuseDataset(context, "column " + integerText(column + 1) +
                                        " of the first gene should hold the number of "
                                        "sequences sampled, a whole number from 2 to " +
                                        integerText(kMostSequences));
    }
    if (n != data(1, column)) {
      context.refuseCell(1, column,
                         "the number of sequences " + messageNumber(data(1, column)) +
                             " is not a whole number; with no recombination this column of the "
                             "first gene holds the number of sequences sampled");
      return false;
    }
    // The trees come from the system's own generator, seeded from the dataset's stream, so
    // that a seeded run gives the same trees every time.
    const std::uint64_t stream = context.datasetStream();
    randomNumberClass random([stream] {
      return static_cast<std::int32_t>(
          static_cast<std::uint32_t>(mcmc::StepDraws::mix(stream ^ 0x7472656573ULL)));
    });
    generateTreeLengthDistribution(static_cast<std::int32_t>(n), random);
  }
  // lambda is the pooled substitution rate. For example, 30 substitutions over a total divergence
  // length of 1500 give 0.02, and a gene's expected D is its divergence length times lambda times
  // u.
  lambda = divergenceData ? substitutions / lengthD : 0;
  if (divergenceData && !(lambda > 0)) {
    return refuseDataset(context,
                         "no gene has a substitution (column 5 of the file), so every expected "
                         "substitution count would be 0 and every likelihood undefined");
  }
  // theta starts at the pooled polymorphism rate: 40 polymorphisms over a total length of 2000
  // give 0.02. A dataset without any polymorphism gives 0 and is refused.
  const double theta = polymorphisms / lengthP;
  if (!(theta > 0 && theta < kMostTheta)) {
    return refuseDataset(context, "the polymorphism rate would start at " + messageNumber(theta) +
                                      " (polymorphisms per unit of polymorphism length), "
                                      "outside its limits 0 and 1000, where the sampler "
                                      "could never propose a value inside them");
  }

  // Index 0 of each array stays unused, as positions count from 1.
  const auto size = static_cast<std::size_t>(noOfParameters) + 1;
  parameters.assign(size, 0.0);
  lowerLimits.assign(size, 0.0);
  upperLimits.assign(size, 0.0);
  steps.assign(size, 0.0);
  evaluateAll.assign(size, false);
  logLikelihoods.assign(static_cast<std::size_t>(noOfGenes) + 1, 0.0);
  const std::int32_t q = parametersPerGene;
  for (std::int32_t g = 1; g <= noOfGenes; ++g) {
    const std::int32_t b = (g - 1) * q;
    // Every gene factor starts at 1. Without divergence data u gets both limits at 1, so the chain
    // never moves it.
    setPosition(b + 1, 1, 0, kMostFactor, false);
    if (divergenceData) {
      setPosition(b + 2, 1, 0, kMostFactor, false);
    } else {
      setPosition(b + 2, 1, 1, 1, false);
    }
    if (q == 3) setPosition(b + 3, 1, 0, kMostTreeLength, false);
  }
  // For example, 10 genes with q 2 give 23 positions: 21 the mutation shape, 22 theta and 23 the
  // Ne shape. Without divergence data the mutation shape is fixed at 1.
  const std::int32_t n = noOfParameters;
  if (divergenceData) {
    setPosition(n - 2, settings.shape, 0, kMostShape, true);
  } else {
    setPosition(n - 2, 1, 1, 1, true);
  }
  setPosition(n - 1, theta, 0, kMostTheta, true);
  setPosition(n, settings.shape, 0, kMostShape, true);
  return true;
}

void NeMethodsMutationDistribution::calculateConstants() {
  // The ln k! table must reach the largest truncated count of P or D, because genes() and
  // logPoisson look up those counts.
  double largest = 0;
  for (std::int32_t g = 1; g <= noOfGenes; ++g) {
    largest = std::max(largest, std::trunc(data(g, 2)));
    if (divergenceData) largest = std::max(largest, std::trunc(data(g, 4)));
  }
  // Counts beyond the table take ln k! from the log-gamma function.
  logFact.build(largest);
}

// The logarithm of the Poisson probability of k at the given mean.
double NeMethodsMutationDistribution::logPoisson(double k, double mean) const {
  return k * std::log(mean) - mean - logFact(k);
}

void NeMethodsMutationDistribution::generateTreeLengthDistribution(std::int32_t n,
                                                                   randomNumberClass& random) {
  treeLengthPDF = TreeLengthHistogram::simulate(n, random);
  // The answer remembered for the last argument belongs to the histogram it came from.
  previousPDFCall = 0;
  previousPDFAnswer = 0;
}

double NeMethodsMutationDistribution::getTreeLengthPDF(double x) {
  // A one-entry cache: repeating the last argument skips the histogram lookup.
  if (x == previousPDFCall) return previousPDFAnswer;
  previousPDFCall = x;
  previousPDFAnswer = treeLengthPDF.pdf(x);
  return previousPDFAnswer;
}

// Evaluates the full log-likelihood of the gene holding position p directly from parameters. These
// are the same terms NeChain keeps in cached form. With q 3, position 8 belongs to gene 3
// (1-based).
double NeMethodsMutationDistribution::subLogLikelihood(std::int32_t p) {
  const std::int32_t q = parametersPerGene;
  const std::int32_t g = (p - 1) / q + 1;
  const std::int32_t b = (g - 1) * q;
  const auto at = [&](std::int32_t i) { return parameters[static_cast<std::size_t>(i)]; };
  const double ne = at(b + 1);
  const double u = at(b + 2);
  const double shapeU = at(noOfParameters - 2);
  const double theta = at(noOfParameters - 1);
  const double shapeNe = at(noOfParameters);
  double expectedP = data(g, 1) * ne * u * theta;
  if (q == 3) expectedP *= at(b + 3);
  double ll = logPoisson(data(g, 2), expectedP);
  if (divergenceData) ll += logPoisson(data(g, 4), data(g, 3) * u * lambda);
  if (distributionType == Distribution::LogNormal) {
    ll += logLogNormal(shapeNe, ne) + logLogNormal(shapeU, u);
  } else {
    ll += logGammaDistribution(shapeNe, ne) + logGammaDistribution(shapeU, u);
  }
  if (q == 3) ll += std::log(getTreeLengthPDF(at(b + 3)));
  return ll;
}

// Copies what the chains need into arrays indexed from 1. The histogram is passed by pointer, so
// this object must outlive the chains built from the result.
NeGenes NeMethodsMutationDistribution::genes() const {
  NeGenes out;
  out.distribution = distributionType;
  out.divergence = divergenceData;
  out.freeRecombination = freeRecombination;
  out.count = noOfGenes;
  const auto size = static_cast<std::size_t>(noOfGenes) + 1;
  out.lengthP.assign(size, 0.0);
  out.polymorphisms.assign(size, 0.0);
  out.divergenceMean.assign(size, 0.0);
  out.substitutions.assign(size, 0.0);
  out.constant.assign(size, 0.0);
  for (std::int32_t g = 1; g <= noOfGenes; ++g) {
    const auto i = static_cast<std::size_t>(g);
    out.lengthP[i] = data(g, 1);
    out.polymorphisms[i] = data(g, 2);
    // The factorial terms depend on no parameter, so each gene's are folded into one constant.
    out.constant[i] = -logFact(data(g, 2));
    if (divergenceData) {
      out.divergenceMean[i] = data(g, 3) * lambda;
      out.substitutions[i] = data(g, 4);
      out.constant[i] -= logFact(data(g, 4));
    }
  }
  out.treeLengths = freeRecombination ? nullptr : &treeLengthPDF;
  return out;
}

void NeMethodsMutationDistribution::writeOpening(RunContext& context) const {
  resultsWindow& out = context.results;
  out.writeLn();
  out.writeLn("Running method of Nettleby et al. to infer the distribution of Ne");
  out.writeLn();
  out.writeLn("Dataset " + context.dataWindow.title());
  out.writeLn();
  // A file of several datasets gets one tabulated line per dataset, under the headings written
  // here.
  if (context.dataWindow.multiDataFile) {
    out.autoTabulate = true;
    out.tabLength = 15;
    out.writeLn("U shape", "SE", "Ne shape", "SE");
  } else {
    out.autoTabulate = false;
  }
}

std::string NeMethodsMutationDistribution::sampleTitles() const {
  // The column numbers (from 1) matter elsewhere: report reads columns 3 and 4, and writeSamples
  // reads gene g's Ne factor from column g + 4.
  std::string titles = "Step,LogLike,Mutation Shape,Ne Shape";
  if (posteriorEstimates) {
    for (std::int32_t g = 1; g <= noOfGenes; ++g) titles += ",Ne" + integerText(g);
  }
  return titles;
}

void NeMethodsMutationDistribution::report(RunContext& context) const {
  resultsWindow& out = context.results;
  const resultsClass& r = samples;
  const char* names[] = {"Shape for mutation", "Shape for Ne"};
  // One sample has no spread: the report says so in place of each spread and pair of limits.
  if (recordedSamples == 1) {
    for (int i = 3; i <= 4; ++i) {
      Quantity quantity = Quantity::of(names[i - 3], r.mean(i));
      quantity.undefined = mcmc::kOneSampleNoSpread;
      context.writer.quantity(quantity);
    }
    if (context.dataWindow.multiDataFile) {
      out.autoTabulate = true;
      out.writeLn(description, r.mean(3), "none", r.mean(4), "none",
                  "(one sample gives no spread)");
    } else {
      out.writeLn("Shape for mutation = ", r.mean(3), "  (", mcmc::kOneSampleNoSpread, ")");
      out.writeLn("Shape for Ne = ", r.mean(4), "  (", mcmc::kOneSampleNoSpread, ")");
    }
    return;
  }
  // Several datasets get a tabulated line with standard deviations; a single dataset gets 95%
  // limits.
  if (context.dataWindow.multiDataFile) {
    out.autoTabulate = true;
    out.writeLn(description, r.mean(3), r.SD(3), r.mean(4), r.SD(4));
    for (int i = 3; i <= 4; ++i) {
      context.writer.quantity(
          Quantity::of(names[i - 3], r.mean(i)).spreadAs(SpreadKind::StandardDeviation, r.SD(i)));
    }
    return;
  }
  out.writeLn("Shape for mutation = ", r.mean(3), "  (", r.CI95Low(3), ",", r.CI95High(3), ")");
  out.writeLn("Shape for Ne = ", r.mean(4), "  (", r.CI95Low(4), ",", r.CI95High(4), ")");
  for (int i = 3; i <= 4; ++i) {
    context.writer.quantity(
        Quantity::of(names[i - 3], r.mean(i)).within(r.CI95Low(i), r.CI95High(i)));
  }
}

void NeMethodsMutationDistribution::writeSamples(RunContext& context) const {
  // With no recorded samples nothing is written.
  if (recordedSamples == 0) return;
  mcmc::writeSampleTable(context, samples, recordedSamples, chainRows);
  if (posteriorEstimates) {
    // Each gene's Ne factor over the samples: its mean, standard deviation and 95% limits.
    context.writer.table({.name = "Ne factors",
                          .columns = {"Gene", "Mean", "SD", "Lower 95%", "Upper 95%"},
                          .rows = static_cast<std::size_t>(noOfGenes),
                          .cell = [this](std::size_t row, std::size_t column) {
                            // Row r is gene r + 1, whose Ne factor is sample column r + 5.
                            const int c = static_cast<int>(row) + 5;
                            switch (column) {
                              case 0:
                                return static_cast<double>(row + 1);
                              case 1:
                                return samples.mean(c);
                              case 2:
                                return samples.SD(c);
                              case 3:
                                return samples.CI95Low(c);
                              default:
                                return samples.CI95High(c);
                            }
                          }});
  }
  mcmc::saveSamples(context, samples, chainRows);
}

void NeMethodsMutationDistribution::reportChains(RunContext& context,
                                                 std::int32_t localPositions) const {
  std::vector<std::string> names;
  const std::int32_t n = noOfParameters;
  // Only the shared positions are named, in position order after the local ones. A position with
  // equal limits, such as the mutation shape without divergence data, gets an empty name.
  for (std::int32_t p = localPositions + 1; p <= n; ++p) {
    const auto i = static_cast<std::size_t>(p);
    const char* name = p == n - 2 ? "Shape for mutation" : p == n - 1 ? "Theta" : "Shape for Ne";
    names.emplace_back(lowerLimits[i] != upperLimits[i] ? name : "");
  }
  mcmc::reportChainDiagnostics(context, samples, chainRows, acceptance, names, "Gene parameters");
}

// Records the samples of a run and says how far it is.
struct NeMethodsMutationDistribution::Recorder final : mcmc::SampleRecorder {
  Recorder(const NeMethodsMutationDistribution& methods, resultsClass& table)
      : owner(methods), r(table) {}
  // Appends in the order of sampleTitles: step, the chain's total, mutation shape, Ne shape, then
  // each gene's Ne factor from position (g-1) q + 1.
  std::string record(const mcmc::Chain& chain, std::int32_t t, std::int32_t afterBurnIn) override {
    const auto& values = chain.parameters();
    const std::int32_t n = owner.noOfParameters;
    const double shapeNe = values[static_cast<std::size_t>(n)];
    r.append(t);
    r.append(chain.total());
    r.append(values[static_cast<std::size_t>(n - 2)]);
    r.append(shapeNe);
    if (owner.posteriorEstimates) {
      const std::int32_t q = owner.parametersPerGene;
      for (std::int32_t g = 1; g <= owner.noOfGenes; ++g)
        r.append(values[static_cast<std::size_t>((g - 1) * q + 1)]);
    }
    ++recorded;
    return "Analysis running " + integerText(afterBurnIn) +
           "   Ne shape= " + messageNumber(shapeNe);
  }
  const NeMethodsMutationDistribution& owner;
  resultsClass& r;
  std::int32_t recorded = 0;
};

// Builds one NeChain per chain from the same genes, runs them together through the sampler, and
// then reports. It returns false only when the run was cancelled, which ends the dataset loop in
// run. A refused run returns true, so the next dataset is still tried.
bool NeMethodsMutationDistribution::MCMC(RunContext& context) {
  const int chains = context.chains();
  // Chain 0 is the run of one chain; the others have chains, step widths and teams of their
  // own. The cores are shared between the chains and their teams (mcmc::teamThreads).
  const NeGenes model = genes();
  std::vector<std::unique_ptr<NeChain>> engines;
  for (int k = 0; k < chains; ++k) engines.push_back(std::make_unique<NeChain>(model));
  std::vector<std::unique_ptr<NeTeam>> teams;
  const int teamSize = mcmc::teamThreads(chains);
  // Teams are made only from kParallelGenes genes on, and only when each chain would get two or
  // more threads. Each chain then has its own team.
  if (noOfGenes >= kParallelGenes && teamSize >= 2) {
    for (auto& each : engines)
      each->setTeam(teams.emplace_back(std::make_unique<NeTeam>(teamSize)).get());
  }
  NeChain& first = *engines[0];
  first.start(parameters);
  // logLikelihoods is filled from chain 0's start values here and from its end values after the
  // run.
  for (std::int32_t g = 1; g <= noOfGenes; ++g)
    logLikelihoods[static_cast<std::size_t>(g)] = first.geneValue(g);
  const mcmc::Schedule schedule{
      .burnIn = settings.burnIn, .reps = settings.reps, .sampling = settings.sampling};
  const auto columns = 4 + (posteriorEstimates ? noOfGenes : 0);
  // With each gene's factor recorded the sample table grows with the genes: refuse a run
  // whose tables would not fit.
  if (auto fits = mcmc::checkSampleMemory(context, schedule, columns, chains); !fits) {
    context.refuse(fits.refusal());
    // Chains drop their team pointers before returning, because the teams vector, declared after
    // the engines, is destroyed before them.
    for (auto& each : engines) each->setTeam(nullptr);
    return true;
  }
  const std::int32_t local = first.localPositions();
  std::vector<resultsClass> tables(static_cast<std::size_t>(chains));
  std::vector<Recorder> recorders;
  // Reserved so that emplace_back never reallocates, because runs keeps pointers to the recorders.
  recorders.reserve(tables.size());
  // Chains after the first start from copies of the step widths; chain 0 uses the member steps
  // directly.
  std::vector<std::vector<double>> chainSteps(static_cast<std::size_t>(chains - 1), steps);
  std::vector<mcmc::ChainRun> runs(static_cast<std::size_t>(chains));
  chainStarts.assign(1, parameters);
  for (int k = 0; k < chains; ++k) {
    const auto c = static_cast<std::size_t>(k);
    if (k > 0) {
      // Only chains after the first get dispersed starts; chainStarts[0] holds the common start.
      chainStarts.push_back(mcmc::dispersedStart(parameters, lowerLimits, upperLimits, local,
                                                 context.datasetStream(k)));
      engines[c]->start(chainStarts.back());
    }
    // The sample count passed to the table is capped at 2^20.
    tables[c].initialise(static_cast<int>(std::min<std::int64_t>(schedule.samples(), 1 << 20)),
                         columns, sampleTitles());
    runs[c].chain = engines[c].get();
    runs[c].steps = k == 0 ? &steps : &chainSteps[c - 1];
    runs[c].recorder = &recorders.emplace_back(*this, tables[c]);
    runs[c].seed = context.datasetStream(k);
  }
  const auto outcome =
      mcmc::runChains(runs, lowerLimits, upperLimits, mcmc::StepRule::KeepOnDecision, schedule,
                      context.progress, context.cancelState());
  for (auto& each : engines) each->setTeam(nullptr);
  // The dataset's stored values take chain 0's end values.
  parameters = first.parameters();
  for (std::int32_t g = 1; g <= noOfGenes; ++g)
    logLikelihoods[static_cast<std::size_t>(g)] = first.geneValue(g);
  acceptance.clear();
  for (const auto& run : runs) acceptance.push_back(run.acceptance);
  // On cancel the progress is closed and nothing is reported.
  if (outcome == mcmc::SamplerOutcome::Cancelled) {
    context.progress.finish();
    return false;
  }
  chainRows.clear();
  for (const auto& recorder : recorders) chainRows.push_back(recorder.recorded);
  samples = mcmc::poolSamples(tables, chainRows);
  recordedSamples = 0;
  // The samples of all chains are pooled, so the recorded total is the sum of every chain's rows.
  for (const std::int32_t rows : chainRows) recordedSamples += rows;
  report(context);
  // A shape fixed by the model (the mutation shape without divergence data) is not a chain
  // that failed to move.
  std::vector<std::pair<std::int32_t, std::string>> moving;
  // Columns 3 and 4 are the mutation and Ne shapes. The mutation shape is checked only when
  // divergence data let it move.
  if (divergenceData) moving.emplace_back(3, "Shape for mutation");
  moving.emplace_back(4, "Shape for Ne");
  mcmc::warnUnmoved(context, samples, chainRows, moving);
  writeSamples(context);
  // The pooled report ends here; what follows is about the chains.
  reportChains(context, local);
  context.progress.finish();
  return true;
}

// Settings are read once for the whole run. A refused dataset is skipped and the loop goes on to
// the next, while a cancelled run ends the loop.
void NeMethodsMutationDistribution::run(RunContext& context, const OptionValues& values) {
  if (auto checked = readSettings(values); !checked) {
    context.refuse(checked.refusal());
    return;
  }
  writeOpening(context);
  context.dataWindow.startAnalysis = true;
  while (context.getData(description, data)) {
    if (!initialiseParameters(context)) continue;
    calculateConstants();
    if (!MCMC(context)) return;
  }
}

}  // namespace zelk::ne
