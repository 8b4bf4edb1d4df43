#pragma once
// Per-gene counts from variant calls, a reference and an annotation: the non-synonymous and
// synonymous sites of each gene, its polymorphisms as a site frequency spectrum of a sample
// of n, and its divergences from an outgroup, with every record and position that was not
// counted tallied by reason.
//
// The calls are read as a stream, one chromosome at a time: the coding positions of that
// chromosome's genes are built when its first record comes and dropped when it ends, so the
// memory held is that of the annotation and one chromosome's coding positions, whatever the
// size of the calls. A position without a record is taken as called in every sample and equal
// to the reference, as in a file of variant sites.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/cancel.h"
#include "common/refusal.h"
#include "count/annotation.h"
#include "count/sites.h"
#include "count/tally.h"

namespace zelk::count {

struct CountSettings {
  std::filesystem::path vcf;          // the calls: VCF or BCF
  std::filesystem::path reference;    // FASTA
  std::filesystem::path annotation;   // GFF3
  std::filesystem::path samples;      // the ingroup's names, one a line; empty: every sample
  std::string outgroupSample;         // a sample of the calls that is the outgroup
  std::filesystem::path outgroupVcf;  // a VCF or BCF of one outgroup sample
  std::string ancestralTag;           // an INFO field holding the ancestral base
  std::filesystem::path mask;         // BED of positions left out
  std::optional<int> sampleSize;      // n; without it, the ingroup's chromosomes
  bool unfolded = false;              // the unfolded spectrum (needs an outgroup)
  int geneticCode = 1;                // NCBI translation table
  // Whether an outgroup was given (any of the three ways).
  bool hasOutgroup() const {
    return !outgroupSample.empty() || !outgroupVcf.empty() || !ancestralTag.empty();
  }
};

// The settings' own check, before any file is read: one outgroup at most, an outgroup for the
// unfolded spectrum, a sample size of 2 or more, a known genetic code.
Checked<void> checkSettings(const CountSettings& settings);

// One kind of site of one gene, as counted.
struct SiteCounts {
  std::int64_t sites = 0;              // counted positions (0-fold or 4-fold, not masked)
  std::int64_t polymorphismSites = 0;  // of those, still sites for polymorphism
  std::int64_t divergenceSites = 0;    // and for divergence
  Tally tally;
};

// What was counted for one gene.
struct GeneResult {
  const GeneModel* model = nullptr;  // name, chromosome, transcript, strand, line
  std::string skipped;  // why it has no counted position: its annotation, its codons, no calls
  GeneSites sites;      // its codons' positions
  SiteCounts nonsynonymous;
  SiteCounts synonymous;
  std::array<std::int64_t, kReasons> left{};  // positions that left a site count, by reason
};

struct CountSummary {
  int sampleSize = 0;
  bool sampleSizeGiven = false;
  int ingroupSamples = 0;
  int ingroupChromosomes = 0;  // the ingroup's allele slots at the first record
  std::string outgroup;        // where the outgroup's base came from, in words; empty: none
  std::string geneticCode;     // "1 (standard)"
  std::int64_t records = 0;    // records of the calls read
  std::int64_t used = 0;       // of those, counted at a counted position
  std::int64_t outgroupRecords = 0;
  ReasonCounts reasons{};
  std::int64_t genes = 0;            // genes with a CDS in the annotation
  std::int64_t annotationLines = 0;  // feature lines of the annotation
  std::int64_t chromosomes = 0;      // chromosomes of the calls
  std::int64_t chromosomesWithGenes = 0;
  std::vector<std::string> notes;  // what a person should know about the run
};

struct CountProgress {
  std::uint64_t bytes = 0;  // of the calls' file, read so far
  std::uint64_t total = 0;  // its size
  std::int64_t records = 0;
  const std::string* chromosome = nullptr;
};

// Called once for every gene with a CDS, in the order the chromosomes come in the calls and,
// within one, in the annotation's order; genes on chromosomes the calls never reach come
// last. A refusal stops the count.
using GeneSink = std::function<Checked<void>(const GeneResult&)>;
using ProgressSink = std::function<void(const CountProgress&)>;

// Counts. A refusal names the file and line of input that cannot be read, or the setting
// that cannot be used; `cancel` is read every few thousand records.
Checked<CountSummary> countGenes(const CountSettings& settings, const GeneSink& sink,
                                 const ProgressSink& progress = {},
                                 const CancelState* cancel = nullptr);

}  // namespace zelk::count
