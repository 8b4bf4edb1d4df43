/*
 * Turns one gene's counts into a tab-separated line of the per-gene table, in the eight-column or
 * the frequency-class layout that TableShape chooses. tableHeader and tableRow write the same
 * columns in the same order, so a change to one must be made in the other as well. withoutRow
 * decides first whether a gene gets a row at all. Every number goes through countText and every
 * gene name through tableName, so no value can add a tab or a line end to the table.
 */
#include "count/table.h"

#include <cmath>
#include <cstdio>

namespace zelk::count {
namespace {

// Class j of the folded or the unfolded spectrum, whichever the shape counts; an index outside the
// vector gives 0 instead of reading past its end.
double spectrumClass(const Tally& tally, const TableShape& shape, int j) {
  const auto& classes = shape.unfolded ? tally.unfolded : tally.folded;
  return j >= 0 && static_cast<std::size_t>(j) < classes.size()
             ? classes[static_cast<std::size_t>(j)]
             : 0.0;
}

// Only the frequency-class layout with the unfolded spectrum takes the polarised mass. tableRow
// calls this only in the eight-column layout, where it returns the mass of every polymorphism.
double polymorphisms(const Tally& tally, const TableShape& shape) {
  return shape.layout == TableLayout::FrequencyClasses && shape.unfolded ? tally.polarised
                                                                         : tally.polymorphisms;
}

}  // namespace

std::string countText(double value) {
  // Whole numbers print without decimals, so 12.0 becomes "12". The 1e15 bound keeps the digits
  // well inside the 32-byte buffer.
  if (value == std::floor(value) && std::fabs(value) < 1e15) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", value);
  std::string out = text;
  while (!out.empty() && out.back() == '0') out.pop_back();
  if (!out.empty() && out.back() == '.') out.pop_back();
  // A tiny negative fraction such as -0.0000001 rounds to "-0.000000" and trims to "-0", which is
  // written as "0".
  if (out == "-0") out = "0";
  return out;
}

std::string tableName(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    // The cast to unsigned char leaves bytes above 0x7f as they are, such as UTF-8 letters,
    // because they compare as large values.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '#') c = '_';
  }
  // An empty name still fills the gene column.
  return out.empty() ? "_" : out;
}

std::string tableHeader(const TableShape& shape) {
  if (shape.layout == TableLayout::EightColumn) return "gene\tDn\tLnD\tPn\tLnP\tDs\tLsD\tPs\tLsP";
  std::string header = "gene\tn\tLn";
  // For example, a folded spectrum with n = 10 gives Pn1 to Pn5, and the same count of Ps columns
  // follows.
  for (int j = 1; j <= shape.classes(); ++j) header += "\tPn" + std::to_string(j);
  header += "\tLs";
  for (int j = 1; j <= shape.classes(); ++j) header += "\tPs" + std::to_string(j);
  // These are in the same order as the four divergence values that tableRow adds last.
  if (shape.divergence) header += "\tLnd\tDn\tLsd\tDs";
  return header;
}

std::string withoutRow(const GeneResult& gene, const TableShape& shape) {
  // A skip reason wins over the site-count checks.
  if (!gene.skipped.empty()) return gene.skipped;
  const SiteCounts& n = gene.nonsynonymous;
  const SiteCounts& s = gene.synonymous;
  // The eight-column layout always needs the divergence sites; the frequency-class layout needs
  // them only when its divergence columns are written.
  const bool divergence = shape.layout == TableLayout::EightColumn || shape.divergence;
  if (n.sites == 0 && s.sites == 0) return "no counted position";
  // For example, 40 non-synonymous and 0 synonymous polymorphism sites give "a site count is 0
  // (non-synonymous 40 and synonymous 0 for polymorphism)".
  const bool zero = n.polymorphismSites == 0 || s.polymorphismSites == 0 ||
                    (divergence && (n.divergenceSites == 0 || s.divergenceSites == 0));
  // An empty string means the gene gets a row.
  if (!zero) return {};
  std::string counts = "a site count is 0 (non-synonymous " + std::to_string(n.polymorphismSites) +
                       " and synonymous " + std::to_string(s.polymorphismSites) +
                       " for polymorphism";
  if (divergence) {
    counts += ", " + std::to_string(n.divergenceSites) + " and " +
              std::to_string(s.divergenceSites) + " for divergence";
  }
  return counts + ")";
}

std::string tableRow(const GeneResult& gene, const TableShape& shape) {
  const SiteCounts& n = gene.nonsynonymous;
  const SiteCounts& s = gene.synonymous;
  std::string row = tableName(gene.model->name);
  const auto add = [&](double value) {
    row += '\t';
    row += countText(value);
  };
  if (shape.layout == TableLayout::EightColumn) {
    add(static_cast<double>(n.tally.divergences));
    add(static_cast<double>(n.divergenceSites));
    add(polymorphisms(n.tally, shape));
    add(static_cast<double>(n.polymorphismSites));
    add(static_cast<double>(s.tally.divergences));
    add(static_cast<double>(s.divergenceSites));
    add(polymorphisms(s.tally, shape));
    add(static_cast<double>(s.polymorphismSites));
    return row;
  }
  // The sample size fills the n column of every row, and class 0 is never written.
  add(shape.sampleSize);
  add(static_cast<double>(n.polymorphismSites));
  for (int j = 1; j <= shape.classes(); ++j) add(spectrumClass(n.tally, shape, j));
  add(static_cast<double>(s.polymorphismSites));
  for (int j = 1; j <= shape.classes(); ++j) add(spectrumClass(s.tally, shape, j));
  if (shape.divergence) {
    add(static_cast<double>(n.divergenceSites));
    add(static_cast<double>(n.tally.divergences));
    add(static_cast<double>(s.divergenceSites));
    add(static_cast<double>(s.tally.divergences));
  }
  return row;
}

}  // namespace zelk::count
