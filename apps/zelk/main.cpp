// zelk: the analysis program's command line. Every analysis is a subcommand whose flags are
// built from the analysis's options record and its file slots.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <new>
#include <optional>
#include <string>

#include "analyses.h"
#include "cli_platform.h"
#include "cli_reference.h"
#include "common/atomic_file.h"
#include "convert_command.h"
#include "count_command.h"
#include "interrupt.h"
#include "option_flags.h"
#include "output/json_results.h"
#include "output/sha256.h"
#include "output/tsv_results.h"
#include "output_files.h"
#include "shell/analysis.h"
#include "shell/data_window.h"
#include "shell/progress_window.h"
#include "shell/results_window.h"
#include "shell/run_context.h"

namespace {

using namespace zelk;
using cli::choiceTokens;
using cli::validatorFor;

// Exit statuses of main(): completed, refused or not written, and a command line that cannot be
// used.
constexpr int kCompleted = 0;
constexpr int kRefused = 1;
constexpr int kUsage = 2;
// The version string used in --version and in the JSON run record.
constexpr const char* kVersion = ZELK_VERSION;

// The flags every analysis takes besides its own options and file slots.
struct RunFlags {
  // Path of the dataset, the positional argument. "-" is left out of the check that outputs do not
  // overwrite inputs.
  std::string dataset;
  // Empty when --seed was not given; runAnalysis then draws a seed from the clock and reports it.
  std::optional<std::uint64_t> seed;
  bool quiet = false;
  std::string json;          // results as a JSON document; "-" for standard output
  std::string tsv;           // results as one long tab-separated table; "-" for standard output
  std::string format;        // the dataset's format (--format); empty: told by the file
  int chains = 1;            // a sampler's chains (--chains)
  bool diagnostics = false;  // a sampler's diagnostics after its report (--diagnostics)
  // main() binds every slot's flag to files[slot.id], which creates an empty entry for each slot.
  // A slot that was not answered is therefore present but empty, and every reader checks for
  // emptiness, not only presence.
  std::map<std::string, std::string> files;  // answers to the file slots, by slot id
};

// The slots every analysis has besides its own: the mirror of the report.
std::vector<FileSlot> slotsOf(const AnalysisInfo& analysis) {
  // The mirror slot is appended to every analysis. Because the same list registers the flags and
  // supplies the answers, --mirror works for every analysis.
  std::vector<FileSlot> slots = analysis.files;
  slots.push_back(resultsWindow::mirrorSlot());
  return slots;
}

void printCatalogue() {
  std::cout << "Analyses (zelk ANALYSIS [options] DATASET):\n";
  for (const auto& analysis : allAnalyses()) {
    // Where the desktop program has the analysis, or that it has no menu item for it.
    const std::string where = analysis.inMenu
                                  ? analysis.menu + " > " + analysis.caption
                                  : analysis.caption + "; command line only, no menu item";
    std::cout << "\n  " << analysis.command << "  (" << where << ")\n      " << analysis.summary
              << "\n";
    for (const auto& option : analysis.options) {
      std::string flag = "--" + option.flag + " ";
      flag += option.kind == OptionKind::Choice ? choiceTokens(option) : "N";
      // Flags are padded to 26 columns before the caption; a longer flag gets one space. "--seed
      // N" (8 characters) gets 18 spaces.
      std::cout << "      " << flag << std::string(flag.size() < 26 ? 26 - flag.size() : 1, ' ')
                << option.caption << " (default: " << option.defaultToken() << ")\n";
    }
    for (const auto& file : analysis.files) {
      const std::string flag = "--" + file.flag + " FILE";
      std::cout << "      " << flag << std::string(flag.size() < 26 ? 26 - flag.size() : 1, ' ')
                << file.help << "\n";
    }
  }
  std::cout
      << "\nEvery analysis also takes --seed N, --mirror FILE, --json FILE, --tsv FILE, "
         "--format NAME and --quiet;\nthe samplers (rppq, rpm, adaptive-strength, ne, citation) "
         "also --chains N and --diagnostics yes|no.\n"
         "zelk convert and zelk project write datasets in other formats and project spectra to "
         "smaller samples (see their --help).\n";
}

// The time between progress lines in a log: ZELK_PROGRESS_SECONDS, or 10 seconds.
std::chrono::milliseconds logInterval() {
  const double seconds = cli::progressSeconds("zelk", "ZELK_PROGRESS_SECONDS", 10);
  // Fractions of a second are kept to the millisecond: 2.5 seconds gives 2500 ms.
  return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

// Says what is wrong with a command line that names no known analysis, or gives an analysis
// a flag it does not take, before the general parser blames another argument. Returns the
// exit status when the command line is refused.
std::optional<int> checkWords(const CLI::App& app, int argc, char** argv) {
  // Only a first argument that is a word is checked. A leading flag such as --version or --help is
  // left to the parser.
  if (argc < 2) return std::nullopt;
  const std::string first = argv[1];
  if (first.starts_with("-")) return std::nullopt;
  std::vector<std::string> commands;
  for (const CLI::App* sub : app.get_subcommands({})) commands.push_back(sub->get_name());
  const CLI::App* command = nullptr;
  for (const CLI::App* sub : app.get_subcommands({}))
    if (sub->get_name() == first) command = sub;
  if (command == nullptr) {
    std::string message = "zelk: there is no analysis called \"" + first + "\"";
    if (const auto near = cli::nearestWord(first, commands))
      message += "; did you mean \"" + *near + "\"?";
    std::fprintf(stderr, "%s\n'zelk list' lists the analyses and their options.\n",
                 message.c_str());
    return kUsage;
  }
  // `list` is skipped here, so its flags are left to the parser.
  if (first == "list") return std::nullopt;
  // Wherever the flag stands among the others.
  if (const auto unknown = cli::unknownFlag(*command, 2, argc, argv)) {
    const std::string& flag = *unknown;
    std::string message = "zelk: " + first + " does not take " + flag;
    std::vector<std::string> owners;
    for (const CLI::App* sub : app.get_subcommands({})) {
      // Collects every other subcommand that takes the flag, so the message can name where it
      // belongs.
      if (sub->get_option_no_throw(flag) != nullptr) owners.push_back(sub->get_name());
    }
    if (!owners.empty()) {
      message += " (";
      for (std::size_t k = 0; k < owners.size(); ++k)
        message += (k == 0 ? "" : k + 1 == owners.size() ? " and " : ", ") + owners[k];
      message += owners.size() == 1 ? " takes it)" : " take it)";
    } else if (const auto near = cli::nearestWord(flag, cli::longFlags(*command))) {
      message += "; did you mean " + *near + "?";
    }
    std::fprintf(stderr, "%s\n'zelk %s --help' lists the flags it takes.\n", message.c_str(),
                 first.c_str());
    return kUsage;
  }
  return std::nullopt;
}

// Writes a document to standard output for "-", else over the file whole or not at all (a
// failed write leaves the file as it was); says why when it cannot.
template <class Write>
bool writeOut(Platform& platform, const std::string& target, const char* what, Write write) {
  if (target == "-") {
    // Standard output is flushed before and after, so the document is not interleaved with report
    // text still buffered there.
    std::cout.flush();
    const bool written = write(std::cout);
    std::cout.flush();
    if (!written)
      platform.showMessage(std::string("cannot write the ") + what + " to standard output");
    return written;
  }
  // For a file, writeWholeFile writes it whole or not at all, and its refusal message is shown.
  const auto written = writeWholeFile(
      target, [&](std::ostream& out) { return write(out); }, std::string("the ") + what);
  if (!written) platform.showMessage(written.refusal().message);
  return static_cast<bool>(written);
}

int runAnalysis(const AnalysisInfo& analysis, const OptionValues& values,
                const std::vector<std::pair<std::string, std::string>>& optionTexts,
                const RunFlags& flags) {
  // The clock seed is drawn once and used both for the run and for the record, so the note and the
  // JSON give the seed actually used.
  const std::uint64_t seed = flags.seed ? *flags.seed : seedFromClock();
  cli::CliPlatform platform;
  // Nothing is written over an input, twice, or over a file that is not a regular one.
  std::vector<cli::NamedFile> inputs;
  std::vector<cli::NamedFile> outputs;
  if (flags.dataset != "-") inputs.push_back({"the dataset", flags.dataset});
  for (const auto& slot : slotsOf(analysis)) {
    const auto answer = flags.files.find(slot.id);
    if (answer == flags.files.end() || answer->second.empty()) continue;
    (slot.saves() ? outputs : inputs).push_back({"--" + slot.flag, answer->second});
  }
  if (!flags.json.empty() && flags.json != "-") outputs.push_back({"--json", flags.json});
  if (!flags.tsv.empty() && flags.tsv != "-") outputs.push_back({"--tsv", flags.tsv});
  // Refused before any output is created or the dataset read.
  if (const auto refused = cli::refuseOutputs(inputs, outputs)) {
    platform.showMessage(*refused);
    return kRefused;
  }
  cli::TerminalProgress progressDisplay(flags.quiet, logInterval());
  // Results as data on standard output take the report's place there.
  cli::StandardOutput output(flags.json != "-" && flags.tsv != "-");
  resultsWindow results(&output);
  progressWindow progress(progressDisplay, platform);
  Zelk dataWindow(platform);
  JsonResults json;
  TsvResults tsv;
  // The fan-out holds only the writers that were asked for, so results are gathered only when they
  // will be written.
  WriterFanOut writer;
  if (!flags.json.empty()) writer.add(json);
  if (!flags.tsv.empty()) writer.add(tsv);
  RunContext context(dataWindow, results, progress, platform, seed, &writer);
  // The chain count is refused here, before any file slot is answered or the dataset opened.
  if (auto chains = context.setChains(flags.chains); !chains) {
    platform.showMessage(chains.refusal().message);
    return kRefused;
  }
  context.setDiagnostics(flags.diagnostics);
  cli::installInterruptHandler(context.cancelState());

  // Answers are given to the platform before the dataset is opened and the analysis run, so they
  // are in place when the run asks for its files.
  for (const auto& slot : slotsOf(analysis)) {
    const auto answer = flags.files.find(slot.id);
    if (answer != flags.files.end() && !answer->second.empty())
      platform.answer(slot, answer->second);
  }
  platform.answer(Zelk::datasetSlot(), flags.dataset, true);

  bool started = true;
  if (flags.files.contains(resultsWindow::mirrorSlot().id) &&
      !flags.files.at(resultsWindow::mirrorSlot().id).empty()) {
    // The mirror starts before the dataset is read, so the whole report is captured. A failure
    // refuses the run through the context and counts in refusals().
    if (auto mirrored = results.startMirrorToFile(platform); !mirrored) {
      context.refuse(mirrored.refusal());
      started = false;
    }
  }
  if (started) {
    // A file of another program's format is laid out as this analysis reads it.
    dataWindow.setFormat(flags.format);
    dataWindow.setReader(analysis.reads, analysis.command);
    try {
      dataWindow.openDataFile();
    } catch (const std::bad_alloc&) {
      // Running out of memory while reading counts as no dataset, so the analysis is skipped and
      // the run ends as refused.
      dataWindow.dataExists = false;
      platform.showMessage("There is not enough memory to read " + flags.dataset +
                           ": split it into smaller files, or run where more memory is available");
    }
    // Without a dataset the data window has said why; the analysis does not start.
    if (dataWindow.dataExists) {
      // Reports a seed that came from the clock, so the run can be repeated.
      if (!flags.seed) {
        platform.note("seed " + std::to_string(seed) + "; repeat this run with --seed " +
                      std::to_string(seed));
      }
      // The samplers save a sample file for a file of one dataset only; say so before the run
      // rather than leave the file unwritten without a word.
      if (const auto samples = flags.files.find("samples");
          dataWindow.multiDataFile && samples != flags.files.end() && !samples->second.empty()) {
        context.warn("--samples " + samples->second + ": " + dataWindow.title() +
                     " holds several datasets, and a sample file is written for a file of one "
                     "dataset only, so none is written; --json keeps the samples of every "
                     "dataset");
      }
      // Memory that runs out during the run refuses it, with what to reduce.
      runWithinMemory(analysis, context, values);
    }
  }
  // Called whether or not the analysis ran, before the outcome and the status are read.
  context.finish();
  progressDisplay.hide();
  std::fflush(stdout);

  const bool cancelled = context.cancelled();
  if (cancelled) platform.showMessage("the run was cancelled");
  // The mirror replaces its file only with the report of a run that ended; a cancelled run
  // leaves the file as it was.
  bool written = true;
  if (results.mirrorToFile()) {
    const std::string& mirror = flags.files.at(resultsWindow::mirrorSlot().id);
    if (cancelled) {
      // After a cancelled run the mirror is abandoned, not stopped, so the file it would have
      // replaced keeps its contents.
      results.abandonMirrorToFile();
      platform.showMessage("--mirror " + mirror +
                           ": not written, since the report did not end; a file of that name "
                           "is as it was");
    } else if (auto kept = results.stopMirrorToFile(); !kept) {
      platform.showMessage(kept.refusal().message);
      written = false;
    }
  }
  // A dataset that could not be read, or any refusal during the run, makes the run refused.
  const bool refused = !dataWindow.dataExists || context.refusals() > 0;
  const char* status = cancelled ? "cancelled" : refused ? "refused" : "completed";
  if (!flags.json.empty()) {
    RunRecord record{.program = "zelk",
                     .version = kVersion,
                     .analysis = analysis.command,
                     .options = optionTexts,
                     .files = {},
                     .seed = seed,
                     .seedGiven = flags.seed.has_value(),
                     .inputName = dataWindow.dataPath().filename().string(),
                     .inputPath = dataWindow.dataPath().string(),
                     .inputSha256 = "",
                     .status = status};
    // When no dataset path is known (for example, the dataset did not open), the path given on the
    // command line is recorded instead.
    if (record.inputPath.empty()) record.inputPath = flags.dataset;
    for (const auto& [id, path] : context.files()) record.files.emplace_back(id, path.string());
    const auto& mirror = resultsWindow::mirrorSlot().id;
    if (flags.files.contains(mirror) && !flags.files.at(mirror).empty())
      record.files.emplace_back(mirror, flags.files.at(mirror));
    if (!dataWindow.dataPath().empty()) {
      // The digest is recorded only when a path is known and hashing succeeds; otherwise the field
      // stays empty.
      if (auto digest = sha256OfFile(dataWindow.dataPath())) record.inputSha256 = *digest;
    }
    const auto document = json.document(record);
    // writeOut is called before `written` is tested, so the JSON is still attempted after the
    // mirror failed, and the TSV after the JSON failed.
    written = writeOut(platform, flags.json, "results as JSON",
                       [&](std::ostream& out) { return writeJson(out, document); }) &&
              written;
  }
  if (!flags.tsv.empty()) {
    written = writeOut(platform, flags.tsv, "results as TSV",
                       [&](std::ostream& out) { return tsv.write(out); }) &&
              written;
  }
  // Any of a cancelled run, a refused run or an unwritten output exits 1.
  return cancelled || refused || !written ? kRefused : kCompleted;
}

}  // namespace

int main(int argc, char** argv) {
  // `zelk plot` goes to its own program before the parser is built, so none of the subcommands
  // below see it.
  if (argc >= 2 && std::string(argv[1]) == "plot") return cli::runPlotProgram(argc, argv);
  CLI::App app{
      "zelk: estimates of adaptive substitution, neutrality and selection from per-gene "
      "counts.\nThe report goes to standard output, progress and messages to standard error."};
  // Exactly one subcommand must be given, so a bare `zelk` is refused by the parser.
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("zelk ") + kVersion);
  bool markdown = false;
  CLI::App* list = app.add_subcommand("list", "list the analyses and their options with defaults");
  list->add_flag("--markdown", markdown,
                 "print the command-line reference of docs/reference/cli.md instead");
  // The callback runs during parsing when `list` is given. main then finds no analysis parsed and
  // returns kCompleted.
  list->callback([&] { markdown ? cli::writeZelkReference(std::cout, app) : printCatalogue(); });
  // Registered without options or callback: it appears in --help and among checkWords' known
  // names, while real `plot` runs return at the top of main.
  app.add_subcommand("plot",
                     "draw a figure of a results document as PNG, SVG or PDF: zelk plot "
                     "RESULTS.json [--figure NAME] --out FILE (see zelk plot --help)");
  cli::CountCommand count(app);

  // Per analysis: the storage the parser writes its flag values into, kept behind unique_ptr so
  // the bound addresses stay valid as `bound` grows.
  struct Bound {
    const AnalysisInfo* analysis;
    CLI::App* command;
    std::map<std::string, std::string> texts;
    std::string seedText;
    std::string chainsText = "1";
    std::string diagnosticsText = "no";
    RunFlags flags;
  };
  std::vector<std::unique_ptr<Bound>> bound;
  for (const auto& analysis : allAnalyses()) {
    auto entry = std::make_unique<Bound>();
    entry->analysis = &analysis;
    CLI::App* command = app.add_subcommand(analysis.command, analysis.summary);
    entry->command = command;
    for (const auto& option : analysis.options) {
      // Each option's text starts at its default token, so an option not given keeps the default,
      // and the record repeats it.
      std::string& text = entry->texts[option.field];
      text = option.defaultToken();
      command->add_option("--" + option.flag, text, option.caption + ": " + option.help)
          ->check(validatorFor(option))
          ->capture_default_str();
    }
    for (const auto& slot : slotsOf(analysis))
      command->add_option("--" + slot.flag, entry->flags.files[slot.id], slot.help)
          ->type_name("FILE");
    // Checked by cli::parseSeed at parse time and parsed again by it in main after parsing.
    command
        ->add_option("--seed", entry->seedText,
                     "seed of the random generator, a whole number from 0 to "
                     "18446744073709551615: the same seed and input give the same report "
                     "(default: from the clock, and said on standard error)")
        ->type_name("N")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
              if (cli::parseSeed(text)) return {};
              return "expected a whole number from 0 to 18446744073709551615, got \"" + text + "\"";
            },
            "N"));
    // Only samplers take --chains and --diagnostics. Other analyses keep chainsText "1" and
    // diagnosticsText "no", which give 1 chain and no diagnostics.
    if (analysis.samples) {
      command
          ->add_option("--chains", entry->chainsText,
                       "number of chains, run side by side on the cores, each from its own "
                       "stream of the seed; chain 1 starts at the start values, the others at "
                       "starts dispersed around them, and the report pools their samples")
          ->type_name("N")
          ->capture_default_str()
          ->check(CLI::Validator(
              [](std::string& text) -> std::string {
                if (cli::parseChains(text)) return {};
                return "expected a whole number of chains from 1 to " +
                       std::to_string(RunContext::kMostChains) + ", got \"" + text + "\"";
              },
              "N"));
      command
          ->add_option("--diagnostics", entry->diagnosticsText,
                       "whether the chains' diagnostics follow the report (kept with the run)")
          ->capture_default_str()
          ->check(CLI::IsMember({"yes", "no"}));
    }
    command
        ->add_option("--json", entry->flags.json,
                     "write the results as a JSON document to FILE (- for standard output, "
                     "which then carries no report)")
        ->type_name("FILE");
    command
        ->add_option("--tsv", entry->flags.tsv,
                     "write the results as one long tab-separated table to FILE (- for "
                     "standard output, which then carries no report)")
        ->type_name("FILE");
    command->add_flag("--quiet", entry->flags.quiet, "draw no progress");
    cli::addFormatFlag(*command, entry->flags.format);
    command
        ->add_option("DATASET", entry->flags.dataset,
                     "dataset file: tab-separated, or in another program's format (--format)")
        ->required();
    bound.push_back(std::move(entry));
  }

  const cli::ConvertCommands conversions(app);

  // Runs before the parser so that an unknown analysis, or a flag of another analysis, gets a
  // specific message and exit 2.
  if (const auto status = checkWords(app, argc, argv)) return *status;
  // A status is returned when parsing ends the program, such as after --help, --version or a parse
  // error.
  if (const auto status = cli::parseCommandLine(app, argc, argv, kUsage)) return *status;
  if (count.parsed()) return count.run(logInterval());
  // Returns only when `convert` or `project` was given.
  if (const auto status = conversions.run()) return *status;

  // Only the analysis the parser matched is run; the loop returns from inside it.
  for (const auto& entry : bound) {
    if (!entry->command->parsed()) continue;
    if (entry->flags.json == "-" && entry->flags.tsv == "-") {
      std::fprintf(stderr, "zelk: --json and --tsv cannot both write to standard output\n");
      return kUsage;
    }
    if (!entry->seedText.empty()) entry->flags.seed = cli::parseSeed(entry->seedText);
    // If parsing fails, the default of 1 chain stays; the validator has already checked the text.
    if (const auto chains = cli::parseChains(entry->chainsText)) entry->flags.chains = *chains;
    entry->flags.diagnostics = entry->diagnosticsText == "yes";
    OptionValues values(entry->analysis->options);
    std::vector<std::pair<std::string, std::string>> optionTexts;
    for (const auto& option : entry->analysis->options) {
      const std::string& text = entry->texts[option.field];
      optionTexts.emplace_back(option.flag, text);
      if (option.kind == OptionKind::Choice) {
        // A choice is stored as the value of the choice its token names. The token text itself
        // goes into optionTexts.
        values.set(option.field, option.choiceByToken(text)->value);
      } else {
        values.set(option.field, text);
      }
    }
    // Run settings other than the defaults are kept with the options, so the record repeats.
    if (entry->flags.chains != 1) optionTexts.emplace_back("chains", entry->chainsText);
    if (entry->flags.diagnostics) optionTexts.emplace_back("diagnostics", "yes");
    if (!entry->flags.format.empty()) optionTexts.emplace_back("format", entry->flags.format);
    // Catches memory running out outside the analysis, for example while the results are written.
    try {
      return runAnalysis(*entry->analysis, values, optionTexts, entry->flags);
    } catch (const std::bad_alloc&) {
      // Out of memory outside the analysis (writing the results): said without allocating.
      std::fflush(stdout);
      // The message is a literal written with std::fputs, so reporting it needs no new memory.
      std::fputs(
          "zelk: There is not enough memory for this run: reduce the samples recorded, the "
          "bootstrap replicates or the genes of a dataset, or run it where more memory is "
          "available\n",
          stderr);
      return kRefused;
    }
  }
  // Reached only when no analysis subcommand was parsed, which here means `list` ran through its
  // callback.
  return kCompleted;  // `list` ran
}
