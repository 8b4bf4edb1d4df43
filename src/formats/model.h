#pragma once
// What the files of the field's other programs hold, in memory, before it is laid out as one of
// Zelk's own layouts or written in another program's format: site frequency spectra of
// selected (non-synonymous) and neutral (synonymous) sites, with their sites and divergence, or
// per-gene McDonald-Kreitman counts, with per-SNP derived allele frequencies when the file
// gives them.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zelk::formats {

// The formats read and written. Zelk is the project's own tab-separated layouts.
enum class Format {
  Zelk,
  Dofe,     // one pooled spectrum per line: name, n, Ln, Pn classes, Ls, Ps classes, [div]
  PolyDfe,  // "m_neut m_sel n", then neutral and selected lines of n - 1 classes, L, [D, L_div]
  FastDfe,  // CSV: a column per type (neutral, selected), rows 0..n of the unfolded spectrum
  Dadi,     // one spectrum per file: dimensions, entries 0..n, an optional mask
  MkTable,  // per-gene table with a header: gene, Dn, Ds, Pn, Ps, [Ln, Ls], other columns
  MkSnp,    // per-gene lines: gene, Pn, ",f1,...,", Ps, ",f1,...,", Dn, Ds, [Ln, Ls]
};

// The divergence of a gene: substitutions and the sites they were counted on.
struct Divergence {
  double selectedSites = 0;  // Lnd
  double selected = 0;       // Dn
  double neutralSites = 0;   // Lsd
  double neutral = 0;        // Ds
};

// The spectra of one gene, or of one pooled dataset: classes 1..k of each kind (index 0 holds
// class 1), the sites surveyed for polymorphism, and the divergence when the file gives it.
struct SpectraGene {
  std::string name;
  std::int64_t line = 0;         // the line of the file it was read from, for messages
  double selectedSites = 0;      // Ln
  std::vector<double> selected;  // Pn of each class
  double neutralSites = 0;       // Ls
  std::vector<double> neutral;   // Ps of each class
  std::optional<Divergence> divergence;
};

struct SpectraDataset {
  std::string name;
  std::int64_t line = 0;  // where the dataset begins
  std::vector<SpectraGene> genes;
};

// Spectra of a sample of n alleles: n - 1 unfolded classes (derived allele counts 1..n-1) or
// n/2 folded ones (minor allele counts 1..n/2, integer division).
struct Spectra {
  int sampleSize = 0;
  bool folded = false;
  std::vector<SpectraDataset> datasets;

  int classes() const { return folded ? sampleSize / 2 : sampleSize - 1; }
};

// A SNP's derived allele frequency as written, and how far the written digits may lie from
// the frequency they round (half a unit of the last digit).
struct SnpFrequency {
  double value = 0;
  double halfUnit = 0;
};

struct MkGene {
  std::string name;
  std::int64_t line = 0;
  double dn = 0;
  double ds = 0;
  double pn = 0;
  double ps = 0;
  std::optional<double> ln;                       // non-synonymous sites
  std::optional<double> ls;                       // synonymous sites
  std::vector<SnpFrequency> selectedFrequencies;  // per-SNP, when the format gives them
  std::vector<SnpFrequency> neutralFrequencies;
};

struct MkTable {
  std::vector<MkGene> genes;
  bool frequencies = false;  // every gene carries its SNPs' frequencies
  bool sites = false;        // every gene carries Ln and Ls
};

// One file (or a pair) as read: what it holds and what the reading did that a user should know
// (lines paired into genes, pooled, types grouped into datasets).
struct Source {
  Format format = Format::Zelk;
  std::string file;  // the file's name, or both names of a pair
  std::variant<Spectra, MkTable> content;
  std::vector<std::string> notes;

  bool holdsSpectra() const { return std::holds_alternative<Spectra>(content); }
  const Spectra& spectra() const { return std::get<Spectra>(content); }
  Spectra& spectra() { return std::get<Spectra>(content); }
  const MkTable& table() const { return std::get<MkTable>(content); }
  MkTable& table() { return std::get<MkTable>(content); }
};

// The numbers a dataset may hold, as the data window bounds them: 0, or 1e-15 to 1e15.
inline constexpr double kLargestNumber = 1e15;
inline constexpr double kSmallestNumber = 1e-15;
// The largest sample size read: a frequency-class line of 2n + 7 numbers stays within the
// widest dataset line the data window reads.
inline constexpr int kMostSampleSize = 50'000;

}  // namespace zelk::formats
