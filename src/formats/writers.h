#pragma once
// Spectra written in the other programs' formats, as the readers read them. Numbers are written
// in their shortest exact form, so what is read back is what was written. What a format cannot
// keep is added to `notes` (genes pooled into one spectrum, sites or divergence it has no place
// for); what it cannot hold at all is refused.

#include <string>
#include <vector>

#include "common/refusal.h"
#include "formats/model.h"

namespace zelk::formats {

// One line per dataset, its genes pooled (summed); "#unfolded" on line 2 for unfolded spectra.
// `comment` is line 1.
Checked<std::string> dofeText(const Spectra& spectra, const std::string& comment,
                              std::vector<std::string>& notes);

// One dataset of unfolded spectra: its genes as pairs of neutral and selected lines.
Checked<std::string> polyDfeText(const Spectra& spectra, const std::string& comment,
                                 std::vector<std::string>& notes);

// Unfolded spectra, a neutral and a selected column per dataset (named PREFIX.neutral and
// PREFIX.selected when there are several), genes pooled; row 0 the sites less the polymorphisms
// and the substitutions, row n the substitutions.
Checked<std::string> fastDfeText(const Spectra& spectra, std::vector<std::string>& notes);

// One dataset as two dadi spectra, the synonymous (neutral) and the non-synonymous (selected);
// genes pooled, the monomorphic entries (and those above n/2 when folded) masked.
struct DadiTexts {
  std::string neutral;
  std::string selected;
};
Checked<DadiTexts> dadiTexts(const Spectra& spectra, const std::string& comment,
                             std::vector<std::string>& notes);

// The genes of a dataset added into one: sites, classes and, when every gene has it, divergence.
SpectraGene pooledGene(const SpectraDataset& dataset);

}  // namespace zelk::formats
