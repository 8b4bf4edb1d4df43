/*
 * Runs `zelk count`. The constructor registers the subcommand's flags, and run() copies them into
 * count::CountSettings, refuses flag combinations that cannot be used together (exit 2), and
 * refuses outputs that would overwrite inputs. It then opens the table through TableFile and
 * drives count::countGenes. The sink lambda writes the header when the first gene arrives, writes
 * a row for each gene that has one and adds it to the totals, and keeps the genes that the report
 * or the JSON document needs. When counting ends, the table is either discarded or committed, a
 * report goes to standard error, and the JSON document is filled in. Exit status 0 needs at least
 * one row and, with --json, a written document.
 */
#include "count_command.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <vector>

#include "cli_platform.h"
#include "common/atomic_file.h"
#include "common/cancel.h"
#include "count/table.h"
#include "interrupt.h"
#include "output/json_results.h"
#include "output_files.h"

namespace zelk::cli {
namespace {

// Exit statuses returned by run(): completed, refused or not written, and flags that cannot be
// used together.
constexpr int kCompleted = 0;
constexpr int kRefused = 1;
constexpr int kUsage = 2;
// The most genes without a row that the report names one by one; any beyond this are only counted
// there.
constexpr std::size_t kListedGenes = 20;

void say(const std::string& text) {
  // Standard output is flushed first, so a message never appears ahead of table or report text
  // still buffered there (for example a table written to "-").
  std::fflush(stdout);
  std::fprintf(stderr, "zelk count: %s\n", text.c_str());
}

// A whole number with thousands separated, for the report.
std::string grouped(std::int64_t value) {
  // The digits are those of the magnitude, and the sign is put back at the end.
  std::string digits = std::to_string(value < 0 ? -value : value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before each digit that has a multiple of three digits after it. For "1234567"
    // (size 7), that is i = 1 (six after) and i = 4 (three after), giving "1,234,567".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return value < 0 ? "-" + out : out;
}

// The table, written whole or not at all (AtomicFile): a run that fails or is interrupted
// leaves no half-written table, and an earlier table of that name as it was. "-" writes to
// standard output.
class TableFile {
 public:
  // Must run before line() or commit(). For "-" nothing is created. Otherwise a refusal from
  // AtomicFile::create is passed back, and file_ stays empty.
  Checked<void> open(const std::string& target) {
    target_ = target;
    if (target == "-") return {};
    auto created = AtomicFile::create(target, "the table");
    if (!created) return created.refusal();
    file_.emplace(std::move(*created));
    return {};
  }

  // Appends one line with its newline. With no open file (never opened, or after commit or
  // discard), the text is dropped.
  void line(const std::string& text) {
    if (target_ == "-") {
      // For standard output, failed_ stays set once any write fails, so commit() reports a failure
      // from any earlier line, not only the last one.
      failed_ = std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
                std::fputc('\n', stdout) == EOF || failed_;
    } else if (file_) {
      file_->write(text);
      file_->write("\n");
    }
  }

  // For "-", the flush and any earlier failed write decide the result. For a file,
  // AtomicFile::commit gives the result, and the file is released afterwards so a later discard()
  // does nothing.
  Checked<void> commit() {
    if (target_ == "-") {
      if (std::fflush(stdout) != 0 || failed_)
        return Refusal::inFile("the table cannot be written to standard output", "-");
      return {};
    }
    if (!file_) return {};
    auto committed = file_->commit();
    file_.reset();
    return committed;
  }

  // Drops the temporary file, if there is one, and leaves any table already at the target
  // untouched.
  void discard() {
    if (file_) file_->discard();
    file_.reset();
  }

 private:
  // The --out path, or "-". Checked on every line() to choose between standard output and the
  // file.
  std::string target_;
  std::optional<AtomicFile> file_;
  // Sticky write-failure flag for standard output only.
  bool failed_ = false;
};

// What the JSON document and the report keep of a gene.
struct GeneRecord {
  std::string name;
  std::string chromosome;
  std::string transcript;
  char strand = '+';
  // Empty when the gene got a row; otherwise the text that says why it did not. The report and the
  // document test emptiness to tell the two cases apart.
  std::string withoutRow;
  count::GeneSites sites;
  count::SiteCounts nonsynonymous;
  count::SiteCounts synonymous;
  // Per skip reason, indexed by count::Reason: the gene's positions left out of the site counts.
  // The document lists only the nonzero entries.
  std::array<std::int64_t, count::kReasons> left{};
};

// Puts the counts and tallies under readable keys. For the dfe layout it also adds the spectrum:
// the unfolded or the folded tally, whichever the layout uses.
nlohmann::ordered_json siteJson(const count::SiteCounts& counts, const count::TableShape& shape) {
  nlohmann::ordered_json out;
  out["sites"] = counts.sites;
  out["sites for polymorphism"] = counts.polymorphismSites;
  out["sites for divergence"] = counts.divergenceSites;
  out["polymorphisms"] = counts.tally.polymorphisms;
  out["polarised polymorphisms"] = counts.tally.polarised;
  out["unpolarised polymorphisms"] = counts.tally.unpolarised;
  out["divergences"] = counts.tally.divergences;
  if (shape.layout == count::TableLayout::FrequencyClasses) {
    const auto& classes = shape.unfolded ? counts.tally.unfolded : counts.tally.folded;
    nlohmann::ordered_json spectrum = nlohmann::ordered_json::array();
    // Classes run from 1 to shape.classes(), so index 0 of the tally is never written. A class the
    // vector does not reach is written as 0. With classes() = 3 and a vector of size 3, classes 1
    // and 2 come from the vector and class 3 is 0.
    for (int j = 1; j <= shape.classes(); ++j)
      spectrum.push_back(static_cast<std::size_t>(j) < classes.size()
                             ? classes[static_cast<std::size_t>(j)]
                             : 0.0);
    out["spectrum"] = spectrum;
  }
  return out;
}

}  // namespace

CountCommand::CountCommand(CLI::App& app) {
  // Options are bound to member strings, or straight into settings_. run() copies the strings into
  // settings_ after parsing has filled them.
  command_ = app.add_subcommand(
      "count",
      "count a per-gene table (the eight-column layout or the DFE layout) from variant calls "
      "(VCF or BCF), a reference (FASTA) and an annotation (GFF3): zelk count --vcf CALLS "
      "--reference REF.fa --annotation GENES.gff3 --out TABLE (see docs/guide/counting.md)");
  command_
      ->add_option("--vcf", vcf_,
                   "the variant calls: VCF or BCF, plain or bgzip-compressed, "
                   "sorted by chromosome and position")
      ->required()
      ->type_name("FILE");
  command_
      ->add_option("--reference", reference_,
                   "the reference the calls were made against: FASTA, plain or "
                   "bgzip-compressed (its index FILE.fai is built when missing)")
      ->required()
      ->type_name("FILE");
  command_
      ->add_option("--annotation", annotation_,
                   "the genes: GFF3 (gene, mRNA and CDS lines linked by Parent)")
      ->required()
      ->type_name("FILE");
  command_->add_option("--out", out_, "the table to write (- for standard output)")
      ->required()
      ->type_name("FILE");
  command_
      ->add_option("--layout", layout_,
                   "mk: gene, Dn, LnD, Pn, LnP, Ds, LsD, Ps, LsP (fww, lrp, fwwuw, castane-rp, "
                   "neutrality-index); dfe: gene, n, Ln, Pn classes, Ls, Ps classes, Lnd, Dn, "
                   "Lsd, Ds (rpm, adaptive-strength; rppq with --no-divergence); default mk")
      ->capture_default_str()
      ->check(CLI::IsMember({"mk", "dfe"}));
  command_->add_flag("--unfolded", settings_.unfolded,
                     "dfe layout: the unfolded spectrum, n - 1 classes of the derived allele's "
                     "count (needs an outgroup); without it the folded one, n/2 classes");
  command_->add_flag("--no-divergence", noDivergence_,
                     "dfe layout: leave out Lnd, Dn, Lsd and Ds (the layout rppq reads)");
  // Kept as text so that an empty value can mean "not given". The validator below limits it to
  // digits only.
  command_
      ->add_option("--sample-size", sampleSizeText_,
                   "n, the spectrum's sample size: positions with more calls are projected "
                   "to n, those with fewer skipped (default: the ingroup's chromosomes, and "
                   "a position with a missing call is skipped)")
      ->type_name("N")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            // One to seven digits only, so the std::atoi in run() always gets a whole number that
            // fits in an int.
            if (!text.empty() && text.size() < 8 &&
                text.find_first_not_of("0123456789") == std::string::npos)
              return {};
            return "expected a whole number, got \"" + text + "\"";
          },
          ""));
  command_
      ->add_option("--samples", samples_,
                   "the ingroup: a file of sample names, one a line (default: every sample "
                   "but the outgroup)")
      ->type_name("FILE");
  command_
      ->add_option("--outgroup", settings_.outgroupSample, "the outgroup: a sample of the calls")
      ->type_name("SAMPLE");
  command_
      ->add_option("--outgroup-vcf", outgroupVcf_,
                   "the outgroup: a VCF or BCF of one sample called against the same "
                   "reference, sorted as the calls")
      ->type_name("FILE");
  command_
      ->add_option("--ancestral-tag", settings_.ancestralTag,
                   "the outgroup: the INFO field of the calls that holds the ancestral base "
                   "(such as AA)")
      ->type_name("TAG");
  command_->add_option("--mask", mask_, "positions left out of every count: a BED file")
      ->type_name("FILE");
  command_
      ->add_option("--genetic-code", settings_.geneticCode,
                   "the NCBI translation table that gives each codon position's degeneracy "
                   "(default 1, the standard code)")
      ->capture_default_str()
      ->type_name("N");
  command_
      ->add_option("--json", json_,
                   "write what was counted and skipped, per reason and per gene, as a JSON "
                   "document to FILE (- for standard output)")
      ->type_name("FILE");
  command_->add_flag("--quiet", quiet_, "draw no progress");
}

int CountCommand::run(std::chrono::milliseconds logInterval) {
  // The parser fills these members only when parsing happens, so they are copied into the settings
  // here rather than bound in the constructor.
  settings_.vcf = vcf_;
  settings_.reference = reference_;
  settings_.annotation = annotation_;
  settings_.samples = samples_;
  settings_.outgroupVcf = outgroupVcf_;
  settings_.mask = mask_;
  // With no --sample-size, settings_.sampleSize keeps its default.
  if (!sampleSizeText_.empty()) settings_.sampleSize = std::atoi(sampleSizeText_.c_str());
  const bool frequencies = layout_ == "dfe";
  count::TableShape shape;
  shape.layout =
      frequencies ? count::TableLayout::FrequencyClasses : count::TableLayout::EightColumn;
  shape.unfolded = settings_.unfolded;
  // The mk layout always counts divergences; the dfe layout counts them unless --no-divergence is
  // given.
  shape.divergence = !frequencies || !noDivergence_;
  const auto usage = [](const std::string& text) {
    say(text);
    return kUsage;
  };
  // Each refusal here returns kUsage before any file is opened or read.
  if (!frequencies && settings_.unfolded)
    return usage("--unfolded is for the dfe layout; the mk layout holds no spectrum");
  if (!frequencies && noDivergence_)
    return usage("--no-divergence is for the dfe layout; the mk layout needs Dn and Ds");
  if (out_ == "-" && json_ == "-")
    return usage("--out and --json cannot both write to standard output");
  if (shape.divergence && !settings_.hasOutgroup()) {
    return usage(std::string("the ") + (frequencies ? "dfe" : "mk") +
                 " layout counts divergences (Dn, Ds), which needs an outgroup: --outgroup "
                 "SAMPLE, --outgroup-vcf FILE or --ancestral-tag TAG" +
                 (frequencies ? "; --no-divergence leaves them out (the layout rppq reads)" : ""));
  }
  // Refusals from count::checkSettings are also reported as usage errors (exit 2).
  if (auto checked = count::checkSettings(settings_); !checked)
    return usage(checked.refusal().message);

  // Also used for the document's "inputs" object, where each flag name loses its leading "--" (so
  // "--vcf" becomes "vcf").
  std::vector<NamedFile> inputs = {
      {"--vcf", vcf_}, {"--reference", reference_}, {"--annotation", annotation_}};
  if (!samples_.empty()) inputs.push_back({"--samples", samples_});
  if (!outgroupVcf_.empty()) inputs.push_back({"--outgroup-vcf", outgroupVcf_});
  if (!mask_.empty()) inputs.push_back({"--mask", mask_});
  std::vector<NamedFile> outputs;
  // "-" is standard output, not a file, so refuseOutputs is not asked about it.
  if (out_ != "-") outputs.push_back({"--out", out_});
  if (!json_.empty() && json_ != "-") outputs.push_back({"--json", json_});
  if (const auto refused = refuseOutputs(inputs, outputs)) {
    say(*refused);
    return kRefused;
  }

  TableFile table;
  // The table is opened before counting starts, so a target that cannot be created is refused
  // without reading any input.
  if (auto opened = table.open(out_); !opened) {
    say(opened.refusal().message);
    return kRefused;
  }
  CancelState cancel;
  // The interrupt handler sets `cancel`, which countGenes receives and which is checked after a
  // failed count to tell cancellation from refusal.
  installInterruptHandler(cancel);
  TerminalProgress progress(quiet_, logInterval);
  const std::string title = "Counting " + std::filesystem::path(vcf_).filename().string();
  progress.show(title, static_cast<std::int32_t>(progressWindow::kBarScale));

  std::vector<GeneRecord> genes;
  std::int64_t rows = 0;
  bool headerWritten = false;
  count::SiteCounts totalN;
  count::SiteCounts totalS;
  const auto sink = [&](const count::GeneResult& gene) -> Checked<void> {
    if (!headerWritten) {
      // Taken from the first gene, whether or not that gene gets a row. An unfolded tally of n + 1
      // entries (counts 0 to n) gives n: a size of 21 gives a sample size of 20.
      shape.sampleSize = static_cast<int>(gene.nonsynonymous.tally.unfolded.size()) - 1;
      table.line(count::tableHeader(shape));
      headerWritten = true;
    }
    GeneRecord record{gene.model->name,
                      gene.model->chromosome,
                      gene.model->transcript,
                      gene.model->strand,
                      count::withoutRow(gene, shape),
                      gene.sites,
                      gene.nonsynonymous,
                      gene.synonymous,
                      gene.left};
    // Only genes that got a row add to the totals. The totals carry counts, not spectra.
    if (record.withoutRow.empty()) {
      table.line(count::tableRow(gene, shape));
      ++rows;
      for (auto [total, counts] :
           {std::pair{&totalN, &gene.nonsynonymous}, std::pair{&totalS, &gene.synonymous}}) {
        total->sites += counts->sites;
        total->polymorphismSites += counts->polymorphismSites;
        total->divergenceSites += counts->divergenceSites;
        total->tally.polymorphisms += counts->tally.polymorphisms;
        total->tally.polarised += counts->tally.polarised;
        total->tally.divergences += counts->tally.divergences;
        total->tally.unpolarised += counts->tally.unpolarised;
      }
    }
    // A gene is kept in memory only when the document lists it (--json) or the report must name it
    // (no row).
    if (!json_.empty() || !record.withoutRow.empty()) {
      // The document keeps the spectrum of the layout alone; the report keeps none.
      for (count::Tally* tally : {&record.nonsynonymous.tally, &record.synonymous.tally}) {
        // Swapping with an empty vector releases the storage, which clear() would keep. When
        // --json is not given, both spectra go.
        if (json_.empty() || !frequencies || shape.unfolded)
          std::vector<double>().swap(tally->folded);
        if (json_.empty() || !frequencies || !shape.unfolded)
          std::vector<double>().swap(tally->unfolded);
      }
      genes.push_back(std::move(record));
    }
    return {};
  };
  std::string chromosome;
  const auto advance = [&](const count::CountProgress& at) {
    // A progress update without a chromosome keeps the last name shown, so the title does not
    // flicker between names.
    if (at.chromosome != nullptr && *at.chromosome != chromosome) chromosome = *at.chromosome;
    progress.counted(static_cast<double>(at.bytes), static_cast<double>(at.total));
    // Clamped to at most 1, and 0 when the total is unknown (0). With 50 of 200 bytes read, the
    // bar shows a quarter of kBarScale.
    const double fraction =
        at.total > 0 ? std::min(1.0, static_cast<double>(at.bytes) / static_cast<double>(at.total))
                     : 0.0;
    progress.setValue(title + (chromosome.empty() ? "" : " (" + chromosome + ")"),
                      static_cast<std::int32_t>(fraction * progressWindow::kBarScale));
  };
  // The sink and the progress callback are called from inside countGenes. The progress display is
  // hidden afterwards, so the messages that follow are not mixed with it.
  auto summary = count::countGenes(settings_, sink, advance, &cancel);
  progress.hide();

  // Built before the outcome is known, so the refusal paths below can also write it with what they
  // have.
  nlohmann::ordered_json document;
  document["program"] = "zelk";
  document["version"] = ZELK_VERSION;
  document["command"] = "count";
  nlohmann::ordered_json files;
  for (const auto& input : inputs) files[input.name.substr(2)] = input.path.string();
  document["inputs"] = files;
  document["output"] = out_;
  // Returns true when --json was not given. A file is truncated and written in place with
  // std::ofstream, unlike the table, which is replaced whole.
  const auto writeDocument = [&]() -> bool {
    if (json_.empty()) return true;
    if (json_ == "-") return writeJson(std::cout, document);
    std::ofstream file(json_, std::ios::binary | std::ios::trunc);
    if (!file || !writeJson(file, document)) {
      say("cannot write the JSON document to " + json_);
      return false;
    }
    return true;
  };

  // On a failed or cancelled count, the temporary table is dropped, so an earlier table of that
  // name stays as it was. Exit is 1 whether or not the document is written.
  if (!summary) {
    table.discard();
    const Refusal& refusal = summary.refusal();
    const bool cancelled = cancel.requested();
    say(cancelled ? "the count was cancelled; no table was written"
                  : refusal.message + "\nNo table was written.");
    document["status"] = cancelled ? "cancelled" : "refused";
    document["refusal"] = {{"message", refusal.message},
                           {"file", refusal.file},
                           {"line", refusal.line},
                           {"field", refusal.field}};
    writeDocument();
    return kRefused;
  }
  // The header may already have been written, but with no rows the table is dropped. The run still
  // goes on to print the report, and then exits 1 with status "refused".
  if (rows == 0) {
    table.discard();
  } else if (auto committed = table.commit(); !committed) {
    say(committed.refusal().message);
    document["status"] = "refused";
    writeDocument();
    return kRefused;
  }

  // The report.
  const count::CountSummary& s = *summary;
  // The report is gathered into one string and written to standard error in one call, after
  // standard output is flushed.
  std::string text;
  const auto line = [&](const std::string& part) { text += part + "\n"; };
  line("zelk count: " + grouped(rows) + " of " + grouped(s.genes) + " genes written to " +
       (out_ == "-" ? std::string("standard output") : out_) + " (" +
       (frequencies ? std::string("dfe layout, ") + (shape.unfolded ? "unfolded" : "folded") +
                          ", " + std::to_string(shape.classes()) + " classes" +
                          (shape.divergence ? "" : ", no divergence")
                    : std::string("mk layout")) +
       ")");
  line("  sample size n = " + std::to_string(s.sampleSize) +
       (s.sampleSizeGiven ? " (--sample-size)"
                          : " (the ingroup's chromosomes at the first record: " +
                                std::to_string(s.ingroupSamples) + " samples)"));
  line("  outgroup: " + (s.outgroup.empty() ? std::string("none") : s.outgroup));
  line("  genetic code: " + s.geneticCode);
  line("  calls: " + grouped(s.records) + " records on " + grouped(s.chromosomes) +
       " chromosomes (" + grouped(s.chromosomesWithGenes) + " with genes); " + grouped(s.used) +
       " counted at 0-fold and 4-fold positions");
  if (!outgroupVcf_.empty()) line("  outgroup VCF: " + grouped(s.outgroupRecords) + " records");
  line("  written genes: non-synonymous sites " + grouped(totalN.polymorphismSites) +
       " for polymorphism and " + grouped(totalN.divergenceSites) + " for divergence, synonymous " +
       grouped(totalS.polymorphismSites) + " and " + grouped(totalS.divergenceSites));
  // The report's Pn and Ps use the polarised counts for the unfolded dfe layout, and the counts of
  // all polymorphisms otherwise.
  const bool polarisedOnly = frequencies && shape.unfolded;
  line("  polymorphisms Pn " +
       count::countText(polarisedOnly ? totalN.tally.polarised : totalN.tally.polymorphisms) +
       ", Ps " +
       count::countText(polarisedOnly ? totalS.tally.polarised : totalS.tally.polymorphisms) +
       "; divergences Dn " + grouped(totalN.tally.divergences) + ", Ds " +
       grouped(totalS.tally.divergences));
  bool anySkipped = false;
  // The skip table is printed only when at least one reason counted a record or a position.
  for (const auto& reason : s.reasons)
    anySkipped = anySkipped || reason.records + reason.positions > 0;
  if (anySkipped) {
    char heading[128];
    // Fixed column widths line the numbers up under their headings. std::snprintf cuts any longer
    // text to the buffer.
    std::snprintf(heading, sizeof heading, "  %-52s %14s %14s", "skipped, by reason", "records",
                  "positions");
    line(heading);
    for (std::size_t r = 0; r < count::kReasons; ++r) {
      const auto& reason = s.reasons[r];
      // Reasons with nothing skipped are left out of the report, though the document lists every
      // reason.
      if (reason.records + reason.positions == 0) continue;
      char row[160];
      std::snprintf(row, sizeof row, "    %-50s %14s %14s",
                    std::string(count::reasonText(static_cast<count::Reason>(r))).c_str(),
                    grouped(reason.records).c_str(), grouped(reason.positions).c_str());
      line(row);
    }
  }
  // With --json, `genes` also holds genes that got a row, so only those without one are picked out
  // here.
  std::vector<const GeneRecord*> without;
  for (const auto& gene : genes)
    if (!gene.withoutRow.empty()) without.push_back(&gene);
  if (!without.empty()) {
    line("  genes without a row (" + grouped(static_cast<std::int64_t>(without.size())) + "):");
    // Names at most kListedGenes genes; for 25 genes without a row, 20 are named and "... and 5
    // more" follows.
    for (std::size_t g = 0; g < without.size() && g < kListedGenes; ++g)
      line("    " + without[g]->name + ": " + without[g]->withoutRow);
    if (without.size() > kListedGenes) {
      line("    ... and " + grouped(static_cast<std::int64_t>(without.size() - kListedGenes)) +
           " more" +
           (json_.empty() ? " (--json lists every gene)" : " (listed in the JSON document)"));
    }
  }
  for (const auto& note : s.notes) line("  note: " + note);
  if (rows == 0) line("No gene has a row, so no table was written.");
  std::fflush(stdout);
  std::fputs(text.c_str(), stderr);

  // A run that reaches this point but wrote no rows is recorded as refused.
  document["status"] = rows > 0 ? "completed" : "refused";
  document["settings"] = {{"layout", layout_},
                          {"unfolded", shape.unfolded},
                          {"divergence", shape.divergence},
                          {"sample size", s.sampleSize},
                          {"sample size given", s.sampleSizeGiven},
                          {"classes", frequencies ? shape.classes() : 0},
                          {"genetic code", s.geneticCode},
                          {"ingroup samples", s.ingroupSamples},
                          {"ingroup chromosomes at the first record", s.ingroupChromosomes},
                          {"outgroup", s.outgroup}};
  document["records"] = {{"read", s.records},
                         {"counted", s.used},
                         {"outgroup VCF", s.outgroupRecords},
                         {"chromosomes", s.chromosomes},
                         {"chromosomes with genes", s.chromosomesWithGenes}};
  nlohmann::ordered_json skipped = nlohmann::ordered_json::array();
  // Every reason is listed, including those with zero counts, in the order of count::Reason.
  for (std::size_t r = 0; r < count::kReasons; ++r) {
    skipped.push_back({{"reason", std::string(count::reasonText(static_cast<count::Reason>(r)))},
                       {"records", s.reasons[r].records},
                       {"positions", s.reasons[r].positions}});
  }
  document["skipped"] = skipped;
  document["genes"] = {{"annotated", s.genes},
                       {"written", rows},
                       {"without a row", static_cast<std::int64_t>(without.size())}};
  nlohmann::ordered_json perGene = nlohmann::ordered_json::array();
  for (const auto& gene : genes) {
    nlohmann::ordered_json entry;
    entry["gene"] = gene.name;
    entry["chromosome"] = gene.chromosome;
    entry["transcript"] = gene.transcript;
    entry["strand"] = std::string(1, gene.strand);
    entry["row"] = gene.withoutRow.empty();
    if (!gene.withoutRow.empty()) entry["without a row"] = gene.withoutRow;
    entry["codons"] = gene.sites.codons;
    entry["0-fold positions"] = gene.sites.zeroFold;
    entry["4-fold positions"] = gene.sites.fourFold;
    entry["masked"] = gene.sites.masked;
    entry["in overlapping genes"] = gene.sites.overlapping;
    entry["non-synonymous"] = siteJson(gene.nonsynonymous, shape);
    entry["synonymous"] = siteJson(gene.synonymous, shape);
    nlohmann::ordered_json left;
    for (std::size_t r = 0; r < count::kReasons; ++r) {
      // Only reasons with a positive count become keys of `left`.
      if (gene.left[r] > 0)
        left[std::string(count::reasonText(static_cast<count::Reason>(r)))] = gene.left[r];
    }
    // A `left` that received no keys is still null, so an empty object is written instead, to keep
    // the key's type the same for every gene.
    entry["positions left out of site counts"] =
        left.is_null() ? nlohmann::ordered_json::object() : left;
    perGene.push_back(std::move(entry));
  }
  document["per gene"] = perGene;
  document["notes"] = s.notes;
  const bool documented = writeDocument();
  // Success needs at least one row and a written document; writeDocument() is true when --json was
  // not given.
  return rows > 0 && documented ? kCompleted : kRefused;
}

}  // namespace zelk::cli
