#pragma once
// The command-line reference as Markdown (docs/reference/cli.md), written from the flags a
// program has actually declared to its parser, so the page and `--help` cannot drift apart.

#include <CLI/CLI.hpp>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::cli {

// One flag as the reference lists it.
struct FlagRow {
  std::string flag;         // "--seed"
  std::string value;        // what it takes: "N", "FILE", "yes|no"; empty for a switch
  std::string defaultText;  // the default the parser shows; empty when there is none
  std::string help;         // the parser's description of it
  bool required = false;
};

// The value a flag takes, from its type and validators as the parser names them: "N" for
// "N:NUMBER", "yes|no" for "TEXT:yes|no" or "TEXT:{yes,no}", "INT" for "INT:INT in [1 - 8]".
std::string valueName(const CLI::Option& option);

// The named flags of a command in the order declared, without --help and --version.
std::vector<FlagRow> flagRows(const CLI::App& command);

// Text made safe for one cell of a Markdown table: a vertical bar escaped, line ends as spaces.
std::string cell(std::string_view text);

// `text` in backticks, for a cell.
std::string code(std::string_view text);

// A Markdown table: a header row, its rule and one row per entry (cells as given).
void writeTable(std::ostream& out, const std::vector<std::string>& header,
                const std::vector<std::vector<std::string>>& rows);

}  // namespace zelk::cli
