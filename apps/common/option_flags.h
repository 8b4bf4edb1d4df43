#pragma once
// Command-line flags built from an options record, and parsing a command line.

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/options.h"

namespace zelk::cli {

// The choice tokens of an option, "a|b|c".
std::string choiceTokens(const OptionSpec& option);

// Checks a flag's text against the option's kind: a whole number, a number, one of the
// choice tokens, or any text.
CLI::Validator validatorFor(const OptionSpec& option);

// A seed: a whole number from 0 to 2^64 - 1 in decimal digits (blanks around it allowed);
// nothing for anything else (a sign, a fraction, an exponent, a number out of range).
std::optional<std::uint64_t> parseSeed(std::string_view text);

// A number of chains: a whole number from 1 to RunContext::kMostChains in decimal digits
// (blanks around it allowed); nothing for anything else.
std::optional<int> parseChains(std::string_view text);

// The word of `known` nearest to `word` (ignoring case), if one is near enough to be what was
// meant: one that `word` begins (three letters or more), or one within a third of its length
// in edits (at least two).
std::optional<std::string> nearestWord(std::string_view word,
                                       const std::vector<std::string>& known);

// The long names of an app's options and flags, "--name" each.
std::vector<std::string> longFlags(const CLI::App& app);

// Whether an option takes a value (a flag does not).
bool takesValue(const CLI::Option& option);

// The first word of argv[first..argc) that is a long flag ("--name" or "--name=value") that
// `app` does not take; the values of the flags it does take are skipped, and "--" ends the
// flags. Nothing when every flag is known.
std::optional<std::string> unknownFlag(const CLI::App& app, int first, int argc, char** argv);

// The longest silence of progress lines in a log: the number of seconds in the environment
// variable `variable`, or `fallback` when it is not set. A value that is not a positive number
// (text, 0, a negative or infinite number, an empty value) is not used: `program` says so on
// standard error as a warning, and the fallback is used. Values above a million seconds are
// taken as a million.
double progressSeconds(const char* program, const char* variable, double fallback);

// Parses the command line. Returns the exit status when the program should end here:
// 0 after --help or --version, `usageStatus` after a usage error (with its message);
// nothing when the program should go on.
std::optional<int> parseCommandLine(CLI::App& app, int argc, char** argv, int usageStatus);

}  // namespace zelk::cli
