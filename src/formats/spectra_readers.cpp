// The readers of spectra: .dofe, polyDFE, fastDFE and dadi.

#include <algorithm>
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

// Joins the count and the word, taking the singular only when the count is exactly 1, so plural(0,
// "row", "rows") gives "0 rows" and plural(1, "class", "classes") gives "1 class".
std::string plural(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string classesText(int n, bool folded) {
  // A folded spectrum has n / 2 minor allele classes by integer division, so n = 7 gives 3 and n =
  // 8 gives 4. An unfolded spectrum has n - 1 classes. For example, classesText(10, false) gives
  // "unfolded spectra of n = 10 (9 classes)".
  const int k = folded ? n / 2 : n - 1;
  return (folded ? "folded spectra of n = " : "unfolded spectra of n = ") + std::to_string(n) +
         " (" + plural(static_cast<std::size_t>(k), "class", "classes") + ")";
}

// Reads `count` numbers from fields [first, first + count) into `out`; `what` names them, with
// the class number after it.
Checked<void> readClasses(const std::vector<std::string_view>& fields, std::size_t first, int count,
                          const std::string& file, std::int64_t line, const std::string& what,
                          std::vector<double>& out) {
  // Resizes rather than appends, so anything already in out is overwritten. The caller must
  // already have checked that fields holds at least first + count entries, because fields[at] is
  // indexed without a check.
  out.resize(static_cast<std::size_t>(count));
  for (int c = 0; c < count; ++c) {
    const std::size_t at = first + static_cast<std::size_t>(c);
    // The field number in a refusal is the 1-based column (at + 1), while the class number in the
    // name counts from 1 within this run. For example, Ps class 1 of a .dofe line with k = 4 sits
    // at index 8, which is column 9.
    auto value = countFieldNamed(fields[at], file, line, static_cast<int>(at) + 1,
                                 [&] { return what + " class " + std::to_string(c + 1); });
    // The first bad field ends the read, which leaves out partly filled; every caller returns the
    // refusal at once.
    if (!value) return value.refusal();
    out[static_cast<std::size_t>(c)] = *value;
  }
  return {};
}

// Adds the second gene's spectra, sites and divergence to the first.
void pool(SpectraGene& into, const SpectraGene& gene) {
  // Sites and each class position are summed. The loops run over the sizes of into, so both genes
  // must have the same number of classes; within one file every line shares n, so this holds.
  into.selectedSites += gene.selectedSites;
  into.neutralSites += gene.neutralSites;
  for (std::size_t c = 0; c < into.selected.size(); ++c) into.selected[c] += gene.selected[c];
  for (std::size_t c = 0; c < into.neutral.size(); ++c) into.neutral[c] += gene.neutral[c];
  // Divergence is summed only when both genes carry it. If into has none it stays without
  // divergence, and if only gene has it, that divergence is dropped.
  if (into.divergence && gene.divergence) {
    into.divergence->selectedSites += gene.divergence->selectedSites;
    into.divergence->selected += gene.divergence->selected;
    into.divergence->neutralSites += gene.divergence->neutralSites;
    into.divergence->neutral += gene.divergence->neutral;
  }
}

}  // namespace

Checked<Source> readDofe(std::string_view text, const std::string& file) {
  // spectra refers into source.content, so everything filled in below is part of the source that
  // is returned.
  Source source{.format = Format::Dofe, .file = file, .content = Spectra{}, .notes = {}};
  Spectra& spectra = source.spectra();
  Lines lines(text);
  bool unfolded = false;
  std::int64_t firstData = 0;
  std::size_t withDivergence = 0;
  bool dataLikeComment = false;
  while (lines.next()) {
    const std::string_view line = lines.line();
    const std::int64_t number = lines.number();
    if (number == 1) {
      // The free comment. Say so when it looks like a dataset line, which it would then lose.
      const auto fields = tabFields(line);
      dataLikeComment = fields.size() >= 6 && isWholeNumberText(fields[1]);
      continue;
    }
    if (isBlankLine(line)) continue;
    const std::string_view bare = trimmed(line);
    if (bare.starts_with('#')) {
      if (lowerCase(bare) == "#unfolded") {
        // A "#unfolded" that came after data would change the folding of lines already read, so it
        // is refused. Repeating the marker before any data does no harm.
        if (firstData != 0) {
          return lineRefusal(file, number,
                             "\"#unfolded\" comes after the first dataset line (line " +
                                 std::to_string(firstData) +
                                 "); it belongs before every dataset line, after the comment of "
                                 "line 1");
        }
        unfolded = true;
      }
      continue;
    }
    const auto fields = tabFields(line);
    // A line with fewer than two fields cannot hold n. The full field count is checked only after
    // n has fixed the number of classes.
    if (fields.size() < 2) {
      return lineRefusal(file, number,
                         "holds " + quoted(line) +
                             ", one field; a .dofe dataset line is tab-separated: name, n, Ln, "
                             "the non-synonymous spectrum, Ls, the synonymous spectrum");
    }
    // n must lie between 2 and kMostSampleSize. It is parsed before anything else on the line
    // because it decides how many fields the line must have.
    auto n = wholeField(fields[1], file, number, 2, "n", 2, kMostSampleSize);
    if (!n) return n.refusal();
    // The first data line fixes n and the folding for the whole file. Every later line must give
    // the same n.
    if (firstData == 0) {
      firstData = number;
      spectra.sampleSize = static_cast<int>(*n);
      spectra.folded = !unfolded;
    } else if (*n != spectra.sampleSize) {
      return fieldRefusal(file, number, 2, "n",
                          "the sample size is " + std::to_string(*n) + ", but line " +
                              std::to_string(firstData) + " gives " +
                              std::to_string(spectra.sampleSize) +
                              "; every line of a .dofe file has the same n");
    }
    const int k = spectra.classes();
    // Each spectrum has k classes, and name, n, Ln and Ls add four fields, so a line has 2k + 4
    // fields. Divergence adds four more. For example, k = 5 gives 14 fields, or 18 with
    // divergence.
    const std::size_t plain = 2 * static_cast<std::size_t>(k) + 4;
    if (fields.size() != plain && fields.size() != plain + 4) {
      return lineRefusal(
          file, number,
          "has " + std::to_string(fields.size()) + " fields; with " +
              classesText(spectra.sampleSize, spectra.folded) + " a line has " +
              std::to_string(plain) + " (name, n, Ln, " +
              plural(static_cast<std::size_t>(k), "Pn class", "Pn classes") + ", Ls, " +
              plural(static_cast<std::size_t>(k), "Ps class", "Ps classes") + ") or " +
              std::to_string(plain + 4) + " (then Ln_div, Dn, Ls_div, Ds)");
    }
    SpectraGene gene;
    gene.name = std::string(trimmed(fields[0]));
    // A line with an empty name is named after its line number, so every dataset and gene has a
    // name.
    if (gene.name.empty()) gene.name = "line " + std::to_string(number);
    gene.line = number;
    auto ln = countField(fields[2], file, number, 3, "Ln");
    if (!ln) return ln.refusal();
    gene.selectedSites = *ln;
    if (auto read = readClasses(fields, 3, k, file, number, "Pn", gene.selected); !read)
      return read.refusal();
    // Name, n and Ln take indexes 0 to 2, and the Pn classes take 3 to k + 2, so Ls sits at index
    // k + 3. The Ps classes follow it.
    const std::size_t lsAt = 3 + static_cast<std::size_t>(k);
    auto ls = countField(fields[lsAt], file, number, static_cast<int>(lsAt) + 1, "Ls");
    if (!ls) return ls.refusal();
    gene.neutralSites = *ls;
    if (auto read = readClasses(fields, lsAt + 1, k, file, number, "Ps", gene.neutral); !read)
      return read.refusal();
    // The four divergence fields come right after the base fields, at indexes plain to plain + 3.
    // They are read in the order Ln_div, Dn, Ls_div, Ds and fill Divergence in that same order.
    if (fields.size() == plain + 4) {
      const char* names[] = {"Ln_div", "Dn", "Ls_div", "Ds"};
      double values[4];
      for (std::size_t i = 0; i < 4; ++i) {
        auto value =
            countField(fields[plain + i], file, number, static_cast<int>(plain + i) + 1, names[i]);
        if (!value) return value.refusal();
        values[i] = *value;
      }
      gene.divergence = Divergence{values[0], values[1], values[2], values[3]};
      ++withDivergence;
    }
    // Lines are never grouped by name: two lines with the same name give two separate datasets,
    // each holding one gene.
    SpectraDataset dataset{.name = gene.name, .line = number, .genes = {}};
    dataset.genes.push_back(std::move(gene));
    spectra.datasets.push_back(std::move(dataset));
  }
  // A file with nothing but the comment, blank lines and # lines is refused.
  if (spectra.datasets.empty()) {
    return Refusal::inFile(file +
                               ": holds no dataset line; a .dofe file has a comment on line 1, "
                               "then one tab-separated line per dataset",
                           file);
  }
  const std::size_t count = spectra.datasets.size();
  std::string note = plural(count, "line", "lines") + " of " +
                     classesText(spectra.sampleSize, spectra.folded) +
                     "; each line is one dataset of one gene (a pooled spectrum)";
  // The note says whether every line, no line or only some lines carried divergence. Mixed files
  // are accepted, since the width check allows either count on each line.
  if (withDivergence == count) {
    note += ", with divergence";
  } else if (withDivergence == 0) {
    note += ", without divergence";
  } else {
    note += ", " + std::to_string(withDivergence) + " of them with divergence";
  }
  source.notes.push_back(note);
  if (dataLikeComment) {
    source.notes.push_back(
        "line 1 was skipped as the free comment every .dofe file begins with, though it looks "
        "like a dataset line");
  }
  return source;
}

// After comments and blank lines comes a header "m_neut m_sel n". Then come the neutral lines,
// then the selected lines. Each line holds n - 1 unfolded entries and L, and may add D and L_div.
// A line's kind is known only from its position: the first m_neut data lines are neutral.
Checked<Source> readPolyDfe(std::string_view text, const std::string& file) {
  Source source{.format = Format::PolyDfe, .file = file, .content = Spectra{}, .notes = {}};
  Spectra& spectra = source.spectra();
  Lines lines(text);
  std::int64_t headerLine = 0;
  long long neutralLines = 0;
  long long selectedLines = 0;
  std::size_t width = 0;
  std::vector<SpectraGene> neutral;
  std::vector<SpectraGene> selected;
  while (lines.next()) {
    const std::string_view line = lines.line();
    const std::int64_t number = lines.number();
    if (isBlankLine(line) || trimmed(line).starts_with('#')) continue;
    const auto fields = blankFields(line);
    if (headerLine == 0) {
      if (fields.size() != 3) {
        return lineRefusal(file, number,
                           "holds " + quoted(line) +
                               "; the first line after the comments of a polyDFE file gives "
                               "three whole numbers: m_neut m_sel n");
      }
      // Both counts must be at least 1. So whenever the announced total has been read, neutral[0]
      // and selected[0] exist, and the pooling below can rely on that.
      auto m1 = wholeField(fields[0], file, number, 1, "m_neut", 1, 10'000'000);
      if (!m1) return m1.refusal();
      auto m2 = wholeField(fields[1], file, number, 2, "m_sel", 1, 10'000'000);
      if (!m2) return m2.refusal();
      auto n = wholeField(fields[2], file, number, 3, "n", 2, kMostSampleSize);
      if (!n) return n.refusal();
      headerLine = number;
      neutralLines = *m1;
      selectedLines = *m2;
      spectra.sampleSize = static_cast<int>(*n);
      spectra.folded = false;
      continue;
    }
    // read counts the data lines taken so far. If it already equals the announced total, this line
    // is one too many, so the check comes before the line is parsed.
    const auto read = static_cast<long long>(neutral.size() + selected.size());
    if (read == neutralLines + selectedLines) {
      return lineRefusal(file, number,
                         "is one line more than line " + std::to_string(headerLine) +
                             " announces: " + std::to_string(neutralLines) + " neutral and " +
                             std::to_string(selectedLines) + " selected lines");
    }
    const int n = spectra.sampleSize;
    // n - 1 entries plus L make n fields, and D with L_div make n + 2. For example, n = 20 gives
    // 20 or 22 numbers, with L at index 19.
    const std::size_t plain = static_cast<std::size_t>(n);  // n - 1 entries and L
    // The first data line fixes the width. Every later line, neutral or selected, must match it,
    // so divergence is either on every line or on none.
    if (width == 0) {
      if (fields.size() != plain && fields.size() != plain + 2) {
        return lineRefusal(file, number,
                           "holds " + std::to_string(fields.size()) +
                               " numbers; with n = " + std::to_string(n) + " a line holds the " +
                               std::to_string(n - 1) + " spectrum entries and L (" +
                               std::to_string(plain) + " numbers), or also D and L_div (" +
                               std::to_string(plain + 2) + ")");
      }
      width = fields.size();
    } else if (fields.size() != width) {
      return lineRefusal(file, number,
                         "holds " + std::to_string(fields.size()) + " numbers, but the first " +
                             "data line holds " + std::to_string(width) +
                             "; every line of a file has the divergence fields or none does");
    }
    // The first neutralLines data lines are neutral and the rest are selected, whatever they hold.
    const bool isNeutral = read < neutralLines;
    SpectraGene part;
    part.line = number;
    std::vector<double> entries;
    if (auto got = readClasses(fields, 0, n - 1, file, number, isNeutral ? "neutral" : "selected",
                               entries);
        !got)
      return got.refusal();
    // L comes right after the n - 1 entries, at index plain - 1, which is n - 1.
    auto sites = countField(fields[plain - 1], file, number, static_cast<int>(plain), "L");
    if (!sites) return sites.refusal();
    std::optional<double> d;
    std::optional<double> dSites;
    // On the line, D comes before L_div, but Divergence takes sites before counts. That is why d
    // and dSites are swapped where the Divergence values are built below.
    if (width == plain + 2) {
      auto count = countField(fields[plain], file, number, static_cast<int>(plain) + 1, "D");
      if (!count) return count.refusal();
      auto on = countField(fields[plain + 1], file, number, static_cast<int>(plain) + 2, "L_div");
      if (!on) return on.refusal();
      d = *count;
      dSites = *on;
    }
    if (isNeutral) {
      part.neutralSites = *sites;
      part.neutral = std::move(entries);
      // A neutral line fills only the neutral half of its Divergence, leaving the selected sites
      // and count at 0. A selected line does the reverse. combined later takes each half from the
      // line of the right kind.
      if (d) part.divergence = Divergence{0, 0, *dSites, *d};
      neutral.push_back(std::move(part));
    } else {
      part.selectedSites = *sites;
      part.selected = std::move(entries);
      if (d) part.divergence = Divergence{*dSites, *d, 0, 0};
      selected.push_back(std::move(part));
    }
  }
  // A file made only of comments and blank lines never sets headerLine and is refused here.
  if (headerLine == 0) {
    return Refusal::inFile(file +
                               ": holds no line \"m_neut m_sel n\"; a polyDFE file gives the "
                               "numbers of neutral and selected lines and the sample size first",
                           file);
  }
  // Too many lines were refused as they came, so only too few remain to check. That refusal points
  // at the header line.
  const auto read = static_cast<long long>(neutral.size() + selected.size());
  if (read < neutralLines + selectedLines) {
    return lineRefusal(file, headerLine,
                       "announces " + std::to_string(neutralLines) + " neutral and " +
                           std::to_string(selectedLines) + " selected lines, but the file holds " +
                           std::to_string(read));
  }
  // width is n + 2 only if the data lines carried D and L_div. Because of the width check, this
  // holds for every line or for none.
  const bool divergence = width == static_cast<std::size_t>(spectra.sampleSize) + 2;
  SpectraDataset dataset{.name = file, .line = headerLine, .genes = {}};
  // The gene takes its selected spectrum, sites and line number from s, and its neutral ones from
  // n. The two halves of the divergence are taken the same way. When divergence is true, both
  // lines have a divergence, because all lines share the same width.
  const auto combined = [&](const SpectraGene& n, const SpectraGene& s, std::string name) {
    SpectraGene gene;
    gene.name = std::move(name);
    gene.line = s.line;
    gene.selectedSites = s.selectedSites;
    gene.selected = s.selected;
    gene.neutralSites = n.neutralSites;
    gene.neutral = n.neutral;
    if (divergence) {
      gene.divergence = Divergence{s.divergence->selectedSites, s.divergence->selected,
                                   n.divergence->neutralSites, n.divergence->neutral};
    }
    return gene;
  };
  std::string how;
  // With equal counts, lines are paired by position: neutral line i goes with selected line i to
  // make gene pair(i + 1). Every pair stays in one dataset named after the file.
  if (neutralLines == selectedLines) {
    for (std::size_t i = 0; i < neutral.size(); ++i)
      dataset.genes.push_back(combined(neutral[i], selected[i], "pair" + std::to_string(i + 1)));
    how = neutralLines == 1 ? "the neutral and the selected line make one gene"
                            : "neutral line i and selected line i make gene i (named pair1, "
                              "pair2, ...)";
  } else {
    // With unequal counts, all the lines of each kind are summed into one. For example, 3 neutral
    // lines and 1 selected line give a single gene holding the three neutral lines summed and the
    // selected line as it is. Either every line has divergence or none does, so pool sums the
    // divergence completely.
    SpectraGene n = neutral[0];
    for (std::size_t i = 1; i < neutral.size(); ++i) pool(n, neutral[i]);
    SpectraGene s = selected[0];
    for (std::size_t i = 1; i < selected.size(); ++i) pool(s, selected[i]);
    dataset.genes.push_back(combined(n, s, "pooled"));
    how =
        "the numbers of neutral and selected lines differ, so the lines of each kind were "
        "pooled (summed) into one gene";
  }
  spectra.datasets.push_back(std::move(dataset));
  source.notes.push_back(std::to_string(neutralLines) + " neutral and " +
                         std::to_string(selectedLines) + " selected lines of " +
                         classesText(spectra.sampleSize, false) + ", " +
                         (divergence ? "with" : "without") + " divergence; " + how);
  return source;
}

namespace {

// A CSV field without blanks and quotes around it.
std::string_view csvField(std::string_view field) {
  // Trims blanks first, then removes one pair of enclosing double quotes only. Quotes inside the
  // field are left as they are, so "\"a\"\"b\"" keeps its inner quotes.
  field = trimmed(field);
  if (field.size() >= 2 && field.front() == '"' && field.back() == '"')
    field = field.substr(1, field.size() - 2);
  return field;
}

// Splits at every comma without treating quotes specially. A line with c commas always gives c + 1
// fields, empty ones included: ",a," gives "", "a" and "".
std::vector<std::string_view> commaFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (std::size_t comma = line.find(','); comma != std::string_view::npos;
       comma = line.find(',', start)) {
    fields.push_back(line.substr(start, comma - start));
    start = comma + 1;
  }
  fields.push_back(line.substr(start));
  return fields;
}

}  // namespace

// The first line is a header of column types: neutral, selected, or PREFIX.neutral and
// PREFIX.selected, with an optional unnamed index column at the front. Each following row holds
// the counts for one derived allele count, 0 to n. Every prefix becomes a dataset: the column
// total gives the sites, rows 1 to n - 1 give the classes, and row n gives the divergence.
Checked<Source> readFastDfe(std::string_view text, const std::string& file) {
  Source source{.format = Format::FastDfe, .file = file, .content = Spectra{}, .notes = {}};
  Spectra& spectra = source.spectra();
  Lines lines(text);
  std::int64_t headerLine = 0;
  std::vector<std::string_view> header;
  bool indexColumn = false;
  struct Group {
    std::string prefix;
    // -1 marks a kind whose column the header has not named yet. Every group must end with both
    // columns set.
    int neutral = -1;  // the column of each kind
    int selected = -1;
  };
  std::vector<Group> groups;
  std::vector<std::vector<double>> rows;  // rows[r][column]
  std::vector<std::int64_t> rowLines;
  while (lines.next()) {
    const std::string_view line = lines.line();
    const std::int64_t number = lines.number();
    if (isBlankLine(line) || trimmed(line).starts_with('#')) continue;
    const auto fields = commaFields(line);
    if (headerLine == 0) {
      headerLine = number;
      header = fields;
      // A leading unnamed column is a row index.
      indexColumn = header.size() > 1 && csvField(header[0]).empty();
      for (std::size_t c = indexColumn ? 1 : 0; c < header.size(); ++c) {
        const std::string_view name = csvField(header[c]);
        // The kind is the text after the last dot, in any case. So "a.b.neutral" has the prefix
        // "a.b", and a plain "Selected" has the empty prefix.
        const std::size_t dot = name.rfind('.');
        const std::string kind =
            lowerCase(dot == std::string_view::npos ? name : name.substr(dot + 1));
        if (kind != "neutral" && kind != "selected") {
          return fieldRefusal(file, number, static_cast<int>(c) + 1, "type",
                              "names the column " + quoted(name) +
                                  ", not a type of fastDFE spectra: neutral, selected, or "
                                  "PREFIX.neutral and PREFIX.selected");
        }
        const std::string prefix(dot == std::string_view::npos ? "" : name.substr(0, dot));
        // Groups are searched in a line and kept in header order, which is also the order of the
        // datasets.
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const Group& g) { return g.prefix == prefix; });
        if (group == groups.end()) {
          groups.push_back({prefix, -1, -1});
          group = groups.end() - 1;
        }
        int& column = kind == "neutral" ? group->neutral : group->selected;
        // A second column of the same kind and prefix is refused, so each group has exactly one
        // column of each kind.
        if (column >= 0) {
          return fieldRefusal(file, number, static_cast<int>(c) + 1, "type",
                              "names " + quoted(name) + " a second time (field " +
                                  std::to_string(column + 1) + " names it first)");
        }
        column = static_cast<int>(c);
      }
      continue;
    }
    // Every row must have as many fields as the header, the index column included.
    if (fields.size() != header.size()) {
      return lineRefusal(file, number,
                         "holds " + std::to_string(fields.size()) +
                             " comma-separated fields, but the header (line " +
                             std::to_string(headerLine) + ") names " +
                             std::to_string(header.size()) + " columns");
    }
    // A spectrum of the largest sample size has kMostSampleSize + 1 rows (0 to n). The check runs
    // before the row is added, so the first row beyond that is refused.
    if (rows.size() > static_cast<std::size_t>(kMostSampleSize)) {
      return lineRefusal(file, number,
                         "is one row more than a spectrum of the largest sample size read (" +
                             std::to_string(kMostSampleSize) + ") holds");
    }
    // The index column, if there is one, is skipped and stays 0 in row. Its text is never read as
    // a number.
    std::vector<double> row(fields.size(), 0.0);
    for (std::size_t c = indexColumn ? 1 : 0; c < fields.size(); ++c) {
      auto value = countFieldNamed(csvField(fields[c]), file, number, static_cast<int>(c) + 1, [&] {
        // rows.size() is the 0-based index of the row being read, so the label matches the allele
        // count of the row.
        return std::string(csvField(header[c])) + " row " + std::to_string(rows.size());
      });
      if (!value) return value.refusal();
      row[c] = *value;
    }
    rows.push_back(std::move(row));
    rowLines.push_back(number);
  }
  if (headerLine == 0) {
    return Refusal::inFile(file +
                               ": holds no header; fastDFE spectra begin with a comma-separated "
                               "line of types (neutral, selected)",
                           file);
  }
  for (const Group& group : groups) {
    // The refusal points at the column that is present, and names the missing one with the same
    // prefix.
    if (group.neutral < 0 || group.selected < 0) {
      const std::string missing = group.neutral < 0 ? "neutral" : "selected";
      const std::string present = group.neutral < 0 ? "selected" : "neutral";
      const std::string name = group.prefix.empty() ? "" : group.prefix + ".";
      return fieldRefusal(
          file, headerLine, (group.neutral < 0 ? group.selected : group.neutral) + 1, "type",
          "the header names " + quoted(name + present) + " but no " + quoted(name + missing) +
              " column; a DFE dataset needs the neutral and the selected "
              "spectrum");
    }
  }
  // There must be at least 3 rows, because n = rows - 1 must be at least 2, the smallest sample
  // that has a class. For example, 3 rows give n = 2 and one class.
  if (rows.size() < 3) {
    return lineRefusal(file, headerLine,
                       "the header is followed by " + plural(rows.size(), "row", "rows") +
                           "; a spectrum of n sampled alleles has n + 1 rows (the monomorphic "
                           "count, n - 1 classes, the fixed derived count), at least 3");
  }
  const int n = static_cast<int>(rows.size()) - 1;
  spectra.sampleSize = n;
  spectra.folded = false;
  std::size_t withDivergence = 0;
  for (const Group& group : groups) {
    // Sums every row from 0 to n into the sites, including the monomorphic row 0 and the fixed row
    // n. Rows 1 to n - 1 are copied into the classes. For example, rows 100, 5, 3, 2 give n = 3,
    // sites 110, classes {5, 3} and fixed 2.
    const auto column = [&](int c, double& sites, std::vector<double>& classes, double& fixed) {
      sites = 0;
      classes.assign(static_cast<std::size_t>(n - 1), 0.0);
      for (int r = 0; r <= n; ++r) {
        const double value = rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
        sites += value;
        if (r >= 1 && r < n) classes[static_cast<std::size_t>(r - 1)] = value;
      }
      fixed = rows[static_cast<std::size_t>(n)][static_cast<std::size_t>(c)];
    };
    SpectraGene gene;
    gene.name = group.prefix.empty() ? "all" : group.prefix;
    gene.line = headerLine;
    double fixedSelected = 0;
    double fixedNeutral = 0;
    column(group.selected, gene.selectedSites, gene.selected, fixedSelected);
    column(group.neutral, gene.neutralSites, gene.neutral, fixedNeutral);
    // Divergence is set when either fixed count is above 0. Its sites are the same column totals,
    // so they include row n.
    if (fixedSelected > 0 || fixedNeutral > 0) {
      gene.divergence =
          Divergence{gene.selectedSites, fixedSelected, gene.neutralSites, fixedNeutral};
      ++withDivergence;
    }
    SpectraDataset dataset{.name = gene.name, .line = headerLine, .genes = {}};
    dataset.genes.push_back(std::move(gene));
    spectra.datasets.push_back(std::move(dataset));
  }
  std::string note = plural(groups.size(), "type pair", "type pairs") + " of " +
                     classesText(n, false) +
                     "; each pair of neutral and selected columns is one dataset of one gene "
                     "(a pooled spectrum); a column's total (rows 0 to n) is its sites";
  // The note tells whether every pair, no pair or only some pairs had a fixed count above 0.
  if (withDivergence == groups.size()) {
    note += "; the fixed derived count (row n) is its divergence, on the same sites";
  } else if (withDivergence == 0) {
    note += "; every fixed derived count (row n) is 0, read as no divergence";
  } else {
    note += "; the fixed derived count (row n) is the divergence of the " +
            std::to_string(withDivergence) + " pairs where it is not 0, the others have none";
  }
  source.notes.push_back(note);
  return source;
}

// After comments and blank lines comes a dimension line: n + 1, an optional folded or unfolded
// word and a population name. Then comes a line of n + 1 entries, and then an optional mask line
// of 0s and 1s. Any line after the mask is refused.
Checked<DadiSpectrum> readDadiSpectrum(std::string_view text, const std::string& file) {
  DadiSpectrum spectrum;
  Lines lines(text);
  std::int64_t dimensionLine = 0;
  std::int64_t entryLine = 0;
  std::int64_t maskLine = 0;
  std::vector<std::string_view> entries;
  std::vector<std::string_view> mask;
  int n = 0;
  while (lines.next()) {
    const std::string_view line = lines.line();
    const std::int64_t number = lines.number();
    if (isBlankLine(line) || trimmed(line).starts_with('#')) continue;
    const auto fields = blankFields(line);
    if (dimensionLine == 0) {
      dimensionLine = number;
      std::size_t dimensions = 0;
      while (dimensions < fields.size() && isWholeNumberText(fields[dimensions])) ++dimensions;
      if (dimensions == 0) {
        return lineRefusal(file, number,
                           "holds " + quoted(line) +
                               "; the first line after the comments of a dadi spectrum gives its "
                               "dimensions (n + 1 for a sample of n)");
      }
      if (dimensions > 1) {
        return lineRefusal(file, number,
                           "gives " + std::to_string(dimensions) +
                               " dimensions, a spectrum of as many populations; a DFE dataset "
                               "holds the spectrum of one population");
      }
      // A dimension from 3 to kMostSampleSize + 1 gives n from 2 to kMostSampleSize.
      auto size = wholeField(fields[0], file, number, 1, "dimension", 3, kMostSampleSize + 1);
      if (!size) return size.refusal();
      n = static_cast<int>(*size) - 1;
      if (fields.size() > 1) {
        const std::string flag = lowerCase(fields[1]);
        if (flag == "folded") spectrum.folded = true;
        // Only the word folded, in any case, sets folding. If the second field is neither folded
        // nor unfolded, it is taken as the population name, so "21 pop" names the population pop.
        const std::size_t names = flag == "folded" || flag == "unfolded" ? 2 : 1;
        if (names < fields.size()) {
          std::string_view name = fields[names];
          if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
            name = name.substr(1, name.size() - 2);
          spectrum.population = std::string(name);
        }
      }
      continue;
    }
    if (entryLine == 0) {
      entryLine = number;
      entries = fields;
      // The entries line must hold n + 1 values, one for each derived allele count from 0 to n.
      if (entries.size() != static_cast<std::size_t>(n) + 1) {
        return lineRefusal(file, number,
                           "holds " + std::to_string(entries.size()) + " entries, but line " +
                               std::to_string(dimensionLine) + " gives the dimension " +
                               std::to_string(n + 1) + " (entries 0 to " + std::to_string(n) + ")");
      }
      continue;
    }
    if (maskLine == 0) {
      maskLine = number;
      mask = fields;
      if (mask.size() != entries.size()) {
        return lineRefusal(file, number,
                           "holds " + std::to_string(mask.size()) +
                               " mask values, but the spectrum has " +
                               std::to_string(entries.size()) + " entries");
      }
      // A mask value must be exactly the text 0 or 1; "0.0" is refused.
      for (std::size_t j = 0; j < mask.size(); ++j) {
        if (mask[j] != "0" && mask[j] != "1") {
          return fieldRefusal(file, number, static_cast<int>(j) + 1,
                              "mask of entry " + std::to_string(j),
                              "holds " + quoted(mask[j]) + "; a mask value is 0 or 1");
        }
      }
      continue;
    }
    return lineRefusal(file, number,
                       "is one line more than a spectrum holds (its dimensions, its entries and "
                       "a mask)");
  }
  // Refused when there is no dimension line, or when the dimension line is not followed by any
  // entries. A missing mask line is accepted.
  if (entryLine == 0) {
    return Refusal::inFile(file + ": holds " +
                               (dimensionLine == 0 ? std::string("no spectrum")
                                                   : "no entries after the dimensions of line " +
                                                         std::to_string(dimensionLine)) +
                               "; a dadi spectrum gives its dimensions, then its entries",
                           file, dimensionLine);
  }
  spectrum.sampleSize = n;
  // A folded spectrum has n / 2 classes and an unfolded one n - 1.
  const int k = spectrum.folded ? n / 2 : n - 1;
  // Without a mask line, no entry counts as masked.
  const auto masked = [&](int j) {
    return !mask.empty() && mask[static_cast<std::size_t>(j)] == "1";
  };
  spectrum.classes.resize(static_cast<std::size_t>(k));
  // Entries 1 to k become classes 0 to k - 1. Entry 0, the monomorphic count, and entry n are
  // never read, whether masked or not.
  for (int j = 1; j <= k; ++j) {
    // A masked class has no count to read, so the file is refused rather than guessing a count for
    // it.
    if (masked(j)) {
      return fieldRefusal(file, maskLine, j + 1, "mask of entry " + std::to_string(j),
                          "entry " + std::to_string(j) +
                              " is masked; Zelk's layouts have no masked classes: unmask it and "
                              "give its count (rppq and rpm can leave singletons out with "
                              "--include-singletons no)");
    }
    auto value = countFieldNamed(entries[static_cast<std::size_t>(j)], file, entryLine, j + 1,
                                 [&] { return "entry " + std::to_string(j); });
    if (!value) return value.refusal();
    spectrum.classes[static_cast<std::size_t>(j - 1)] = *value;
  }
  // A folded spectrum holds nothing above n/2 but masked entries.
  for (int j = k + 1; spectrum.folded && j < n; ++j) {
    if (masked(j)) continue;
    auto value = countField(entries[static_cast<std::size_t>(j)], file, entryLine, j + 1,
                            "entry " + std::to_string(j));
    if (!value) return value.refusal();
    if (*value != 0) {
      return fieldRefusal(file, entryLine, j + 1, "entry " + std::to_string(j),
                          "holds " + std::string(trimmed(entries[static_cast<std::size_t>(j)])) +
                              " in a folded spectrum, where only the minor allele counts 1 to " +
                              std::to_string(k) + " hold polymorphisms");
    }
  }
  return spectrum;
}

Checked<Source> readDadiPair(std::string_view neutralText, const std::string& neutralFile,
                             std::string_view selectedText, const std::string& selectedFile,
                             const GivenSites& sites) {
  // The neutral file is read first and refusals stop the reading, so a bad neutral file is
  // reported even if the selected one is bad too.
  auto neutral = readDadiSpectrum(neutralText, neutralFile);
  if (!neutral) return neutral.refusal();
  auto selected = readDadiSpectrum(selectedText, selectedFile);
  if (!selected) return selected.refusal();
  // Both spectra must have the same n. The refusal is attributed to the selected file.
  if (neutral->sampleSize != selected->sampleSize) {
    return Refusal::inFile(selectedFile + ": the spectrum is of a sample of " +
                               std::to_string(selected->sampleSize) + ", but " + neutralFile +
                               " is of a sample of " + std::to_string(neutral->sampleSize) +
                               "; both spectra of a dataset come from one sample (zelk project "
                               "takes the larger to the smaller)",
                           selectedFile);
  }
  // Builds the refusal for a missing site count. It sets the refusal's field to the command-line
  // flag that would supply the count.
  const auto missing = [](const std::string& file, const char* flag, const char* what) {
    Refusal refusal =
        Refusal::inFile(file + ": a dadi spectrum holds no site counts; give the number of " +
                            what + " sites it was counted on with --" + flag + " N",
                        file);
    refusal.field = flag;
    return refusal;
  };
  // The neutral sites are checked first, so when both counts are missing only --sites-neutral is
  // asked for.
  if (!sites.neutral) return missing(neutralFile, "sites-neutral", "synonymous (neutral)");
  if (!sites.selected) return missing(selectedFile, "sites-selected", "non-synonymous (selected)");
  Source source{.format = Format::Dadi,
                .file = neutralFile + " and " + selectedFile,
                .content = Spectra{},
                .notes = {}};
  Spectra& spectra = source.spectra();
  spectra.sampleSize = neutral->sampleSize;
  // If either spectrum is folded, the dataset is folded, and classesOf folds the unfolded one to
  // match.
  spectra.folded = neutral->folded || selected->folded;
  // Returns the classes as they were read, unless this spectrum is unfolded and the dataset is
  // folded. In that case class j is added into class min(j, n - j). For example, with n = 6,
  // classes 1 and 5 go to 1, classes 2 and 4 go to 2, and class 3 goes to 3.
  const auto classesOf = [&](const DadiSpectrum& spectrum) {
    if (spectrum.folded || !spectra.folded) return spectrum.classes;
    std::vector<double> folded(static_cast<std::size_t>(spectra.sampleSize / 2), 0.0);
    const int n = spectra.sampleSize;
    for (int j = 1; j < n; ++j)
      folded[static_cast<std::size_t>(std::min(j, n - j) - 1)] +=
          spectrum.classes[static_cast<std::size_t>(j - 1)];
    return folded;
  };
  SpectraGene gene;
  // The gene is named after the selected spectrum's population, else the neutral one's, else
  // "spectrum".
  gene.name = !selected->population.empty()  ? selected->population
              : !neutral->population.empty() ? neutral->population
                                             : "spectrum";
  gene.line = 1;
  gene.selectedSites = *sites.selected;
  gene.selected = classesOf(*selected);
  gene.neutralSites = *sites.neutral;
  gene.neutral = classesOf(*neutral);
  SpectraDataset dataset{.name = gene.name, .line = 1, .genes = {}};
  dataset.genes.push_back(std::move(gene));
  spectra.datasets.push_back(std::move(dataset));
  std::string note = neutralFile + " read as the synonymous (neutral) spectrum and " +
                     selectedFile + " as the non-synonymous (selected) one, " +
                     classesText(spectra.sampleSize, spectra.folded) +
                     ", one dataset of one gene; the sites from --sites-neutral and "
                     "--sites-selected; no divergence (dadi spectra hold none)";
  // The note names the spectrum that was folded only when exactly one of the two was folded.
  if (neutral->folded != selected->folded) {
    note += "; the unfolded spectrum (" + (neutral->folded ? selectedFile : neutralFile) +
            ") was folded to match the folded one";
  }
  source.notes.push_back(note);
  return source;
}

// Dispatches by format. A dadi spectrum needs a second file and site counts, so it is refused here
// with a command line that reads the pair. The program's own layout falls out of the switch into a
// refusal pointing at the dataset reader.
Checked<Source> readSource(Format format, std::string_view text, const std::string& file) {
  switch (format) {
    case Format::Dofe:
      return readDofe(text, file);
    case Format::PolyDfe:
      return readPolyDfe(text, file);
    case Format::FastDfe:
      return readFastDfe(text, file);
    case Format::MkTable:
      return readMkTable(text, file);
    case Format::MkSnp:
      return readMkSnp(text, file);
    case Format::Dadi:
      return Refusal::inFile(
          file +
              ": a dadi spectrum holds one kind of sites and no site counts; a DFE dataset needs "
              "the synonymous and the non-synonymous spectrum with their sites: zelk convert "
              "SYNONYMOUS.fs NONSYNONYMOUS.fs --sites-neutral N --sites-selected N --to zelk "
              "--out DATASET.tsv",
          file);
    case Format::Zelk:
      break;
  }
  return Refusal::inFile(file + ": is in Zelk's own layout, which the dataset reader reads", file);
}

}  // namespace zelk::formats
