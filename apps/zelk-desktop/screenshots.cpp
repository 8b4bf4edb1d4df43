#include "screenshots.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QMenuBar>
#include <QPixmap>
#include <QRegularExpression>
#include <QTextStream>
#include <cstdio>

#include "analyses.h"
#include "desktop_app.h"
#include "dfe/dfe_methods.h"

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
  // The window drawn as the screen shows it once the events of the last run are handled:
  // grabbed at once, its menu bar may still lack some of its menus.
  if (auto* window = qobject_cast<QMainWindow*>(&widget)) window->menuBar()->update();
  QElapsedTimer settle;
  settle.start();
  while (settle.elapsed() < 200) QApplication::processEvents(QEventLoop::AllEvents, 20);
  const QString path = directory.filePath(name + ".png");
  if (!widget.grab().save(path)) {
    std::fprintf(stderr, "zelk-desktop: cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  return true;
}

// An analysis's defaults with some options changed, named by their command-line flags and
// tokens, as a script would give them.
OptionValues optionsOf(const AnalysisInfo& analysis,
                       std::initializer_list<std::pair<const char*, const char*>> changes) {
  OptionValues values(analysis.options);
  for (const auto& [flag, token] : changes)
    for (const auto& option : analysis.options)
      if (option.flag == flag) {
        const OptionChoice* choice = option.choiceByToken(token);
        values.set(option.field, choice ? choice->value : token);
      }
  return values;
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
  app.resultsWindow().resize(app.resultsWindow().preferredSize().width(), 560);
  ok = save(app.resultsWindow(), out, "results-window") && ok;

  // A refusal follows its run's report in the results text.
  const AnalysisInfo* unweighted = findAnalysis("fwwuw");
  app.openDataset(examples.filePath("four_column.tsv"));
  app.startRun(*unweighted, OptionValues(unweighted->options));
  app.waitForRun();
  ok = save(app.resultsWindow(), out, "results-window-refusal") && ok;

  // Runs that give the Plots window every kind of figure: the DFE's (on a lookup table for
  // n = 10, which scripts/screenshots makes, given in ZELK_SCREENSHOT_TABLE), the shared
  // alpha's profile, the Ne factors and the citation merits.
  const QByteArray table = qgetenv("ZELK_SCREENSHOT_TABLE");
  if (table.isEmpty())
    std::fprintf(stderr,
                 "zelk-desktop: no lookup table in ZELK_SCREENSHOT_TABLE: the Plots "
                 "window is shown without the DFE figures\n");
  else
    prompter.answers[dfe::DFEmethods::tableSlot(false).id] = table.toStdString();
  const struct {
    const char* command;
    const char* example;
    std::initializer_list<std::pair<const char*, const char*>> changes;
  } runs[] = {
      {"rppq", "dfe_rppq.tsv", {{"burn-in", "2000"}, {"reps", "20000"}, {"sampling", "100"}}},
      {"castane-rp", "multi_dataset.tsv", {{"surface", "yes"}}},
      {"ne", "ne.tsv", {{"posteriors", "yes"}, {"reps", "20000"}}},
      {"citation", "citation.tsv", {}},
  };
  for (const auto& run : runs) {
    if (table.isEmpty() && std::string_view(run.command) == "rppq") continue;
    const AnalysisInfo* analysis = findAnalysis(run.command);
    app.openDataset(examples.filePath(run.example));
    app.startRun(*analysis, optionsOf(*analysis, run.changes));
    app.waitForRun();
  }

  // The Plots window with each kind of figure once (of the chains, the shape's).
  PlotsWindow& plots = app.plotsWindow();
  plots.resize(1000, 600);
  plots.show();
  QStringList shown;
  for (int run = 0; run < plots.runCount(); ++run) {
    plots.chooseRun(run);
    const QStringList figures = plots.figureNames();
    for (const QString& figure : figures) {
      const QString kind = figure.section(':', 0, 0);
      if (shown.contains(kind)) continue;
      if (kind == "chains" && figure != "chains:Shape" && figures.contains("chains:Shape"))
        continue;
      plots.chooseFigure(figure);
      ok = save(plots, out, "plots-window-" + kind) && ok;
      shown << kind;
    }
  }
  plots.hide();

  // The progress window of a sampler, a second into its run.
  ProgressView& view = app.progressView();
  progressWindow progress(view, app.platform());
  progress.start("Analysis running ", 20000);
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 1000) QApplication::processEvents(QEventLoop::AllEvents, 50);
  progress.upDate("Analysis running 8000   shape= 0.25235   Mean 4Nes= 1187.50216", 8000);
  ok = save(view, out, "progress-window") && ok;
  progress.finish();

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
