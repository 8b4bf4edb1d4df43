#pragma once
// Figures of an analysis's results, drawn from the results document `zelk --json` writes:
// what a figure shows is read from the document's quantities and tables, never recomputed
// from the data. Each figure is drawn onto a QCustomPlot, so the same drawing serves the
// desktop program's Plots window and the `zelk plot` command.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

class QCustomPlot;

namespace zelk::plot {

enum class FigureKind {
  DfeShares,  // shares of new mutations in the Ns classes, a group of bars per dataset
  Chains,     // trace and density of one column of samples, a colour per chain
  Bootstrap,  // distribution of bootstrap replicates with its limits, a panel per dataset
  Profile,    // profile log-likelihood of the shared alpha
  NeFactors,  // each gene's Ne factor with its interval, sorted
  Spectra,    // observed site frequency spectra beside those the DFE model expects
  Merits,     // each paper's merit against its journal's impact factor, with the thresholds
};

struct Figure {
  std::string name;   // what --figure takes, e.g. "dfe" or "chains:Shape"
  std::string title;  // the figure's title as drawn
  FigureKind kind;
  std::size_t dataset = 0;  // the dataset's place in `datasets` (all but DfeShares and Bootstrap)
  std::string column;       // the column of `samples` (Chains)
};

// Reads a results document; on failure returns nothing and says why in `error`.
std::optional<nlohmann::json> readResults(const std::filesystem::path& path, std::string& error);

// The figures a document has data for, in a fixed order: DFE shares, chains of each sampled
// column, bootstrap distributions, the likelihood profile, the Ne factors, the DFE spectra,
// the citation merits. A figure of one dataset is named with the dataset's number in a
// document of several: `chains:COLUMN` or `chains:D:COLUMN`, `profile` or `profile:D`,
// `ne-factors` or `ne-factors:D`, `site-frequencies` or `site-frequencies:D`, `merits` or
// `merits:D`.
std::vector<Figure> figuresOf(const nlohmann::json& results);

// Clears `plot` and draws `figure` of `results` on it.
void drawFigure(QCustomPlot& plot, const nlohmann::json& results, const Figure& figure);

// Lays the figure out at `width` by `height` pixels, so that its next drawing at that size
// has the ticks that fit the panels' widths there (saveFigure does it itself).
void settle(QCustomPlot& plot, int width, int height);

// Writes what `plot` shows to `path`, as PNG, SVG or PDF by the file's extension, `width` by
// `height` pixels (points for PDF). Returns an empty text or why it could not be written.
std::string saveFigure(QCustomPlot& plot, const std::filesystem::path& path, int width, int height);

}  // namespace zelk::plot
