#pragma once
// What every reader of the formats needs: lines with their numbers, fields, and numbers read
// strictly, each refusal naming the file, the line and the field.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/refusal.h"

namespace zelk::formats {

// The lines of a text with their numbers (from 1). Line ends may be "\n", "\r\n" or "\r"; a
// UTF-8 byte-order mark is skipped.
class Lines {
 public:
  explicit Lines(std::string_view text);
  // Moves to the next line; false at the end of the text.
  bool next();
  std::string_view line() const { return line_; }
  std::int64_t number() const { return number_; }

 private:
  std::string_view text_;
  std::size_t position_ = 0;
  std::string_view line_;
  std::int64_t number_ = 0;
};

bool isBlankLine(std::string_view line);
std::string_view trimmed(std::string_view text);
// The fields of a line split at every tab, trailing empty fields dropped.
std::vector<std::string_view> tabFields(std::string_view line);
// The fields of a line split at runs of blanks (spaces and tabs), none empty.
std::vector<std::string_view> blankFields(std::string_view line);
// Tab fields when the line holds a tab, blank fields otherwise.
std::vector<std::string_view> lineFields(std::string_view line);
// The text in quotes, cut after 40 characters, for messages.
std::string quoted(std::string_view text);

// A refusal of a field: "FILE: line L, field F (WHAT): WHY".
Refusal fieldRefusal(const std::string& file, std::int64_t line, int field, std::string_view what,
                     const std::string& why);
// A refusal of a line: "FILE: line L: WHY".
Refusal lineRefusal(const std::string& file, std::int64_t line, const std::string& why);

// A count, a number of sites or a frequency: the whole field one number (blanks around it
// aside), 0 or more, and 0 or from 1e-15 to 1e15 (the numbers the analyses compute with).
Checked<double> countField(std::string_view text, const std::string& file, std::int64_t line,
                           int field, std::string_view what);
// The same for a field whose name is made only when it is refused (`name()` gives it): reading
// a number of the usual form makes no text.
bool quickCount(std::string_view text, double& value);
template <class Name>
Checked<double> countFieldNamed(std::string_view text, const std::string& file, std::int64_t line,
                                int field, const Name& name) {
  double value = 0;
  if (quickCount(text, value)) return value;
  return countField(text, file, line, field, name());
}
// A whole number from `least` to `most`.
Checked<long long> wholeField(std::string_view text, const std::string& file, std::int64_t line,
                              int field, std::string_view what, long long least, long long most);
// Appends the shortest text that reads back to the same double.
void appendNumber(std::string& out, double value);

// Half a unit of the last digit the number's text gives ("0.25": 0.005, "1e-3": 0.0005).
double halfUnitOf(std::string_view number);

}  // namespace zelk::formats
