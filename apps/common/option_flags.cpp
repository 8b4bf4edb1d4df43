/*
 * Turns option records and command lines into parser checks and diagnostics. validatorFor gives
 * each option kind a validator, and parseSeed and parseChains read strict decimal counts.
 * nearestWord, longFlags and unknownFlag find a mistyped long flag and a likely intended word.
 * progressSeconds reads a reporting interval from the environment, and parseCommandLine turns the
 * parser's help, version and error exits into one exit status. No function keeps state between
 * calls.
 */
#include "option_flags.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/numbers.h"
#include "shell/run_context.h"

namespace zelk::cli {

std::string choiceTokens(const OptionSpec& option) {
  std::string tokens;
  for (const auto& choice : option.choices) {
    if (!tokens.empty()) tokens += "|";
    tokens += choice.token;
  }
  return tokens;
}

CLI::Validator validatorFor(const OptionSpec& option) {
  switch (option.kind) {
    case OptionKind::Integer:
      return CLI::Validator(
          [](std::string& text) -> std::string {
            if (!isWholeNumberText(text) || leadingNumber(text) != std::trunc(leadingNumber(text)))
              return "expected a whole number, got \"" + text + "\"";
            return {};
          },
          "INT");
    case OptionKind::Number:
      return CLI::Validator(
          [](std::string& text) -> std::string {
            if (!isWholeNumberText(text)) return "expected a number, got \"" + text + "\"";
            return {};
          },
          "NUMBER");
    case OptionKind::Choice: {
      const std::string tokens = choiceTokens(option);
      return CLI::Validator(
          [option, tokens](std::string& text) -> std::string {
            if (option.choiceByToken(text) == nullptr)
              return "expected one of " + tokens + ", got \"" + text + "\"";
            return {};
          },
          tokens);
    }
    case OptionKind::Text:
      break;
  }
  return CLI::Validator([](std::string&) { return std::string(); }, "TEXT");
}

std::optional<std::uint64_t> parseSeed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // Requiring a leading digit rejects "+5", "-5" and a blank text before from_chars runs.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // An out-of-range value makes from_chars report an error. Any leftover character, as in "7.5",
  // "1e3" or "7x", leaves end short of the text's end. Either way the result is nothing.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<int> parseChains(std::string_view text) {
  const auto value = parseSeed(text);
  // The seed rules are reused, so "  4 " gives 4. The count must then lie in 1..kMostChains, so 0
  // and anything larger give nothing.
  if (!value || *value < 1 || *value > static_cast<std::uint64_t>(RunContext::kMostChains))
    return std::nullopt;
  return static_cast<int>(*value);
}

namespace {

// Edit distance of two texts, ignoring case.
std::size_t distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                        std::tolower(static_cast<unsigned char>(b[j - 1]));
      // The cheapest of deletion, insertion and substitution wins. One row is enough because each
      // cell needs only its left neighbour in the new row, plus above and diagonal from the old
      // row.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::optional<std::string> nearestWord(std::string_view word,
                                       const std::vector<std::string>& known) {
  // The start of a longer word ("neutrality" for "neutrality-index") names it.
  if (word.size() >= 3) {
    // The first candidate, in the order of known, that begins with word wins before any distance
    // is computed.
    for (const auto& candidate : known)
      if (lowered(candidate).starts_with(lowered(word))) return candidate;
  }
  std::optional<std::string> best;
  // The limit is exclusive. For "sed" (3 letters), max(2, 1) + 1 = 3, allowing up to two edits; a
  // 12-letter word allows four. Only a strictly smaller distance replaces best, so ties keep the
  // earlier candidate.
  std::size_t bestDistance = std::max<std::size_t>(2, word.size() / 3) + 1;
  for (const auto& candidate : known) {
    const std::size_t d = distance(word, candidate);
    if (d < bestDistance) {
      bestDistance = d;
      best = candidate;
    }
  }
  return best;
}

std::vector<std::string> longFlags(const CLI::App& app) {
  std::vector<std::string> flags;
  for (const CLI::Option* option : app.get_options()) {
    for (const auto& name : option->get_lnames()) flags.push_back("--" + name);
  }
  return flags;
}

bool takesValue(const CLI::Option& option) {
  return option.get_expected_max() != 0;
}

std::optional<std::string> unknownFlag(const CLI::App& app, int first, int argc, char** argv) {
  const std::vector<std::string> flags = longFlags(app);
  for (int i = first; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--") break;
    if (!word.starts_with("--")) continue;
    const std::string flag = word.substr(0, word.find('='));
    if (std::find(flags.begin(), flags.end(), flag) == flags.end()) return flag;
    // The flag's value, when given as the next word, is not a flag to check. A flag (which
    // takes no value) is followed by the next flag or argument.
    const CLI::Option* option = app.get_option_no_throw(flag);
    // Only the separate form "--seed 5" skips the next word; "--seed=5" carries its value in the
    // same word.
    if (option != nullptr && takesValue(*option) && word == flag) ++i;
  }
  return std::nullopt;
}

double progressSeconds(const char* program, const char* variable, double fallback) {
  const char* text = std::getenv(variable);
  if (text == nullptr) return fallback;
  char* end = nullptr;
  const double seconds = std::strtod(text, &end);
  while (end != nullptr && *end != '\0' && std::isspace(static_cast<unsigned char>(*end))) ++end;
  if (end == text || *end != '\0' || !std::isfinite(seconds) || !(seconds > 0)) {
    std::fprintf(stderr,
                 "%s: warning: %s=\"%s\" is not a positive number of seconds; progress lines "
                 "in a log come at least every %g seconds\n",
                 program, variable, text, fallback);
    return fallback;
  }
  return std::min(seconds, 1e6);
}

std::optional<int> parseCommandLine(CLI::App& app, int argc, char** argv, int usageStatus) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // app.exit is called only for the message it prints; the status returned is usageStatus
    // instead of the parser's own.
    app.exit(e);
    return usageStatus;
  }
  return std::nullopt;
}

}  // namespace zelk::cli
