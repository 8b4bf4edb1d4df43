/*
 * Counts each gene's coding sites together with the polymorphism and divergence that a VCF of
 * calls shows there. Counter::run loads the code, annotation, mask, reference and VCFs, chooses
 * the samples, and fixes the sample size from the first record. It then calls countChromosome once
 * per chromosome of the calls. That builds the chromosome's coding sites and merges the calls with
 * an optional outgroup VCF by position. callsRecord and outgroupRecord fill the shared Evidence,
 * evaluate passes it to the SiteCounter or marks sites left in their removed bits, and
 * finishChromosome totals the sites before each gene's result goes to the sink.
 */
#include "count/count.h"

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "count/genetic_code.h"
#include "count/mask.h"
#include "count/reference.h"
#include "count/text_lines.h"
#include "count/vcf_reader.h"

namespace zelk::count {
namespace {

// Progress is reported, and cancellation checked, once per this many records of the calls.
constexpr std::int64_t kProgressRecords = 16384;
// Stands for a file with no record left on the chromosome, so min picks the other file's position.
constexpr std::int64_t kNowhere = std::numeric_limits<std::int64_t>::max();

// A single base as 0..3, or -1 for anything else (an indel allele, "*", a symbolic allele).
int alleleBase(std::string_view allele) {
  return allele.size() == 1 ? baseIndex(allele[0]) : -1;
}

// An allele that makes the record more than a single-base variant: a sequence of another
// length than REF's one base, or a symbolic structural allele (<DEL>, <INS>, ...). "*" (a
// deletion reported elsewhere), "." and the placeholders <*> and <NON_REF> are not.
bool lengthChanging(std::string_view allele) {
  if (allele.empty() || allele == "*" || allele == "." || allele == "<*>" ||
      allele == "<NON_REF>") {
    return false;
  }
  if (allele.front() == '<') return true;
  // Only a single-base allele counts as keeping the length. A REF longer than one base is checked
  // separately by the callers.
  return allele.size() != 1;
}

// Example: seven names with shown 5 give "a, b, c, d, e, ... (7 in all)".
std::string names(const std::vector<std::string>& list, std::size_t shown = 5) {
  std::string out;
  for (std::size_t i = 0; i < list.size() && i < shown; ++i) out += (i == 0 ? "" : ", ") + list[i];
  if (list.size() > shown) out += ", ... (" + std::to_string(list.size()) + " in all)";
  return out;
}

// The ingroup's names from a file of one name a line ("#" lines and blank lines skipped).
Checked<std::vector<std::string>> readSampleList(const std::filesystem::path& path,
                                                 const std::vector<std::string>& known,
                                                 const std::string& outgroup) {
  // The list must name samples of the calls, each once and never the outgroup, and must hold at
  // least one name.
  auto opened = TextLines::open(path, "--samples");
  if (!opened) return opened.refusal();
  TextLines& lines = **opened;
  const std::unordered_set<std::string> inFile(known.begin(), known.end());
  std::unordered_map<std::string, std::int64_t> seen;
  std::vector<std::string> list;
  while (true) {
    auto more = lines.next();
    if (!more) return more.refusal();
    if (!*more) break;
    std::string_view line = lines.line();
    const std::size_t begin = line.find_first_not_of(" \t");
    if (begin == std::string_view::npos || line[begin] == '#') continue;
    // Leading and trailing spaces and tabs are trimmed. begin points at a non-blank character
    // here, so find_last_not_of always finds one.
    line = line.substr(begin, line.find_last_not_of(" \t") - begin + 1);
    const std::string name(line);
    const auto refuse = [&](const std::string& message) {
      return Refusal::inFile(
          lines.name() + " line " + std::to_string(lines.number()) + ": " + message, lines.name(),
          lines.number());
    };
    if (!inFile.contains(name)) {
      return refuse("the sample " + name +
                    " is not a sample of the calls (their samples: " + names(known) + ")");
    }
    if (const auto before = seen.find(name); before != seen.end()) {
      return refuse("the sample " + name + " is named again (first at line " +
                    std::to_string(before->second) + ")");
    }
    if (name == outgroup) {
      return refuse("the sample " + name +
                    " is the outgroup (--outgroup), which cannot also be "
                    "in the ingroup");
    }
    // The line number is kept to name the first occurrence when a name repeats.
    seen.emplace(name, lines.number());
    list.push_back(name);
  }
  if (list.empty()) {
    return Refusal::inFile("--samples " + lines.name() + ": names no sample", lines.name());
  }
  return list;
}

// What the records at one counted position said.
struct Evidence {
  // Every single-base record at the position is counted, but only the first record's alleles are
  // read; evaluate leaves the site when there are more.
  int records = 0;  // single-base records of the calls here
  bool referenceDiffers = false;
  Calls calls;
  // Stays kOutgroupNotUsable until a record gives a base. evaluate uses it only when the outgroup
  // comes from a sample or the ancestral tag.
  int outgroup = kOutgroupNotUsable;  // from the outgroup sample or the ancestral tag
  // Read together with outgroupBase, and only when an outgroup VCF is given.
  int outgroupRecords = 0;            // single-base records of the outgroup VCF here
  int outgroupBase = kOutgroupNotUsable;
  // Reset before each position of the merge.
  void clear() { *this = Evidence(); }
};

// Holds all the state of one count: files and settings loaded by open, per-chromosome state reset
// by countChromosome, and running totals in summary_.
class Counter {
 public:
  Counter(const CountSettings& settings, const GeneSink& sink, const ProgressSink& progress,
          const CancelState* cancel)
      : settings_(settings), sink_(sink), progress_(progress), cancel_(cancel) {}

  Checked<CountSummary> run();

 private:
  Checked<void> open();
  Checked<void> chooseSamples();
  Checked<void> firstRecord();
  Checked<void> countChromosome();
  Checked<void> positionOutgroup(const std::string& chromosome);
  Checked<void> drainOutgroup();
  Checked<void> callsRecord();
  Checked<void> outgroupRecord();
  void evaluate(std::int64_t position);
  void finishChromosome();
  Checked<void> emit(GeneResult& result);
  Checked<void> tick();

  int outgroupOf(const VcfReader& reader, int sample);
  void countRecord(Reason reason, std::int64_t position, bool countPosition = true);
  void leave(CodingSite& site, Reason reason, bool polymorphism, bool divergence);
  void leaveRange(std::int64_t first, std::int64_t last, Reason reason, bool polymorphism,
                  bool divergence);
  bool onChromosome(const VcfReader& reader, bool has) const {
    return has && reader.chromosome() == chromosome_;
  }

  const CountSettings& settings_;
  const GeneSink& sink_;
  const ProgressSink& progress_;
  const CancelState* cancel_;
  CountSummary summary_;

  std::optional<GeneticCode> code_;
  Annotation annotation_;
  std::optional<Mask> mask_;
  std::unique_ptr<Reference> reference_;
  std::unique_ptr<VcfReader> calls_;
  std::unique_ptr<VcfReader> outgroup_;
  std::optional<SiteCounter> counter_;
  // Indices into the samples left after keepSamples, in the file's order.
  std::vector<int> ingroup_;  // kept-sample indices of the ingroup
  int outgroupSample_ = -1;   // kept-sample index of the outgroup sample, or -1
  bool hasCalls_ = false;
  bool hasOutgroup_ = false;  // the outgroup VCF has a current record
  // Scratch buffer, refilled by each genotype call.
  std::vector<int> alleles_;

  // The chromosome being counted.
  std::string chromosome_;
  // Paired with a position in lastPosition_, so the same position on two chromosomes is counted
  // twice.
  std::int64_t serial_ = 0;  // counts chromosomes, for distinct positions per reason
  ChromosomeSites sites_;
  std::vector<GeneResult> results_;
  // Only moves forward within a chromosome.
  std::size_t cursor_ = 0;  // the first site at or after the position being read
  // The last position covered by an outgroup deletion on this chromosome; evaluate makes the
  // outgroup unusable up to it.
  std::int64_t outgroupDeletedThrough_ = 0;
  Evidence evidence_;
  // Used to refuse an outgroup chromosome met after the calls have finished it, and to find genes
  // whose chromosome the calls never reached.
  std::unordered_set<std::string> counted_;         // chromosomes of the calls done
  // Outgroup chromosomes skipped because the reference lists them earlier; meeting one of them
  // later in the calls is refused.
  std::unordered_set<std::string> outgroupPassed_;  // the outgroup's, skipped unread
  std::array<std::pair<std::int64_t, std::int64_t>, kReasons> lastPosition_{};
  std::int64_t nextTick_ = kProgressRecords;
  // Only feeds the closing note.
  std::int64_t outgroupReferenceDiffers_ = 0;
  std::int64_t ancestralTagSeen_ = 0;
};

// Records always count. A position counts once per reason across consecutive calls for the same
// chromosome and position, because records at one position arrive together. countPosition false is
// used where leave counts the position instead.
void Counter::countRecord(Reason reason, std::int64_t position, bool countPosition) {
  ReasonCount& count = summary_.reasons[static_cast<std::size_t>(reason)];
  ++count.records;
  if (!countPosition) return;
  auto& last = lastPosition_[static_cast<std::size_t>(reason)];
  if (last.first != serial_ || last.second != position) {
    ++count.positions;
    last = {serial_, position};
  }
}

// site.removed keeps the counts the site has already been left from. Only bits this call adds are
// counted, once per call. Example: a site left from polymorphism and then from both gains one more
// position, for the divergence bit; a third such call adds nothing.
void Counter::leave(CodingSite& site, Reason reason, bool polymorphism, bool divergence) {
  const std::uint8_t bits = static_cast<std::uint8_t>((polymorphism ? kLeftPolymorphism : 0) |
                                                      (divergence ? kLeftDivergence : 0));
  const auto fresh = static_cast<std::uint8_t>(bits & ~site.removed);
  // Marked as inside a deletion even when no bit is fresh, so evaluate counts later records here
  // as InsideIndel.
  if (reason == Reason::InsideIndel) site.removed |= kInsideDeletion;
  if (fresh == 0) return;
  site.removed |= fresh;
  ++summary_.reasons[static_cast<std::size_t>(reason)].positions;
  ++results_[static_cast<std::size_t>(site.gene)].left[static_cast<std::size_t>(reason)];
}

void Counter::leaveRange(std::int64_t first, std::int64_t last, Reason reason, bool polymorphism,
                         bool divergence) {
  // Starting from sites_.lowerBound(first), visits the counted sites while their position is at
  // most last; the loop stops at the first site past last.
  for (std::size_t i = sites_.lowerBound(first);
       i < sites_.sites.size() && sites_.sites[i].position <= last; ++i) {
    if (counted(sites_.sites[i].kind)) leave(sites_.sites[i], reason, polymorphism, divergence);
  }
}

// Loads in a fixed order. The mask is read against the annotation, so the annotation comes first,
// and an annotation without any gene is refused before the reference and VCFs are opened.
Checked<void> Counter::open() {
  auto code = GeneticCode::table(settings_.geneticCode);
  if (!code) return code.refusal();
  code_ = *code;
  summary_.geneticCode = std::to_string(code_->number()) + " (" + code_->name() + ")";
  auto annotation = readAnnotation(settings_.annotation);
  if (!annotation) return annotation.refusal();
  annotation_ = std::move(*annotation);
  summary_.genes = static_cast<std::int64_t>(annotation_.genes.size());
  summary_.annotationLines = annotation_.features;
  if (annotation_.genes.empty()) {
    return Refusal::inFile("--annotation " + annotation_.file +
                               ": holds no CDS line, so no gene has a coding sequence to count",
                           annotation_.file);
  }
  if (!settings_.mask.empty()) {
    auto mask = Mask::read(settings_.mask, annotation_);
    if (!mask) return mask.refusal();
    mask_ = std::move(*mask);
  }
  auto reference = Reference::open(settings_.reference);
  if (!reference) return reference.refusal();
  reference_ = std::move(*reference);
  if (!reference_->indexNote().empty()) summary_.notes.push_back(reference_->indexNote());
  auto calls = VcfReader::open(settings_.vcf, "--vcf");
  if (!calls) return calls.refusal();
  calls_ = std::move(*calls);
  if (!settings_.outgroupVcf.empty()) {
    auto outgroup = VcfReader::open(settings_.outgroupVcf, "--outgroup-vcf");
    if (!outgroup) return outgroup.refusal();
    outgroup_ = std::move(*outgroup);
    // The outgroup VCF must hold exactly one sample, whose genotype is read as sample 0.
    if (outgroup_->samples().size() != 1) {
      return Refusal::inFile("--outgroup-vcf " + outgroup_->name() + ": holds " +
                                 std::to_string(outgroup_->samples().size()) +
                                 " samples, where the outgroup's calls are those of one sample",
                             outgroup_->name());
    }
    summary_.outgroup = "the sample " + outgroup_->samples()[0] + " of " + outgroup_->name();
  }
  return chooseSamples();
}

Checked<void> Counter::chooseSamples() {
  // Copied before keepSamples; samples() is read again afterwards to find the kept indices.
  const std::vector<std::string> all = calls_->samples();
  const std::string& file = calls_->name();
  if (all.empty()) {
    return Refusal::inFile("--vcf " + file +
                               ": holds no sample (no genotype columns), so there is nothing to "
                               "count polymorphisms from",
                           file);
  }
  const std::string& outgroup = settings_.outgroupSample;
  // A named outgroup must be a sample of the calls.
  if (!outgroup.empty() && std::find(all.begin(), all.end(), outgroup) == all.end()) {
    return Refusal::ofField("--outgroup " + outgroup + ": " + file +
                                " has no sample of that name (its samples: " + names(all) + ")",
                            "outgroup");
  }
  std::vector<std::string> ingroup;
  if (!settings_.samples.empty()) {
    auto list = readSampleList(settings_.samples, all, outgroup);
    if (!list) return list.refusal();
    ingroup = std::move(*list);
  } else {
    // Without a sample list, every sample except the outgroup is in the ingroup.
    for (const auto& name : all)
      if (name != outgroup) ingroup.push_back(name);
  }
  if (ingroup.empty()) {
    return Refusal::inFile("--vcf " + file + ": has no sample besides the outgroup " + outgroup,
                           file);
  }
  // The kept samples in the file's order: the ingroup and the outgroup.
  const std::unordered_set<std::string> wanted(ingroup.begin(), ingroup.end());
  std::vector<std::string> kept;
  // Kept in the file's order, so the indices found below follow that order.
  for (const auto& name : all)
    if (wanted.contains(name) || name == outgroup) kept.push_back(name);
  if (auto done = calls_->keepSamples(kept); !done) return done.refusal();
  const auto& read = calls_->samples();
  for (int s = 0; s < static_cast<int>(read.size()); ++s) {
    if (wanted.contains(read[static_cast<std::size_t>(s)])) ingroup_.push_back(s);
    if (read[static_cast<std::size_t>(s)] == outgroup) outgroupSample_ = s;
  }
  summary_.ingroupSamples = static_cast<int>(ingroup_.size());
  if (!outgroup.empty()) summary_.outgroup = "the sample " + outgroup + " of " + file;
  // checkSettings allows only one outgroup source, so at most one of these descriptions applies.
  if (!settings_.ancestralTag.empty())
    summary_.outgroup = "the INFO field " + settings_.ancestralTag + " of " + file;
  return {};
}

Checked<void> Counter::firstRecord() {
  // The first record stays current after this; the chromosome loop starts from it and parses it
  // again.
  auto more = calls_->next();
  if (!more) return more.refusal();
  hasCalls_ = *more;
  if (!hasCalls_) {
    return Refusal::inFile("--vcf " + calls_->name() + ": holds no record", calls_->name());
  }
  if (auto parsed = calls_->parse(); !parsed) return parsed.refusal();
  int slots = 0;
  // The ingroup's allele slots at the first record give the default sample size: ten diploid
  // samples give 20.
  for (const int s : ingroup_) {
    calls_->genotype(s, alleles_);
    slots += static_cast<int>(alleles_.size());
  }
  summary_.ingroupChromosomes = slots;
  summary_.sampleSizeGiven = settings_.sampleSize.has_value();
  const int n = settings_.sampleSize ? *settings_.sampleSize : slots;
  if (!settings_.sampleSize) {
    if (slots == 0) {
      return Refusal::inFile(calls_->place() +
                                 ": the first record has no genotypes (GT), so the number of "
                                 "the ingroup's chromosomes is not known; give the sample size "
                                 "with --sample-size",
                             calls_->name(), calls_->line());
    }
    if (n < 2) {
      return Refusal::inFile(calls_->place() + ": the ingroup has " + std::to_string(n) +
                                 " chromosome at the first record; a spectrum needs 2 or more",
                             calls_->name(), calls_->line());
    }
  } else if (n > std::max<int>(slots, 2 * summary_.ingroupSamples)) {
    return Refusal::ofField("--sample-size " + std::to_string(n) + ": the ingroup has " +
                                std::to_string(summary_.ingroupSamples) + " samples, " +
                                std::to_string(slots) +
                                " chromosomes at the first record, so no position would have "
                                "that many calls",
                            "sample-size");
  } else if (n > slots) {
    summary_.notes.push_back("--sample-size " + std::to_string(n) + " is more than the " +
                             std::to_string(slots) +
                             " chromosomes the ingroup has at the first record; every position "
                             "with fewer calls is skipped (too few calls)");
  }
  summary_.sampleSize = n;
  // The SiteCounter is built once, with the size that every position is measured against.
  counter_.emplace(n, settings_.unfolded);
  return {};
}

Checked<void> Counter::tick() {
  // The number of records seen so far decides; between ticks this returns at once.
  if (summary_.records < nextTick_) return {};
  nextTick_ = summary_.records + kProgressRecords;
  if (cancel_ != nullptr && cancel_->requested()) {
    // Cancellation ends the count as a refusal that names no file or field.
    return Refusal{"the count was cancelled", {}, 0, {}};
  }
  if (progress_) {
    // Reports the bytes read out of the calls file's size, the records so far and the current
    // chromosome.
    progress_({calls_->bytesRead(), calls_->size(), summary_.records, &chromosome_});
  }
  return {};
}

int Counter::outgroupOf(const VcfReader& reader, int sample) {
  // Returns the one base that all called alleles of the sample agree on. With REF A and ALT G, 0/0
  // gives A and 0/1 gives not usable. A missing allele, a non-single-base allele or a genotype
  // with no alleles is not usable either.
  reader.genotype(sample, alleles_);
  int base = kOutgroupNotUsable;
  for (const int allele : alleles_) {
    if (allele < 0) return kOutgroupNotUsable;
    const int b = alleleBase(reader.allele(allele));
    if (b < 0 || (base >= 0 && b != base)) return kOutgroupNotUsable;
    base = b;
  }
  return base;
}

// Reads the current record of the calls and moves on.
Checked<void> Counter::callsRecord() {
  const std::int64_t position = calls_->position();
  ++summary_.records;
  auto& sites = sites_.sites;
  while (cursor_ < sites.size() && sites[cursor_].position < position) ++cursor_;
  // The last base REF covers; a site anywhere in position..last makes the record relevant.
  const std::int64_t last = position + calls_->referenceLength() - 1;
  if (cursor_ >= sites.size() || sites[cursor_].position > last) {
    countRecord(Reason::OutsideCoding, position);
    return {};
  }
  // Parsing waits until here, so records outside coding sequences are only counted.
  if (auto parsed = calls_->parse(); !parsed) return parsed.refusal();
  bool changesLength = calls_->referenceLength() > 1;
  bool symbolic = false;
  bool anchored = true;
  const std::string_view reference = calls_->allele(0);
  for (int a = 1; a < calls_->alleleCount(); ++a) {
    const std::string_view allele = calls_->allele(a);
    if (lengthChanging(allele)) changesLength = true;
    if (!allele.empty() && allele.front() == '<') symbolic = symbolic || lengthChanging(allele);
    // anchored holds when every ALT starts with REF's first base, the padding base of an indel.
    if (allele.empty() || reference.empty() || allele.front() != reference.front())
      anchored = false;
  }
  if (changesLength) {
    countRecord(Reason::Indel, position);
    // The positions a deletion (or a longer substitution) covers have no base in some sample.
    const std::int64_t through =
        position + (symbolic ? calls_->span() : calls_->referenceLength()) - 1;
    // Example: REF ACG with ALT A at 100 is anchored, so 101..102 are left; REF AC with ALT GT at
    // 100 is not, so 100..101 are left. A symbolic record also starts after its position and ends
    // by span().
    const std::int64_t from = anchored || symbolic ? position + 1 : position;
    if (through >= from) leaveRange(from, through, Reason::InsideIndel, true, true);
    return {};
  }
  // A single-base REF whose span reaches further is counted as a block and not read.
  if (calls_->span() > 1) {
    countRecord(Reason::Block, position);
    return {};
  }
  // REF is one base here, so the site at the cursor lies at this very position.
  CodingSite& site = sites[cursor_];
  if (!counted(site.kind)) {
    countRecord(site.kind == SiteKind::Masked        ? Reason::Masked
                : site.kind == SiteKind::Overlapping ? Reason::OverlappingGenes
                                                     : Reason::NotZeroOrFourFold,
                position);
    return {};
  }
  // A single-base record at a counted position: what it says of the ingroup and the outgroup.
  Evidence& e = evidence_;
  ++e.records;
  // A second record at the position is only counted; evaluate then leaves the site.
  if (e.records > 1) return {};
  // A REF that disagrees with the reference stops evaluate from using the record.
  e.referenceDiffers = alleleBase(reference) != baseIndex(site.reference);
  for (const int s : ingroup_) {
    calls_->genotype(s, alleles_);
    // Missing alleles and non-single-base alleles (such as "*") are skipped, so fewer calls than
    // the sample size may be gathered.
    for (const int allele : alleles_) {
      if (allele < 0) continue;
      const int base = alleleBase(calls_->allele(allele));
      if (base >= 0) e.calls.add(base);
    }
  }
  // The outgroup sample's genotype is read from this same record.
  if (outgroupSample_ >= 0) {
    e.outgroup = outgroupOf(*calls_, outgroupSample_);
  } else if (!settings_.ancestralTag.empty()) {
    const auto value = calls_->info(settings_.ancestralTag);
    // Counted whenever the tag is present, whatever its value, for the closing note.
    if (value) ++ancestralTagSeen_;
    // "A", or "A|..." as some pipelines write it; lower case (less certain) is read too.
    if (value && !value->empty() && (value->size() == 1 || (*value)[1] == '|'))
      e.outgroup = baseIndex((*value)[0]);
  }
  return {};
}

// Reads the current record of the outgroup VCF at a position of the chromosome's sites.
Checked<void> Counter::outgroupRecord() {
  // Counted even when the record lies outside the sites.
  const std::int64_t position = outgroup_->position();
  ++summary_.outgroupRecords;
  auto& sites = sites_.sites;
  // The outgroup uses its own search rather than cursor_, because it advances apart from the
  // calls.
  const std::size_t at = sites_.lowerBound(position);
  const std::int64_t last = position + outgroup_->referenceLength() - 1;
  if (at >= sites.size() || sites[at].position > last) return {};
  if (auto parsed = outgroup_->parse(); !parsed) return parsed.refusal();
  bool changesLength = outgroup_->referenceLength() > 1;
  for (int a = 1; a < outgroup_->alleleCount(); ++a)
    changesLength = changesLength || lengthChanging(outgroup_->allele(a));
  // A length change in the outgroup makes the covered positions after its first unusable: always
  // for divergence, and for polymorphism only when unfolded, where the outgroup decides which
  // allele is derived.
  if (changesLength) {
    const std::int64_t through = position + outgroup_->span() - 1;
    if (through > position) {
      leaveRange(position + 1, through, Reason::OutgroupNotUsable, settings_.unfolded, true);
      // Kept as the furthest end so far, so evaluate also marks positions whose records arrive
      // later.
      outgroupDeletedThrough_ = std::max(outgroupDeletedThrough_, through);
    }
    return {};
  }
  // Only a single-base record exactly at a counted site counts as evidence.
  if (outgroup_->span() > 1 || sites[at].position != position || !counted(sites[at].kind))
    return {};
  ++evidence_.outgroupRecords;
  // A REF that disagrees with the reference makes the outgroup unusable here and feeds the closing
  // note.
  if (alleleBase(outgroup_->allele(0)) != baseIndex(sites[at].reference)) {
    ++outgroupReferenceDiffers_;
    evidence_.outgroupBase = kOutgroupNotUsable;
    return {};
  }
  // A second record at the position may overwrite this, but evaluate then treats the outgroup as
  // unusable.
  evidence_.outgroupBase = outgroupOf(*outgroup_, 0);
  return {};
}

void Counter::evaluate(std::int64_t position) {
  Evidence& e = evidence_;
  // Without a single-base record here, the position stays as the reference has it.
  if (e.records == 0 && e.outgroupRecords == 0) return;
  const std::size_t at = sites_.lowerBound(position);
  if (at >= sites_.sites.size() || sites_.sites[at].position != position ||
      !counted(sites_.sites[at].kind)) {
    return;
  }
  CodingSite& site = sites_.sites[at];
  // The checks run in this order: inside a deletion, several records, REF mismatch. Each one ends
  // the position.
  if ((site.removed & kInsideDeletion) != 0) {
    // Positions are counted by leave, so only the records are added here.
    for (int r = 0; r < e.records; ++r) countRecord(Reason::InsideIndel, position, false);
    return;
  }
  if (e.records > 1) {
    for (int r = 0; r < e.records; ++r) countRecord(Reason::SeveralRecords, position, false);
    leave(site, Reason::SeveralRecords, true, true);
    return;
  }
  if (e.records == 1 && e.referenceDiffers) {
    countRecord(Reason::RefMismatch, position, false);
    leave(site, Reason::RefMismatch, true, true);
    return;
  }
  const int referenceBase = baseIndex(site.reference);
  Calls calls = e.calls;
  if (e.records == 0) {
    // No record: every ingroup sample called, and equal to the reference.
    calls = Calls();
    calls.bases[static_cast<std::size_t>(referenceBase)] = counter_->sampleSize();
    calls.called = counter_->sampleSize();
  }
  int outgroup = kNoOutgroup;
  if (outgroup_) {
    // With an outgroup VCF, no record means the outgroup has the reference base, one record gives
    // its base, and several make it unusable. A deletion covering the position overrides all
    // three.
    outgroup = e.outgroupRecords > 1    ? kOutgroupNotUsable
               : e.outgroupRecords == 1 ? e.outgroupBase
                                        : referenceBase;
    if (position <= outgroupDeletedThrough_) outgroup = kOutgroupNotUsable;
  } else if (outgroupSample_ >= 0 || !settings_.ancestralTag.empty()) {
    // Taken from the outgroup sample or the ancestral tag of the single calls record here.
    outgroup = e.records == 1 ? e.outgroup : referenceBase;
  }
  GeneResult& result = results_[static_cast<std::size_t>(site.gene)];
  // Zero-fold sites feed the nonsynonymous counts; the other counted kinds feed the synonymous
  // ones.
  SiteCounts& kind = site.kind == SiteKind::ZeroFold ? result.nonsynonymous : result.synonymous;
  const SiteOutcome outcome = counter_->count(kind.tally, calls, outgroup);
  // Positions without a record of the calls (outgroup records only) add nothing to the record
  // counts or to used.
  if (outcome.skipped && e.records > 0) countRecord(outcome.reason, position, false);
  if (!outcome.skipped && e.records > 0) ++summary_.used;
  // The counter may report the site as left from polymorphism, divergence or both, with its
  // reason.
  if (outcome.leftPolymorphism || outcome.leftDivergence)
    leave(site, outcome.reason, outcome.leftPolymorphism, outcome.leftDivergence);
}

Checked<void> Counter::positionOutgroup(const std::string& chromosome) {
  // The outgroup's records of this chromosome come next in its file, unless it has none. A
  // chromosome the calls have passed means the two files list their chromosomes in other
  // orders; one the reference lists before this one is skipped (the calls have none of it).
  if (outgroupPassed_.contains(chromosome)) {
    return Refusal::inFile(calls_->place() + ": the calls' records of " + chromosome +
                               " come after those of chromosomes the reference lists after it, "
                               "where the outgroup's (" +
                               outgroup_->name() + ") come before; give both files with their " +
                               "chromosomes in one order",
                           calls_->name(), calls_->line());
  }
  const int rank = reference_->order(chromosome);
  while (hasOutgroup_ && outgroup_->chromosome() != chromosome) {
    const std::string other = outgroup_->chromosome();
    // The calls finished this chromosome before the outgroup reached it, so the two files' orders
    // disagree.
    if (counted_.contains(other)) {
      return Refusal::inFile(outgroup_->place() + ": the outgroup's records of " + other +
                                 " come after those of another chromosome, where the calls (" +
                                 calls_->name() + ") list " + other +
                                 " first; give both files with their chromosomes in one order",
                             outgroup_->name(), outgroup_->line());
    }
    const int otherRank = reference_->order(other);
    // A negative rank stops the skipping and leaves the outgroup where it is. Example: with the
    // reference ordering chr1, chr2, chr3, calls at chr2 and the outgroup at chr1, chr1 is
    // skipped; with the outgroup at chr3, it waits.
    if (rank < 0 || otherRank < 0 || otherRank > rank) break;
    outgroupPassed_.insert(other);
    // Skipped records still count as outgroup records read.
    while (hasOutgroup_ && outgroup_->chromosome() == other) {
      ++summary_.outgroupRecords;
      auto more = outgroup_->next();
      if (!more) return more.refusal();
      hasOutgroup_ = *more;
    }
  }
  return {};
}

// Reads the outgroup to its end once the calls are done, refusing any chromosome the calls have
// already counted.
Checked<void> Counter::drainOutgroup() {
  while (hasOutgroup_) {
    if (counted_.contains(outgroup_->chromosome())) {
      return Refusal::inFile(outgroup_->place() + ": the outgroup's records of " +
                                 outgroup_->chromosome() +
                                 " come after those of another chromosome, where the calls (" +
                                 calls_->name() + ") list " + outgroup_->chromosome() +
                                 " first; give both files with their chromosomes in one order",
                             outgroup_->name(), outgroup_->line());
    }
    ++summary_.outgroupRecords;
    auto more = outgroup_->next();
    if (!more) return more.refusal();
    hasOutgroup_ = *more;
  }
  return {};
}

Checked<void> Counter::countChromosome() {
  // Per-chromosome state is reset. serial_ keeps positions here distinct, for countRecord, from
  // equal positions on other chromosomes.
  chromosome_ = calls_->chromosome();
  ++serial_;
  ++summary_.chromosomes;
  cursor_ = 0;
  outgroupDeletedThrough_ = 0;
  results_.clear();
  sites_ = ChromosomeSites();
  // byChromosome holds only chromosomes that have genes.
  const auto genes = annotation_.byChromosome.find(chromosome_);
  if (genes == annotation_.byChromosome.end()) {
    // No gene here: every record is outside the coding sequences.
    while (hasCalls_ && calls_->chromosome() == chromosome_) {
      ++summary_.records;
      countRecord(Reason::OutsideCoding, calls_->position());
      if (auto ticked = tick(); !ticked) return ticked.refusal();
      auto more = calls_->next();
      if (!more) return more.refusal();
      hasCalls_ = *more;
    }
    if (outgroup_) {
      // The outgroup's records of this chromosome, if it has any, are not needed.
      if (auto placed = positionOutgroup(chromosome_); !placed) return placed.refusal();
      while (onChromosome(*outgroup_, hasOutgroup_)) {
        ++summary_.outgroupRecords;
        auto more = outgroup_->next();
        if (!more) return more.refusal();
        hasOutgroup_ = *more;
      }
    }
    counted_.insert(chromosome_);
    return {};
  }
  ++summary_.chromosomesWithGenes;
  const std::vector<Range> none;
  // Builds the coding sites of this chromosome's genes from the reference bases, with the masked
  // ranges when a mask was given.
  auto built =
      codingSites(annotation_, genes->second, *code_, mask_ ? mask_->ranges(chromosome_) : none,
                  [&](const std::string& sequence, std::int64_t start, std::int64_t end) {
                    return reference_->bases(sequence, start, end);
                  });
  if (!built) return built.refusal();
  sites_ = std::move(*built);
  // One result per gene of this chromosome, in the order of sites_.genes, which maps them to
  // annotation_.genes; site.gene indexes this vector.
  results_.resize(sites_.genes.size());
  for (std::size_t g = 0; g < sites_.genes.size(); ++g) {
    results_[g].model = &annotation_.genes[sites_.genes[g]];
    results_[g].sites = sites_.perGene[g];
    results_[g].skipped = sites_.perGene[g].skipped;
    results_[g].nonsynonymous.tally = counter_->tally();
    results_[g].synonymous.tally = counter_->tally();
  }
  if (outgroup_) {
    if (auto placed = positionOutgroup(chromosome_); !placed) return placed.refusal();
  }
  // Each turn takes the smaller current position of the two files, reads every calls record and
  // then every outgroup record there, and evaluates the position once, so Evidence only ever holds
  // one position.
  while (true) {
    const bool callsHere = onChromosome(*calls_, hasCalls_);
    const bool outgroupHere = outgroup_ && onChromosome(*outgroup_, hasOutgroup_);
    if (!callsHere && !outgroupHere) break;
    const std::int64_t position = std::min(callsHere ? calls_->position() : kNowhere,
                                           outgroupHere ? outgroup_->position() : kNowhere);
    evidence_.clear();
    while (onChromosome(*calls_, hasCalls_) && calls_->position() == position) {
      if (auto read = callsRecord(); !read) return read.refusal();
      if (auto ticked = tick(); !ticked) return ticked.refusal();
      auto more = calls_->next();
      if (!more) return more.refusal();
      hasCalls_ = *more;
    }
    while (outgroup_ && onChromosome(*outgroup_, hasOutgroup_) &&
           outgroup_->position() == position) {
      if (auto read = outgroupRecord(); !read) return read.refusal();
      auto more = outgroup_->next();
      if (!more) return more.refusal();
      hasOutgroup_ = *more;
    }
    evaluate(position);
  }
  // finishChromosome needs every removed bit, so it runs after the last position.
  counted_.insert(chromosome_);
  finishChromosome();
  // Results are emitted in the order of sites_.genes.
  for (GeneResult& result : results_) {
    if (auto emitted = emit(result); !emitted) return emitted.refusal();
  }
  return {};
}

void Counter::finishChromosome() {
  // Each counted site counts as a site, and as a polymorphism or divergence site unless it was
  // left from that count.
  for (const CodingSite& site : sites_.sites) {
    if (!counted(site.kind)) continue;
    GeneResult& result = results_[static_cast<std::size_t>(site.gene)];
    SiteCounts& kind = site.kind == SiteKind::ZeroFold ? result.nonsynonymous : result.synonymous;
    ++kind.sites;
    if ((site.removed & kLeftPolymorphism) == 0) ++kind.polymorphismSites;
    if ((site.removed & kLeftDivergence) == 0) ++kind.divergenceSites;
  }
}

Checked<void> Counter::emit(GeneResult& result) {
  // Without a sink, the results are dropped and the count goes on.
  return sink_ ? sink_(result) : Checked<void>();
}

Checked<CountSummary> Counter::run() {
  if (auto opened = open(); !opened) return opened.refusal();
  if (auto first = firstRecord(); !first) return first.refusal();
  // firstRecord read only the calls; the outgroup's first record is read here.
  if (outgroup_) {
    auto more = outgroup_->next();
    if (!more) return more.refusal();
    hasOutgroup_ = *more;
  }
  while (hasCalls_) {
    if (auto done = countChromosome(); !done) return done.refusal();
  }
  if (outgroup_) {
    if (auto drained = drainOutgroup(); !drained) return drained.refusal();
  }
  // The closing report gives the whole file as read.
  if (progress_) progress_({calls_->size(), calls_->size(), summary_.records, &chromosome_});
  // Genes on chromosomes the calls never reached.
  std::vector<std::string> missing;
  for (const auto& [name, genes] : annotation_.byChromosome) {
    if (counted_.contains(name)) continue;
    missing.push_back(name);
  }
  // Genes on chromosomes the calls never reached are emitted in annotation order, after all
  // counted chromosomes, with their own skip reason when they have one.
  for (const GeneModel& gene : annotation_.genes) {
    if (counted_.contains(gene.chromosome)) continue;
    GeneResult result;
    result.model = &gene;
    result.skipped = !gene.skipped.empty()
                         ? gene.skipped
                         : "no record of the calls lies on its chromosome " + gene.chromosome;
    result.nonsynonymous.tally = counter_->tally();
    result.synonymous.tally = counter_->tally();
    if (auto emitted = emit(result); !emitted) return emitted.refusal();
  }
  // This refusal comes after the sink has already received those genes.
  if (summary_.chromosomesWithGenes == 0) {
    std::vector<std::string> callsNames(counted_.begin(), counted_.end());
    std::sort(callsNames.begin(), callsNames.end());
    return Refusal::inFile("--vcf " + calls_->name() + " and --annotation " + annotation_.file +
                               " have no chromosome in common: the calls name " +
                               names(callsNames) + ", the annotation " + names(missing) +
                               " (are they named in two ways, such as chr1 and 1?)",
                           calls_->name());
  }
  if (!missing.empty()) {
    summary_.notes.push_back(missing.size() == 1
                                 ? "the annotation's chromosome " + missing[0] +
                                       " has no record in the calls; its genes are not counted"
                                 : std::to_string(missing.size()) +
                                       " chromosomes of the annotation have no record in "
                                       "the calls (" +
                                       names(missing) + "); their genes are not counted");
  }
  const std::int64_t mismatched =
      summary_.reasons[static_cast<std::size_t>(Reason::RefMismatch)].records;
  // A note is added when mismatches exceed one in twenty. Example: 6 of 100 records gives 120 >
  // 100, while 5 of 100 gives exactly 100 and no note.
  if (mismatched > 0 && mismatched * 20 > summary_.used + mismatched) {
    summary_.notes.push_back("REF differs from the reference's base in " +
                             std::to_string(mismatched) + " of the " +
                             std::to_string(summary_.used + mismatched) +
                             " records at counted positions: are the calls from this reference?");
  }
  if (outgroupReferenceDiffers_ > 0) {
    summary_.notes.push_back("REF differs from the reference's base in " +
                             std::to_string(outgroupReferenceDiffers_) +
                             " records of the outgroup VCF at counted positions (the outgroup is "
                             "not usable there)");
  }
  // Only when records were used, so an empty count gets no note.
  if (!settings_.ancestralTag.empty() && ancestralTagSeen_ == 0 && summary_.used > 0) {
    summary_.notes.push_back("no record at a counted position carries INFO/" +
                             settings_.ancestralTag +
                             ", so no polymorphism could be polarised there");
  }
  return summary_;
}

}  // namespace

Checked<void> checkSettings(const CountSettings& settings) {
  // The three outgroup sources exclude each other.
  const int outgroups = (settings.outgroupSample.empty() ? 0 : 1) +
                        (settings.outgroupVcf.empty() ? 0 : 1) +
                        (settings.ancestralTag.empty() ? 0 : 1);
  if (outgroups > 1) {
    return Refusal::ofField(
        "--outgroup, --outgroup-vcf and --ancestral-tag are three ways to give the outgroup; "
        "give one",
        "outgroup");
  }
  if (settings.unfolded && outgroups == 0) {
    return Refusal::ofField(
        "--unfolded counts derived alleles, which needs an outgroup (--outgroup, --outgroup-vcf "
        "or --ancestral-tag)",
        "unfolded");
  }
  if (settings.sampleSize && *settings.sampleSize < 2) {
    return Refusal::ofField("--sample-size " + std::to_string(*settings.sampleSize) +
                                ": a spectrum needs a sample of 2 or more",
                            "sample-size");
  }
  // The code table is checked here, so a bad table fails before any file is opened.
  if (auto code = GeneticCode::table(settings.geneticCode); !code) return code.refusal();
  return {};
}

Checked<CountSummary> countGenes(const CountSettings& settings, const GeneSink& sink,
                                 const ProgressSink& progress, const CancelState* cancel) {
  if (auto checked = checkSettings(settings); !checked) return checked.refusal();
  Counter counter(settings, sink, progress, cancel);
  return counter.run();
}

}  // namespace zelk::count
