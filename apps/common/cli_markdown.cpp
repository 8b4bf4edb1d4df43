/*
 * Builds the Markdown command-line reference from the options a command has declared to its
 * parser. flagRows turns each named option into a FlagRow and uses valueName to shorten the
 * parser's type text. cell and code prepare text for a table cell, and writeTable prints the
 * header, its rule and the rows exactly as given.
 */
#include "cli_markdown.h"

namespace zelk::cli {

std::string valueName(const CLI::Option& option) {
  // A type size of zero marks a switch that takes no value, so its value column stays empty.
  if (option.get_type_size() == 0) return {};
  // The parser joins the type and each validator's name with colons; the type of a text
  // option is "TEXT", which says less than the validator that follows it.
  const std::string full = option.get_type_name();
  const std::size_t colon = full.find(':');
  std::string name = full.substr(0, colon);
  if (name == "TEXT" && colon != std::string::npos) {
    const std::size_t next = full.find(':', colon + 1);
    // For "TEXT:yes|no:more", next is the second colon, so the length next - colon - 1 covers just
    // "yes|no". With no further colon, the rest of the text is kept.
    name = full.substr(colon + 1, next == std::string::npos ? std::string::npos : next - colon - 1);
  }
  // A set of members, "{yes,no}", reads as the choices do elsewhere: "yes|no".
  if (name.size() >= 2 && name.front() == '{' && name.back() == '}') {
    name = name.substr(1, name.size() - 2);
    for (char& c : name)
      if (c == ',') c = '|';
  }
  return name;
}

std::vector<FlagRow> flagRows(const CLI::App& command) {
  std::vector<FlagRow> rows;
  for (const CLI::Option* option : command.get_options()) {
    // Positional arguments and options with only short names have no "--name" to list. For an
    // option with several long names, the first one stands for it.
    if (option->get_positional() || option->get_lnames().empty()) continue;
    const std::string& name = option->get_lnames().front();
    if (name == "help" || name == "version") continue;
    rows.push_back({.flag = "--" + name,
                    .value = valueName(*option),
                    .defaultText = option->get_default_str(),
                    .help = option->get_description(),
                    .required = option->get_required()});
  }
  return rows;
}

std::string cell(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '|') {
      out += "\\|";
    } else if (c == '\n' || c == '\r') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::string code(std::string_view text) {
  // An empty text gives an empty cell rather than a pair of empty backticks.
  return text.empty() ? std::string() : "`" + cell(text) + "`";
}

void writeTable(std::ostream& out, const std::vector<std::string>& header,
                const std::vector<std::vector<std::string>>& rows) {
  const auto line = [&out](const std::vector<std::string>& cells) {
    out << "|";
    for (const auto& text : cells) out << " " << text << " |";
    out << "\n";
  };
  line(header);
  out << "|";
  for (std::size_t i = 0; i < header.size(); ++i) out << " --- |";
  out << "\n";
  for (const auto& row : rows) line(row);
}

}  // namespace zelk::cli
