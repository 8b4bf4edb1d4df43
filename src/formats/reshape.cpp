/*
 * Reshapes spectra in three ways: folding an unfolded spectrum, projecting spectra to a smaller
 * sample, and binning per-SNP frequencies from MK lines into unfolded spectra. Projection and
 * binning both take hypergeometric weights from weightTable, built once per call and shared by
 * every gene. Both also tally into Reshaped the polymorphisms they read and the weight that lands
 * in the monomorphic ends and so drops out of the classes. Refusals name the file and the option
 * at fault.
 */
#include "formats/reshape.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/numbers.h"
#include "formats/text.h"
#include "stats/projection.h"

namespace zelk::formats {
namespace {

// Unfolded class j (1..n-1) adds to minor class min(j, n - j). With n = 5, classes 1 and 4 go to
// minor class 1 and classes 2 and 3 to minor class 2; with n = 4, class 2 stays alone in minor
// class 2.
std::vector<double> fold(const std::vector<double>& unfolded, int n) {
  std::vector<double> folded(static_cast<std::size_t>(n / 2), 0.0);
  for (int j = 1; j < n; ++j)
    folded[static_cast<std::size_t>(std::min(j, n - j) - 1)] +=
        unfolded[static_cast<std::size_t>(j - 1)];
  return folded;
}

// Expectations below the smallest number a dataset holds (1e-15) are 0: they would be refused
// where the spectra are read, and what they take from the totals is below 1e-15 a class.
void dropTiny(std::vector<double>& classes) {
  for (double& value : classes)
    if (value < kSmallestNumber) value = 0;
}

// P(i | j, from, to) for every j = 0..from, each a row of i = 0..to.
std::vector<std::vector<double>> weightTable(int from, int to) {
  // Row j is indexed by the derived count, so the rows run 0..from and project can use class c + 1
  // directly as its row.
  std::vector<std::vector<double>> table;
  table.reserve(static_cast<std::size_t>(from) + 1);
  for (int j = 0; j <= from; ++j) table.push_back(hypergeometricWeights(j, from, to));
  return table;
}

// Classes 1..k of a spectrum projected to `to` alleles by the weights of its sample size,
// folded spectra as their minor allele counts; adds what falls outside the classes to `left`.
std::vector<double> project(const std::vector<double>& classes, int to, bool folded,
                            const std::vector<std::vector<double>>& weights, double& left) {
  // `full` holds entries 0..to, monomorphic ends included, before they are split off.
  std::vector<double> full(static_cast<std::size_t>(to) + 1, 0.0);
  for (std::size_t c = 0; c < classes.size(); ++c) {
    const double sites = classes[c];
    if (sites == 0) continue;
    // classes[c] is class c + 1, so it takes the weights of c + 1 alleles out of the original
    // sample.
    const auto& row = weights[c + 1];
    for (std::size_t i = 0; i < row.size(); ++i) full[i] += sites * row[i];
  }
  std::vector<double> out;
  if (folded) {
    const std::vector<double> minor = foldSpectrum(full);
    // The first entry of the folded result is added to `left`, and the remaining entries are the
    // classes.
    left += minor[0];
    out.assign(minor.begin() + 1, minor.end());
  } else {
    // Entries 0 and `to` are monomorphic in the smaller sample, so they go to `left`.
    left += full[0] + full[static_cast<std::size_t>(to)];
    out.assign(full.begin() + 1, full.end() - 1);
  }
  dropTiny(out);
  return out;
}

double total(const std::vector<double>& values) {
  double sum = 0;
  for (const double value : values) sum += value;
  return sum;
}

}  // namespace

Spectra foldedSpectra(const Spectra& spectra) {
  // A folded spectrum is returned as it is.
  if (spectra.folded) return spectra;
  Spectra out = spectra;
  out.folded = true;
  for (auto& dataset : out.datasets) {
    for (auto& gene : dataset.genes) {
      // Every vector is folded with the original sample size, and the sample size itself is left
      // unchanged.
      gene.selected = fold(gene.selected, spectra.sampleSize);
      gene.neutral = fold(gene.neutral, spectra.sampleSize);
    }
  }
  return out;
}

Checked<Reshaped> projectedSpectra(const Spectra& spectra, int sampleSize,
                                   const std::string& file) {
  const int from = spectra.sampleSize;
  // The target must lie in 2..from, and the current size itself is allowed: from 20 to 30 is
  // refused.
  if (sampleSize < 2 || sampleSize > from) {
    Refusal refusal =
        Refusal::inFile(file + ": the spectra are of a sample of " + std::to_string(from) +
                            "; a projection goes to a smaller sample, from 2 to " +
                            std::to_string(from) + ", not to " + std::to_string(sampleSize),
                        file);
    refusal.field = "sample-size";
    return refusal;
  }
  Reshaped result;
  result.spectra = spectra;
  result.spectra.sampleSize = sampleSize;
  const auto weights = weightTable(from, sampleSize);
  for (auto& dataset : result.spectra.datasets) {
    for (auto& gene : dataset.genes) {
      // The polymorphisms are summed before projection, so the total is that of the input classes.
      result.polymorphisms += total(gene.selected) + total(gene.neutral);
      gene.selected =
          project(gene.selected, sampleSize, spectra.folded, weights, result.leftClasses);
      gene.neutral = project(gene.neutral, sampleSize, spectra.folded, weights, result.leftClasses);
    }
  }
  return result;
}

Checked<Reshaped> binnedFrequencies(const Source& source, int sampleSize, int frequencySample,
                                    const GivenSites& sites) {
  const MkTable& table = source.table();
  const std::string& file = source.file;
  if (!table.frequencies) {
    return Refusal::inFile(file + ": " + "holds no per-SNP frequencies to make spectra of", file);
  }
  const int m = frequencySample;
  const int n = sampleSize;
  // The spectra's sample must lie between 2 and the number of alleles the frequencies were counted
  // among.
  if (n < 2 || m < n) {
    Refusal refusal = Refusal::inFile(
        file + ": the frequencies are counted among " + std::to_string(m) +
            " alleles; the spectra can have from 2 to that many, not " + std::to_string(n),
        file);
    refusal.field = "sample-size";
    return refusal;
  }
  // The sites come from each gene's Ln and Ls, or else from both command-line options.
  if (!table.sites && (!sites.selected || !sites.neutral)) {
    Refusal refusal = Refusal::inFile(
        file +
            ": the lines give no sites (no Ln and Ls); spectra need them: give the sites of "
            "every gene with --sites-selected N and --sites-neutral N",
        file, table.genes.empty() ? 0 : table.genes.front().line);
    // The field names the first option that is missing, selected before neutral.
    refusal.field = !sites.selected ? "sites-selected" : "sites-neutral";
    return refusal;
  }
  const auto weights = weightTable(m, n);
  Reshaped result;
  Spectra& spectra = result.spectra;
  spectra.sampleSize = n;
  spectra.folded = false;
  SpectraDataset dataset{
      .name = file, .line = table.genes.empty() ? 0 : table.genes.front().line, .genes = {}};
  dataset.genes.reserve(table.genes.size());
  for (const auto& mk : table.genes) {
    SpectraGene gene;
    gene.name = mk.name;
    gene.line = mk.line;
    // A gene's own Ln and Ls take precedence over the command-line sites.
    gene.selectedSites = mk.ln ? *mk.ln : *sites.selected;
    gene.neutralSites = mk.ls ? *mk.ls : *sites.neutral;
    // The divergence is counted on the same sites as the polymorphisms.
    gene.divergence = Divergence{gene.selectedSites, mk.dn, gene.neutralSites, mk.ds};
    const auto bin = [&](const std::vector<SnpFrequency>& frequencies, int field, const char* what,
                         std::vector<double>& classes) -> Checked<void> {
      classes.assign(static_cast<std::size_t>(n - 1), 0.0);
      for (std::size_t s = 0; s < frequencies.size(); ++s) {
        const double f = frequencies[s].value;
        const double scaled = f * m;
        const double counted = std::round(scaled);
        const auto place = [&] {
          return std::string(what) + " frequency " + std::to_string(s + 1);
        };
        // The frequency must round a whole count of m alleles, allowing half a unit of its last
        // digit plus 1e-12. With m = 3, 0.33 gives count 1 and 1/3 lies 0.0033 away, within 0.005,
        // so it is accepted; with m = 10, 0.33 gives 3 and 0.3 lies 0.03 away, so it is refused.
        if (std::abs(f - counted / m) > frequencies[s].halfUnit + 1e-12) {
          return fieldRefusal(file, mk.line, field, place(),
                              "the frequency " + messageNumber(f) + " is " + messageNumber(scaled) +
                                  " of " + std::to_string(m) +
                                  " alleles, not a whole count; give the number of alleles the "
                                  "frequencies were counted among with --snp-sample-size M");
        }
        // A count of 0 or m is monomorphic in the sample of m, so it is refused.
        if (counted < 1 || counted > m - 1) {
          return fieldRefusal(file, mk.line, field, place(),
                              "the frequency " + messageNumber(f) + " is " +
                                  messageNumber(counted) + " of " + std::to_string(m) +
                                  " alleles, which is not a polymorphism; give the number of "
                                  "alleles the frequencies were counted among with "
                                  "--snp-sample-size M");
        }
        const auto& row = weights[static_cast<std::size_t>(counted)];
        result.polymorphisms += 1;
        // Each SNP counts once, and the share its row puts at 0 or n alleles goes to leftClasses.
        result.leftClasses += row[0] + row[static_cast<std::size_t>(n)];
        for (int i = 1; i < n; ++i)
          classes[static_cast<std::size_t>(i - 1)] += row[static_cast<std::size_t>(i)];
      }
      return {};
    };
    // The field numbers 3 and 5 match where readMkSnp found the frequency lists.
    if (auto done = bin(mk.selectedFrequencies, 3, "Pn", gene.selected); !done)
      return done.refusal();
    if (auto done = bin(mk.neutralFrequencies, 5, "Ps", gene.neutral); !done) return done.refusal();
    dataset.genes.push_back(std::move(gene));
  }
  // All genes go into a single dataset named after the file.
  spectra.datasets.push_back(std::move(dataset));
  return result;
}

}  // namespace zelk::formats
