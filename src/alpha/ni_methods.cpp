/*
 * Computes the neutrality index over a table of genes, one gene per row in the eight-column
 * layout, under "TG" or "MH" weighting. termsOf reduces each gene to two weighted cross products
 * and its four site counts, and indexFromSums combines their sums into the index. run reads the
 * dialog's settings into the analysisType and testHomogeneity fields, which termsOf and run then
 * use. It computes the index for each dataset, bootstraps it over genes and can test whether the
 * per-gene odds ratios agree. analysisType must be set before termsOf is called, because an
 * unknown type leaves every gene out.
 */
#include "alpha/ni_methods.h"

#include <cmath>
#include <string>

#include "alpha/eight_columns.h"
#include "alpha/gene_bootstrap.h"
#include "common/numbers.h"
#include "stats/special_function.h"

namespace zelk {
namespace {

// Slots of GeneTerms in the order termsOf writes them; the last two slots stay 0.
enum Term : std::size_t { tA, tB, tLnD, tLnP, tLsD, tLsP };

}  // namespace

std::vector<OptionSpec> NImethods::options() {
  return {
      {.field = "bootstrapEditField",
       .controlName = "bootstrapEditField",
       .caption = "No. of bootstraps",
       .group = "No. of bootstraps",
       .kind = OptionKind::Integer,
       .defaultText = "1000",
       .choices = {},
       .flag = "bootstraps",
       .help = "number of bootstrap replicates over genes"},
      {.field = "analysisType",
       .controlName = "GroupBox2",
       .caption = "Calculation method",
       .group = "Calculation method",
       .kind = OptionKind::Choice,
       .defaultText = "TG",
       .choices = {{"TGRadioButton", "Tarone-Greenland", "TG", "tg"},
                   {"MHRadioButton", "Mantel-Haenszel", "MH", "mh"}},
       .flag = "method",
       .help = "how the per-gene terms are weighted"},
      {.field = "testHomogeneity",
       .controlName = "GroupBox3",
       .caption = "Test for Homogeneity",
       .group = "Test for Homogeneity",
       .kind = OptionKind::Choice,
       .defaultText = "yes",
       .choices = {{"yesHomogeneityButton", "Yes", "yes", "yes"},
                   {"noHomogeneityButton", "No", "no", "no"}},
       .flag = "homogeneity",
       .help = "test the homogeneity of the per-gene odds ratios"},
  };
}

GeneTerms NImethods::termsOf(const Matrix& matrix, int gene) const {
  GeneTerms terms;
  const double* r = matrix.row(gene);
  if (!(r[kLnD] > 0 && r[kLnP] > 0 && r[kLsD] > 0 && r[kLsP] > 0)) return terms;
  double n = 0;
  // TG weights each gene by its synonymous total, and MH by the total of all four of its counts.
  if (analysisType == "TG") {
    n = r[kDs] + r[kPs];
  } else if (analysisType == "MH") {
    n = r[kDn] + r[kPn] + r[kDs] + r[kPs];
  } else {
    // Any other analysisType leaves the gene out, so every gene is left out and the index comes
    // out undefined.
    return terms;
  }
  // A gene with no counts in the chosen total would divide by 0, so it is left out.
  if (!(n > 0)) return terms;
  terms.v = {r[kDs] * r[kPn] / n, r[kDn] * r[kPs] / n, r[kLnD], r[kLnP], r[kLsD], r[kLsP], 0, 0};
  return terms;
}

double NImethods::indexFromSums(const GeneTerms& sums) {
  const auto& s = sums.v;
  // A positive tB means some gene took part, and every such gene has positive site counts, so all
  // four logarithms below are finite.
  if (!(s[tB] > 0)) return kUndefined;
  // For example, TG with Dn 10, Pn 10, Ds 20 and Ps 10 gives n = 30, A = 200/30, B = 100/30 and
  // A/B = 2. With LnD 100, LsP 50, LnP 100 and LsD 50 the site factor is 1, so NI = 2.
  return s[tA] / s[tB] *
         std::exp(std::log(s[tLnD]) + std::log(s[tLsP]) - std::log(s[tLnP]) - std::log(s[tLsD]));
}

double NImethods::calculateNI(const Matrix& matrix) const {
  GeneTerms sums;
  for (int i = 1; i <= matrix.rows(); ++i) addTerms(sums, termsOf(matrix, i));
  return indexFromSums(sums);
}

bool NImethods::editData(Matrix& matrix, RunContext& context) {
  // Here a short table is always widened. The && stops at the first failure, so widening runs only
  // on data that passed the check.
  return checkEightColumnData(matrix, context) && widenToEightColumns(matrix, context);
}

NImethods::Homogeneity NImethods::homogeneityTest(const Matrix& matrix) {
  const int genes = matrix.rows();
  // The vectors are indexed from 1 like the matrix rows. Slot 0 stays unused, and the second loop
  // skips it by starting at 1.
  std::vector<double> y(static_cast<std::size_t>(genes) + 1);
  std::vector<double> w(static_cast<std::size_t>(genes) + 1);
  double sumW = 0;
  double sumWY = 0;
  for (int i = 1; i <= genes; ++i) {
    const double* r = matrix.row(i);
    // Adding 0.5 to every count keeps the log odds ratio and its weight finite when a count is 0.
    const double dn = r[kDn] + 0.5;
    const double pn = r[kPn] + 0.5;
    const double ds = r[kDs] + 0.5;
    const double ps = r[kPs] + 0.5;
    const auto k = static_cast<std::size_t>(i);
    // y is the gene's log odds ratio ln(Dn·Ps/(Pn·Ds)), and w is the reciprocal of the usual
    // approximate variance of a log odds ratio. Unlike termsOf, this loop takes every row,
    // whatever its site counts.
    y[k] = std::log((dn * ps) / (pn * ds));
    w[k] = 1 / (1 / dn + 1 / pn + 1 / ds + 1 / ps);
    sumW += w[k];
    sumWY += w[k] * y[k];
  }
  // The weighted mean of the log odds ratios; x is then the weighted sum of squared departures
  // from it. For example, two genes with equal weights and y of 0 and 2 give a mean of 1 and x =
  // w·(1 + 1).
  const double mean = sumWY / sumW;
  double x = 0;
  for (std::size_t k = 1; k < y.size(); ++k) x += w[k] * (y[k] - mean) * (y[k] - mean);
  const specialFunctionClass functions;
  // The statistic is passed with genes − 1 degrees of freedom, so run calls this only when there
  // are at least two genes.
  const double p = functions.CDFchiSquareDistribution(x, genes - 1);
  return {p, functions.problems()};
}

void NImethods::run(RunContext& context, const OptionValues& values) {
  const std::string& replicateText = values.text("bootstrapEditField");
  // The replicate count is the whole part of the field's leading number. A value outside 0 to
  // kMostReplicates is refused before any dataset is read.
  const double requested = std::trunc(leadingNumber(replicateText));
  if (requested < 0 || requested > kMostReplicates) {
    context.refuse("No. of bootstraps: \"" + replicateText +
                       "\" is not a usable number of replicates; enter a whole number from 0 to " +
                       std::to_string(kMostReplicates),
                   "No. of bootstraps");
    return;
  }
  const auto replicateCount = static_cast<int>(requested);
  // These fields are read by termsOf and further down in run, and they keep the settings of the
  // last run.
  analysisType = values.text("analysisType");
  testHomogeneity = values.is("testHomogeneity", "yes");

  resultsWindow& out = context.results;
  out.autoTabulate = false;
  context.dataWindow.startAnalysis = true;
  if (analysisType == "TG") out.writeLn("Method of Tarone and Greenland");
  if (analysisType == "MH") out.writeLn("Method of Mantel and Haenszel");
  out.writeLn();

  std::string description;
  Matrix matrix;
  while (context.getData(description, matrix)) {
    if (!editData(matrix, context)) continue;
    context.progress.start("Analysis running...", 0);
    out.write(description);
    const std::int32_t genes = matrix.rows();
    const double index = calculateNI(matrix);
    if (index == kUndefined) {
      out.write("\t", "n = ", genes, "   NI is undefined");
      context.writer.quantity(Quantity::undefinedAs("NI", "NI is undefined"));
    } else {
      out.write("\t", "n = ", genes, "   NI = ", index);
      const BootstrapLine line{replicateCount, kUndefined, "  SE and CIs are undefined", "NI",
                               index};
      // indexFromSums is static, so it is passed to the bootstrap directly. termsOf needs this
      // object, so it is wrapped in a lambda.
      if (!bootstrapAndReport(
              context, matrix, line, [&](int gene) { return termsOf(matrix, gene); },
              indexFromSums)) {
        // A false return ends the run before progress.finish, and the remaining datasets are not
        // read.
        return;
      }
      // The homogeneity line is written only when it was asked for, and only inside this branch. A
      // dataset whose NI is undefined gets no homogeneity line at all.
      if (testHomogeneity && genes < 2) {
        // One gene's odds ratio is homogeneous with itself: the test has no degree of freedom.
        constexpr const char* kOneGene = "none: the homogeneity test needs at least two genes";
        out.writeLn("\t", "Homogeneity p-value : ", kOneGene);
        context.writer.quantity(Quantity::undefinedAs("Homogeneity p-value", kOneGene));
      } else if (testHomogeneity) {
        const Homogeneity test = homogeneityTest(matrix);
        // Problems met by the chi-square function are shown before the p-value they may affect.
        for (const auto& problem : test.problems) context.showProblem(problem);
        out.writeLn("\t", "Homogeneity p-value : ", test.pValue);
        context.writer.quantity(Quantity::of("Homogeneity p-value", test.pValue));
      }
    }
    context.progress.finish();
    out.writeLn();
  }
}

}  // namespace zelk
