#pragma once
// What one counted position adds to its gene: the rules that make a polymorphism, a
// divergence and a spectrum class out of the ingroup's called alleles and the outgroup's base.
//
// - A position whose ingroup calls hold more than two different bases is multi-allelic; one
//   with fewer called alleles than the sample size n has too few calls. Either leaves the
//   position out of every site count.
// - Two bases among the calls make a polymorphism. Its alleles are projected to n: a
//   position with k copies of an allele among m ≥ n calls adds to class j the hypergeometric
//   probability of j copies among n drawn from the m (so with m = n it adds 1 to class k).
//   The folded spectrum takes class min(j, n - j). The unfolded spectrum counts the derived
//   allele, the one that differs from the outgroup's base; when the outgroup is not usable,
//   or its base is neither allele, the position is "unpolarised" and the unfolded spectrum
//   leaves it out (its sites too). Projected mass at j = 0 or j = n is not a polymorphism of
//   the sample of n and is not counted.
// - One base among the calls, and an outgroup base that differs from it, make a divergence.
//   An outgroup whose call is heterozygous or missing is "not usable": the position leaves the
//   divergence sites (and, for the unfolded spectrum, the polymorphism sites, which must be
//   polarisable as the counted polymorphisms are).

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zelk::count {

// Why a record or a position was not counted, or counted in fewer site counts.
enum class Reason : std::uint8_t {
  OutsideCoding,      // the record touches no coding position of a counted gene
  NotZeroOrFourFold,  // a coding position neither 0-fold nor 4-fold
  Masked,             // a position of the mask
  OverlappingGenes,   // a position coding in two genes or more
  Indel,              // an indel or another allele longer than one base
  InsideIndel,        // a position inside a deletion of the calls
  Block,              // a record of a block of positions (INFO/END)
  SeveralRecords,     // more than one record of a single-base variant at one position
  RefMismatch,        // REF differs from the reference base
  MultiAllelic,       // more than two bases among the ingroup's calls
  TooFewCalls,        // fewer called ingroup alleles than the sample size
  OutgroupNotUsable,  // heterozygous, missing or inside a deletion: no divergence
  Unpolarised,        // a polymorphism the outgroup does not polarise (unfolded spectrum)
};
inline constexpr std::size_t kReasons = 13;

// The reason in words, as standard error and the JSON document give it.
std::string_view reasonText(Reason reason);

// A record's or position's bookkeeping per reason.
struct ReasonCount {
  std::int64_t records = 0;    // records not used for this reason
  std::int64_t positions = 0;  // positions (distinct) skipped or left out of site counts
  bool operator==(const ReasonCount&) const = default;
};
using ReasonCounts = std::array<ReasonCount, kReasons>;

// The called alleles of the ingroup at a position: how many of each base (A, C, G, T).
struct Calls {
  std::array<int, 4> bases{};
  int called = 0;
  void add(int base) {
    ++bases[static_cast<std::size_t>(base)];
    ++called;
  }
};

// The outgroup's base at a position: 0..3 for A, C, G, T, or one of these.
inline constexpr int kNoOutgroup = -2;  // no outgroup was given
inline constexpr int kOutgroupNotUsable = -1;

// One kind of site (non-synonymous or synonymous) of one gene.
struct Tally {
  std::vector<double> folded;    // classes 0..n/2 (class 0 holds nothing)
  std::vector<double> unfolded;  // classes 0..n (classes 0 and n hold nothing)
  double polymorphisms = 0;      // every polymorphism's mass in classes 1..n-1
  double polarised = 0;          // the polarised polymorphisms' mass in classes 1..n-1
  std::int64_t divergences = 0;
  std::int64_t unpolarised = 0;  // polymorphisms without a derived allele
};

// What a position did: the reason it was left out of its site counts, if any.
struct SiteOutcome {
  bool skipped = false;                   // the record is not used (multi-allelic, too few calls)
  bool leftPolymorphism = false;          // the position leaves the polymorphism sites
  bool leftDivergence = false;            // the position leaves the divergence sites
  Reason reason = Reason::OutsideCoding;  // why, when it left any
};

class SiteCounter {
 public:
  // n: the sample size of the spectrum (2 or more); unfolded: whether the unfolded spectrum is
  // the one counted (then the polymorphism sites must be polarisable).
  SiteCounter(int sampleSize, bool unfolded);

  int sampleSize() const { return n_; }
  // An empty tally of this sample size.
  Tally tally() const;
  // Adds one counted position to its tally.
  SiteOutcome count(Tally& tally, const Calls& calls, int outgroup) const;

 private:
  int n_;
  bool unfolded_;
};

}  // namespace zelk::count
