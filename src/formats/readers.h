#pragma once
// Readers of the field's other formats. Each takes the whole text of a file and the name that
// messages give it, and gives what the file holds or the refusal of the first thing wrong in
// it, naming the file, the line and the field.

#include <optional>
#include <string>
#include <string_view>

#include "common/refusal.h"
#include "formats/model.h"

namespace zelk::formats {

// A .dofe file: line 1 a free comment; an optional line "#unfolded"; then one pooled dataset a
// line, tab-separated: name, n, Ln, the non-synonymous spectrum (n/2 folded classes or n - 1
// unfolded), Ls, the synonymous spectrum, and optionally Ln_div, Dn, Ls_div, Ds. Other lines
// starting with "#" are comments; every line has the same n. Each line becomes one dataset of
// one gene.
Checked<Source> readDofe(std::string_view text, const std::string& file);

// A polyDFE input file: "#" comments; "m_neut m_sel n"; m_neut neutral lines and m_sel selected
// lines of n - 1 unfolded spectrum entries, the sites L and optionally the divergence D and its
// sites L_div. Equal numbers of neutral and selected lines pair into genes, line by line;
// otherwise each kind is pooled into one gene.
Checked<Source> readPolyDfe(std::string_view text, const std::string& file);

// fastDFE spectra as CSV: a header of types (neutral, selected, or PREFIX.neutral and
// PREFIX.selected), then rows 0..n: the monomorphic count, the unfolded spectrum, the fixed
// derived count. A column's total is its sites; the fixed derived count is its divergence,
// counted on the same sites. Each prefix becomes one dataset of one gene.
Checked<Source> readFastDfe(std::string_view text, const std::string& file);

// A dadi (or moments) spectrum of one population: "#" comments, a line of dimensions (n + 1)
// with "folded" or "unfolded" and population names after it, a line of the n + 1 entries, and
// optionally a mask line (1 for a masked entry).
struct DadiSpectrum {
  int sampleSize = 0;
  bool folded = false;
  std::vector<double> classes;  // the n - 1 (unfolded) or n/2 (folded) polymorphic entries
  std::string population;       // the first population name, when the file gives one
};
Checked<DadiSpectrum> readDadiSpectrum(std::string_view text, const std::string& file);

// The site counts a format does not carry, given on the command line.
struct GivenSites {
  std::optional<double> neutral;   // --sites-neutral
  std::optional<double> selected;  // --sites-selected
};

// The synonymous and the non-synonymous dadi spectra of one sample as one dataset of one gene
// without divergence; the sites must be given. An unfolded spectrum paired with a folded one is
// folded.
Checked<Source> readDadiPair(std::string_view neutralText, const std::string& neutralFile,
                             std::string_view selectedText, const std::string& selectedFile,
                             const GivenSites& sites);

// A per-gene MK table: a header naming gene, Dn, Ds, Pn, Ps and optionally Ln and Ls in any
// order (other columns are not read), then a line per gene, tab-separated (or separated by
// blanks when the header holds no tab).
Checked<Source> readMkTable(std::string_view text, const std::string& file);

// Per-gene MK lines with per-SNP derived allele frequencies, no header: gene, Pn, the Pn
// frequencies as a comma-separated list, Ps, its list, Dn, Ds and optionally Ln and Ls.
Checked<Source> readMkSnp(std::string_view text, const std::string& file);

// The reader of a format of one file (Zelk's own layouts and dadi pairs are read elsewhere).
Checked<Source> readSource(Format format, std::string_view text, const std::string& file);

}  // namespace zelk::formats
