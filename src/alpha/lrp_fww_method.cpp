/*
 * Estimates alpha with one of three closed-form estimators, chosen by a code string ("FWW", "LRP"
 * or "FWWuw"), from an eight-column gene table. termsOf turns one gene row into the terms the
 * chosen estimator sums, addTerms accumulates them, and alphaFromSums turns the sums into alpha or
 * kUndefined. The enums below fix each code's slot order, so termsOf and alphaFromSums must use
 * the same order. run walks the datasets, fitting each one to eight columns with editData, and
 * hands the same two functions to the gene bootstrap.
 */
#include "alpha/lrp_fww_method.h"

#include "alpha/eight_columns.h"
#include "alpha/gene_bootstrap.h"

namespace zelk {
namespace {

// Positions of the terms each estimator sums.
namespace fww {
// Slots for FWW hold the four counts and their four site counts in the order termsOf writes them,
// so alphaFromSums works on pooled counts and pooled sites.
enum : std::size_t { Dn, LnD, Pn, LnP, Ds, LsD, Ps, LsP };
}
namespace lrp {
// Slots for LRP hold the counts and sites except Pn and Ps, then each gene's Pn/(Ps + 1), then a 1
// for each gene that takes part, so Included sums to the number of genes averaged over.
enum : std::size_t { Dn, LnD, LnP, Ds, LsD, LsP, PnOverPs1, Included };
}
namespace fwwuw {
// Slots for FWWuw hold per-site rates, each count divided by its own site count; the other four
// slots of GeneTerms stay 0.
enum : std::size_t { RateDn, RatePn, RateDs, RatePs };
}

// An unknown code gives an empty title, which run then leaves out.
std::string_view titleOf(std::string_view code) {
  if (code == "LRP") return "Method of Larkwell and Rensley-Pike (2002) Nature";
  if (code == "FWW") return "Method of Fay, Wycoff and Wu (2001) Genetics";
  if (code == "FWWuw") return "Unweighted version of Fay, Wycoff and Wu (2001) Genetics";
  return {};
}

// Why an estimate is undefined, in the words of what the dataset lacks.
std::string undefinedReason(std::string_view code, const GeneTerms& sums) {
  const auto& s = sums.v;
  double dn = 0, ps = 0, pn = 0;
  bool anyGene = false;
  if (code == "LRP") {
    dn = s[lrp::Dn];
    ps = 1;  // Pn/(Ps + 1) needs no synonymous polymorphism
    pn = 1;
    anyGene = s[lrp::Included] > 0;
  } else if (code == "FWW") {
    dn = s[fww::Dn];
    ps = s[fww::Ps];
    pn = s[fww::Pn];
    anyGene = s[fww::LsD] > 0;
  } else {
    dn = s[fwwuw::RateDn];
    ps = s[fwwuw::RatePs];
    pn = s[fwwuw::RatePn];
    // A gene that is left out contributes only zeros, so a positive rate marks at least one gene
    // that took part.
    anyGene = dn > 0 || ps > 0 || pn > 0 || s[fwwuw::RateDs] > 0;
  }
  // The checks go from the broadest lack to the narrowest. For LRP, ps and pn are set to 1, so an
  // undefined LRP estimate always gets one of the first two messages.
  if (!anyGene) return "No gene has all four site counts above 0; alpha is undefined";
  if (!(dn > 0)) {
    return "No non-synonymous substitutions (Dn is 0 in every gene); alpha is undefined";
  }
  if (!(ps > 0) && !(pn > 0)) return "No polymorphism data; alpha is undefined";
  return "No synonymous polymorphism (Ps is 0 in every gene); alpha is undefined";
}

}  // namespace

GeneTerms LRPFWWMethod::termsOf(std::string_view code, const Matrix& matrix, int gene) {
  GeneTerms terms;
  const double* r = matrix.row(gene);
  // A gene takes part only when all four of its site counts are positive.
  if (!(r[kLnD] > 0 && r[kLnP] > 0 && r[kLsD] > 0 && r[kLsP] > 0)) return terms;
  auto& v = terms.v;
  if (code == "FWW") {
    v = {r[kDn], r[kLnD], r[kPn], r[kLnP], r[kDs], r[kLsD], r[kPs], r[kLsP]};
  } else if (code == "LRP") {
    // Adding 1 to Ps keeps the ratio finite when Ps is 0.
    v = {r[kDn], r[kLnD], r[kLnP], r[kDs], r[kLsD], r[kLsP], r[kPn] / (r[kPs] + 1), 1};
  } else if (code == "FWWuw") {
    v = {r[kDn] / r[kLnD], r[kPn] / r[kLnP], r[kDs] / r[kLsD], r[kPs] / r[kLsP], 0, 0, 0, 0};
  }
  return terms;
}

double LRPFWWMethod::alphaFromSums(std::string_view code, const GeneTerms& sums) {
  const auto& s = sums.v;
  if (code == "LRP") {
    using namespace lrp;
    // For example, one gene with Pn 5 and Ps 9 gives m = 0.5. With Dn 20, LnD 100, Ds 20, LsD 50,
    // LsP 50 and LnP 100, alpha = 1 − 0.5 · (100·20)/(20·50) · 50/100 = 0.5. Included is positive
    // whenever this check passes, because LsD is summed only from genes that take part.
    if (!(s[Dn] > 0 && s[LsD] > 0 && s[LnP] > 0)) return kUndefined;
    const double m = s[PnOverPs1] / s[Included];
    return 1 - m * (s[LnD] * s[Ds]) / (s[Dn] * s[LsD]) * s[LsP] / s[LnP];
  }
  if (code == "FWW") {
    using namespace fww;
    // For example, Dn 20, LnD 100, Pn 5, LnP 100, Ds 20, LsD 50, Ps 10 and LsP 50 give 1 −
    // (50·100·20·5)/(50·20·10·100) = 1 − 0.5 = 0.5.
    if (!(s[Dn] > 0 && s[Ps] > 0 && s[LsD] > 0 && s[LnP] > 0)) return kUndefined;
    return 1 - (s[LsP] * s[LnD] * s[Ds] * s[Pn]) / (s[LsD] * s[Dn] * s[Ps] * s[LnP]);
  }
  if (code == "FWWuw") {
    using namespace fwwuw;
    // RateDs and RatePn may both be 0 here, which gives alpha = 1.
    if (!(s[RateDn] > 0 && s[RatePs] > 0)) return kUndefined;
    return 1 - (s[RateDs] * s[RatePn]) / (s[RatePs] * s[RateDn]);
  }
  return 0;
}

double LRPFWWMethod::calculateAlpha(std::string_view code, const Matrix& matrix) {
  GeneTerms sums;
  for (int i = 1; i <= matrix.rows(); ++i) addTerms(sums, termsOf(code, matrix, i));
  return alphaFromSums(code, sums);
}

bool LRPFWWMethod::editData(Matrix& matrix, std::string_view code, RunContext& context) {
  if (!checkEightColumnData(matrix, context)) return false;
  // A table that already has eight columns needs no widening.
  if (matrix.cols() >= 8) return true;
  // FWWuw divides by each site count, so it cannot use a table without them. The pooled estimators
  // go on to widenToEightColumns instead.
  if (code == "FWWuw") {
    context.refuseDataset(
        "Error : can't do an unweighted analysis without the number of sites (the dataset has " +
        std::to_string(matrix.cols()) +
        " numeric columns; the unweighted estimator reads eight: Dn, sites, Pn, sites, Ds, "
        "sites, Ps, sites)");
    return false;
  }
  return widenToEightColumns(matrix, context);
}

void LRPFWWMethod::run(std::string_view code, RunContext& context) {
  resultsWindow& out = context.results;
  out.autoTabulate = false;
  context.dataWindow.startAnalysis = true;
  if (const auto title = titleOf(code); !title.empty()) out.writeLn(title);
  out.writeLn();

  std::string description;
  Matrix matrix;
  // Each dataset is handled on its own. A dataset that editData refuses is skipped, and the loop
  // goes on to the next one.
  while (context.getData(description, matrix)) {
    if (!editData(matrix, code, context)) continue;
    context.progress.start("Analysis running...", 0);
    out.write(description);
    const std::int32_t genes = matrix.rows();
    GeneTerms sums;
    // The sums are built here, not through calculateAlpha, so that undefinedReason can read them.
    for (int i = 1; i <= matrix.rows(); ++i) addTerms(sums, termsOf(code, matrix, i));
    const double alpha = alphaFromSums(code, sums);
    if (alpha == kUndefined) {
      const std::string reason = undefinedReason(code, sums);
      out.writeLn("\t", "n = ", genes, "    ", reason);
      context.writer.quantity(Quantity::undefinedAs("alpha", reason));
    } else {
      out.writeLn("\t", "n = ", genes, "   alpha= ", alpha);
      const BootstrapLine line{kReplicates, kUndefined, "  SE and CIs = undefined", "alpha", alpha};
      // The lambdas capture code and matrix by reference, so each resampled gene is reread from
      // this dataset's matrix.
      if (!bootstrapAndReport(
              context, matrix, line, [&](int gene) { return termsOf(code, matrix, gene); },
              [&](const GeneTerms& resampled) { return alphaFromSums(code, resampled); })) {
        // A false return ends the whole run here. Later datasets are not read, and progress.finish
        // is not called.
        return;
      }
    }
    context.progress.finish();
    out.writeLn();
  }
}

}  // namespace zelk
