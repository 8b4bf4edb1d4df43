/*
 * Splits text-format input into numbered lines and fields, and turns number fields into checked
 * values or refusals that name the file, line and field. Lines walks a string_view without copying
 * it. Its lines and the fields the splitters return are views into the caller's text, so they stay
 * valid only while that text does. countField is the strict path. quickCount tries a cheap
 * from_chars parse first, and the header's countFieldNamed calls countField only when that fails,
 * so message text is built only for refused fields. appendNumber writes doubles in to_chars'
 * shortest round-trip form, and halfUnitOf gives the rounding precision that a written number
 * implies.
 */
#include "formats/text.h"

#include <array>
#include <charconv>
#include <cmath>

#include "common/numbers.h"
#include "formats/model.h"

namespace zelk::formats {

Lines::Lines(std::string_view text) : text_(text) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text_.starts_with(kByteOrderMark)) position_ = kByteOrderMark.size();
}

bool Lines::next() {
  // A text ending in a line end yields no empty last line: after "a\n" the position equals the
  // size. "a\n\n" still yields "a" and then "".
  if (position_ >= text_.size()) return false;
  const std::size_t start = position_;
  std::size_t end = start;
  while (end < text_.size() && text_[end] != '\n' && text_[end] != '\r') ++end;
  position_ = end;
  if (position_ < text_.size()) {
    // A "\r\n" pair is consumed as one end, so "a\r\nb" gives two lines rather than an empty one
    // between them. A lone '\r' or '\n' consumes one byte.
    const bool crlf =
        text_[position_] == '\r' && position_ + 1 < text_.size() && text_[position_ + 1] == '\n';
    position_ += crlf ? 2 : 1;
  }
  line_ = text_.substr(start, end - start);
  ++number_;
  return true;
}

bool isBlankLine(std::string_view line) {
  // An empty line counts as blank, because npos is returned for it too.
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  // An all-blank text returns an empty view rather than reaching substr with npos.
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::vector<std::string_view> tabFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (std::size_t tab = line.find('\t'); tab != std::string_view::npos;
       tab = line.find('\t', start)) {
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
  fields.push_back(line.substr(start));
  while (fields.size() > 1 && trimmed(fields.back()).empty()) fields.pop_back();
  return fields;
}

// An empty or all-blank line gives no fields at all, unlike tabFields.
std::vector<std::string_view> blankFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

std::vector<std::string_view> lineFields(std::string_view line) {
  // One tab anywhere switches the whole line to tab splitting, so spaces inside tab fields are
  // kept.
  return line.find('\t') != std::string_view::npos ? tabFields(line) : blankFields(line);
}

std::string quoted(std::string_view text) {
  constexpr std::size_t kShown = 40;
  std::string out = "\"";
  // At most 40 bytes are shown. Control bytes and DEL become '?' so that the message stays on one
  // line.
  for (const char c : text.substr(0, kShown)) {
    const auto byte = static_cast<unsigned char>(c);
    out += byte < 0x20 || byte == 0x7f ? '?' : c;
  }
  if (text.size() > kShown) out += "...";
  return out + "\"";
}

Refusal fieldRefusal(const std::string& file, std::int64_t line, int field, std::string_view what,
                     const std::string& why) {
  std::string message =
      file + ": line " + std::to_string(line) + ", field " + std::to_string(field);
  if (!what.empty()) message += " (" + std::string(what) + ")";
  Refusal refusal = Refusal::inFile(message + ": " + why, file, line);
  // The field number is also kept as text on the refusal, apart from the message.
  refusal.field = std::to_string(field);
  return refusal;
}

Refusal lineRefusal(const std::string& file, std::int64_t line, const std::string& why) {
  return Refusal::inFile(file + ": line " + std::to_string(line) + ": " + why, file, line);
}

namespace {

// True when the number's digits before its exponent hold one other than 0.
bool nonZeroDigits(std::string_view number) {
  for (const char c : number) {
    // Digits of the exponent are ignored, so "0e5" counts as zero while "1e-400" does not.
    if (c == 'e' || c == 'E') break;
    if (c >= '1' && c <= '9') return true;
  }
  return false;
}

}  // namespace

Checked<double> countField(std::string_view text, const std::string& file, std::int64_t line,
                           int field, std::string_view what) {
  const std::string_view number = trimmed(text);
  if (number.empty())
    return fieldRefusal(file, line, field, what, "is empty where a number belongs");
  // The whole trimmed field must be a number, so "3 x" is refused here before any range check.
  if (!isWholeNumberText(number))
    return fieldRefusal(file, line, field, what, "holds " + quoted(number) + ", not a number");
  const double value = leadingNumber(number);
  if (value < 0) {
    return fieldRefusal(file, line, field, what,
                        "the number " + std::string(number) +
                            " is negative; counts and numbers of sites are 0 or more");
  }
  // Written as a negated comparison so that a NaN value also fails and is refused.
  if (!(value <= kLargestNumber)) {
    return fieldRefusal(file, line, field, what,
                        "the number " + std::string(number) +
                            " is too large to compute with: counts and numbers of sites go up "
                            "to 1e15");
  }
  // A positive value under the bound is refused. So is a text whose value underflowed to 0 but has
  // a non-zero digit, like "1e-400". "0", "0.0" and "0e-400" pass as 0.
  if (value < kSmallestNumber && (value > 0 || nonZeroDigits(number))) {
    return fieldRefusal(file, line, field, what,
                        "the number " + std::string(number) +
                            " is too small to compute with: a count other than 0 is at least "
                            "1e-15");
  }
  return value;
}

bool quickCount(std::string_view text, double& value) {
  const std::string_view number = trimmed(text);
  if (number.empty()) return false;
  // from_chars takes no leading '+' and no blanks, so such fields fail here and take the long way
  // through countField.
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  // Trailing characters after the number also send the field to countField.
  if (error != std::errc{} || end != number.data() + number.size()) return false;
  // Infinities, not-a-number, negative numbers and numbers out of bounds take the long way,
  // which refuses them with a message.
  return value == 0 || (value >= kSmallestNumber && value <= kLargestNumber);
}

Checked<long long> wholeField(std::string_view text, const std::string& file, std::int64_t line,
                              int field, std::string_view what, long long least, long long most) {
  const std::string_view number = trimmed(text);
  // Text that is not a number gets -1e300, which lies below any long long `least`, so it always
  // falls into the refusal.
  const double value = isWholeNumberText(number) ? leadingNumber(number) : -1e300;
  // The range is checked in doubles before the cast, and a fraction is refused: "2.5" fails the
  // trunc test. A NaN fails both comparisons.
  if (!(value >= static_cast<double>(least) && value <= static_cast<double>(most)) ||
      value != std::trunc(value)) {
    return fieldRefusal(file, line, field, what,
                        "holds " + quoted(number) + " where a whole number from " +
                            std::to_string(least) + " to " + std::to_string(most) + " belongs");
  }
  return static_cast<long long>(value);
}

void appendNumber(std::string& out, double value) {
  // 64 bytes is ample for to_chars' shortest form of any double, so the result is taken as is.
  std::array<char, 64> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out.append(buffer.data(), result.ptr);
}

// Only digits after the point and before any exponent count as decimals. For example, "1.50e2"
// gives decimals 2 and exponent 2, so 0.5·10^0 = 0.5, and "12" gives 0.5.
double halfUnitOf(std::string_view number) {
  number = trimmed(number);
  int decimals = 0;
  bool afterPoint = false;
  std::size_t i = 0;
  for (; i < number.size() && number[i] != 'e' && number[i] != 'E'; ++i) {
    if (number[i] == '.') {
      afterPoint = true;
    } else if (afterPoint && number[i] >= '0' && number[i] <= '9') {
      ++decimals;
    }
  }
  int exponent = 0;
  if (i < number.size()) {
    const double written = leadingNumber(number.substr(i + 1));
    // The exponent is clamped to ±400 before the int cast so the cast stays in range. pow then
    // gives 0 or infinity for such texts.
    exponent = static_cast<int>(written < -400 ? -400 : written > 400 ? 400 : written);
  }
  return 0.5 * std::pow(10.0, exponent - decimals);
}

}  // namespace zelk::formats
