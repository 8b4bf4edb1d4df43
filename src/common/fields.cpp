/*
 * Text helpers for the readers: splitting a line into views at tabs, and ASCII lower-casing,
 * either plain or with separators dropped so that column names compare loosely.
 */
#include "common/fields.h"

#include <cctype>

namespace zelk {

std::vector<std::string_view> splitAtTabs(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t tab = line.find('\t', start);
    if (tab == std::string_view::npos) {
      // The rest after the last tab is a field even when it is empty, so "a\t" gives "a" and "".
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
}

std::string lowerCase(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char keeps std::tolower defined for bytes above 127.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string columnKey(std::string_view name) {
  std::string out;
  for (const char c : name) {
    if (c == ' ' || c == '\t' || c == '_' || c == '-' || c == '.' || c == '/' || c == '(' ||
        c == ')' || c == '[' || c == ']' || c == '"' || c == '\'') {
      continue;
    }
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

}  // namespace zelk
