#pragma once
// Figures of an analysis's results, drawn from the results document `zelk --json` writes:
// what a figure shows is read from the document's quantities and tables, never recomputed
// from the data. Each figure is drawn onto a QCustomPlot, so the same drawing serves the
// desktop program's Plots window and the `zelk plot` command.

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "results_document.h"

class QCustomPlot;

namespace zelk::plot {

// Clears `plot` and draws `figure` of `results` on it.
void drawFigure(QCustomPlot& plot, const nlohmann::json& results, const Figure& figure);

// Lays the figure out at `width` by `height` pixels, so that its next drawing at that size
// has the ticks that fit the panels' widths there (saveFigure does it itself).
void settle(QCustomPlot& plot, int width, int height);

// Writes what `plot` shows to `path`, as PNG, SVG or PDF by the file's extension, `width` by
// `height` pixels (points for PDF), whole or not at all: an earlier file stays as it was when
// the write fails. Returns an empty text or why it could not be written.
std::string saveFigure(QCustomPlot& plot, const std::filesystem::path& path, int width, int height);

}  // namespace zelk::plot
