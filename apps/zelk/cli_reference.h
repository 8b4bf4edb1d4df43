#pragma once
// zelk's part of the command-line reference (docs/reference/cli.md), as `zelk list --markdown`
// prints it: the catalogue's analyses with their menu items, summaries, options and files, and
// the flags every analysis takes.

#include <CLI/CLI.hpp>
#include <ostream>

namespace zelk::cli {

// Writes the reference from the catalogue and from `app`, the parser built from it, whose
// subcommands hold each flag's value, default and help exactly as `--help` shows them.
void writeZelkReference(std::ostream& out, const CLI::App& app);

}  // namespace zelk::cli
