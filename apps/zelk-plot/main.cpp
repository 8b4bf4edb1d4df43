// zelk-plot: draws the figures of a results document (zelk --json) to PNG, SVG or PDF files,
// without a display. `zelk plot ...` runs this program.

#include <qcustomplot.h>
#include <CLI/CLI.hpp>
#include <QApplication>
#include <QByteArray>
#include <cstdio>
#include <cstdlib>

#include "figures.h"
#include "interrupt.h"
#include "output_files.h"

namespace {

constexpr int kCompleted = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// The program only writes files, so it always draws offscreen: whatever DISPLAY says (unset,
// empty, a closed session, a server reached by ssh), no display is needed or asked for.
void drawOffscreen() {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

// Qt's messages, without its notes about the runtime folder (XDG_RUNTIME_DIR), which a program
// that only writes files never uses.
QtMessageHandler qtMessages = nullptr;
void withoutRuntimeFolderNotes(QtMsgType type, const QMessageLogContext& context,
                               const QString& message) {
  if (message.startsWith("QStandardPaths: ")) return;
  if (qtMessages != nullptr) {
    qtMessages(type, context, message);
  } else {
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "zelk plot: draws a figure of the results a zelk analysis wrote with --json, as PNG, SVG "
      "or PDF by the output file's extension."};
  app.name("zelk plot");
  std::string results;
  std::string figureName;
  std::string out;
  bool list = false;
  int width = 900;
  int height = 560;
  app.add_option("RESULTS", results, "results document written by zelk --json")->required();
  app.add_option("--figure", figureName,
                 "the figure to draw, by its name (see --list; default: the first)");
  app.add_option("--out", out, "the file to write: .png, .svg or .pdf")->type_name("FILE");
  app.add_flag("--list", list, "list the figures the document has data for, and their titles");
  app.add_option("--width", width, "width in pixels (points for PDF)")
      ->capture_default_str()
      ->check(CLI::Range(100, 10000));
  app.add_option("--height", height, "height in pixels (points for PDF)")
      ->capture_default_str()
      ->check(CLI::Range(100, 10000));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int status = app.exit(error);
    return status == 0 ? kCompleted : kUsage;
  }
  if (!list && out.empty()) {
    std::fprintf(stderr, "zelk plot: give the file to write with --out FILE (or --list)\n");
    return kUsage;
  }

  // The figure never replaces the document it is drawn from, nor anything but a regular file,
  // and its folder must be there to write in.
  if (!out.empty()) {
    if (const auto refused =
            zelk::cli::refuseOutputs({{"the results document", results}}, {{"--out", out}})) {
      std::fprintf(stderr, "zelk plot: %s\n", refused->c_str());
      return kFailed;
    }
  }
  // An interrupted program leaves no temporary file of its figure behind.
  zelk::cli::installCleanupOnInterrupt();

  std::string error;
  const auto document = zelk::plot::readResults(results, error);
  if (!document) {
    std::fprintf(stderr, "zelk plot: %s\n", error.c_str());
    return kFailed;
  }
  const auto figures = zelk::plot::figuresOf(*document);
  if (list) {
    for (const auto& figure : figures)
      std::printf("%s\t%s\n", figure.name.c_str(), figure.title.c_str());
    return kCompleted;
  }
  if (figures.empty()) {
    std::fprintf(stderr,
                 "zelk plot: %s has nothing to draw (no analysed dataset with samples, "
                 "replicates, a likelihood surface or DFE shares)\n",
                 results.c_str());
    return kFailed;
  }
  const zelk::plot::Figure* chosen = &figures.front();
  if (!figureName.empty()) {
    chosen = nullptr;
    for (const auto& figure : figures)
      if (figure.name == figureName) chosen = &figure;
    if (!chosen) {
      std::fprintf(stderr, "zelk plot: %s has no figure \"%s\"; it has:\n", results.c_str(),
                   figureName.c_str());
      for (const auto& figure : figures) std::fprintf(stderr, "  %s\n", figure.name.c_str());
      return kUsage;
    }
  }

  drawOffscreen();
  qtMessages = qInstallMessageHandler(withoutRuntimeFolderNotes);
  QApplication application(argc, argv);
  QCustomPlot plot;
  plot.resize(width, height);
  zelk::plot::drawFigure(plot, *document, *chosen);
  if (const auto failure = zelk::plot::saveFigure(plot, out, width, height); !failure.empty()) {
    std::fprintf(stderr, "zelk plot: %s\n", failure.c_str());
    return kFailed;
  }
  return kCompleted;
}
