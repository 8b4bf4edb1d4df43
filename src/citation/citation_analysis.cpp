/*
 * Fits a model of citation counts by MCMC, with a merit for each paper bounded to 0..1, shared
 * coefficients ending with sigma, and thresholds for impact factor and score. run checks the
 * dialog's settings once with readSettings. Then, for each dataset, initialiseParameters checks
 * the papers and lays out one parameter vector, and MCMC runs one or more chains over it, each
 * recording samples into its own table through a Recorder. The pooled samples feed the summary
 * report, the saved sample table, the merits table and the chain diagnostics. readSettings must
 * run first, because each chain takes the thresholds when it is built.
 */
#include "citation/citation_analysis.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "common/numbers.h"
#include "common/parallel.h"
#include "mcmc/chains.h"
#include "mcmc/sampler.h"
#include "mcmc/team.h"
#include "shell/column_names.h"

namespace zelk::citation {
namespace {

constexpr double kMeritDivisor = 55;  // a paper's merit starts at its impact factor / 55
// Upper limits of the coefficients and of sigma, applied in initialiseParameters.
constexpr double kMostCoefficient = 1000;
constexpr double kMostSigma = 100;
// The largest value a whole-number field accepts. Reps and burn-in together are also held to it.
constexpr std::int32_t kMostInt = std::numeric_limits<std::int32_t>::max();

// The coefficients' start values and lower limits, a1 to sigma; the upper limits are 1000,
// and 100 for sigma.
constexpr double kStart[kCoefficients + 1] = {0, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 3, 0.25, 0.5};
// Index 0 of both tables is unused, so index c matches coefficient c, as it does in the parameter
// vector.
constexpr double kLower[kCoefficients + 1] = {0, -1000, -1000, -1000, -1000, -1000, -1000, 0, 0, 0};

constexpr auto textField = OptionSpec::textField;

// A list of names: "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& names) {
  // For example, {"x", "y", "z"} gives "x, y and z", and an empty list gives an empty string.
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

// Papers 101, 201, 301 and 401 are traced in the sample table only where a dataset has them.
const char* const kUntracedNote =
    "Papers 101, 201, 301 and 401 are traced only in datasets that have them; "
    "their columns are not a number (nan) where a dataset has fewer papers";

}  // namespace

std::vector<OptionSpec> CitationAnalysisLogistic::options() {
  return {
      mcmc::ControlOptions::reps("10000"),
      mcmc::ControlOptions::burnIn("1000"),
      mcmc::ControlOptions::sampling("10"),
      mcmc::ControlOptions::propWidth("1.0"),
      textField(kIFThreshold, "IF", "Thresholds", OptionKind::Integer, "10", "if-threshold",
                "impact factor from which a journal counts as high-impact"),
      textField(kScoreThreshold, "Score", "Thresholds", OptionKind::Integer, "2", "score-threshold",
                "score from which a paper counts as highly scored"),
      {.field = kPosteriors,
       .controlName = "posteriorGroup",
       .caption = "Posteriors",
       .group = "Posteriors",
       .kind = OptionKind::Choice,
       .defaultText = "no",
       .choices = {{"yesPosteriorButton", "Yes", "yes", "yes"},
                   {"noPosteriorButton", "No", "no", "no"}},
       .flag = "posteriors",
       .help = "posterior estimates (kept with the settings; the samples are offered for "
               "saving either way)"},
  };
}

Checked<void> CitationAnalysisLogistic::readSettings(const OptionValues& values) {
  // Each refusal carries the dialog caption as well as the message.
  const auto refused = [](const char* caption, const std::string& message) {
    return Refusal::ofField(std::string(caption) + ": " + message, caption);
  };
  // The whole part of a field's number, from `least` to the largest 32-bit integer.
  const auto whole = [&](const char* caption, const char* field, std::int32_t least,
                         std::int32_t& out) -> std::optional<Refusal> {
    // A NaN value fails both comparisons, so it is refused like an out-of-range value.
    const double value = std::trunc(leadingNumber(values.text(field)));
    if (!(value >= least && value <= kMostInt)) {
      return refused(caption, "\"" + values.text(field) + "\" is not usable here; enter a whole " +
                                  "number from " + integerText(least) + " to " +
                                  integerText(kMostInt));
    }
    out = static_cast<std::int32_t>(value);
    return std::nullopt;
  };
  // Every field is read into a local copy first. settings and the two thresholds change only when
  // every field passes, so a refusal leaves the previous values in place.
  CitationSettings read;
  if (auto refusal = whole("No. of reps", kReps, 0, read.reps)) return *refusal;
  if (auto refusal = whole("Burn-in", kBurnIn, 0, read.burnIn)) return *refusal;
  // Sampling must be at least 1 because it divides the step counts below.
  if (auto refusal = whole("Sampling", kSampling, 1, read.sampling)) return *refusal;
  // The sum is taken in 64 bits so that two values near the 32-bit limit cannot overflow before
  // the comparison.
  if (std::int64_t{read.burnIn} + read.reps > kMostInt) {
    return refused("No. of reps", "together with the burn-in it must not exceed " +
                                      integerText(kMostInt) + " steps");
  }
  // The sample table starts with (reps - burn-in) / sampling rows and grows by as many.
  if ((read.reps - read.burnIn) / read.sampling <= 0) {
    // For example, reps 10000, burn-in 1000 and sampling 10 give 900 rows. Reps equal to the
    // burn-in give 0 rows and are refused.
    return refused("No. of reps", integerText(read.reps) + " steps after a burn-in of " +
                                      integerText(read.burnIn) + " with a sample every " +
                                      integerText(read.sampling) +
                                      " give (No. of reps - Burn-in) / Sampling = " +
                                      integerText((read.reps - read.burnIn) / read.sampling) +
                                      " rows for the sample table; it must be at least 1");
  }
  read.propWidth = leadingNumber(values.text(kPropWidth));
  // A width of 0 is allowed. Each step is this width times a start value, so a width of 0 makes
  // every step 0.
  if (!(read.propWidth >= 0 && std::isfinite(read.propWidth))) {
    return refused("Prop. width", "\"" + values.text(kPropWidth) +
                                      "\" must be 0 or more; a negative proposal width has no "
                                      "meaning");
  }
  // The thresholds may be any whole number from −kMostInt up to kMostInt.
  if (auto refusal = whole("IF", kIFThreshold, -kMostInt, read.IFthreshold)) return *refusal;
  if (auto refusal = whole("Score", kScoreThreshold, -kMostInt, read.scoreThreshold))
    return *refusal;
  read.posteriorEstimates = values.is(kPosteriors, "yes");
  settings = read;
  // The chains and calculateLogLikelihood read these two members, not settings.
  IFthreshold = read.IFthreshold;
  scoreThreshold = read.scoreThreshold;
  return Checked<void>::passed();
}

std::vector<Paper> CitationAnalysisLogistic::papers() const {
  // The vector is 0-based while data rows start at 1. Paper i goes to index i − 1 and takes its
  // impact factor, score and citations from columns 1 to 3.
  std::vector<Paper> out(static_cast<std::size_t>(noOfPapers));
  for (std::int32_t i = 1; i <= noOfPapers; ++i)
    out[static_cast<std::size_t>(i - 1)] = {data(i, 1), data(i, 2), data(i, 3)};
  return out;
}

bool CitationAnalysisLogistic::initialiseParameters(RunContext& context) {
  // noOfPapers is set before the checks, so it matches data even when the dataset is refused.
  noOfPapers = data.rows();
  if (!checkColumnNames(context, Layout::Citation, data.cols())) return false;
  if (data.cols() < 3) {
    context.refuseDataset(context.dataWindow.datasetLocation() + ": the dataset has " +
                          integerText(data.cols()) +
                          " numeric columns; the citation analysis needs three (impact "
                          "factor, score and number of citations)");
    return false;
  }
  // Papers the model cannot take, named with their file lines.
  const auto& table = context.dataWindow.data();
  // Names paper i by the first cell of table row i and by its file line. Each part is left out
  // when the table has no such entry.
  const auto paperName = [&](std::int32_t i) {
    const auto row = static_cast<std::size_t>(i);
    std::string name = row < table.rows.size() ? "\"" + table.rows[row][0] + "\"" : "";
    if (row < table.lines.size())
      name += " (line " + integerText(static_cast<std::int64_t>(table.lines[row])) + ")";
    return name;
  };
  // At most ten papers are named, so 13 bad papers are listed as ten names followed by "3 more".
  // The lambda always returns false, so the caller can return its result directly.
  const auto refusePapers = [&](const std::vector<std::string>& names, const std::string& why) {
    constexpr std::size_t kMostNamed = 10;
    std::vector<std::string> shown(
        names.begin(),
        names.begin() + static_cast<std::ptrdiff_t>(std::min(names.size(), kMostNamed)));
    if (names.size() > kMostNamed)
      shown.push_back(integerText(static_cast<std::int64_t>(names.size() - kMostNamed)) + " more");
    context.refuseDataset(context.dataWindow.datasetLocation() + ": " +
                          (names.size() == 1 ? "paper " : "papers ") + listed(shown) + " " + why);
    return false;
  };
  std::vector<std::string> unreadable, uncited;
  for (std::int32_t i = 1; i <= noOfPapers; ++i) {
    const double impact = data(i, 1), score = data(i, 2), citations = data(i, 3);
    // A NaN in any of the three columns fails isfinite, so that paper is counted as unreadable.
    if (!(std::isfinite(impact) && impact >= 0 && std::isfinite(score) &&
          std::isfinite(citations))) {
      unreadable.push_back(paperName(i));
    } else if (!(citations > 0)) {
      uncited.push_back(paperName(i));
    }
  }
  if (!unreadable.empty()) {
    return refusePapers(unreadable, std::string(unreadable.size() == 1 ? "has" : "have") +
                                        " a negative or infinite impact factor, or an infinite "
                                        "score or number of citations (columns 2 to 4 of the "
                                        "file)");
  }
  if (!uncited.empty()) {
    return refusePapers(uncited,
                        std::string(uncited.size() == 1 ? "has" : "have") +
                            " no citations (column 4 of the file is 0 or less); the model takes "
                            "the logarithm of the count, so every state of the chain would be "
                            "impossible");
  }

  // The layout puts the merits at 1..noOfPapers and the coefficients at noOfPapers +
  // 1..noOfParameters, with sigma in the last slot, where the Recorder reads it. Slot 0 is unused,
  // which is why the size is noOfParameters + 1.
  noOfParameters = noOfPapers + kCoefficients;
  const auto size = static_cast<std::size_t>(noOfParameters) + 1;
  parameters.assign(size, 0.0);
  lowerLimits.assign(size, 0.0);
  upperLimits.assign(size, 0.0);
  steps.assign(size, 0.0);
  evaluateAll.assign(size, false);
  // One log-likelihood slot per paper, also counted from 1.
  logLikelihoods.assign(static_cast<std::size_t>(noOfPapers) + 1, 0.0);
  for (std::int32_t i = 1; i <= noOfPapers; ++i) {
    const auto at = static_cast<std::size_t>(i);
    // For example, an impact factor of 11 starts at a merit of 0.2. A value outside the margins is
    // clamped into [kMeritMargin, 1 − kMeritMargin], which lies inside the merit limits of 0 and
    // 1.
    const double merit = data(i, 1) / kMeritDivisor;
    parameters[at] = std::fmin(std::fmax(merit, kMeritMargin), 1 - kMeritMargin);
    upperLimits[at] = 1;
  }
  for (std::int32_t c = 1; c <= kCoefficients; ++c) {
    const auto at = static_cast<std::size_t>(noOfPapers + c);
    parameters[at] = kStart[c];
    lowerLimits[at] = kLower[c];
    upperLimits[at] = c == kSigma ? kMostSigma : kMostCoefficient;
    // Only the coefficients are flagged in evaluateAll; the merits keep false.
    evaluateAll[at] = true;
  }
  // Each proposal width is propWidth times the parameter's start value, so it scales with that
  // parameter. For example, a merit starting at 0.2 with width 1.0 steps by 0.2.
  for (std::size_t k = 1; k < size; ++k) steps[k] = settings.propWidth * parameters[k];
  return true;
}

double CitationAnalysisLogistic::calculateLogLikelihood(std::int32_t paper) const {
  const Paper p{data(paper, 1), data(paper, 2), data(paper, 3)};
  // The pointer points at parameters[noOfPapers], so its index c lands on parameters[noOfPapers +
  // c], which is coefficient c.
  return paperLogLikelihood(p, {IFthreshold, scoreThreshold},
                            parameters[static_cast<std::size_t>(paper)],
                            parameters.data() + noOfPapers);
}

void CitationAnalysisLogistic::writeOpening(RunContext& context) const {
  resultsWindow& out = context.results;
  out.writeLn();
  out.writeLn("Running method of Rensley-Pike et al. to infer patterns of citation");
  out.writeLn();
  out.writeLn("Dataset " + context.dataWindow.title());
  out.writeLn();
  // In a multi-dataset file, each dataset's summary becomes one tabulated row under this header. A
  // single dataset gets free text, written by report.
  if (context.dataWindow.multiDataFile) {
    out.autoTabulate = true;
    out.tabLength = 15;
    out.writeLn("loglike", "a1", "b1", "a2", "b2", "b3", "a3", "b4", "b5", "sigma");
  } else {
    out.autoTabulate = false;
  }
}

void CitationAnalysisLogistic::recordSample(resultsClass& table, const mcmc::Chain& chain,
                                            std::int32_t t) const {
  const auto& values = chain.parameters();
  // Row layout: the step t, the chain's total, the coefficients, the merits' mean and standard
  // deviation, then the traced papers. reportChains and MCMC rely on the coefficients starting at
  // column 3.
  table.append(t);
  table.append(chain.total());
  for (std::int32_t c = 1; c <= kCoefficients; ++c)
    table.append(values[static_cast<std::size_t>(noOfPapers + c)]);
  double sum = 0;
  for (std::int32_t i = 1; i <= noOfPapers; ++i) sum += values[static_cast<std::size_t>(i)];
  const double mean = sum / noOfPapers;
  double squares = 0;
  for (std::int32_t i = 1; i <= noOfPapers; ++i) {
    const double d = values[static_cast<std::size_t>(i)] - mean;
    squares += d * d;
  }
  table.append(mean);
  // The spread uses the n − 1 divisor.
  table.append(std::sqrt(squares / (noOfPapers - 1)));
  for (const std::int32_t paper : kTracedPapers) {
    // Papers past the end of a small dataset get NaN, which keeps every row the same width.
    table.append(paper <= noOfPapers ? values[static_cast<std::size_t>(paper)]
                                     : std::numeric_limits<double>::quiet_NaN());
  }
}

void CitationAnalysisLogistic::report(RunContext& context) const {
  resultsWindow& out = context.results;
  const resultsClass& r = samples;
  const auto& titles = r.columnTitles();
  // One sample has no spread: the report says so in place of each spread and pair of limits.
  if (recordedSamples == 1) {
    const bool table = context.dataWindow.multiDataFile;
    out.autoTabulate = table;
    // Column 1 holds the step number, so the summary starts at column 2.
    for (std::int32_t c = 2; c <= kSampleColumns; ++c) {
      if (table) {
        out.write(r.mean(c), "none");
      } else {
        out.writeLn("Parameter ", c, "  ", r.mean(c), "  (", mcmc::kOneSampleNoSpread, ")");
      }
      Quantity quantity = Quantity::of(titles[static_cast<std::size_t>(c)], r.mean(c));
      // Each quantity is marked with the one-sample note in place of a spread.
      quantity.undefined = mcmc::kOneSampleNoSpread;
      context.writer.quantity(quantity);
    }
    if (table) out.writeLn("(one sample gives no spread)");
    return;
  }
  // With several datasets, each column's mean and SD go on this dataset's single tabulated row.
  if (context.dataWindow.multiDataFile) {
    out.autoTabulate = true;
    for (std::int32_t c = 2; c <= kSampleColumns; ++c) {
      out.write(r.mean(c), r.SD(c));
      context.writer.quantity(Quantity::of(titles[static_cast<std::size_t>(c)], r.mean(c))
                                  .spreadAs(SpreadKind::StandardDeviation, r.SD(c)));
    }
    out.writeLn();
    return;
  }
  // With a single dataset, each column gets a line of its own with its mean and 95% limits.
  for (std::int32_t c = 2; c <= kSampleColumns; ++c) {
    out.writeLn("Parameter ", c, "  ", r.mean(c), "  (", r.CI95Low(c), ",", r.CI95High(c), ")");
    context.writer.quantity(Quantity::of(titles[static_cast<std::size_t>(c)], r.mean(c))
                                .within(r.CI95Low(c), r.CI95High(c)));
  }
}

void CitationAnalysisLogistic::writeSamples(RunContext& context) const {
  // The table is written first and then offered for saving. chainRows tells apart the rows each
  // chain contributed.
  mcmc::writeSampleTable(context, samples, recordedSamples, chainRows);
  mcmc::saveSamples(context, samples, chainRows);
}

void CitationAnalysisLogistic::writeMerits(RunContext& context,
                                           const mcmc::ParameterMoments& moments) const {
  // No recorded samples means there are no merits to report.
  if (moments.count() == 0) return;
  context.writer.table(
      ResultTable{.name = "merits",
                  .columns = {"Paper", "Impact factor", "Score", "Citations", "Merit", "Merit SD"},
                  .rows = static_cast<std::size_t>(noOfPapers),
                  .cell = [&](std::size_t row, std::size_t column) {
                    const auto paper = static_cast<std::int32_t>(row) + 1;
                    switch (column) {
                      case 0:
                        return static_cast<double>(paper);
                      case 4:
                        return moments.mean(static_cast<std::size_t>(paper));
                      case 5:
                        return moments.standardDeviation(static_cast<std::size_t>(paper));
                      default:
                        // Columns 1 to 3 are the data columns themselves: impact factor, score and
                        // citations.
                        return data(paper, static_cast<std::int32_t>(column));
                    }
                  }});
}

void CitationAnalysisLogistic::reportChains(RunContext& context) const {
  std::vector<std::string> names;
  for (std::int32_t c = 1; c <= kCoefficients; ++c)
    names.push_back(samples.columnTitles()[static_cast<std::size_t>(c + 2)]);
  mcmc::reportChainDiagnostics(context, samples, chainRows, acceptance, names, "Paper parameters");
}

// Records the samples of a run and says how far it is.
struct CitationAnalysisLogistic::Recorder final : mcmc::SampleRecorder {
  Recorder(const CitationAnalysisLogistic& analysis, resultsClass& table)
      : owner(analysis), into(table) {}
  // Called for each kept sample. It appends the row, adds the parameters to the running moments,
  // counts the sample and returns the progress text, which shows sigma from the last parameter
  // slot.
  std::string record(const mcmc::Chain& chain, std::int32_t t, std::int32_t afterBurnIn) override {
    owner.recordSample(into, chain, t);
    moments.add(chain.parameters());
    ++recorded;
    const double sigma = chain.parameters()[static_cast<std::size_t>(owner.noOfParameters)];
    return "Analysis running " + integerText(afterBurnIn) + "  Sigma = " + messageNumber(sigma);
  }
  const CitationAnalysisLogistic& owner;
  resultsClass& into;
  std::int32_t recorded = 0;
  mcmc::ParameterMoments moments;  // the merits' means and spreads, with the coefficients'
};

bool CitationAnalysisLogistic::MCMC(RunContext& context) {
  const int chains = context.chains();
  // Chain 0 is the run of one chain; the others have chains, step widths and teams of their
  // own. Large datasets spread the blocks of papers over the cores, which the chains share
  // (mcmc::teamThreads).
  const std::vector<Paper> all = papers();
  std::vector<std::unique_ptr<CitationChain>> engines;
  // One CitationChain per chain, each built from the same papers and from the thresholds set by
  // readSettings.
  for (int k = 0; k < chains; ++k)
    engines.push_back(
        std::make_unique<CitationChain>(all, Thresholds{IFthreshold, scoreThreshold}));
  // A positive threads setting overrides the size that mcmc::teamThreads picks.
  const int teamSize = threads > 0 ? threads : mcmc::teamThreads(chains);
  std::vector<std::unique_ptr<mcmc::Team>> teams;
  // Teams are made only for datasets with at least kTeamPapers papers and at least two threads,
  // and each chain gets a team of its own.
  if (noOfPapers >= CitationChain::kTeamPapers && teamSize >= 2) {
    for (auto& each : engines)
      each->setTeam(teams.emplace_back(std::make_unique<mcmc::Team>(teamSize)).get());
  }
  CitationChain& first = *engines[0];
  first.start(parameters);
  const mcmc::Schedule schedule{
      .burnIn = settings.burnIn, .reps = settings.reps, .sampling = settings.sampling};
  // A memory refusal skips only this dataset. The teams are detached and true is returned, so run
  // goes on to the next dataset.
  if (auto fits = mcmc::checkSampleMemory(context, schedule, kSampleColumns, chains); !fits) {
    context.refuse(fits.refusal());
    for (auto& each : engines) each->setTeam(nullptr);
    return true;
  }
  std::vector<resultsClass> tables(static_cast<std::size_t>(chains));
  std::vector<Recorder> recorders;
  // Each ChainRun keeps a pointer to its Recorder, taken as that Recorder is added. Reserving
  // space stops the vector from reallocating and leaving those pointers dangling.
  recorders.reserve(tables.size());
  // Chains after the first get their own copies of the step widths, while chain 0 adapts the
  // member steps directly.
  std::vector<std::vector<double>> chainSteps(static_cast<std::size_t>(chains - 1), steps);
  std::vector<mcmc::ChainRun> runs(static_cast<std::size_t>(chains));
  // chainStarts[0] is the start shared with initialiseParameters. Chains 1 and up start from
  // dispersed points drawn from their own dataset stream.
  chainStarts.assign(1, parameters);
  for (int k = 0; k < chains; ++k) {
    const auto c = static_cast<std::size_t>(k);
    if (k > 0) {
      chainStarts.push_back(mcmc::dispersedStart(parameters, lowerLimits, upperLimits, noOfPapers,
                                                 context.datasetStream(k)));
      engines[c]->start(chainStarts.back());
    }
    // Each table starts with (reps − burn-in) / sampling rows, which readSettings made sure is at
    // least 1.
    tables[c].initialise((schedule.reps - schedule.burnIn) / schedule.sampling, kSampleColumns,
                         kSampleTitles);
    runs[c].chain = engines[c].get();
    runs[c].steps = k == 0 ? &steps : &chainSteps[c - 1];
    runs[c].recorder = &recorders.emplace_back(*this, tables[c]);
    runs[c].seed = context.datasetStream(k);
  }
  const auto outcome =
      mcmc::runChains(runs, lowerLimits, upperLimits, mcmc::StepRule::AdaptOnDecision, schedule,
                      context.progress, context.cancelState());
  // The teams are detached before the function returns. teams is declared after engines, so it is
  // destroyed first.
  for (auto& each : engines) each->setTeam(nullptr);
  // The final state of chain 0 becomes the analysis's parameters and per-paper log-likelihoods.
  parameters = first.parameters();
  for (std::int32_t i = 1; i <= noOfPapers; ++i)
    logLikelihoods[static_cast<std::size_t>(i)] = first.paperValue(i);
  acceptance.clear();
  for (const auto& run : runs) acceptance.push_back(run.acceptance);
  // A cancelled run returns false, which stops run without reading further datasets. No samples
  // are reported.
  if (outcome == mcmc::SamplerOutcome::Cancelled) {
    context.progress.finish();
    return false;
  }
  chainRows.clear();
  for (const auto& recorder : recorders) chainRows.push_back(recorder.recorded);
  // Rows from every chain are pooled, and recordedSamples counts all of them, so report's
  // one-sample case means a single row in total.
  samples = mcmc::poolSamples(tables, chainRows);
  recordedSamples = 0;
  for (const std::int32_t rows : chainRows) recordedSamples += rows;
  report(context);
  // The model's coefficients and sigma: every paper's likelihood depends on them.
  std::vector<std::pair<std::int32_t, std::string>> shared;
  // warnUnmoved checks these columns, the coefficients and sigma, across all the chains.
  for (std::int32_t column = 3; column <= 11; ++column)
    shared.emplace_back(column, samples.columnTitles()[static_cast<std::size_t>(column)]);
  mcmc::warnUnmoved(context, samples, chainRows, shared);
  writeSamples(context);
  mcmc::ParameterMoments moments;
  // Each chain's moments are merged, so the merits table covers every chain.
  for (const auto& recorder : recorders) moments.merge(recorder.moments);
  writeMerits(context, moments);
  // The pooled report ends here; what follows is about the chains.
  reportChains(context);
  context.progress.finish();
  return true;
}

void CitationAnalysisLogistic::run(RunContext& context, const OptionValues& values) {
  // The settings are checked once, before any dataset is read, and a refusal ends the run.
  if (auto checked = readSettings(values); !checked) {
    context.refuse(checked.refusal());
    return;
  }
  writeOpening(context);
  context.dataWindow.startAnalysis = true;
  bool untraced = false;
  while (context.getData(description, data)) {
    if (!initialiseParameters(context)) continue;
    // The first dataset with fewer papers than index 4 of kTracedPapers raises the note once as a
    // warning. The note is also repeated at the end of the results.
    if (noOfPapers < kTracedPapers[4] && !untraced) {
      untraced = true;
      context.warn(kUntracedNote);
    }
    // MCMC returns false only on a cancel, which ends the whole run before the closing note is
    // written.
    if (!MCMC(context)) return;
  }
  if (untraced) {
    context.results.autoTabulate = false;
    context.results.writeLn(kUntracedNote);
  }
}

}  // namespace zelk::citation
