/*
 * Applies the per-position rules: one position's ingroup Calls and outgroup base become additions
 * to a gene's Tally, and a SiteOutcome says which site counts the position leaves. SiteCounter
 * holds only the sample size n and whether the unfolded spectrum is counted. count indexes the
 * folded and unfolded vectors up to n/2 and n - 1, so it must be given a Tally sized by the same
 * counter's tally().
 */
#include "count/tally.h"

#include <algorithm>

#include "stats/projection.h"

namespace zelk::count {

std::string_view reasonText(Reason reason) {
  switch (reason) {
    case Reason::OutsideCoding:
      return "outside the coding sequences of the counted genes";
    case Reason::NotZeroOrFourFold:
      return "coding position neither 0-fold nor 4-fold";
    case Reason::Masked:
      return "masked";
    case Reason::OverlappingGenes:
      return "coding in two genes or more";
    case Reason::Indel:
      return "indel or allele longer than one base";
    case Reason::InsideIndel:
      return "inside a deletion";
    case Reason::Block:
      return "block of positions (INFO/END)";
    case Reason::SeveralRecords:
      return "several records at one position";
    case Reason::RefMismatch:
      return "REF differs from the reference";
    case Reason::MultiAllelic:
      return "multi-allelic (more than two bases called)";
    case Reason::TooFewCalls:
      return "too few calls";
    case Reason::OutgroupNotUsable:
      return "outgroup not usable";
    case Reason::Unpolarised:
      return "unpolarised";
  }
  // This is reached only by a value outside the enum's named cases.
  return "unknown";
}

SiteCounter::SiteCounter(int sampleSize, bool unfolded) : n_(sampleSize), unfolded_(unfolded) {}

Tally SiteCounter::tally() const {
  Tally tally;
  // Sizes n/2 + 1 and n + 1 make classes 0..n/2 and 0..n valid indices; for n = 10 that is 6 and
  // 11 entries.
  tally.folded.assign(static_cast<std::size_t>(n_ / 2 + 1), 0.0);
  tally.unfolded.assign(static_cast<std::size_t>(n_ + 1), 0.0);
  return tally;
}

SiteOutcome SiteCounter::count(Tally& tally, const Calls& calls, int outgroup) const {
  SiteOutcome outcome;
  int first = -1;
  int second = -1;
  int distinct = 0;
  // first and second take the lowest base indices with calls; three or more bases are refused
  // next.
  for (int b = 0; b < 4; ++b) {
    if (calls.bases[static_cast<std::size_t>(b)] == 0) continue;
    ++distinct;
    (first < 0 ? first : second) = b;
  }
  const auto leave = [&](Reason reason, bool polymorphism, bool divergence) {
    outcome.leftPolymorphism = polymorphism;
    outcome.leftDivergence = divergence;
    outcome.reason = reason;
  };
  if (distinct > 2) {
    outcome.skipped = true;
    leave(Reason::MultiAllelic, true, true);
    return outcome;
  }
  // This check guarantees m ≥ n below, which drawing n from m calls needs.
  if (calls.called < n_) {
    outcome.skipped = true;
    leave(Reason::TooFewCalls, true, true);
    return outcome;
  }
  const bool usable = outgroup >= 0;
  const bool given = outgroup != kNoOutgroup;
  // One base: an unusable outgroup takes the position out of the divergence sites, and out of the
  // polymorphism sites too when the unfolded spectrum is counted. Without an outgroup
  // (kNoOutgroup) nothing is added.
  if (distinct == 1) {
    if (given && !usable) {
      leave(Reason::OutgroupNotUsable, unfolded_, true);
    } else if (usable && outgroup != first) {
      ++tally.divergences;
    }
    return outcome;
  }
  // A polymorphism: the folded spectrum from either allele's count.
  const int m = calls.called;
  const int n = n_;
  // Only weights 1..n-1 are read, so mass at 0 or n copies is dropped. For example, with m = n =
  // 10 and 3 copies, class 3 gets 1; with 7 copies, folded class min(7, 3) = 3 gets it.
  const auto weights = hypergeometricWeights(calls.bases[static_cast<std::size_t>(second)], m, n);
  for (int j = 1; j < n; ++j) {
    const double w = weights[static_cast<std::size_t>(j)];
    tally.folded[static_cast<std::size_t>(std::min(j, n - j))] += w;
    tally.polymorphisms += w;
  }
  if (given && !usable) {
    ++tally.unpolarised;
    leave(Reason::OutgroupNotUsable, unfolded_, true);
    return outcome;
  }
  // No outgroup, or an outgroup base that is neither allele: the folded spectrum keeps the
  // position, but only unfolded counting drops it from the polymorphism sites.
  if (!usable || (outgroup != first && outgroup != second)) {
    ++tally.unpolarised;
    if (unfolded_) leave(Reason::Unpolarised, true, false);
    return outcome;
  }
  // The derived allele is the one that differs from the outgroup's base.
  const int derived = outgroup == first ? second : first;
  const auto derivedWeights =
      hypergeometricWeights(calls.bases[static_cast<std::size_t>(derived)], m, n);
  for (int j = 1; j < n; ++j) {
    const double w = derivedWeights[static_cast<std::size_t>(j)];
    tally.unfolded[static_cast<std::size_t>(j)] += w;
    tally.polarised += w;
  }
  return outcome;
}

}  // namespace zelk::count
