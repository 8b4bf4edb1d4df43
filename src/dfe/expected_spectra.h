#pragma once
// The site frequency spectra a DFE model expects at a parameter vector, summed over the
// genes: what a figure of the fit compares with the observed spectra. A class's expected
// count is the Poisson mean the likelihood gives it, r_f N u L e_f (with e_f the table's
// entry at the gene's grid point for the non-synonymous class, the neutral entry for the
// synonymous one, and the adaptive mixture for the adaptive-class model).
//
// The results average these over the recorded samples, the posterior mean of the expected
// spectra, rather than evaluate them at the parameters' posterior means: a gene's size and
// rate factors are pinned down mostly through their product, and the product of their
// means can lie far from the mean of their product.

#include <cstdint>
#include <vector>

#include "dfe/dfe_chain.h"
#include "dfe/dfe_tables.h"
#include "shell/matrix.h"

namespace zelk::dfe {

// Adds the spectra the genes of `data` expect at `parameters` (positions from 1, as the chain
// keeps them) to `pn` and `ps`, by class from class 1 at index 0 (k `classes`). A class
// outside the likelihood (class 1 when singletons are left out) gets nothing. Returns the
// number of genes outside the table's grid, which the model gives no spectrum and which add
// nothing.
std::int32_t addExpectedSpectra(const ModelSettings& settings, const Matrix& data,
                                std::int32_t classes, const DfeTables& tables,
                                const std::vector<double>& parameters, std::vector<double>& pn,
                                std::vector<double>& ps);

// The observed spectra of all genes, by class from class 1 at index 0.
void observedSpectra(const Matrix& data, std::int32_t classes, std::vector<double>& pn,
                     std::vector<double>& ps);

}  // namespace zelk::dfe
