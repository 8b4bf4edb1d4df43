#include "alpha/gene_bootstrap.h"

#include <limits>
#include <vector>

#include "stats/results_class.h"

namespace zelk {

bool bootstrapAndReport(RunContext& context, const Matrix& genes, const BootstrapLine& line,
                        const std::function<GeneTerms(int gene)>& termsOf,
                        const std::function<double(const GeneTerms&)>& estimate) {
  // Resampling one gene gives that gene back every time: limits of no width, a spread of 0.
  if (genes.rows() < 2) {
    constexpr const char* kOneGene = "SE and CIs = none: the bootstrap needs at least two genes";
    context.results.writeLn("  ", kOneGene);
    Quantity reported = Quantity::of(std::string(line.quantity), line.estimate);
    reported.undefined = kOneGene;
    context.writer.quantity(reported);
    return true;
  }
  // The replicates are kept twice (the values and their summary) and by the results writer;
  // the genes' terms once, while the replicates are drawn.
  const double termBytes = static_cast<double>(sizeof(GeneTerms)) * (genes.rows() + 1.0);
  if (auto fits =
          context.checkMemory(context.tableBytes(line.replicates, 2) + termBytes,
                              std::to_string(line.replicates) + " bootstrap replicates of " +
                                  std::to_string(genes.rows()) + " genes",
                              "Run fewer replicates (No. of bootstraps, --bootstraps), "
                              "or split the dataset.");
      !fits) {
    context.refuse(fits.refusal());
    constexpr const char* kNoRoom = "SE and CIs = none: the replicates would not fit in memory";
    context.results.writeLn("  ", kNoRoom);
    Quantity reported = Quantity::of(std::string(line.quantity), line.estimate);
    reported.undefined = kNoRoom;
    context.writer.quantity(reported);
    return true;
  }
  std::vector<GeneTerms> terms(static_cast<std::size_t>(genes.rows()) + 1);
  for (int i = 1; i <= genes.rows(); ++i) terms[static_cast<std::size_t>(i)] = termsOf(i);
  Generator generator(context.datasetStream());
  const std::vector<double> replicates = runSummedReplicates(
      line.replicates, terms, generator, context.platform, context.cancelState(), estimate);
  resultsWindow& out = context.results;
  if (context.cancelled()) {
    context.progress.finish();
    out.writeLn("  Cancelled before the bootstrap finished");
    return false;
  }
  resultsClass summary;
  summary.initialise(line.replicates, 1);
  bool undefined = false;
  for (const double value : replicates) {
    if (value == line.undefined) {
      undefined = true;
    } else {
      summary.append(value);
    }
  }
  Quantity reported = Quantity::of(std::string(line.quantity), line.estimate);
  // A spread needs two replicates: with fewer the report says why there is none instead of
  // printing the not-a-number of 0/0 and limits of a single value.
  const char* tooFew = nullptr;
  if (replicates.empty()) {
    tooFew = "SE and CIs = none: no bootstrap replicates were run";
  } else if (replicates.size() == 1 && !undefined) {
    tooFew = "SE and CIs = none: one bootstrap replicate gives no spread";
  }
  if (tooFew != nullptr) {
    out.writeLn("  ", tooFew);
    reported.undefined = tooFew;
  } else if (undefined) {
    out.writeLn(line.undefinedText);
    // The spread and limits are undefined; the reason is the report's, without its indent.
    const auto text = line.undefinedText.substr(line.undefinedText.find_first_not_of(' '));
    reported.undefined = std::string(text);
  } else {
    out.writeLn("  SE = ", summary.standardDeviation(1), "\t", "CIs = ", summary.CI95Low(1), " to ",
                summary.CI95High(1));
    reported.spreadAs(SpreadKind::StandardDeviation, summary.standardDeviation(1))
        .within(summary.CI95Low(1), summary.CI95High(1));
  }
  context.writer.quantity(reported);
  // An undefined replicate is kept in the table as not-a-number, not as its marker.
  context.writer.table({.name = "bootstrap replicates",
                        .columns = {std::string(line.quantity)},
                        .rows = replicates.size(),
                        .cell = [&](std::size_t row, std::size_t) {
                          const double value = replicates[row];
                          return value == line.undefined ? std::numeric_limits<double>::quiet_NaN()
                                                         : value;
                        }});
  return true;
}

}  // namespace zelk
