/*
 * Converts a parsed source to Zelk's tab-separated layouts and reads Zelk's frequency-class layout
 * back into spectra. toZelk sends sources that hold spectra to spectraToZelk and all others to
 * tableToZelk. spectraToZelk refuses targets the spectra cannot meet, folds unfolded spectra when
 * the target asks for folded classes, and builds one ZelkTable per dataset plus notes describing
 * what was done. zelkText writes those tables with headerLine and a "#" line between datasets.
 * fromZelk works out each table's sample size, folding and divergence from its first row and
 * header, and requires every dataset to agree with the first.
 */
#include "formats/zelk_layout.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <utility>

#include "common/fields.h"
#include "common/numbers.h"
#include "formats/format.h"
#include "formats/text.h"

namespace zelk::formats {
namespace {

// A name as a line of Zelk's layout may hold it: a tab would start a field, "#" would end the
// dataset and a line end the line; each becomes "_".
std::string safeName(std::string_view name, bool& changed) {
  // The flag is only ever set, never cleared, so one bool shared across calls records whether any
  // name was changed.
  std::string out(name);
  for (char& c : out) {
    if (c == '\t' || c == '#' || c == '\r' || c == '\n') {
      c = '_';
      changed = true;
    }
  }
  return out;
}

// The names follow the row order spectraToZelk writes and fromZelk slices. For classes = 2 they
// are n, Ln, Pn1, Pn2, Ls, Ps1, Ps2, which is 7 = 2k + 3 columns; with divergence, Lnd, Dn, Lsd,
// Ds are added to make 11 = 2k + 7.
std::vector<std::string> classColumns(int classes, bool divergence) {
  std::vector<std::string> names = {"n", "Ln"};
  for (int c = 1; c <= classes; ++c) names.push_back("Pn" + std::to_string(c));
  names.emplace_back("Ls");
  for (int c = 1; c <= classes; ++c) names.push_back("Ps" + std::to_string(c));
  if (divergence) {
    for (const char* name : {"Lnd", "Dn", "Lsd", "Ds"}) names.emplace_back(name);
  }
  return names;
}

// Unfolded class j (1..n-1, stored at j - 1) is added into folded class min(j, n - j). For n = 5,
// classes 1 and 4 go to folded[0] and classes 2 and 3 to folded[1]. For n = 4, class 2 is the
// midpoint and is added once. `unfolded` must hold at least n - 1 values.
std::vector<double> foldedClasses(const std::vector<double>& unfolded, int n) {
  std::vector<double> folded(static_cast<std::size_t>(n / 2), 0.0);
  for (int j = 1; j < n; ++j)
    folded[static_cast<std::size_t>(std::min(j, n - j) - 1)] +=
        unfolded[static_cast<std::size_t>(j - 1)];
  return folded;
}

double sum(const std::vector<double>& values) {
  double total = 0;
  for (const double value : values) total += value;
  return total;
}

// The class range is written "1" for one class and "1-k" otherwise. For 3 classes with divergence
// this gives "(n, Ln, Pn1-3, Ls, Ps1-3, Lnd, Dn, Lsd, Ds)".
std::string layoutWords(Target target, bool divergence, int classes) {
  const std::string range = classes == 1 ? "1" : "1-" + std::to_string(classes);
  std::string words = "the frequency-class layout (n, Ln, Pn" + range + ", Ls, Ps" + range;
  if (target == Target::EightColumn) {
    return "the eight-column layout (Dn, LnD, Pn, LnP, Ds, LsD, Ps, LsP)";
  }
  return words + (divergence ? ", Lnd, Dn, Lsd, Ds)" : ")");
}

Checked<ZelkData> spectraToZelk(const Source& source, Target target, const std::string& reader) {
  const Spectra& spectra = source.spectra();
  const int n = spectra.sampleSize;
  const std::string who = reader.empty() ? "this layout" : reader;
  // A folded class merges derived counts j and n - j, so the unfolded classes cannot be recovered
  // from it.
  if (target == Target::UnfoldedClassesWithDivergence && spectra.folded) {
    return Refusal::inFile(source.file + ": holds folded spectra (" +
                               std::to_string(spectra.classes()) +
                               " minor allele classes of n = " + std::to_string(n) + "), but " +
                               who + " reads the n - 1 = " + std::to_string(n - 1) +
                               " unfolded classes (derived allele counts), which cannot be made "
                               "from folded ones",
                           source.file, spectra.datasets.front().line);
  }
  // The first gene without divergence refuses the whole conversion. The message names the dataset
  // when there are several, and the gene otherwise.
  const bool needsDivergence = target == Target::FoldedClassesWithDivergence ||
                               target == Target::UnfoldedClassesWithDivergence ||
                               target == Target::EightColumn;
  if (needsDivergence) {
    for (const auto& dataset : spectra.datasets) {
      for (const auto& gene : dataset.genes) {
        if (gene.divergence) continue;
        const std::string columns = target == Target::EightColumn
                                        ? "Dn, Ds and their sites (LnD, LsD)"
                                        : "Lnd, Dn, Lsd, Ds";
        return Refusal::inFile(source.file + ": line " + std::to_string(gene.line) + " (" +
                                   (spectra.datasets.size() > 1 ? "dataset \"" + dataset.name + "\""
                                                                : "gene \"" + gene.name + "\"") +
                                   "): " + who + " needs the divergence columns " + columns +
                                   ", and " + formatText(source.format) +
                                   " gives no divergence there",
                               source.file, gene.line);
      }
    }
  }
  // Folding happens only when the spectra are unfolded and the target reads folded classes. Folded
  // spectra with an unfolded target were refused above.
  const bool fold = !spectra.folded && (target == Target::FoldedClasses ||
                                        target == Target::FoldedClassesWithDivergence);
  const bool folded = spectra.folded || fold;
  // For n = 10 this gives 5 folded classes or 9 unfolded ones. Every table shares this count
  // because the sample size belongs to the whole Spectra.
  const int classes = folded ? n / 2 : n - 1;
  ZelkData data;
  bool renamed = false;
  bool droppedDivergence = false;
  bool anyDivergence = false;
  for (const auto& dataset : spectra.datasets) {
    ZelkTable table;
    table.name = safeName(dataset.name, renamed);
    table.line = dataset.line;
    // Divergence columns are decided per table. FoldedClasses never has them. AsHeld has them only
    // when every gene of the dataset has divergence. The other targets always have them, since the
    // check above already refused any gene without it.
    bool divergence = target != Target::FoldedClasses;
    if (target == Target::AsHeld) {
      divergence = std::all_of(dataset.genes.begin(), dataset.genes.end(),
                               [](const SpectraGene& gene) { return gene.divergence.has_value(); });
    }
    // Records divergence that a gene holds but its table leaves out, so the note below can report
    // it.
    for (const auto& gene : dataset.genes) droppedDivergence |= gene.divergence && !divergence;
    anyDivergence |= divergence;
    if (target == Target::EightColumn) {
      table.columns = {"Dn", "LnD", "Pn", "LnP", "Ds", "LsD", "Ps", "LsP"};
    } else {
      table.columns = classColumns(classes, divergence);
    }
    for (const auto& gene : dataset.genes) {
      ZelkRow row;
      row.name = safeName(gene.name, renamed);
      row.line = gene.line;
      if (target == Target::EightColumn) {
        // The earlier loop refused any gene without divergence for this target, so the optional
        // holds a value here.
        const Divergence& d = *gene.divergence;
        // Pn and Ps are the totals of the spectrum's classes. The divergence sites fill LnD and
        // LsD, and the gene's own polymorphism sites fill LnP and LsP.
        row.values = {d.selected, d.selectedSites, sum(gene.selected), gene.selectedSites,
                      d.neutral,  d.neutralSites,  sum(gene.neutral),  gene.neutralSites};
      } else {
        row.values.reserve(table.columns.size());
        // Values are pushed in classColumns' order: n, Ln, the selected classes, Ls, the neutral
        // classes, then Lnd, Dn, Lsd, Ds. fromZelk reads them back in this order.
        row.values.push_back(n);
        row.values.push_back(gene.selectedSites);
        const auto& selected = fold ? foldedClasses(gene.selected, n) : gene.selected;
        row.values.insert(row.values.end(), selected.begin(), selected.end());
        row.values.push_back(gene.neutralSites);
        const auto& neutral = fold ? foldedClasses(gene.neutral, n) : gene.neutral;
        row.values.insert(row.values.end(), neutral.begin(), neutral.end());
        if (divergence) {
          const Divergence& d = *gene.divergence;
          row.values.insert(row.values.end(),
                            {d.selectedSites, d.selected, d.neutralSites, d.neutral});
        }
      }
      table.rows.push_back(std::move(row));
    }
    data.tables.push_back(std::move(table));
  }
  // The divergence part of the note depends on anyDivergence, so it mentions the divergence
  // columns if at least one table has them.
  data.notes.push_back("laid out in " + layoutWords(target, anyDivergence, classes));
  if (target == Target::EightColumn) {
    data.notes.push_back("Pn and Ps are the sums of each spectrum's classes");
  }
  if (fold) {
    data.notes.push_back("the unfolded spectra of " + std::to_string(n - 1) +
                         " classes were folded to " + std::to_string(classes) +
                         " (class j and class n - j added into the minor allele count), as " + who +
                         " reads folded classes");
  }
  if (droppedDivergence) {
    data.notes.push_back(target == Target::FoldedClasses
                             ? "the divergence was left out, as " + who + " reads none"
                             : "the divergence was left out of datasets where some genes have "
                               "none");
  }
  if (renamed) {
    data.notes.push_back(
        "names holding a tab, a line end or \"#\" (which ends a dataset in Zelk's layout) had "
        "it replaced by \"_\"");
  }
  return data;
}

// A per-gene table has no spectra, so only AsHeld and EightColumn can be met. Frequency targets
// are refused. Per-SNP frequency data gets a convert command that bins it for a chosen sample
// size.
Checked<ZelkData> tableToZelk(const Source& source, Target target, const std::string& reader) {
  const MkTable& mk = source.table();
  const std::string who = reader.empty() ? "this layout" : reader;
  if (target != Target::AsHeld && target != Target::EightColumn) {
    if (mk.frequencies) {
      return Refusal::inFile(
          source.file +
              ": holds per-SNP frequencies, which become frequency classes only for "
              "a given sample size; bin them first: zelk convert " +
              source.file + " --sample-size N --for " + (reader.empty() ? "ANALYSIS" : reader) +
              " --to zelk --out DATASET.tsv",
          source.file);
    }
    return Refusal::inFile(source.file + ": " + formatText(source.format) +
                               " holds Dn, Ds, Pn and Ps per gene but no frequency spectra, "
                               "which " +
                               who + " reads",
                           source.file);
  }
  ZelkData data;
  ZelkTable table;
  // The whole table becomes one dataset named after the file.
  table.name = source.file;
  table.line = mk.genes.empty() ? 0 : mk.genes.front().line;
  bool renamed = false;
  // With sites, Ln is used for both LnD and LnP, and Ls for both LsD and LsP. This relies on ln
  // and ls holding values whenever mk.sites is set.
  if (mk.sites) {
    table.columns = {"Dn", "LnD", "Pn", "LnP", "Ds", "LsD", "Ps", "LsP"};
  } else {
    table.columns = {"Dn", "Pn", "Ds", "Ps"};
  }
  table.rows.reserve(mk.genes.size());
  for (const auto& gene : mk.genes) {
    ZelkRow row;
    row.name = safeName(gene.name, renamed);
    row.line = gene.line;
    if (mk.sites) {
      row.values = {gene.dn, *gene.ln, gene.pn, *gene.ln, gene.ds, *gene.ls, gene.ps, *gene.ls};
    } else {
      row.values = {gene.dn, gene.pn, gene.ds, gene.ps};
    }
    table.rows.push_back(std::move(row));
  }
  data.tables.push_back(std::move(table));
  if (mk.sites) {
    data.notes.push_back(
        "laid out in the eight-column layout (Dn, LnD, Pn, LnP, Ds, LsD, Ps, LsP), Ln the sites "
        "of both Dn and Pn and Ls those of Ds and Ps");
  } else {
    data.notes.push_back(
        "laid out in the four-column layout (Dn, Pn, Ds, Ps), as it holds no sites; fwwuw needs "
        "them");
  }
  if (renamed) {
    data.notes.push_back(
        "names holding a tab, a line end or \"#\" (which ends a dataset in Zelk's layout) had "
        "it replaced by \"_\"");
  }
  return data;
}

}  // namespace

// Dispatches on what the source holds. Each branch checks that the target fits its own kind of
// data.
Checked<ZelkData> toZelk(const Source& source, Target target, const std::string& reader) {
  if (source.holdsSpectra()) return spectraToZelk(source, target, reader);
  return tableToZelk(source, target, reader);
}

// The index is 0-based, so a blank name in the second dataset becomes "dataset 2". With one
// dataset the header is "gene" followed by the tab-separated column names.
std::string headerLine(const ZelkData& data, std::size_t index) {
  const ZelkTable& table = data.tables[index];
  if (data.tables.size() > 1) {
    // The description line of a dataset: never blank, which the reader would skip.
    if (trimmed(table.name).empty()) return "dataset " + std::to_string(index + 1);
    return table.name;
  }
  std::string line = "gene";
  for (const auto& column : table.columns) line += "\t" + column;
  return line;
}

// The reserve assumes about 8 characters per cell, counting each row's name as a cell. A single
// table gets no "#" line, because the separator is written only before tables after the first.
std::string zelkText(const ZelkData& data) {
  std::string text;
  std::size_t cells = 0;
  for (const auto& table : data.tables) cells += table.rows.size() * (table.columns.size() + 1);
  text.reserve(cells * 8);
  for (std::size_t t = 0; t < data.tables.size(); ++t) {
    if (t > 0) text += "#\n";
    text += headerLine(data, t);
    text += '\n';
    for (const auto& row : data.tables[t].rows) {
      text += row.name;
      for (const double value : row.values) {
        text += '\t';
        appendNumber(text, value);
      }
      text += '\n';
    }
  }
  return text;
}

namespace {

// The classes k and whether the divergence columns follow, for a table of `width` numeric
// columns of sample size n: k is n/2 (folded) or n - 1 (unfolded), the width 2k + 3 or 2k + 7.
// Where two readings fit (n = 5 or 6), the header's names decide.
struct ClassReading {
  bool folded = false;
  bool divergence = false;
};

// Pushes candidates in the order folded/no divergence, folded/divergence, unfolded/no divergence,
// unfolded/divergence. For n = 5, the folded widths are 7 and 11 and the unfolded widths are 11
// and 15, so width 11 gives two readings. For n = 6, width 13 does the same.
std::vector<ClassReading> readingsOf(int n, int width) {
  std::vector<ClassReading> out;
  for (const bool folded : {true, false}) {
    const int k = folded ? n / 2 : n - 1;
    for (const bool divergence : {false, true}) {
      if (width == 2 * k + (divergence ? 7 : 3)) out.push_back({folded, divergence});
    }
  }
  // n = 2 and n = 3 have one class either way; read them as folded.
  if (out.size() == 2 && n / 2 == n - 1) out.pop_back();
  return out;
}

// Indexes are 0-based over the numeric columns: n at 0, Ln at 1, Pn1..Pnk at 2..k+1, Ls at k+2,
// the Ps classes up to 2k+2, then Lnd, Dn, Lsd, Ds at 2k+3..2k+6. For n = 5 and width 11, folded
// with divergence expects Dn at 8 and Ds at 10. Unfolded without divergence expects Pn4 at 5 or Ls
// at 6.
bool namesFit(const ClassReading& reading, int n, const std::vector<std::string>& columns) {
  const int k = reading.folded ? n / 2 : n - 1;
  const auto named = [&](std::size_t column, const std::string& name) {
    return column < columns.size() && columnKey(columns[column]) == name;
  };
  if (reading.divergence) {
    return named(static_cast<std::size_t>(2 * k + 4), "dn") &&
           named(static_cast<std::size_t>(2 * k + 6), "ds");
  }
  return named(static_cast<std::size_t>(k + 1), "pn" + std::to_string(k)) ||
         named(static_cast<std::size_t>(k + 2), "ls");
}

}  // namespace

// Each table is checked in turn: it must have rows, a whole-number sample size, and a width that
// fits exactly one reading. The first table fixes n and folding for all later ones. Every row must
// match the width of its table's first row.
Checked<Source> fromZelk(const std::vector<ZelkTable>& tables, const std::string& file) {
  Source source{.format = Format::Zelk, .file = file, .content = Spectra{}, .notes = {}};
  Spectra& spectra = source.spectra();
  std::size_t genes = 0;
  bool anyDivergence = false;
  for (const auto& table : tables) {
    const std::string where = file + ": the dataset starting on line " + std::to_string(table.line);
    if (table.rows.empty()) return Refusal::inFile(where + " has no gene line", file, table.line);
    const auto width = static_cast<int>(table.rows.front().values.size());
    // A row with no numbers gives 0, and the range check below refuses it.
    const double typed = width >= 1 ? table.rows.front().values[0] : 0;
    const std::int64_t firstLine = table.rows.front().line;
    // The test is written negated so that NaN fails it too, since every comparison with NaN is
    // false.
    if (!(typed >= 2 && typed <= kMostSampleSize && typed == std::trunc(typed))) {
      return Refusal::inFile(
          where + ": column 1 of its first gene (line " + std::to_string(firstLine) +
              ") should hold the sample size n of the frequency-class layout (n, Ln, Pn classes, "
              "Ls, Ps classes, [Lnd, Dn, Lsd, Ds]), a whole number from 2 to " +
              std::to_string(kMostSampleSize) +
              "; the other formats hold spectra, which a table of Dn, Pn, Ds and Ps does not",
          file, firstLine);
    }
    const int n = static_cast<int>(typed);
    auto readings = readingsOf(n, width);
    // The header names narrow an ambiguous width. If no reading fits the names, every candidate is
    // kept and the ambiguity is refused below.
    if (readings.size() > 1) {
      auto named = readings;
      std::erase_if(named, [&](const ClassReading& r) { return !namesFit(r, n, table.columns); });
      if (!named.empty()) readings = named;
    }
    if (readings.empty()) {
      return Refusal::inFile(
          where + ": with the sample size n = " + std::to_string(n) + " its " +
              std::to_string(width) +
              " numeric columns fit no frequency-class layout: 2k + 3 or 2k + "
              "7 columns for k = n/2 folded or n - 1 unfolded classes (" +
              std::to_string(2 * (n / 2) + 3) + ", " + std::to_string(2 * (n / 2) + 7) + ", " +
              std::to_string(2 * (n - 1) + 3) + " or " + std::to_string(2 * (n - 1) + 7) +
              "); a table of Dn, Pn, Ds and Ps (the eight- or four-column layout) holds no "
              "spectra, which the other formats hold",
          file, firstLine);
    }
    if (readings.size() > 1) {
      return Refusal::inFile(
          where + ": with n = " + std::to_string(n) + " its " + std::to_string(width) +
              " columns fit both the folded classes with divergence and the unfolded ones "
              "without; name the columns in the header (n, Ln, Pn1, ..., Lnd, Dn, Lsd, Ds)",
          file, table.line);
    }
    const ClassReading reading = readings.front();
    // The first dataset sets the sample size and folding. spectra.classes() below depends on them,
    // so they must be set before k is read.
    if (spectra.datasets.empty()) {
      spectra.sampleSize = n;
      spectra.folded = reading.folded;
    } else if (n != spectra.sampleSize || reading.folded != spectra.folded) {
      return Refusal::inFile(where + ": holds " + (reading.folded ? "folded" : "unfolded") +
                                 " spectra of n = " + std::to_string(n) +
                                 ", but the first dataset " +
                                 (spectra.folded ? "folded" : "unfolded") +
                                 " ones of n = " + std::to_string(spectra.sampleSize) +
                                 "; the datasets of a file converted together share them",
                             file, table.line);
    }
    const int k = spectra.classes();
    SpectraDataset dataset{.name = table.name, .line = table.line, .genes = {}};
    for (const auto& row : table.rows) {
      if (static_cast<int>(row.values.size()) != width) {
        return Refusal::inFile(file + ": line " + std::to_string(row.line) + " has " +
                                   std::to_string(row.values.size()) + " numbers, but line " +
                                   std::to_string(firstLine) + " has " + std::to_string(width),
                               file, row.line);
      }
      const auto at = [&](int column) { return row.values[static_cast<std::size_t>(column)]; };
      SpectraGene gene;
      gene.name = row.name;
      gene.line = row.line;
      gene.selectedSites = at(1);
      // The slices mirror the write order. For k = 2, the selected classes are values[2..3], Ls is
      // values[4] and the neutral classes are values[5..6].
      gene.selected.assign(row.values.begin() + 2, row.values.begin() + 2 + k);
      gene.neutralSites = at(k + 2);
      gene.neutral.assign(row.values.begin() + k + 3, row.values.begin() + 2 * k + 3);
      // The four values are read in the same column order spectraToZelk writes them, so a written
      // file reads back to the same Divergence.
      if (reading.divergence)
        gene.divergence = Divergence{at(2 * k + 3), at(2 * k + 4), at(2 * k + 5), at(2 * k + 6)};
      dataset.genes.push_back(std::move(gene));
    }
    genes += dataset.genes.size();
    anyDivergence |= reading.divergence;
    spectra.datasets.push_back(std::move(dataset));
  }
  // Reached only when `tables` is empty, since every table that passes its checks adds a dataset.
  if (spectra.datasets.empty()) return Refusal::inFile(file + ": holds no dataset", file);
  source.notes.push_back(std::to_string(spectra.datasets.size()) +
                         (spectra.datasets.size() == 1 ? " dataset" : " datasets") + " of " +
                         std::to_string(genes) + (genes == 1 ? " gene" : " genes") +
                         " in the frequency-class layout, " +
                         (spectra.folded ? "folded" : "unfolded") +
                         " spectra of n = " + std::to_string(spectra.sampleSize) +
                         (anyDivergence ? ", with divergence" : ", without divergence"));
  return source;
}

}  // namespace zelk::formats
