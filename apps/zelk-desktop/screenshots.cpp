#include "screenshots.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QRegularExpression>
#include <QTextStream>
#include <cstdio>

#include "analyses.h"
#include "desktop_app.h"

namespace zelk::desktop {
namespace {

// The bundled examples: beside the program when installed, else in the source tree.
QString examplesDirectory() {
  const QByteArray fromEnvironment = qgetenv("ZELK_EXAMPLES_DIR");
  if (!fromEnvironment.isEmpty()) return QString::fromLocal8Bit(fromEnvironment);
  return ZELK_EXAMPLES_DIR;
}

bool save(QWidget& widget, const QDir& directory, const QString& name) {
  widget.ensurePolished();
  QApplication::processEvents();
  const QString path = directory.filePath(name + ".png");
  if (!widget.grab().save(path)) {
    std::fprintf(stderr, "zelk-desktop: cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  return true;
}

}  // namespace

int renderScreenshots(const QString& directory) {
  // Pictures leave the user's recent files and window places alone.
  QCoreApplication::setOrganizationName("Zelk screenshots");
  QDir out(directory);
  if (!out.mkpath(".")) {
    std::fprintf(stderr, "zelk-desktop: cannot make the folder %s\n", qPrintable(directory));
    return 1;
  }
  const QDir examples(examplesDirectory());
  const QString dataset = examples.filePath("multi_dataset.tsv");
  if (!QFileInfo::exists(dataset)) {
    std::fprintf(stderr, "zelk-desktop: cannot find the example %s (set ZELK_EXAMPLES_DIR)\n",
                 qPrintable(dataset));
    return 1;
  }
  ScriptedPrompter prompter;
  prompter.answers[Zelk::datasetSlot().id] = dataset.toStdString();
  DesktopApp app(&prompter);
  app.start(false);
  bool ok = true;

  WelcomeWindow welcome;
  welcome.show();
  ok = save(welcome, out, "welcome-window") && ok;
  welcome.hide();

  app.openDataset(dataset);
  ok = save(app.dataWindow(), out, "data-window") && ok;

  app.setSeed(1);
  for (const char* command : {"fww", "neutrality-index"}) {
    const AnalysisInfo* analysis = findAnalysis(command);
    app.openDataset(dataset);
    app.startRun(*analysis, OptionValues(analysis->options));
    app.waitForRun();
  }
  app.resultsWindow().resize(900, 560);
  ok = save(app.resultsWindow(), out, "results-window") && ok;

  // The Plots window with each figure of each run.
  PlotsWindow& plots = app.plotsWindow();
  plots.resize(1000, 600);
  plots.show();
  for (int run = 0; run < plots.runCount(); ++run) {
    plots.chooseRun(run);
    for (const QString& figure : plots.figureNames()) {
      plots.chooseFigure(figure);
      QString name = figure;
      name.replace(QRegularExpression("[^A-Za-z0-9-]+"), "-");
      ok = save(plots, out, QString("plots-window-%1-%2").arg(run + 1).arg(name)) && ok;
    }
  }
  plots.hide();

  ProgressView& progress = app.progressView();
  progress.show("Bootstrap", 65000);
  progress.setValue("Bootstrap", 26000);
  ok = save(progress, out, "progress-window") && ok;
  progress.hide();

  for (const auto& analysis : allAnalyses()) {
    if (analysis.dialog.empty()) continue;
    AnalysisDialog dialog(analysis);
    dialog.show();
    ok = save(dialog, out, "dialog-" + QString::fromStdString(analysis.command)) && ok;
    dialog.hide();
  }
  return ok ? 0 : 1;
}

}  // namespace zelk::desktop
