/*
 * Writes a Spectra as the text of four other programs' formats: .dofe, polyDFE, fastDFE CSV and a
 * pair of dadi spectra. polyDFE and fastDFE refuse folded spectra before writing anything, and
 * polyDFE and dadi refuse data that does not hold exactly one dataset. Otherwise each writer
 * builds its text with appendNumber and appends a note to `notes` for what the format drops or
 * changes. `notes` is only appended to, never cleared. pooledGene is the shared step that sums a
 * dataset's genes wherever a format holds one spectrum per dataset.
 */
#include "formats/writers.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "formats/text.h"

namespace zelk::formats {
namespace {

// A line of text without line ends, for a comment.
std::string oneLine(std::string text) {
  // Both ends are replaced, so "\r\n" becomes two spaces and the comment stays on one line.
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  return text;
}

// A name as a field of a tab-separated line: tabs and line ends become "_", and a "#" that
// would make the line a comment too.
std::string fieldName(std::string name, bool& changed) {
  // `changed` is only ever set, never cleared, so one flag gathers renames across all the names
  // written to a file.
  for (char& c : name) {
    if (c == '\t' || c == '\n' || c == '\r') {
      c = '_';
      changed = true;
    }
  }
  if (name.starts_with('#')) {
    name[0] = '_';
    changed = true;
  }
  // An empty name becomes "dataset" without setting `changed`, so no note is given for it.
  if (name.empty()) name = "dataset";
  return name;
}

void appendClasses(std::string& out, const std::vector<double>& classes, char separator) {
  for (const double value : classes) {
    // The separator comes before each value, so the output continues a line already started.
    // polyDFE removes the leading tab later.
    out += separator;
    appendNumber(out, value);
  }
}

// The one dataset of a format that holds one; refused when there are several.
Checked<const SpectraDataset*> onlyDataset(const Spectra& spectra, const char* format) {
  // No datasets is refused too, with the count 0 in the message.
  if (spectra.datasets.size() == 1) return &spectra.datasets.front();
  return Refusal::ofField(std::string("a ") + format + " holds one dataset, and the data holds " +
                              std::to_string(spectra.datasets.size()) +
                              "; choose one with --dataset N",
                          "dataset");
}

Checked<void> needsUnfolded(const Spectra& spectra, const char* format) {
  if (!spectra.folded) return {};
  return Refusal::ofField(
      std::string(format) +
          " holds unfolded spectra (n - 1 = " + std::to_string(spectra.sampleSize - 1) +
          " derived allele classes), and the data holds folded ones (" +
          std::to_string(spectra.classes()) + " minor allele classes), which cannot be unfolded",
      "to");
}

std::size_t pooledCount(const Spectra& spectra) {
  std::size_t pooled = 0;
  // Only datasets of more than one gene count, since those are the ones pooledGene actually sums.
  for (const auto& dataset : spectra.datasets) pooled += dataset.genes.size() > 1 ? 1 : 0;
  return pooled;
}

void notePooled(const Spectra& spectra, const char* format, std::vector<std::string>& notes) {
  if (const std::size_t pooled = pooledCount(spectra); pooled > 0) {
    notes.push_back(std::string(format) + " holds one spectrum per dataset, so the genes of " +
                    (pooled == 1 && spectra.datasets.size() == 1
                         ? std::string("the dataset were")
                         : "each of " + std::to_string(pooled) + " datasets were") +
                    " pooled (summed) into one spectrum");
  }
}

}  // namespace

SpectraGene pooledGene(const SpectraDataset& dataset) {
  // front() needs at least one gene. A one-gene dataset returns that gene unchanged, keeping its
  // own name and line.
  SpectraGene pooled = dataset.genes.front();
  if (dataset.genes.size() == 1) return pooled;
  pooled.name = dataset.name;
  pooled.line = dataset.line;
  bool divergence = pooled.divergence.has_value();
  for (std::size_t g = 1; g < dataset.genes.size(); ++g) {
    const SpectraGene& gene = dataset.genes[g];
    pooled.selectedSites += gene.selectedSites;
    pooled.neutralSites += gene.neutralSites;
    // Classes are summed up to the first gene's class count, which relies on every gene having at
    // least that many classes.
    for (std::size_t c = 0; c < pooled.selected.size(); ++c) pooled.selected[c] += gene.selected[c];
    for (std::size_t c = 0; c < pooled.neutral.size(); ++c) pooled.neutral[c] += gene.neutral[c];
    // Divergence stays on only while every gene so far has it. For genes with, with and without
    // divergence, summing stops at the third, and the partial sum is dropped below.
    divergence = divergence && gene.divergence.has_value();
    if (divergence) {
      pooled.divergence->selectedSites += gene.divergence->selectedSites;
      pooled.divergence->selected += gene.divergence->selected;
      pooled.divergence->neutralSites += gene.divergence->neutralSites;
      pooled.divergence->neutral += gene.divergence->neutral;
    }
  }
  if (!divergence) pooled.divergence.reset();
  return pooled;
}

Checked<std::string> dofeText(const Spectra& spectra, const std::string& comment,
                              std::vector<std::string>& notes) {
  std::string text = oneLine(comment) + "\n";
  if (!spectra.folded) text += "#unfolded\n";
  bool renamed = false;
  for (const auto& dataset : spectra.datasets) {
    const SpectraGene gene = pooledGene(dataset);
    // A dataset of one gene keeps the gene's name: a .dofe line read back is such a dataset.
    text += fieldName(dataset.genes.size() == 1 ? gene.name : dataset.name, renamed);
    text += '\t';
    appendNumber(text, spectra.sampleSize);
    text += '\t';
    appendNumber(text, gene.selectedSites);
    appendClasses(text, gene.selected, '\t');
    text += '\t';
    appendNumber(text, gene.neutralSites);
    appendClasses(text, gene.neutral, '\t');
    if (gene.divergence) {
      const Divergence& d = *gene.divergence;
      // The four divergence values follow the neutral classes in this order: selected sites,
      // selected, neutral sites, neutral.
      appendClasses(text, {d.selectedSites, d.selected, d.neutralSites, d.neutral}, '\t');
    }
    text += '\n';
  }
  notePooled(spectra, "a .dofe file", notes);
  if (renamed)
    notes.push_back(
        "names holding a tab or a line end, or starting with \"#\", had it replaced by \"_\"");
  return text;
}

Checked<std::string> polyDfeText(const Spectra& spectra, const std::string& comment,
                                 std::vector<std::string>& notes) {
  // Folded spectra are refused before the dataset count is checked, so that refusal is the one
  // reported when both apply.
  if (auto unfolded = needsUnfolded(spectra, "a polyDFE file"); !unfolded)
    return unfolded.refusal();
  auto only = onlyDataset(spectra, "polyDFE file");
  if (!only) return only.refusal();
  const SpectraDataset& dataset = **only;
  // If any gene lacks divergence, it is left out for every gene, because each line must match the
  // others.
  const bool divergence =
      std::all_of(dataset.genes.begin(), dataset.genes.end(),
                  [](const SpectraGene& gene) { return gene.divergence.has_value(); });
  const bool someDivergence =
      std::any_of(dataset.genes.begin(), dataset.genes.end(),
                  [](const SpectraGene& gene) { return gene.divergence.has_value(); });
  std::string text = "# " + oneLine(comment) + "\n";
  const std::string m = std::to_string(dataset.genes.size());
  // The header is the gene count twice followed by the sample size.
  text += m + " " + m + " " + std::to_string(spectra.sampleSize) + "\n";
  // All neutral lines come first, then all selected lines, with the genes in the same order in
  // both blocks.
  for (const bool neutral : {true, false}) {
    for (const auto& gene : dataset.genes) {
      std::string line;
      appendClasses(line, neutral ? gene.neutral : gene.selected, '\t');
      line += '\t';
      appendNumber(line, neutral ? gene.neutralSites : gene.selectedSites);
      if (divergence) {
        const Divergence& d = *gene.divergence;
        line += '\t';
        appendNumber(line, neutral ? d.neutral : d.selected);
        line += '\t';
        appendNumber(line, neutral ? d.neutralSites : d.selectedSites);
      }
      // substr(1) removes the tab that appendClasses put before the first class.
      text += line.substr(1) + "\n";
    }
  }
  if (dataset.genes.size() > 1) {
    notes.push_back("the " + m + " genes are " + m + " neutral and " + m +
                    " selected lines, in the same order");
  }
  if (someDivergence && !divergence) {
    notes.push_back(
        "the divergence was left out, as some genes have none and the lines of a "
        "polyDFE file all have it or none does");
  }
  // This note is always added, even for a single gene.
  notes.push_back("gene names are not kept: polyDFE lines have none");
  return text;
}

Checked<std::string> fastDfeText(const Spectra& spectra, std::vector<std::string>& notes) {
  if (auto unfolded = needsUnfolded(spectra, "fastDFE spectra"); !unfolded)
    return unfolded.refusal();
  const int n = spectra.sampleSize;
  std::vector<SpectraGene> pooled;
  std::vector<std::string> prefixes;
  std::set<std::string> taken;
  bool renamed = false;
  bool otherDivergenceSites = false;
  for (const auto& dataset : spectra.datasets) {
    pooled.push_back(pooledGene(dataset));
    // With a single dataset the prefix is empty, so the header reads just "neutral,selected".
    if (spectra.datasets.size() == 1) {
      prefixes.emplace_back();
      continue;
    }
    std::string prefix = dataset.genes.size() == 1 ? dataset.genes.front().name : dataset.name;
    for (char& c : prefix) {
      // Commas, quotes and line ends would break the CSV header, so they become '_'.
      if (c == ',' || c == '"' || c == '\n' || c == '\r') {
        c = '_';
        renamed = true;
      }
    }
    // An unnamed dataset is called "dataset" plus its 1-based position, such as "dataset2",
    // without setting `renamed`.
    if (prefix.empty()) prefix = "dataset" + std::to_string(prefixes.size() + 1);
    std::string unique = prefix;
    // Repeats get a numeric suffix: "a","a","a" become "a","a_2","a_3". `taken` also keeps a later
    // suffix from clashing with an earlier name.
    for (int i = 2; taken.contains(unique); ++i) unique = prefix + "_" + std::to_string(i);
    renamed = renamed || unique != prefix;
    taken.insert(unique);
    prefixes.push_back(unique + ".");
  }
  std::string text;
  for (std::size_t d = 0; d < pooled.size(); ++d) {
    text += (d == 0 ? "" : ",") + prefixes[d] + "neutral," + prefixes[d] + "selected";
  }
  text += '\n';
  // Column by column: rows 0..n.
  std::vector<std::vector<double>> columns;
  for (std::size_t d = 0; d < pooled.size(); ++d) {
    const SpectraGene& gene = pooled[d];
    for (const bool neutral : {true, false}) {
      const auto& classes = neutral ? gene.neutral : gene.selected;
      const double sites = neutral ? gene.neutralSites : gene.selectedSites;
      double fixed = 0;
      if (gene.divergence) {
        const Divergence& dv = *gene.divergence;
        fixed = neutral ? dv.neutral : dv.selected;
        otherDivergenceSites =
            otherDivergenceSites || (neutral ? dv.neutralSites : dv.selectedSites) != sites;
      }
      // Row 0 is the sites less the polymorphisms and the substitutions. For example, 100 sites,
      // classes 3 and 2, and 1 fixed give 94.
      double monomorphic = sites;
      for (const double value : classes) monomorphic -= value;
      monomorphic -= fixed;
      // What subtracting leaves near 0 is rounding, and is 0.
      if (std::abs(monomorphic) <= 1e-12 * sites) monomorphic = 0;
      if (monomorphic < 0) {
        return Refusal::ofField(
            "dataset \"" + spectra.datasets[d].name + "\": its " +
                (neutral ? "neutral" : "selected") +
                " polymorphisms and substitutions outnumber its sites, so fastDFE's row 0 (the "
                "sites less them) would be negative",
            "to");
      }
      std::vector<double> column;
      // Each column is row 0, then the classes, then the fixed count in row n. The row loop reads
      // rows 0 to n, which relies on there being n−1 classes.
      column.reserve(static_cast<std::size_t>(n) + 1);
      column.push_back(monomorphic);
      column.insert(column.end(), classes.begin(), classes.end());
      column.push_back(fixed);
      columns.push_back(std::move(column));
    }
  }
  // Rows are written across all columns, transposing the per-column vectors into CSV lines.
  for (int r = 0; r <= n; ++r) {
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (c > 0) text += ',';
      appendNumber(text, columns[c][static_cast<std::size_t>(r)]);
    }
    text += '\n';
  }
  notePooled(spectra, "fastDFE", notes);
  if (otherDivergenceSites) {
    notes.push_back(
        "fastDFE counts divergence on the sites of the spectrum: the divergence "
        "sites (Lnd, Lsd), which differ from them, are not kept");
  }
  const bool withoutDivergence =
      std::any_of(pooled.begin(), pooled.end(), [](const SpectraGene& g) { return !g.divergence; });
  if (withoutDivergence) notes.push_back("data without divergence has 0 in row n");
  if (renamed)
    notes.push_back("dataset names were made fit for type names (no commas or quotes, each once)");
  return text;
}

Checked<DadiTexts> dadiTexts(const Spectra& spectra, const std::string& comment,
                             std::vector<std::string>& notes) {
  auto only = onlyDataset(spectra, "pair of dadi spectra");
  if (!only) return only.refusal();
  const SpectraGene gene = pooledGene(**only);
  const int n = spectra.sampleSize;
  const int k = spectra.classes();
  // Builds one dadi spectrum: a comment line naming the kind, the entry count n+1 with its
  // folding, then the values and a mask line of the same length.
  const auto spectrum = [&](const std::vector<double>& classes, const char* which) {
    std::string text = "# " + oneLine(comment) + " (" + which + ")\n";
    text += std::to_string(n + 1) + (spectra.folded ? " folded\n" : " unfolded\n");
    std::string mask;
    for (int j = 0; j <= n; ++j) {
      // Entries 1 to k = classes() hold the classes. Entry 0 and those above k are written as 0
      // and masked with '1'. For example, folded with n=10 and k=5 masks entries 0 and 6 to 10.
      const bool held = j >= 1 && j <= k;
      if (j > 0) {
        text += ' ';
        mask += ' ';
      }
      appendNumber(text, held ? classes[static_cast<std::size_t>(j - 1)] : 0.0);
      mask += held ? '0' : '1';
    }
    return text + "\n" + mask + "\n";
  };
  DadiTexts texts{spectrum(gene.neutral, "synonymous"), spectrum(gene.selected, "non-synonymous")};
  notePooled(spectra, "dadi", notes);
  // The note is always added and gives both site counts, because dadi spectra have no place for
  // them.
  std::string lost = "dadi spectra hold no sites (Ln = ";
  appendNumber(lost, gene.selectedSites);
  lost += ", Ls = ";
  appendNumber(lost, gene.neutralSites);
  lost += "; give them back with --sites-selected and --sites-neutral when reading the spectra)";
  if (gene.divergence) lost += " and no divergence";
  notes.push_back(lost);
  return texts;
}

}  // namespace zelk::formats
