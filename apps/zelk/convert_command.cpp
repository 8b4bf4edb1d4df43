/*
 * Implements `zelk convert` and `zelk project`. One Bound per subcommand is registered on the
 * parser at construction; after parsing, ConvertCommands::run finds the parsed one and runs it. A
 * run checks the input and output paths, reads the input into a formats::Source (a dadi pair, a
 * Zelk file through its tables, or any other format), and reshapes it by binning per-SNP
 * frequencies, projecting to a smaller sample, folding and keeping one dataset. It then writes the
 * result in the target format, whole or not at all. Notes from each stage are reported on standard
 * error, and any refusal ends the run with status 1.
 */
#include "convert_command.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <utility>
#include <vector>

#include "analyses.h"
#include "common/atomic_file.h"
#include "common/numbers.h"
#include "formats/format.h"
#include "formats/readers.h"
#include "formats/reshape.h"
#include "formats/writers.h"
#include "formats/zelk_layout.h"
#include "output_files.h"
#include "shell/dataset_reader.h"
#include "shell/foreign_datasets.h"

namespace zelk::cli {
namespace {

using formats::Format;
using formats::Source;

// Exit statuses of a convert or project run.
constexpr int kCompleted = 0;
constexpr int kRefused = 1;

std::vector<std::string> formatNames() {
  std::vector<std::string> names;
  for (const auto format : formats::allFormats()) names.emplace_back(formats::formatName(format));
  return names;
}

const std::vector<std::string>& targetNames() {
  // The values --to accepts; IsMember compares them ignoring case, and run() lowercases the text
  // before write() compares it.
  static const std::vector<std::string> names = {"zelk", "dofe", "polydfe", "fastdfe", "dadi"};
  return names;
}

// The analyses that read files of other formats, for --for.
std::vector<std::string> layoutReaders() {
  std::vector<std::string> names;
  // Only analyses that read a layout other than their own can be named by --for.
  for (const auto& analysis : allAnalyses())
    if (analysis.reads != DatasetLayout::Own) names.push_back(analysis.command);
  return names;
}

std::string joined(const std::vector<std::string>& words, const char* separator) {
  std::string out;
  // The separator goes only between words, so an empty list gives an empty string.
  for (const auto& word : words) out += (out.empty() ? "" : separator) + word;
  return out;
}

void say(const std::string& text) {
  // Flushing keeps data already sent to standard output, e.g. by --out -, ahead of the message.
  std::fflush(stdout);
  std::fprintf(stderr, "zelk: %s\n", text.c_str());
}

// A whole number from `least` to `most`, or a message saying what is expected.
CLI::Validator wholeNumber(long long least, long long most) {
  return CLI::Validator(
      [least, most](std::string& text) -> std::string {
        // Text that is not a whole number becomes -1e300, which lies below any bound, so one range
        // test refuses it; the trunc test refuses any fractional value. For example,
        // wholeNumber(2, 100) accepts "50" and refuses "1" and "x".
        const double value = isWholeNumberText(text) ? leadingNumber(text) : -1e300;
        if (value >= static_cast<double>(least) && value <= static_cast<double>(most) &&
            value == std::trunc(value))
          return {};
        return "expected a whole number from " + std::to_string(least) + " to " +
               std::to_string(most) + ", got \"" + text + "\"";
      },
      "N");
}

CLI::Validator siteCount() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        // Non-whole text becomes -1, which falls below the lower bound and is refused.
        const double value = isWholeNumberText(text) ? leadingNumber(text) : -1;
        if (value >= 1e-15 && value <= 1e15) return {};
        return "expected a number of sites from 1e-15 to 1e15, got \"" + text + "\"";
      },
      "N");
}

// Written whole to a temporary file in the target's folder and renamed into place when complete.
Checked<void> writeWhole(const std::string& target, std::string_view text) {
  // "-" means standard output. Flushing before and after keeps earlier output in order and ensures
  // the data has been handed on before the stream's state is checked.
  if (target == "-") {
    std::cout.flush();
    std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
    std::cout.flush();
    if (!std::cout) return Refusal::inFile("cannot write to standard output", "-");
    return {};
  }
  // Whole or not at all: an earlier file of that name stays as it was when the write fails.
  return writeWholeFile(target, text);
}

}  // namespace

void addFormatFlag(CLI::App& command, std::string& format) {
  // The format list is built from formats::allFormats, so the help text and the check stay in step
  // with the readers; case is ignored.
  command
      .add_option("--format", format,
                  "the format of the dataset: " + joined(formatNames(), ", ") +
                      " (default: told by the file's extension and content; a note on standard "
                      "error says how a file of another format was read)")
      ->type_name("NAME")
      ->check(CLI::IsMember(formatNames(), CLI::ignore_case));
}

// One subcommand's parsed values. The parser binds to these fields, and numeric flags stay as
// text: an empty string means the flag was not given, and leadingNumber converts the text only
// after the validators have accepted it.
struct ConvertCommands::Bound {
  CLI::App* command = nullptr;
  bool project = false;
  std::vector<std::string> inputs;
  std::string to;
  std::string out;
  std::string out2;
  std::string inputFormat;
  std::string forAnalysis;
  bool fold = false;
  std::string sampleSize;
  std::string snpSampleSize;
  std::string sitesNeutral;
  std::string sitesSelected;
  std::string dataset;

  void addFlags(CLI::App& app, bool projects);
  Checked<Source> read(std::vector<std::string>& notes) const;
  Checked<Source> reshape(Source source, std::vector<std::string>& notes) const;
  Checked<void> write(const Source& source, const std::string& target,
                      std::vector<std::string>& notes) const;
  int run() const;
};

void ConvertCommands::Bound::addFlags(CLI::App& app, bool projects) {
  // The same fields serve both subcommands; project differs in requiring --sample-size and in
  // leaving --to optional.
  project = projects;
  if (projects) {
    command = app.add_subcommand(
        "project",
        "project spectra, or per-SNP frequencies, to a smaller sample size by hypergeometric "
        "sampling and write them (in the input's format unless --to says otherwise): zelk "
        "project IN [IN2] --sample-size N --out FILE");
  } else {
    command = app.add_subcommand(
        "convert",
        "write a dataset in another format: zelk convert IN [IN2] --to "
        "zelk|dofe|polydfe|fastdfe|dadi --out FILE (IN2: the non-synonymous spectrum of a dadi "
        "pair, IN the synonymous one)");
  }
  // The second input is accepted by the parser but read only when the first is a dadi spectrum.
  command->add_option("IN", inputs, "the input file, and for dadi spectra the second of the pair")
      ->required()
      ->expected(1, 2)
      ->type_name("FILE");
  auto* target = command
                     ->add_option("--to", to,
                                  projects ? "the format written (default: the input's; zelk "
                                             "for MK tables)"
                                           : "the format written")
                     ->type_name("FORMAT")
                     ->check(CLI::IsMember(targetNames(), CLI::ignore_case));
  // Only convert requires --to; project defaults to the input's format in run().
  if (!projects) target->required();
  command
      ->add_option("--out", out,
                   "the file written (- for standard output); with --to dadi the synonymous "
                   "spectrum")
      ->type_name("FILE")
      ->required();
  command->add_option("--out2", out2, "with --to dadi: the non-synonymous spectrum's file")
      ->type_name("FILE");
  command
      ->add_option("--format", inputFormat,
                   "the format of the input: " + joined(formatNames(), ", ") +
                       " (default: told by the file's extension and content)")
      ->type_name("NAME")
      ->check(CLI::IsMember(formatNames(), CLI::ignore_case));
  command
      ->add_option("--for", forAnalysis,
                   "with --to zelk: the layout ANALYSIS reads (" + joined(layoutReaders(), ", ") +
                       "), as it reads the input directly; default: the layout that keeps what "
                       "the input holds")
      ->type_name("ANALYSIS")
      ->check(CLI::IsMember(layoutReaders()));
  command->add_flag("--fold", fold, "fold unfolded spectra into minor allele classes");
  auto* size = command
                   ->add_option("--sample-size", sampleSize,
                                projects ? "the sample size projected to, at most the input's"
                                         : "project to this sample size (as zelk project), or "
                                           "bin per-SNP frequencies into its classes")
                   ->type_name("N")
                   ->check(wholeNumber(2, formats::kMostSampleSize));
  if (projects) size->required();
  command
      ->add_option("--snp-sample-size", snpSampleSize,
                   "the number of alleles per-SNP frequencies were counted among (default: "
                   "--sample-size)")
      ->type_name("M")
      ->check(wholeNumber(2, 10'000'000));
  command
      ->add_option("--sites-neutral", sitesNeutral,
                   "the synonymous (neutral) sites, for inputs that give none (dadi spectra, "
                   "per-SNP lines without Ln and Ls)")
      ->type_name("N")
      ->check(siteCount());
  command
      ->add_option("--sites-selected", sitesSelected,
                   "the non-synonymous (selected) sites, for inputs that give none")
      ->type_name("N")
      ->check(siteCount());
  command
      ->add_option("--dataset", dataset,
                   "write dataset N (from 1) alone, for formats that hold one dataset")
      ->type_name("N")
      ->check(wholeNumber(1, 100'000'000));
}

Checked<Source> ConvertCommands::Bound::read(std::vector<std::string>& notes) const {
  // The format comes from --format when given, otherwise from the first file's name and content.
  auto first = DatasetFile::open(inputs[0]);
  if (!first) return first.refusal();
  auto format = formatOf(inputFormat, first->name(), first->text());
  if (!format) return format.refusal();
  formats::GivenSites sites;
  if (!sitesNeutral.empty()) sites.neutral = leadingNumber(sitesNeutral);
  if (!sitesSelected.empty()) sites.selected = leadingNumber(sitesSelected);
  // Starts as a refusal; every branch below either returns or assigns a source read from the
  // files.
  Checked<Source> source = Refusal{};
  if (*format == Format::Dadi) {
    // A dadi spectrum holds one kind of site, so exactly two files are needed, synonymous first
    // and non-synonymous second.
    if (inputs.size() != 2) {
      return Refusal::inFile(first->name() +
                                 ": is a dadi spectrum, which holds one kind of sites; give the "
                                 "synonymous spectrum and then the non-synonymous one",
                             first->name());
    }
    auto second = DatasetFile::open(inputs[1]);
    if (!second) return second.refusal();
    source =
        formats::readDadiPair(first->text(), first->name(), second->text(), second->name(), sites);
  } else {
    if (inputs.size() == 2) {
      return Refusal::inFile(
          first->name() + ": is " + formats::formatText(*format) +
              "; a second input is read only with dadi spectra (the synonymous one, then the "
              "non-synonymous one)",
          first->name());
    }
    // Zelk files are read through their tables rather than by the generic reader.
    if (*format == Format::Zelk) {
      auto tables = zelkTables(*first);
      if (!tables) return tables.refusal();
      source = formats::fromZelk(*tables, first->name());
    } else {
      source = formats::readSource(*format, first->text(), first->name());
    }
  }
  if (!source) return source;
  // Only dadi spectra and per-SNP lines without Ln and Ls take the sites from the flags.
  const bool takesSites =
      *format == Format::Dadi || (*format == Format::MkSnp && !source->table().sites);
  if (!takesSites && (sites.neutral || sites.selected)) {
    notes.push_back(
        "--sites-neutral and --sites-selected were not used: they give the sites of "
        "dadi spectra and of per-SNP lines without Ln and Ls");
  }
  return source;
}

Checked<Source> ConvertCommands::Bound::reshape(Source source,
                                                std::vector<std::string>& notes) const {
  const std::string& file = source.file;
  // --snp-sample-size is refused unless the input is per-SNP lines and --sample-size is also
  // given.
  if (!snpSampleSize.empty() && (source.format != Format::MkSnp || sampleSize.empty())) {
    return Refusal::ofField(
        "--snp-sample-size is the number of alleles per-SNP frequencies "
        "were counted among, read with --sample-size and per-SNP MK lines",
        "snp-sample-size");
  }
  if (!source.holdsSpectra()) {
    // A table without spectra passes through unchanged unless --sample-size or --fold asks for
    // spectra it cannot give. --sample-size is also refused here when the table has no per-SNP
    // frequencies to bin.
    if (sampleSize.empty() || !source.table().frequencies) {
      if (!sampleSize.empty() || fold) {
        return Refusal::inFile(file + ": " + formats::formatText(source.format) +
                                   " holds Dn, Ds, Pn and Ps per gene but no frequency spectra "
                                   "to project or fold",
                               file);
      }
      return source;
    }
    const int n = static_cast<int>(leadingNumber(sampleSize));
    // With --sample-size 20 and --snp-sample-size 40, the SNPs fall into 19 unfolded classes of a
    // sample of 20, each drawn from the 40 alleles it was counted among; without
    // --snp-sample-size, m equals n.
    const int m = snpSampleSize.empty() ? n : static_cast<int>(leadingNumber(snpSampleSize));
    formats::GivenSites sites;
    if (!sitesNeutral.empty()) sites.neutral = leadingNumber(sitesNeutral);
    if (!sitesSelected.empty()) sites.selected = leadingNumber(sitesSelected);
    auto binned = formats::binnedFrequencies(source, n, m, sites);
    if (!binned) return binned.refusal();
    std::string note = "the " + messageNumber(binned->polymorphisms) +
                       " SNPs were binned into the " + std::to_string(n - 1) +
                       " unfolded classes of a sample of " + std::to_string(n);
    if (m != n) {
      note += " (each drawn without replacement from the " + std::to_string(m) +
              " alleles its frequency was counted among; " + messageNumber(binned->leftClasses) +
              " of them, expected, are monomorphic in the smaller sample and left the classes)";
    }
    note += "; Dn and Ds are the divergence, on the sites Ln and Ls";
    notes.push_back(note);
    source.content = std::move(binned->spectra);
  } else if (!sampleSize.empty()) {
    const int n = static_cast<int>(leadingNumber(sampleSize));
    const int from = source.spectra().sampleSize;
    auto projected = formats::projectedSpectra(source.spectra(), n, file);
    if (!projected) return projected.refusal();
    if (n != from) {
      notes.push_back("projected from a sample of " + std::to_string(from) + " to " +
                      std::to_string(n) + " by hypergeometric sampling: of the " +
                      messageNumber(projected->polymorphisms) + " polymorphisms, " +
                      messageNumber(projected->leftClasses) +
                      " are expected to be monomorphic in the smaller sample and left the "
                      "classes; the sites and the divergence are unchanged");
    }
    source.content = std::move(projected->spectra);
  }
  // Only unfolded spectra are folded. A sample of 20 folds 19 classes into 10, and a sample of 21
  // folds 20 classes into 10.
  if (fold && source.holdsSpectra() && !source.spectra().folded) {
    const int n = source.spectra().sampleSize;
    source.content = formats::foldedSpectra(source.spectra());
    notes.push_back("folded the " + std::to_string(n - 1) + " unfolded classes into " +
                    std::to_string(n / 2) + " minor allele classes");
  }
  if (!dataset.empty()) {
    // --dataset counts from 1. A table holds one dataset, so only 1 is accepted for it. For
    // spectra, the chosen dataset is moved out and becomes the only one, e.g. --dataset 3 of 5
    // keeps the third.
    const auto wanted = static_cast<std::size_t>(leadingNumber(dataset));
    if (!source.holdsSpectra()) {
      if (wanted != 1) {
        return Refusal::ofField(file + ": holds one dataset, not " + dataset, "dataset");
      }
    } else {
      auto& datasets = source.spectra().datasets;
      if (wanted > datasets.size()) {
        return Refusal::ofField(file + ": holds " + std::to_string(datasets.size()) +
                                    (datasets.size() == 1 ? " dataset" : " datasets") + ", not " +
                                    dataset,
                                "dataset");
      }
      formats::SpectraDataset chosen = std::move(datasets[wanted - 1]);
      datasets.clear();
      datasets.push_back(std::move(chosen));
      notes.push_back("dataset " + dataset + " (\"" + datasets.front().name + "\") alone");
    }
  }
  return source;
}

Checked<void> ConvertCommands::Bound::write(const Source& source, const std::string& target,
                                            std::vector<std::string>& notes) const {
  // The comment is given to the dofe, polydfe and dadi writers; fastDfeText takes none.
  const std::string comment =
      std::string("converted by zelk ") + ZELK_VERSION + " from " + source.file;
  // All flag combinations are checked before anything is written, so a refused run leaves every
  // output untouched.
  if (!forAnalysis.empty() && target != "zelk") {
    return Refusal::ofField(
        "--for lays out a dataset in Zelk's layout for an analysis; it "
        "goes with --to zelk",
        "for");
  }
  if (target == "dadi" && out2.empty()) {
    return Refusal::ofField(
        "--to dadi writes two spectra: --out FILE for the synonymous one "
        "and --out2 FILE for the non-synonymous one",
        "out2");
  }
  if (target != "dadi" && !out2.empty()) {
    return Refusal::ofField("--out2 is the second spectrum of --to dadi", "out2");
  }
  if (target == "zelk") {
    formats::Target layout = formats::Target::AsHeld;
    // findAnalysis cannot return null here, because --for accepts only names from layoutReaders.
    if (!forAnalysis.empty()) layout = targetOf(findAnalysis(forAnalysis)->reads);
    auto data = formats::toZelk(source, layout, forAnalysis);
    if (!data) return data.refusal();
    notes.insert(notes.end(), data->notes.begin(), data->notes.end());
    return writeWhole(out, formats::zelkText(*data));
  }
  // Every target other than zelk needs spectra; the hint about --sample-size appears only when
  // per-SNP frequencies could be binned into them.
  if (!source.holdsSpectra()) {
    return Refusal::inFile(
        source.file + ": " + formats::formatText(source.format) +
            " holds Dn, Ds, Pn and Ps per gene but no frequency spectra, which " + target +
            " holds" +
            (source.table().frequencies
                 ? "; give --sample-size N to bin its per-SNP frequencies into spectra"
                 : ""),
        source.file);
  }
  const formats::Spectra& spectra = source.spectra();
  if (target == "dadi") {
    auto texts = formats::dadiTexts(spectra, comment, notes);
    if (!texts) return texts.refusal();
    // The two dadi files are written in order. If the first write fails, the second is not
    // attempted; if the second fails, the first stays written.
    if (auto written = writeWhole(out, texts->neutral); !written) return written;
    return writeWhole(out2, texts->selected);
  }
  // zelk and dadi have returned above and --to accepts only the five names, so the last branch is
  // fastdfe.
  Checked<std::string> text = target == "dofe"      ? formats::dofeText(spectra, comment, notes)
                              : target == "polydfe" ? formats::polyDfeText(spectra, comment, notes)
                                                    : formats::fastDfeText(spectra, notes);
  if (!text) return text.refusal();
  return writeWhole(out, *text);
}

int ConvertCommands::Bound::run() const {
  std::vector<NamedFile> in;
  // Standard input and output are not files, so "-" is left out of the paths checked; a refusal
  // from refuseOutputs ends the run before anything is read.
  for (const auto& input : inputs)
    if (input != "-") in.push_back({"the input", input});
  std::vector<NamedFile> outputs;
  if (out != "-") outputs.push_back({"--out", out});
  if (!out2.empty() && out2 != "-") outputs.push_back({"--out2", out2});
  if (const auto refused = refuseOutputs(in, outputs)) {
    say(*refused);
    return kRefused;
  }
  std::vector<std::string> readNotes;
  auto source = read(readNotes);
  if (!source) {
    say(source.refusal().message);
    return kRefused;
  }
  // The format read is kept before the source is moved into reshape; it chooses the default target
  // and names the input format in the report.
  const Format read = source->format;
  auto reshaped = reshape(std::move(*source), readNotes);
  if (!reshaped) {
    say(reshaped.refusal().message);
    return kRefused;
  }
  std::string target = to;
  // Lowercased so that the comparisons in write() match however the format was typed.
  for (char& c : target) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (target.empty()) {
    // With no --to, which only project allows, MK tables and per-SNP lines are written as zelk;
    // every other input keeps its own format.
    target = read == Format::MkTable || read == Format::MkSnp
                 ? "zelk"
                 : std::string(formats::formatName(read));
  }
  std::vector<std::string> writeNotes;
  if (auto written = write(*reshaped, target, writeNotes); !written) {
    say(written.refusal().message);
    return kRefused;
  }
  // The source's own notes come first, then those from reading and reshaping.
  std::vector<std::string> notes = reshaped->notes;
  notes.insert(notes.end(), readNotes.begin(), readNotes.end());
  say(reshaped->file + ": read as " + formats::formatText(read) + ": " + joined(notes, "; "));
  std::string written = "written as " + formats::formatText(*formats::formatByName(target)) +
                        " to " + (out == "-" ? std::string("standard output") : out);
  if (!out2.empty()) written += " and " + out2;
  if (!writeNotes.empty()) written += ": " + joined(writeNotes, "; ");
  say(written);
  return kCompleted;
}

ConvertCommands::ConvertCommands(CLI::App& app)
    : convert_(std::make_unique<Bound>()), project_(std::make_unique<Bound>()) {
  convert_->addFlags(app, false);
  project_->addFlags(app, true);
}

ConvertCommands::~ConvertCommands() = default;

std::optional<int> ConvertCommands::run() const {
  // At most one of the two subcommands is parsed; nullopt means neither was, and the caller goes
  // on to its other commands.
  for (const auto* bound : {convert_.get(), project_.get()})
    if (bound->command->parsed()) return bound->run();
  return std::nullopt;
}

}  // namespace zelk::cli
