// The readers of per-gene McDonald-Kreitman counts: the table with a header, and the lines with
// per-SNP frequencies.

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "common/fields.h"
#include "common/numbers.h"
#include "formats/readers.h"
#include "formats/text.h"

namespace zelk::formats {
namespace {

// The names a gene column may go by, compared with the header's field after columnKey.
bool isGeneName(const std::string& name) {
  return name == "gene" || name == "geneid" || name == "genename" || name == "id" ||
         name == "name" || name == "locus";
}

// Splits a line as its file is split: at tabs when the header holds one, at blanks otherwise.
std::vector<std::string_view> fieldsOf(std::string_view line, bool tabs) {
  return tabs ? tabFields(line) : blankFields(line);
}

}  // namespace

// The first content line is the header and fixes the separator, the count columns, the gene column
// and how many fields each later line needs. Every later content line becomes one gene. The first
// malformed field stops reading with a refusal.
Checked<Source> readMkTable(std::string_view text, const std::string& file) {
  Source source{.format = Format::MkTable, .file = file, .content = MkTable{}, .notes = {}};
  MkTable& table = source.table();
  Lines lines(text);
  // The header's line number stays 0 until a header has been read, and the branch below tests for
  // that.
  std::int64_t headerLine = 0;
  bool tabs = true;
  // The columns of Dn, Ds, Pn, Ps, Ln, Ls and the gene's name (-1: none).
  enum { kDn, kDs, kPn, kPs, kLn, kLs, kCounts };
  static constexpr std::array<const char*, kCounts> kNames = {"Dn", "Ds", "Pn", "Ps", "Ln", "Ls"};
  // The positions are indexed by the enum, kDn through kLs, and -1 marks a column the header does
  // not name.
  std::array<int, kCounts> at{};
  at.fill(-1);
  int nameAt = -1;
  std::vector<std::string> unread;
  std::size_t needed = 0;  // fields a gene line needs
  while (lines.next()) {
    const std::string_view line = lines.line();
    const std::int64_t number = lines.number();
    if (isBlankLine(line) || trimmed(line).starts_with('#')) continue;
    if (headerLine == 0) {
      headerLine = number;
      // The separator is chosen once from the header and then used for every gene line.
      tabs = line.find('\t') != std::string_view::npos;
      const auto header = fieldsOf(line, tabs);
      for (std::size_t c = 0; c < header.size(); ++c) {
        const std::string name = columnKey(header[c]);
        bool known = false;
        for (int i = 0; i < kCounts; ++i) {
          // Both sides go through columnKey, so the header's spelling only has to match "Dn" and
          // the rest the way columnKey compares them.
          if (name != columnKey(kNames[static_cast<std::size_t>(i)])) continue;
          known = true;
          int& column = at[static_cast<std::size_t>(i)];
          // A name repeated in the header is refused, and the message gives both 1-based fields.
          if (column >= 0) {
            return fieldRefusal(
                file, number, static_cast<int>(c) + 1, kNames[static_cast<std::size_t>(i)],
                "the header names " + std::string(kNames[static_cast<std::size_t>(i)]) +
                    " a second time (field " + std::to_string(column + 1) + " names it first)");
          }
          column = static_cast<int>(c);
        }
        // Only the first gene-like name becomes the gene column, and only when it is not one of
        // the counts.
        if (!known && nameAt < 0 && isGeneName(name)) {
          nameAt = static_cast<int>(c);
          known = true;
        }
        // Empty header fields are left out of the list of unread columns.
        if (!known && !header[c].empty()) unread.emplace_back(header[c]);
      }
      std::string missing;
      // Only Dn, Ds, Pn and Ps are required (indices below kLn); the message joins the missing
      // ones, as in "Pn, Ps".
      for (int i = 0; i < kLn; ++i) {
        if (at[static_cast<std::size_t>(i)] < 0)
          missing +=
              (missing.empty() ? "" : ", ") + std::string(kNames[static_cast<std::size_t>(i)]);
      }
      if (!missing.empty()) {
        return lineRefusal(file, number,
                           "the header names no column " + missing +
                               "; a per-gene MK table names its columns Dn, Ds, Pn and Ps (and "
                               "Ln and Ls for the sites), in any order");
      }
      // Ln and Ls go together: naming only one of them is refused instead of reading half the
      // sites.
      if ((at[kLn] < 0) != (at[kLs] < 0)) {
        return lineRefusal(file, number,
                           std::string("the header names ") +
                               (at[kLn] < 0 ? "Ls but not Ln" : "Ln but not Ls") +
                               "; the sites are read when both are named");
      }
      // Without a column named for the gene, the first column names it unless it holds counts.
      if (nameAt < 0) {
        // The first column is taken as the gene's name only when no count sits at column 0.
        bool first = true;
        for (const int column : at) first = first && column != 0;
        if (first) {
          nameAt = 0;
          // With the header "sym Dn Ds Pn Ps", "sym" was first put among the unread columns; it is
          // read now as the name, so it comes off that list.
          if (!unread.empty() && !header.empty() && unread.front() == header[0])
            unread.erase(unread.begin());
        }
      }
      // needed is one past the rightmost count column, and unnamed columns (-1) contribute 0. The
      // name column is not counted, which is why a short line may lack a name.
      for (const int column : at) needed = std::max(needed, static_cast<std::size_t>(column + 1));
      continue;
    }
    const auto fields = fieldsOf(line, tabs);
    if (fields.size() < needed) {
      int column = 0;
      for (int i = 0; i < kCounts; ++i)
        if (at[static_cast<std::size_t>(i)] + 1 == static_cast<int>(needed)) column = i;
      return lineRefusal(file, number,
                         "has " + std::to_string(fields.size()) + " fields, but the header (line " +
                             std::to_string(headerLine) + ") names field " +
                             std::to_string(needed) + " " +
                             kNames[static_cast<std::size_t>(column)]);
    }
    MkGene gene;
    gene.line = number;
    gene.name = nameAt >= 0 && static_cast<std::size_t>(nameAt) < fields.size()
                    ? std::string(trimmed(fields[static_cast<std::size_t>(nameAt)]))
                    : "";
    // A missing or blank name becomes "line N", so every gene still has a name for messages.
    if (gene.name.empty()) gene.name = "line " + std::to_string(number);
    std::array<double, kCounts> values{};
    for (int i = 0; i < kCounts; ++i) {
      const int column = at[static_cast<std::size_t>(i)];
      if (column < 0) continue;
      // countField gets the 1-based field number and the column's name, so that its refusal can
      // point at the field.
      auto value = countField(fields[static_cast<std::size_t>(column)], file, number, column + 1,
                              kNames[static_cast<std::size_t>(i)]);
      if (!value) return value.refusal();
      values[static_cast<std::size_t>(i)] = *value;
    }
    gene.dn = values[kDn];
    gene.ds = values[kDs];
    gene.pn = values[kPn];
    gene.ps = values[kPs];
    // Ln and Ls are set only when the header names them; otherwise they stay empty optionals.
    if (at[kLn] >= 0) {
      gene.ln = values[kLn];
      gene.ls = values[kLs];
    }
    table.genes.push_back(std::move(gene));
  }
  if (table.genes.empty()) {
    // The message tells an empty file apart from one that holds a header but no gene line.
    return Refusal::inFile(
        file + (headerLine == 0 ? std::string(": is empty")
                                : ": holds a header (line " + std::to_string(headerLine) +
                                      ") but no gene line"),
        file, headerLine);
  }
  table.sites = at[kLn] >= 0;
  std::string note =
      std::to_string(table.genes.size()) + (table.genes.size() == 1 ? " gene" : " genes") +
      ", read by the header's names (Dn, Ds, Pn, Ps" + (table.sites ? ", Ln, Ls" : "") + ")";
  if (!table.sites) note += "; it holds no sites (no columns Ln and Ls)";
  if (!unread.empty()) {
    note += "; not read:";
    // At most six unread names are listed; with eight of them the note ends "and 2 more".
    for (std::size_t i = 0; i < unread.size() && i < 6; ++i)
      note += (i == 0 ? " " : ", ") + std::string(unread[i]);
    if (unread.size() > 6) note += " and " + std::to_string(unread.size() - 6) + " more";
  }
  source.notes.push_back(note);
  return source;
}

namespace {

// The frequencies of a comma-separated list (",0.1,0.25," or "0.1,0.25"; empty items skipped),
// each strictly between 0 and 1.
Checked<void> readFrequencies(std::string_view list, const std::string& file, std::int64_t line,
                              int field, const char* what, std::vector<SnpFrequency>& out) {
  std::size_t start = 0;
  int item = 0;
  // The `<=` lets the item after the last comma be read as well. Empty items are skipped, so
  // ",0.1,0.25," gives two frequencies numbered 1 and 2.
  while (start <= list.size()) {
    std::size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    const std::string_view text = trimmed(list.substr(start, comma - start));
    start = comma + 1;
    if (text.empty()) continue;
    ++item;
    double value = 0;
    // When quickCount succeeds and the value is strictly between 0 and 1, the value is kept at
    // once. Anything else is checked again more slowly, so that the refusal can say whether it is
    // not a number or out of range.
    if (quickCount(text, value) && value > 0 && value < 1) {
      out.push_back({value, halfUnitOf(text)});
      continue;
    }
    const std::string place = std::string(what) + " frequency " + std::to_string(item);
    // The field is refused when its text is not a number.
    if (!isWholeNumberText(text))
      return fieldRefusal(file, line, field, place, "holds " + quoted(text) + ", not a number");
    value = leadingNumber(text);
    // The field is refused when its number is 0 or 1 or lies outside that range.
    if (!(value > 0 && value < 1)) {
      return fieldRefusal(file, line, field, place,
                          "is " + std::string(text) +
                              "; a SNP's derived allele frequency lies between 0 and 1 (at 0 or "
                              "1 the site is not polymorphic)");
    }
    // A value that quickCount did not accept but the slower parse did is kept here, with the same
    // half unit.
    out.push_back({value, halfUnitOf(text)});
  }
  return {};
}

}  // namespace

Checked<Source> readMkSnp(std::string_view text, const std::string& file) {
  Source source{.format = Format::MkSnp, .file = file, .content = MkTable{}, .notes = {}};
  MkTable& table = source.table();
  Lines lines(text);
  // The first content line fixes the width, 7 or 9, and every later line must match it.
  std::size_t width = 0;
  std::int64_t firstLine = 0;
  std::size_t snps = 0;
  while (lines.next()) {
    const std::string_view line = lines.line();
    const std::int64_t number = lines.number();
    if (isBlankLine(line) || trimmed(line).starts_with('#')) continue;
    const auto fields = lineFields(line);
    if (width == 0) {
      if (fields.size() != 7 && fields.size() != 9) {
        return lineRefusal(file, number,
                           "has " + std::to_string(fields.size()) +
                               " fields; a per-SNP MK line has 7 (gene, Pn, its frequencies, Ps, "
                               "its frequencies, Dn, Ds) or 9 (then Ln, Ls)");
      }
      width = fields.size();
      firstLine = number;
    } else if (fields.size() != width) {
      return lineRefusal(file, number,
                         "has " + std::to_string(fields.size()) + " fields, but line " +
                             std::to_string(firstLine) + " has " + std::to_string(width) +
                             "; the lines of a file all have the sites Ln and Ls or none does");
    }
    MkGene gene;
    gene.line = number;
    gene.name = std::string(trimmed(fields[0]));
    if (gene.name.empty()) gene.name = "line " + std::to_string(number);
    // The field number passed on is 1-based, so fields[1] is reported as field 2.
    const auto count = [&](std::size_t at, const char* what, double& into) -> Checked<void> {
      auto value = countField(fields[at], file, number, static_cast<int>(at) + 1, what);
      if (!value) return value.refusal();
      into = *value;
      return {};
    };
    // Fields are read left to right, so the first bad field in a line is the one refused. The Pn
    // frequencies fill selectedFrequencies and the Ps frequencies fill neutralFrequencies.
    if (auto read = count(1, "Pn", gene.pn); !read) return read.refusal();
    if (auto read = readFrequencies(fields[2], file, number, 3, "Pn", gene.selectedFrequencies);
        !read)
      return read.refusal();
    if (auto read = count(3, "Ps", gene.ps); !read) return read.refusal();
    if (auto read = readFrequencies(fields[4], file, number, 5, "Ps", gene.neutralFrequencies);
        !read)
      return read.refusal();
    if (auto read = count(5, "Dn", gene.dn); !read) return read.refusal();
    if (auto read = count(6, "Ds", gene.ds); !read) return read.refusal();
    // Only 9-field files give Ln and Ls, and both are read before either is stored.
    if (width == 9) {
      double ln = 0;
      double ls = 0;
      if (auto read = count(7, "Ln", ln); !read) return read.refusal();
      if (auto read = count(8, "Ls", ls); !read) return read.refusal();
      gene.ln = ln;
      gene.ls = ls;
    }
    const auto listed = [&](double counted, const std::vector<SnpFrequency>& frequencies, int field,
                            const char* what) -> Checked<void> {
      // The count must equal the number of listed frequencies. Pn 3 with ",0.1,0.2," is refused as
      // "field 3 lists 2 frequencies", since `field` is the 0-based index and the message adds 1.
      if (counted == static_cast<double>(frequencies.size())) return {};
      return fieldRefusal(file, number, field, what,
                          std::string(what) + " is " + messageNumber(counted) + ", but field " +
                              std::to_string(field + 1) + " lists " +
                              std::to_string(frequencies.size()) +
                              (frequencies.size() == 1 ? " frequency" : " frequencies"));
    };
    if (auto same = listed(gene.pn, gene.selectedFrequencies, 2, "Pn"); !same)
      return same.refusal();
    if (auto same = listed(gene.ps, gene.neutralFrequencies, 4, "Ps"); !same) return same.refusal();
    // The SNP total for the note counts the listed frequencies of both kinds.
    snps += gene.selectedFrequencies.size() + gene.neutralFrequencies.size();
    table.genes.push_back(std::move(gene));
  }
  if (table.genes.empty()) return Refusal::inFile(file + ": holds no gene line", file);
  // Every gene of this format carries its frequencies, so the table is marked as having them.
  table.frequencies = true;
  table.sites = width == 9;
  source.notes.push_back(std::to_string(table.genes.size()) +
                         (table.genes.size() == 1 ? " gene" : " genes") + " of per-SNP MK lines (" +
                         std::to_string(snps) + " SNPs), " +
                         (table.sites ? "with the sites Ln and Ls" : "without sites"));
  return source;
}

}  // namespace zelk::formats
