/*
 * Writes zelk's Markdown command reference by combining the analysis catalogue with the CLI11
 * parser. Captions, menu paths, dialogs and summaries come from the catalogue, while each flag's
 * value name, default and help are read from the parser's subcommands, so they match `--help`. The
 * output runs in this order: a table of the non-analysis commands and their flags, a table of
 * analyses, the flags every analysis shares, the flags only samplers share, and then one section
 * per analysis with its option and file tables. Shared flags are found by subtraction: a command's
 * flags, less its own options and file slots.
 */
#include "cli_reference.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "analyses.h"
#include "cli_markdown.h"

namespace zelk::cli {
namespace {

// Searches the direct subcommands for an exact name match and returns null when none has the name.
const CLI::App* commandOf(const CLI::App& app, const std::string& name) {
  for (const CLI::App* sub : app.get_subcommands({}))
    if (sub->get_name() == name) return sub;
  return nullptr;
}

// The flags of an analysis's command that its options record and its own file slots do not
// declare: those the command line gives every analysis, or every sampler.
std::vector<FlagRow> sharedFlags(const AnalysisInfo& analysis, const CLI::App& command) {
  // The "--" prefix is added so the names match FlagRow::flag as flagRows gives it.
  std::set<std::string> own;
  for (const auto& option : analysis.options) own.insert("--" + option.flag);
  for (const auto& slot : analysis.files) own.insert("--" + slot.flag);
  std::vector<FlagRow> rows = flagRows(command);
  // For example, an analysis with option "a" and file slot "b" drops the rows for --a and --b,
  // leaving only the flags its command shares with others.
  std::erase_if(rows, [&](const FlagRow& row) { return own.contains(row.flag); });
  return rows;
}

std::string defaultCell(const FlagRow& row) {
  // An empty default gives a blank cell rather than an empty code span.
  if (row.required) return "(required)";
  return row.defaultText.empty() ? "" : code(row.defaultText);
}

void writeSharedTable(std::ostream& out, const std::vector<FlagRow>& rows) {
  std::vector<std::vector<std::string>> cells;
  for (const auto& row : rows)
    cells.push_back({code(row.flag), code(row.value), defaultCell(row), cell(row.help)});
  writeTable(out, {"Flag", "Value", "Default", "Meaning"}, cells);
}

std::string menuPath(const AnalysisInfo& analysis) {
  return analysis.menu + " > " + analysis.caption;
}

std::string anchor(const AnalysisInfo& analysis) {
  // Must stay in step with the "### zelk COMMAND" heading written for each analysis, which this
  // link targets.
  return "#zelk-" + analysis.command;
}

}  // namespace

void writeZelkReference(std::ostream& out, const CLI::App& app) {
  const auto& analyses = allAnalyses();
  out << "## zelk\n\n" << cell(app.get_description()) << "\n\n";
  out << "`zelk ANALYSIS [FLAGS] DATASET` runs one analysis on a dataset file (`-` reads the "
         "dataset from standard input).\n\n";

  std::vector<std::vector<std::string>> commands;
  for (const CLI::App* sub : app.get_subcommands({})) {
    // Analyses are skipped here because they get their own table and sections. Every other
    // subcommand gets a row, followed by one row per flag.
    if (findAnalysis(sub->get_name()) != nullptr) continue;
    commands.push_back({code("zelk " + sub->get_name()), cell(sub->get_description())});
    for (const auto& row : flagRows(*sub))
      commands.push_back({code("zelk " + sub->get_name() + " " + row.flag), cell(row.help)});
  }
  // --version is a flag of the main program, not a subcommand, so its row is added by hand.
  commands.push_back({"`zelk --version`", "the program's version"});
  writeTable(out, {"Command", "What it does"}, commands);

  out << "\n### Analyses\n\n";
  std::vector<std::vector<std::string>> rows;
  for (const auto& analysis : analyses) {
    rows.push_back({"[`" + analysis.command + "`](" + anchor(analysis) + ")",
                    cell(menuPath(analysis)),
                    analysis.dialog.empty() ? "runs at once" : cell(analysis.dialog),
                    analysis.samples ? "yes" : "no", cell(analysis.summary)});
  }
  writeTable(out, {"Command", "Menu item", "Options dialog", "Sampler", "Summary"}, rows);

  // The shared flags, read from the first analysis that runs no sampler and the first that
  // does: the samplers' own are those the others lack.
  const auto plain = std::find_if(analyses.begin(), analyses.end(),
                                  [](const AnalysisInfo& a) { return !a.samples; });
  const auto sampler = std::find_if(analyses.begin(), analyses.end(),
                                    [](const AnalysisInfo& a) { return a.samples; });
  std::vector<FlagRow> everyAnalysis;
  // Each catalogue analysis is expected to have a subcommand named by its command, since the
  // result of commandOf is dereferenced. With no plain analysis, the shared table is written with
  // no rows.
  if (plain != analyses.end()) everyAnalysis = sharedFlags(*plain, *commandOf(app, plain->command));
  out << "\n### Flags every analysis takes\n\n";
  writeSharedTable(out, everyAnalysis);
  if (sampler != analyses.end()) {
    std::vector<FlagRow> samplers = sharedFlags(*sampler, *commandOf(app, sampler->command));
    // A sampler's shared flags include those every analysis takes, so those are removed, leaving
    // only flags found on samplers alone.
    std::erase_if(samplers, [&](const FlagRow& row) {
      return std::any_of(everyAnalysis.begin(), everyAnalysis.end(),
                         [&](const FlagRow& shared) { return shared.flag == row.flag; });
    });
    out << "\n### Flags of the samplers\n\nThe analyses that run a sampler (";
    bool first = true;
    // Lists every sampling analysis, separated by commas, from the catalogue rather than from the
    // one sampler the flags were read from.
    for (const auto& analysis : analyses) {
      if (!analysis.samples) continue;
      out << (first ? "" : ", ") << "`" << analysis.command << "`";
      first = false;
    }
    out << ") also take:\n\n";
    writeSharedTable(out, samplers);
  }

  for (const auto& analysis : analyses) {
    const CLI::App* command = commandOf(app, analysis.command);
    out << "\n### zelk " << analysis.command << "\n\n`zelk " << analysis.command
        << "`: " << cell(analysis.summary) << ".\n\n";
    out << "Menu item: " << cell(menuPath(analysis)) << "; ";
    if (analysis.dialog.empty()) {
      out << "it runs at once, without an options dialog.\n";
    } else {
      out << "options dialog \"" << cell(analysis.dialog) << "\".\n";
    }
    if (!analysis.options.empty()) {
      std::vector<std::vector<std::string>> options;
      for (const auto& option : analysis.options) {
        // Returns null when the command has no such flag, and the Value and Default cells are then
        // left empty.
        const CLI::Option* flag = command->get_option_no_throw("--" + option.flag);
        // Options outside the dialog read "command line only". A caption stands alone when its
        // group is empty or the same as the caption; otherwise the group comes first, e.g. group
        // "Chains" and caption "Length" give "Chains: Length".
        const std::string control = !option.dialog ? "command line only"
                                    : option.group.empty() || option.group == option.caption
                                        ? option.caption
                                        : option.group + ": " + option.caption;
        options.push_back({code("--" + option.flag),
                           flag != nullptr ? code(valueName(*flag)) : std::string(),
                           flag != nullptr ? code(flag->get_default_str()) : std::string(),
                           cell(control), cell(option.help)});
      }
      out << "\n";
      writeTable(out, {"Flag", "Value", "Default", "Dialog control", "Meaning"}, options);
    }
    if (!analysis.files.empty()) {
      std::vector<std::vector<std::string>> files;
      for (const auto& slot : analysis.files) {
        // Slots that save show the suggested file name; the others show the open dialog's title.
        const std::string dialog = slot.saves()
                                       ? "save dialog, suggested name \"" + slot.dialog + "\""
                                       : "open dialog \"" + slot.dialog + "\"";
        files.push_back({code("--" + slot.flag), "`FILE`", cell(dialog), cell(slot.help)});
      }
      out << "\n";
      writeTable(out, {"File flag", "Value", "Desktop", "Meaning"}, files);
    }
    // These links target the anchors of the two shared-flag headings written above.
    out << "\nAlso the [flags every analysis takes](#flags-every-analysis-takes)";
    if (analysis.samples) out << " and the [flags of the samplers](#flags-of-the-samplers)";
    out << ".\n";
  }
}

}  // namespace zelk::cli
