/*
 * Works out which format a file is in, and maps each format to its command-line name and to the
 * words messages use for it. An extension of .dofe, .fs or .sfs decides the format on its own.
 * Otherwise a second raw line of "#unfolded" means .dofe. Otherwise the first four content lines
 * go through a fixed order of shape tests, and the first test that accepts them wins. That order
 * matters: a polyDFE header of three whole counts could also pass as a line of dadi dimensions, so
 * polyDFE is tried first. A file that no test accepts is read as Zelk's own layout.
 */
#include "formats/format.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "common/fields.h"
#include "common/numbers.h"
#include "formats/text.h"

namespace zelk::formats {
namespace {

// The first lines of a text that are neither blank nor comments ("#" first), at most `most`.
std::vector<std::string_view> contentLines(std::string_view text, std::size_t most) {
  std::vector<std::string_view> out;
  Lines lines(text);
  // The loop stops once `most` lines are kept, so the rest of a long file is never scanned; a
  // comment indented by blanks still counts as a comment because of the trim.
  while (out.size() < most && lines.next()) {
    const std::string_view line = lines.line();
    if (isBlankLine(line) || trimmed(line).starts_with('#')) continue;
    out.push_back(line);
  }
  return out;
}

bool allNumbers(const std::vector<std::string_view>& fields) {
  // An empty field list gives false, so an empty line never passes as a line of numbers.
  return !fields.empty() && std::all_of(fields.begin(), fields.end(), [](std::string_view field) {
    return isWholeNumberText(field);
  });
}

bool isWholeCount(std::string_view field) {
  if (!isWholeNumberText(field)) return false;
  const double value = leadingNumber(field);
  // The value must be non-negative and equal its integer part: "3" and "3.0" pass, "2.5" and "-1"
  // fail.
  return value >= 0 && value == static_cast<double>(static_cast<long long>(value));
}

bool looksPolyDfe(const std::vector<std::string_view>& lines) {
  if (lines.size() < 2) return false;
  const auto header = blankFields(lines[0]);
  // A polyDFE header is exactly three whole counts, m_neut m_sel n; n is the third.
  if (header.size() != 3 || !std::all_of(header.begin(), header.end(), isWholeCount)) return false;
  const double n = leadingNumber(header[2]);
  const auto first = blankFields(lines[1]);
  // A spectrum line holds n - 1 entries and L, or those plus D and L_div: with n = 10 that is 10
  // or 12 numbers.
  return n >= 2 && allNumbers(first) &&
         (static_cast<double>(first.size()) == n || static_cast<double>(first.size()) == n + 2);
}

bool looksDadi(const std::vector<std::string_view>& lines) {
  if (lines.size() < 2) return false;
  const auto dimensions = blankFields(lines[0]);
  std::size_t count = 0;
  double entries = 1;
  // The leading whole counts are the dimensions, and their product is the number of entries: "3 3
  // unfolded" expects 9 values on the next line.
  while (count < dimensions.size() && isWholeCount(dimensions[count])) {
    entries *= leadingNumber(dimensions[count]);
    ++count;
  }
  if (count == 0) return false;
  // After the dimensions only "folded", "unfolded" and quoted population names.
  for (std::size_t i = count; i < dimensions.size(); ++i) {
    const std::string word = lowerCase(dimensions[i]);
    // "folded" or "unfolded" is accepted only directly after the dimensions; any later word must
    // begin with a quote, as a population name does.
    if (i == count && (word == "folded" || word == "unfolded")) continue;
    if (!word.starts_with('"')) return false;
  }
  const auto values = blankFields(lines[1]);
  return allNumbers(values) && static_cast<double>(values.size()) == entries;
}

bool looksFastDfe(std::string_view header) {
  // A tab anywhere rules out fastDFE's CSV, and a header without a comma cannot hold more than one
  // column.
  if (header.find('\t') != std::string_view::npos || header.find(',') == std::string_view::npos)
    return false;
  std::size_t start = 0;
  std::size_t types = 0;
  bool first = true;
  // The `<=` also visits the empty item after a trailing comma; that item gives kind "" and fails
  // the test.
  while (start <= header.size()) {
    std::size_t comma = header.find(',', start);
    if (comma == std::string_view::npos) comma = header.size();
    std::string_view name = trimmed(header.substr(start, comma - start));
    start = comma + 1;
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
      name = name.substr(1, name.size() - 2);
    // An empty first column is taken as the row index and skipped once; an empty name later on
    // fails the test.
    if (name.empty() && first) {  // a row index
      first = false;
      continue;
    }
    first = false;
    // With no dot, rfind gives npos and npos + 1 wraps to 0, so the whole name is used: both
    // "neutral" and "pop1.neutral" give "neutral".
    const std::string kind = lowerCase(name.substr(name.rfind('.') + 1));
    if (kind != "neutral" && kind != "selected") return false;
    ++types;
  }
  return types >= 1;
}

// A comma-separated list of numbers, or an empty one.
bool isFrequencyList(std::string_view field) {
  // Only the characters are checked, not the layout of the numbers, so "," alone passes while an
  // empty field does not.
  return !field.empty() && field.find_first_not_of("0123456789.eE+-, ") == std::string_view::npos;
}

bool looksMkSnp(const std::vector<std::string_view>& lines) {
  if (lines.empty()) return false;
  bool comma = false;
  for (const std::string_view line : lines) {
    const auto fields = lineFields(line);
    // Every content line must pass: 7 or 9 fields, counts in fields 2 and 4, frequency lists in 3
    // and 5, and numbers in every field from 6 on.
    if (fields.size() != 7 && fields.size() != 9) return false;
    if (!isWholeCount(fields[1]) || !isWholeCount(fields[3])) return false;
    if (!isFrequencyList(fields[2]) || !isFrequencyList(fields[4])) return false;
    for (std::size_t i = 5; i < fields.size(); ++i)
      if (!isWholeNumberText(fields[i])) return false;
    comma = comma || fields[2].find(',') != std::string_view::npos ||
            fields[4].find(',') != std::string_view::npos;
  }
  // At least one list must hold a comma, so a table of plain numbers with 7 or 9 columns is not
  // taken for per-SNP lines.
  return comma;
}

bool looksMkTable(std::string_view header) {
  const auto fields = lineFields(header);
  std::vector<std::string> names;
  // Names are compared as columnKey renders them, the same way readMkTable compares its header.
  for (const auto field : fields) names.push_back(columnKey(field));
  const auto column = [&](const char* name) {
    const auto at = std::find(names.begin(), names.end(), name);
    return at == names.end() ? -1 : static_cast<int>(at - names.begin());
  };
  const int dn = column("dn");
  const int pn = column("pn");
  const int ds = column("ds");
  const int ps = column("ps");
  // All four of Dn, Pn, Ds and Ps must be named, and a missing one rules out the MK table.
  if (dn < 0 || pn < 0 || ds < 0 || ps < 0) return false;
  // Zelk's own four- and eight-column layouts, read by position, name their columns so too.
  const bool fourColumns = dn == 1 && pn == 2 && ds == 3 && ps == 4;
  const bool eightColumns = dn == 1 && pn == 3 && ds == 5 && ps == 7;
  // A header such as "gene Dn Pn Ds Ps" puts the columns at 1, 2, 3, 4, which is exactly Zelk's
  // four-column layout, so it is left to Zelk.
  return !fourColumns && !eightColumns;
}

}  // namespace

std::string_view formatName(Format format) {
  switch (format) {
    case Format::Zelk:
      return "zelk";
    case Format::Dofe:
      return "dofe";
    case Format::PolyDfe:
      return "polydfe";
    case Format::FastDfe:
      return "fastdfe";
    case Format::Dadi:
      return "dadi";
    case Format::MkTable:
      return "mk-table";
    case Format::MkSnp:
      return "mk-snp";
  }
  // This is reached only by a value outside the enumerators, which is then named as Zelk.
  return "zelk";
}

const std::vector<Format>& allFormats() {
  // The order matches the names listed in the header, and formatByName searches in this order.
  static const std::vector<Format> formats = {Format::Zelk,    Format::Dofe, Format::PolyDfe,
                                              Format::FastDfe, Format::Dadi, Format::MkTable,
                                              Format::MkSnp};
  return formats;
}

std::optional<Format> formatByName(std::string_view name) {
  // Lowering the name lets "PolyDFE" match "polydfe", since every name in formatName is lower
  // case.
  const std::string lower = lowerCase(name);
  for (const Format format : allFormats())
    if (formatName(format) == lower) return format;
  return std::nullopt;
}

std::string formatText(Format format) {
  switch (format) {
    case Format::Zelk:
      return "Zelk's own tab-separated layout";
    case Format::Dofe:
      return "a .dofe file";
    case Format::PolyDfe:
      return "a polyDFE input file";
    case Format::FastDfe:
      return "fastDFE spectra (CSV)";
    case Format::Dadi:
      return "a dadi spectrum (.fs)";
    case Format::MkTable:
      return "a per-gene MK table";
    case Format::MkSnp:
      return "per-SNP MK lines";
  }
  return {};
}

Format detectFormat(std::string_view fileName, std::string_view text) {
  const std::string name = lowerCase(fileName);
  // The extension wins whatever the text holds.
  if (name.ends_with(".dofe")) return Format::Dofe;
  if (name.ends_with(".fs") || name.ends_with(".sfs")) return Format::Dadi;
  // Line 2 "#unfolded" marks a .dofe file of unfolded spectra.
  {
    Lines lines(text);
    if (lines.next() && lines.next() && lowerCase(trimmed(lines.line())) == "#unfolded")
      return Format::Dofe;
  }
  const auto lines = contentLines(text, 4);
  // A text of only blanks and comments falls back to Zelk's layout.
  if (lines.empty()) return Format::Zelk;
  if (looksPolyDfe(lines)) return Format::PolyDfe;
  if (looksDadi(lines)) return Format::Dadi;
  // fastDFE is judged by its header line alone.
  if (looksFastDfe(lines[0])) return Format::FastDfe;
  if (looksMkSnp(lines)) return Format::MkSnp;
  if (looksMkTable(lines[0])) return Format::MkTable;
  return Format::Zelk;
}

}  // namespace zelk::formats
