// The figures drawn from small results documents, offscreen: each figure's title, axis labels
// and drawn items (bars, points, series, lines) against the document's numbers; the files
// written in each format; damaged documents refused or drawn without harm; and `zelk plot` on
// the command line: the document it refuses to overwrite, its figure on a full disk, and its
// run whatever DISPLAY says.

#include <qcustomplot.h>
#include <QClipboard>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "analyses.h"
#include "desktop_app.h"
#include "figures.h"
#include "support/confused_json.h"
#include "support/small_disk.h"

using zelk::plot::Figure;

namespace {

// Reads a fixture through readResults, the same reader the program uses, and ends the test run if
// it is refused, so every test starts from a document that was accepted.
nlohmann::json fixture(const char* name) {
  std::string error;
  auto document = zelk::plot::readResults(std::string(ZELK_PLOT_FIXTURES) + "/" + name, error);
  if (!document) qFatal("%s", error.c_str());
  return *document;
}

// Looks the figure up by name among those figuresOf lists; a name that is not there ends the run
// instead of returning.
Figure figureNamed(const nlohmann::json& document, const std::string& name) {
  for (const auto& figure : zelk::plot::figuresOf(document))
    if (figure.name == name) return figure;
  qFatal("no figure %s", name.c_str());
}

// The title is taken from the layout's first cell; when that cell holds no text element the result
// is empty, which the damaged-document tests count as a failure.
QString titleOf(QCustomPlot& plot) {
  auto* title = qobject_cast<QCPTextElement*>(plot.plotLayout()->element(0, 0));
  return title ? title->text() : QString();
}

// Bottom then left label of each axis rect in order, so a figure of two panels gives four labels.
QStringList axisLabels(QCustomPlot& plot) {
  QStringList labels;
  for (auto* rect : plot.axisRects())
    labels << rect->axis(QCPAxis::atBottom)->label() << rect->axis(QCPAxis::atLeft)->label();
  return labels;
}

// Collects the plot's items of one type, skipping those that do not cast to it.
template <typename Item>
QList<Item*> itemsOf(QCustomPlot& plot) {
  QList<Item*> found;
  for (int i = 0; i < plot.itemCount(); ++i)
    if (auto* item = qobject_cast<Item*>(plot.item(i))) found << item;
  return found;
}

// Collects the plot's plottables of one type, such as bars or error bars, keeping their order.
template <typename Plottable>
QList<Plottable*> plottablesOf(QCustomPlot& plot) {
  QList<Plottable*> found;
  for (int i = 0; i < plot.plottableCount(); ++i)
    if (auto* plottable = qobject_cast<Plottable*>(plot.plottable(i))) found << plottable;
  return found;
}

// Whether each line of text in the legends (the chains' diagnostics, after the chains'
// entries) is drawn red.
struct Ended {
  // The process's exit code, or -1 when it did not exit normally, so a crash never passes as an
  // exit status.
  int status;
  // Everything the process wrote to standard error, read as UTF-8.
  QString err;
};

// Runs a program to its end, with the environment given (the test's own otherwise).
Ended runProgram(
    const QString& program, const QStringList& arguments,
    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
  QProcess process;
  process.setProcessEnvironment(environment);
  process.start(program, arguments);
  // Waits at most a minute for the process to finish.
  process.waitForFinished(60000);
  const int status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  return {status, QString::fromUtf8(process.readAllStandardError())};
}

QByteArray readAll(const QString& path) {
  QFile file(path);
  // An unreadable or missing file reads as empty, so comparisons with the expected bytes fail
  // instead of ending the run.
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The temporary files left in a folder.
QStringList partialFiles(const QString& folder) {
  // Hidden files are included in the search, so temporary files whose names start with a dot are
  // found too.
  return QDir(folder).entryList({"*.partial-*"}, QDir::Files | QDir::Hidden);
}

// Goes through every legend inset of every panel; entries that are not plottable legend items are
// the diagnostic lines, recorded in order as red or not.
QList<bool> diagnosticsInRed(QCustomPlot& plot) {
  QList<bool> red;
  for (auto* rect : plot.axisRects()) {
    for (int i = 0; i < rect->insetLayout()->elementCount(); ++i) {
      auto* legend = qobject_cast<QCPLegend*>(rect->insetLayout()->elementAt(i));
      if (!legend) continue;
      for (int k = 0; k < legend->itemCount(); ++k)
        if (!qobject_cast<QCPPlottableLegendItem*>(legend->item(k)))
          red << (legend->item(k)->textColor() == QColor(Qt::red));
    }
  }
  return red;
}

}  // namespace

// Each slot draws one figure of a fixture into its own QCustomPlot and then inspects the title,
// labels, plottables and items it produced.
class PlotFiguresTest : public QObject {
  Q_OBJECT

 private slots:
  // Each row pairs a fixture with the names of the figures it should list, in the order expected.
  void listsTheFiguresEachDocumentHasDataFor_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("chains") << "chains.json" << QStringList{"chains:LogLike", "chains:Shape"};
    QTest::newRow("dfe, several datasets")
        << "dfe.json"
        << QStringList{"dfe", "chains:2:Nes(0-1)", "chains:2:Nes(1-10)", "chains:2:Nes(10-100)",
                       "chains:2:Nes(>100)"};
    QTest::newRow("bootstrap") << "bootstrap.json" << QStringList{"bootstrap"};
    QTest::newRow("profile") << "profile.json" << QStringList{"profile"};
    QTest::newRow("ne factors") << "ne_factors.json" << QStringList{"ne-factors"};
    QTest::newRow("site frequencies, a dataset refused")
        << "site_frequencies.json" << QStringList{"site-frequencies:1"};
    QTest::newRow("merits") << "merits.json" << QStringList{"merits"};
  }
  // The names are compared as a list, so the order of the figures matters as well as which ones
  // are listed.
  void listsTheFiguresEachDocumentHasDataFor() {
    QFETCH(QString, file);
    QFETCH(QStringList, names);
    QStringList found;
    for (const auto& figure : zelk::plot::figuresOf(fixture(file.toUtf8().constData())))
      found << QString::fromStdString(figure.name);
    QCOMPARE(found, names);
  }

  void dfeSharesAreAGroupOfBarsPerAnalysedDatasetWithIntervals() {
    const auto document = fixture("dfe.json");
    QCustomPlot plot;
    // The figure is drawn from the same document whose figure list it came from.
    zelk::plot::drawFigure(plot, document, figureNamed(document, "dfe"));
    QCOMPARE(titleOf(plot), QString("Shares of new mutations by Ns class"));
    QCOMPARE(axisLabels(plot), (QStringList{"Ns class", "Share of new mutations"}));
    const auto bars = plottablesOf<QCPBars>(plot);
    QCOMPARE(bars.size(), 2);  // the refused dataset has no group
    QCOMPARE(bars[0]->name(), QString("dataset 1: Drosophila"));
    QCOMPARE(bars[1]->name(), QString("dataset 2: yeast"));
    for (auto* group : bars) QCOMPARE(group->data()->size(), 4);
    // The second group's first bar is its class 0-1 share.
    QCOMPARE(bars[1]->data()->at(0)->value, 0.5);
    const auto errors = plottablesOf<QCPErrorBars>(plot);
    QCOMPARE(errors.size(), 2);
    // Dataset 1 has its limits in the quantities: 0.05 either side.
    QCOMPARE(errors[0]->data()->at(0).errorMinus, 0.05);
    QCOMPARE(errors[0]->data()->at(3).errorPlus, 0.05);
    // Dataset 2 has spreads only: its class 0-1 has samples 0.5 0.6 0.4 0.5, so with a 0
    // added its limits are places 0 and 4 of 0 0.4 0.5 0.5 0.6.
    QCOMPARE(errors[1]->data()->at(0).errorMinus, 0.5);
    QCOMPARE(errors[1]->data()->at(0).errorPlus, 0.6 - 0.5);
    // The Ns classes are labelled with text ticks, one for each bar of a group.
    auto* ticker = dynamic_cast<QCPAxisTickerText*>(
        plot.axisRects()[0]->axis(QCPAxis::atBottom)->ticker().data());
    QVERIFY(ticker);
    QCOMPARE(ticker->ticks().values(), (QList<QString>{"0-1", "1-10", "10-100", ">100"}));
  }

  void chainsShowATraceAndADensityPerChainWithTheirDiagnostics() {
    const auto document = fixture("chains.json");
    QCustomPlot plot;
    zelk::plot::drawFigure(plot, document, figureNamed(document, "chains:Shape"));
    QCOMPARE(titleOf(plot), QString("Chains of Shape"));
    QCOMPARE(axisLabels(plot), (QStringList{"Step", "Shape", "Shape", "Density"}));
    QCOMPARE(plot.graphCount(), 4);  // a trace and a density for each of the two chains
    auto* trace = plot.axisRects()[0];
    QCOMPARE(trace->graphs().size(), 2);
    QCOMPARE(trace->graphs()[0]->data()->size(), 9);  // one of chain 1's samples is undefined
    QCOMPARE(trace->graphs()[1]->data()->size(), 10);
    QCOMPARE(trace->graphs()[0]->data()->at(0)->key, 110.0);
    // The two chains' traces are told apart by the colour of their pens.
    QVERIFY(trace->graphs()[0]->pen().color() != trace->graphs()[1]->pen().color());
    // The second panel holds the chains' densities, one graph for each.
    QCOMPARE(plot.axisRects()[1]->graphs().size(), 2);
    // Bulk ESS 150 over 2 chains is 75 per chain: red; tail ESS 400 and R-hat 1.002: not.
    QCOMPARE(diagnosticsInRed(plot), (QList<bool>{false, true, false}));
    // The burn-in of 100 steps is shaded.
    const auto shades = itemsOf<QCPItemRect>(plot);
    QCOMPARE(shades.size(), 1);
    QCOMPARE(shades[0]->bottomRight->coords().x(), 100.0);

    QCustomPlot logLike;
    zelk::plot::drawFigure(logLike, document, figureNamed(document, "chains:LogLike"));
    // For LogLike it is the first diagnostic line that is drawn red.
    QCOMPARE(diagnosticsInRed(logLike), (QList<bool>{true, false, false}));
  }

  // The density panel is a third of the figure's width: at the size of the README's figure
  // (900 by 480) its tick labels, such as 0.175 and 0.2 for samples between 0.15 and 0.25,
  // stand apart, and there are still at least two of them.
  void theDensityPanelsTickLabelsDoNotOverlap_data() {
    // Each row gives the lowest sample, the spread of the samples and the width at which the
    // figure is saved.
    QTest::addColumn<double>("lowest");
    QTest::addColumn<double>("spread");
    QTest::addColumn<int>("width");
    QTest::newRow("shape, 900 wide") << 0.15 << 0.1 << 900;
    QTest::newRow("mean 4Ns, 900 wide") << 187000.0 << 60000.0 << 900;
    QTest::newRow("log-likelihood, 600 wide") << -1234.5 << 3.0 << 600;
  }
  void theDensityPanelsTickLabelsDoNotOverlap() {
    QFETCH(double, lowest);
    QFETCH(double, spread);
    QFETCH(int, width);
    auto document = fixture("chains.json");
    // The sample rows of the first dataset's first table, whose fourth column is rewritten.
    auto& rows = document["datasets"][0]["tables"][0]["rows"];
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (!rows[i][3].is_null()) rows[i][3] = lowest + spread * static_cast<double>(i % 7) / 6.0;
    QCustomPlot plot;
    zelk::plot::drawFigure(plot, document, figureNamed(document, "chains:Shape"));
    QTemporaryDir dir;
    // saveFigure returns an empty string on success; the figure is laid out at the saved size, so
    // the ticks read below are the ones drawn at that width.
    QCOMPARE(zelk::plot::saveFigure(plot, dir.filePath("chains.png").toStdString(), width, 480),
             std::string());
    // The ticks as the figure was drawn.
    QCPAxis* axis = plot.axisRects()[1]->axis(QCPAxis::atBottom);
    const QVector<double> ticks = axis->tickVector();
    const QVector<QString> labels = axis->tickVectorLabels();
    QVERIFY2(ticks.size() >= 2, qPrintable(QString::number(ticks.size())));
    const QFontMetricsF metrics(axis->tickLabelFont());
    // The width of a space is taken as the smallest gap allowed between two labels.
    const double space = metrics.horizontalAdvance(' ');
    for (qsizetype i = 0; i + 1 < ticks.size(); ++i) {
      // A tick's label is centred on the tick, so its right edge lies half the label's width past
      // the tick's pixel.
      const double right = axis->coordToPixel(ticks[i]) + metrics.horizontalAdvance(labels[i]) / 2;
      const double left =
          axis->coordToPixel(ticks[i + 1]) - metrics.horizontalAdvance(labels[i + 1]) / 2;
      QVERIFY2(left - right >= space, qPrintable(QString("\"%1\" and \"%2\" are %3 pixels apart")
                                                     .arg(labels[i], labels[i + 1])
                                                     .arg(left - right)));
    }
  }

  void bootstrapDistributionsHaveAPanelPerDatasetWithTheirLimits() {
    const auto document = fixture("bootstrap.json");
    QCustomPlot plot;
    zelk::plot::drawFigure(plot, document, figureNamed(document, "bootstrap"));
    QCOMPARE(titleOf(plot), QString("Bootstrap distribution of alpha"));
    QCOMPARE(axisLabels(plot), (QStringList{"alpha", "Replicates", "alpha", "Replicates"}));
    const auto bars = plottablesOf<QCPBars>(plot);
    QCOMPARE(bars.size(), 2);
    // Adds up the heights of a histogram's bars, which is the number of replicates that fall into
    // a bin.
    const auto total = [](QCPBars* histogram) {
      double sum = 0;
      for (auto it = histogram->data()->constBegin(); it != histogram->data()->constEnd(); ++it)
        sum += it->value;
      return sum;
    };
    QCOMPARE(total(bars[0]), 5.0);  // six replicates, one undefined
    QCOMPARE(total(bars[1]), 3.0);
    // The estimate and both limits of each dataset.
    QCOMPARE(itemsOf<QCPItemStraightLine>(plot).size(), 6);
  }

  void theProfileRunsThroughTheSurfaceWithItsLimits() {
    const auto document = fixture("profile.json");
    QCustomPlot plot;
    zelk::plot::drawFigure(plot, document, figureNamed(document, "profile"));
    QCOMPARE(titleOf(plot), QString("Profile log-likelihood of the shared alpha"));
    QCOMPARE(axisLabels(plot), (QStringList{"alpha", "Profile log-likelihood"}));
    QCOMPARE(plot.graphCount(), 1);
    QCOMPARE(plot.graph(0)->data()->size(), 5);
    QList<double> vertical;
    QList<double> horizontal;
    for (auto* line : itemsOf<QCPItemStraightLine>(plot)) {
      // A line whose two points share an x is vertical and marks an alpha value; any other line is
      // horizontal and marks a log-likelihood.
      if (line->point1->coords().x() == line->point2->coords().x())
        vertical << line->point1->coords().x();
      else
        horizontal << line->point1->coords().y();
    }
    // The vertical lines are sorted before comparison, so their drawing order does not matter.
    std::sort(vertical.begin(), vertical.end());
    QCOMPARE(vertical, (QList<double>{0.3, 0.5, 0.75}));
    QCOMPARE(horizontal, (QList<double>{-12.0}));  // 2 below the maximum of -10
    // The x range reaches at least the upper limit, so the line drawn there can be seen.
    QVERIFY(plot.axisRects()[0]->axis(QCPAxis::atBottom)->range().contains(0.75));
  }

  void neFactorsAreSortedWithTheirIntervals() {
    const auto document = fixture("ne_factors.json");
    QCustomPlot plot;
    zelk::plot::drawFigure(plot, document, figureNamed(document, "ne-factors"));
    QCOMPARE(titleOf(plot), QString("Ne factor of each gene, sorted"));
    QCOMPARE(axisLabels(plot), (QStringList{"Gene, by Ne factor", "Ne factor"}));
    QCOMPARE(plot.graphCount(), 1);
    QList<double> means;
    for (auto it = plot.graph(0)->data()->constBegin(); it != plot.graph(0)->data()->constEnd();
         ++it)
      means << it->value;
    // The genes' mean factors come out in ascending order.
    QCOMPARE(means, (QList<double>{0.5, 1.0, 1.5}));
    const auto errors = plottablesOf<QCPErrorBars>(plot);
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors[0]->data()->at(0).errorMinus, 0.5 - 0.3);  // gene 2, the lowest
  }

  void spectraAreObservedBarsBesideTheExpectedPointsOfTheClassesInTheLikelihood() {
    const auto document = fixture("site_frequencies.json");
    QCustomPlot plot;
    zelk::plot::drawFigure(plot, document, figureNamed(document, "site-frequencies:1"));
    // The dataset is named on a line of its own.
    QCOMPARE(titleOf(plot),
             QString("Site frequency spectra, observed and expected\ndataset 1: flies"));
    QCOMPARE(axisLabels(plot), (QStringList{"Frequency class", "Non-synonymous polymorphisms",
                                            "Frequency class", "Synonymous polymorphisms"}));
    const auto bars = plottablesOf<QCPBars>(plot);
    QCOMPARE(bars.size(), 2);
    // Three bars in the first panel, one for each frequency class.
    QCOMPARE(bars[0]->data()->size(), 3);  // every class observed
    QCOMPARE(bars[1]->data()->at(0)->value, 90.0);
    QCOMPARE(plot.graphCount(), 2);
    // Class 1 is left out of the likelihood and expects nothing.
    QList<double> keys, expected;
    for (auto it = plot.graph(1)->data()->constBegin(); it != plot.graph(1)->data()->constEnd();
         ++it) {
      keys << it->key;
      expected << it->value;
    }
    QCOMPARE(keys, (QList<double>{2, 3}));
    // Only classes 2 and 3 have expected points, because class 1 is left out of the likelihood.
    QCOMPARE(expected, (QList<double>{31.25, 19.5}));
  }

  void meritsAreColouredByTheScoreThresholdBesideTheImpactFactorThreshold() {
    const auto document = fixture("merits.json");
    QCustomPlot plot;
    zelk::plot::drawFigure(plot, document, figureNamed(document, "merits"));
    QCOMPARE(titleOf(plot), QString("Merit of each paper against its impact factor"));
    QCOMPARE(axisLabels(plot), (QStringList{"Impact factor", "Merit"}));
    QCOMPARE(plot.graphCount(), 2);
    const auto keysOf = [](QCPGraph* graph) {
      QList<double> keys;
      for (auto it = graph->data()->constBegin(); it != graph->data()->constEnd(); ++it)
        keys << it->key;
      return keys;
    };
    // The first graph holds the papers whose score reaches the threshold of 2.
    QCOMPARE(plot.graph(0)->name(), QString("score \u2265 2"));
    QCOMPARE(keysOf(plot.graph(0)), (QList<double>{12, 30}));
    // The second graph holds the papers below the score threshold.
    QCOMPARE(keysOf(plot.graph(1)), (QList<double>{2.5, 10}));
    // The threshold is the integer part of what was typed, as the analysis reads it.
    const auto lines = itemsOf<QCPItemStraightLine>(plot);
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines[0]->point1->coords().x(), 10.0);
    // A merit with no spread (a single sample) is drawn without a bar.
    const auto errors = plottablesOf<QCPErrorBars>(plot);
    QCOMPARE(errors.size(), 2);
    QCOMPARE(errors[0]->data()->at(1).errorPlus, 0.0);
  }

  // Each row pairs a file name with the bytes its format starts with; the upper-case ".SVG" shows
  // that the extension is matched without regard to case.
  void savesEachFormatByItsExtension_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("start");
    QTest::newRow("png") << "figure.png" << QByteArray("\x89PNG");
    QTest::newRow("svg") << "figure.SVG" << QByteArray("<?xml");
    QTest::newRow("pdf") << "figure.pdf" << QByteArray("%PDF");
  }
  void savesEachFormatByItsExtension() {
    QFETCH(QString, file);
    QFETCH(QByteArray, start);
    QTemporaryDir dir;
    const auto document = fixture("dfe.json");
    QCustomPlot plot;
    zelk::plot::drawFigure(plot, document, figureNamed(document, "dfe"));
    const QString path = dir.filePath(file);
    QCOMPARE(zelk::plot::saveFigure(plot, path.toStdString(), 600, 400), std::string());
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    // The file's opening bytes must match the format chosen by its extension.
    QVERIFY(written.readAll().startsWith(start));
  }

  void refusesAnUnknownExtensionAndADocumentOfAnotherKind() {
    QTemporaryDir dir;
    QCustomPlot plot;
    const auto failure =
        zelk::plot::saveFigure(plot, dir.filePath("figure.gif").toStdString(), 600, 400);
    // The refusal lists the extensions that are accepted.
    QVERIFY(failure.find(".png, .svg or .pdf") != std::string::npos);
    QFile other(dir.filePath("other.json"));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.write(R"({"schema": "something else", "datasets": []})");
    other.close();
    std::string error;
    // A schema other than zelk-results is refused with a message saying so.
    QVERIFY(!zelk::plot::readResults(other.fileName().toStdString(), error));
    QVERIFY(error.find("not a results document") != std::string::npos);
    // A table whose row is shorter than its columns is refused before anything is drawn.
    QFile shortRow(dir.filePath("short.json"));
    QVERIFY(shortRow.open(QIODevice::WriteOnly));
    shortRow.write(R"({"schema": "zelk-results", "datasets": [{"status": "analysed",
        "tables": [{"name": "samples", "columns": ["Step", "Shape"], "rows": [[1]]}]}]})");
    shortRow.close();
    QVERIFY(!zelk::plot::readResults(shortRow.fileName().toStdString(), error));
    // The message names the place of the short row within the document.
    QVERIFY2(error.find("datasets[0].tables (a row of samples)") != std::string::npos,
             error.c_str());
  }

  // A document of the right kind whose values have other types is refused with the place, by
  // the program too (which used to end with an uncaught type error).
  void refusesValuesOfAnotherTypeNamingThePlace_data() {
    // Each row gives a piece of the valid document, the text that replaces it, and the place the
    // refusal must name.
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("place");
    QTest::newRow("schema") << R"("schema": "zelk-results")"
                            << R"("schema": 5)"
                            << "see schema (text expected)";
    QTest::newRow("table name") << R"("name": "samples")"
                                << R"("name": 7)"
                                << "see datasets[0].tables[0].name (text expected)";
    QTest::newRow("status") << R"("status": "analysed")"
                            << R"("status": 7)"
                            << "see datasets[0].status (text expected)";
    QTest::newRow("dataset") << R"("dataset": 1)"
                             << R"("dataset": "one")"
                             << "see datasets[0].dataset (a whole number from 1 expected)";
    QTest::newRow("cell") << "[[1, 0.5]]"
                          << R"([[1, "x"]])"
                          << "see datasets[0].tables[0].rows[0][1] (a number or null expected)";
    // A chain number of 1e9 is a number, but it lies outside the whole numbers 1 to 64.
    QTest::newRow("chain") << "[[1, 0.5]]"
                           << "[[1e9, 0.5]]"
                           << "see datasets[0].tables[0].rows[0][0] (a chain: a whole number "
                              "from 1 to 64 expected)";
  }
  void refusesValuesOfAnotherTypeNamingThePlace() {
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, place);
    // A small document as zelk writes it, with one value changed.
    QString text = R"({"schema": "zelk-results", "datasets": [{"dataset": 1, "status": "analysed",
        "tables": [{"name": "samples", "columns": ["Chain", "Shape"], "rows": [[1, 0.5]]}]}]})";
    // Without this check a missing piece would leave the document valid, and the refusal below
    // could not happen.
    QVERIFY(text.contains(from));
    text.replace(from, to);
    QTemporaryDir dir;
    const QString path = dir.filePath("typed.json");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
    file.close();
    std::string error;
    QVERIFY(!zelk::plot::readResults(path.toStdString(), error));
    // The reader's message must end with the description of the layout followed by the place.
    QVERIFY2(
        QString::fromStdString(error).endsWith("not laid out as zelk writes its results: " + place),
        error.c_str());
    // The program given the same document exits with status 1, names the place on standard error
    // and writes no figure.
    const auto [status, err] =
        runProgram(ZELK_BINARY, {"plot", path, "--out", dir.filePath("figure.svg")});
    QCOMPARE(status, 1);
    QVERIFY2(err.contains(place), qPrintable(err));
    QVERIFY(!QFile::exists(dir.filePath("figure.svg")));
  }

  // Documents damaged in their structure: each is refused or every figure it lists is drawn.
  void drawsEveryFigureOfTheDamagedDocumentsItAccepts() {
    // A fixed seed makes the 400 damaged documents the same on every run.
    zelk::testing::JsonConfuser confuser(0x5eed0009);
    const QStringList fixtures = QDir(ZELK_PLOT_FIXTURES).entryList({"*.json"}, QDir::Files);
    QVERIFY(!fixtures.isEmpty());
    int accepted = 0;
    for (int round = 0; round < 400; ++round) {
      // The rounds cycle through the fixtures, so each fixture is damaged many times over.
      const QString name = fixtures[round % fixtures.size()];
      const auto document = confuser.confused(fixture(name.toUtf8().constData())).dump();
      std::string error;
      const auto read = zelk::plot::readResultsText(document, name.toStdString(), error);
      // Refusing a damaged document is an allowed outcome; only accepted documents must be drawn.
      if (!read) continue;
      ++accepted;
      for (const Figure& figure : zelk::plot::figuresOf(*read)) {
        QCustomPlot plot;
        plot.resize(400, 300);
        zelk::plot::drawFigure(plot, *read, figure);
        QVERIFY2(!titleOf(plot).isEmpty(), document.c_str());
      }
    }
    // At least one damaged document must be accepted, or no figure of a damaged document would
    // have been drawn.
    QVERIFY(accepted > 0);
  }

  // Numbers at the edges of the doubles in every table cell and quantity (a chain's number
  // aside): the largest of both signs side by side, all equal, the smallest: every figure is
  // drawn without harm (a histogram's range once overflowed to infinity and put a value in
  // no bin).
  void drawsEveryFigureOfNumbersAtTheEdges() {
    const QStringList fixtures = QDir(ZELK_PLOT_FIXTURES).entryList({"*.json"}, QDir::Files);
    // Pairs of values: the largest doubles of both signs, two zeros, and the smallest subnormals
    // of both signs.
    const std::vector<std::pair<double, double>> edges = {
        {-1.7976931348623157e308, 1.7976931348623157e308}, {0, 0}, {5e-324, -5e-324}};
    for (const QString& name : fixtures) {
      for (const auto& [even, odd] : edges) {
        nlohmann::json document = fixture(name.toUtf8().constData());
        std::size_t count = 0;
        // One count is shared by the whole document, so the replaced values alternate between the
        // pair's two members through all the quantities and cells.
        const auto edge = [&, even = even, odd = odd] { return ++count % 2 == 0 ? even : odd; };
        for (auto& dataset : document["datasets"]) {
          if (dataset.contains("quantities")) {
            for (auto& quantity : dataset["quantities"]) {
              for (const char* field : {"estimate", "spread", "lower", "upper"})
                if (quantity.contains(field) && quantity[field].is_number())
                  quantity[field] = edge();
            }
          }
          if (!dataset.contains("tables")) continue;
          for (auto& table : dataset["tables"]) {
            // The Chain column is left as it was, since a chain must be a whole number from 1 to
            // 64.
            const auto chain = zelk::plot::columnOf(table, "Chain");
            for (auto& row : table["rows"]) {
              for (std::size_t c = 0; c < row.size(); ++c)
                if (c != chain && row[c].is_number()) row[c] = edge();
            }
          }
        }
        std::string error;
        const auto read = zelk::plot::readResultsText(document.dump(), name.toStdString(), error);
        // Every document with these values must still be read.
        QVERIFY2(read, error.c_str());
        for (const Figure& figure : zelk::plot::figuresOf(*read)) {
          QCustomPlot plot;
          plot.resize(400, 300);
          zelk::plot::drawFigure(plot, *read, figure);
          QVERIFY(!titleOf(plot).isEmpty());
          // Rendering to a pixmap makes the figure be painted as well as laid out.
          QVERIFY(!plot.toPixmap(400, 300).isNull());
        }
      }
    }
  }

  // The figure never replaces the document it is drawn from, through any name of it.
  void zelkPlotRefusesToWriteOverItsDocument() {
    QTemporaryDir dir;
    const QString document = dir.filePath("run.json");
    QVERIFY(QFile::copy(QString(ZELK_PLOT_FIXTURES) + "/chains.json", document));
    // A symbolic link named like a figure is another name for the document.
    QVERIFY(QFile::link(document, dir.filePath("link.svg")));
    const QByteArray before = readAll(document);
    const QString plotter = QFileInfo(ZELK_BINARY).dir().filePath("zelk-plot");
    // The document's own path, the same path through "./", and the link are all tried.
    for (const QString& out : {document, dir.path() + "/./run.json", dir.filePath("link.svg")}) {
      // Each name is tried both through zelk plot and through zelk-plot run on its own.
      for (const auto& [program, first] : {std::pair{QString(ZELK_BINARY), QStringList{"plot"}},
                                           std::pair{plotter, QStringList{}}}) {
        const auto [status, err] = runProgram(program, first + QStringList{document, "--out", out});
        QCOMPARE(status, 1);
        QVERIFY2(err.contains("--out " + out +
                              ": is the results document of this run; writing it "
                              "would destroy that input"),
                 qPrintable(err));
        // The document must stay byte for byte as it was after every refusal.
        QCOMPARE(readAll(document), before);
      }
    }
  }

  // Writing a figure needs no display: an unset, empty or unreachable DISPLAY gives the same
  // figure and no word about displays or the runtime folder.
  void zelkPlotDrawsWhateverDisplaySays() {
    QTemporaryDir dir;
    const QString document = QString(ZELK_PLOT_FIXTURES) + "/chains.json";
    // An empty DISPLAY, one naming a display that is not there, and none at all.
    for (const char* display : std::initializer_list<const char*>{"", ":99", nullptr}) {
      QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
      // Removing the other display and platform settings leaves DISPLAY as the only setting that
      // changes between rounds.
      environment.remove("QT_QPA_PLATFORM");
      environment.remove("XDG_RUNTIME_DIR");
      environment.remove("WAYLAND_DISPLAY");
      environment.remove("DISPLAY");
      if (display != nullptr) environment.insert("DISPLAY", display);
      // The file name comes from the display with its colon removed, so ":99" gives figure-99.png
      // and the empty value gives figure-.png.
      const QString out =
          dir.filePath(QString("figure-%1.png").arg(display ? display : "unset").remove(':'));
      const auto [status, err] =
          runProgram(ZELK_BINARY, {"plot", document, "--out", out}, environment);
      QCOMPARE(status, 0);
      // Nothing at all may be written to standard error, not even a warning.
      QCOMPARE(err, QString());
      QVERIFY(readAll(out).startsWith("\x89PNG"));
    }
  }

  // On a full disk the figure is refused naming the file, and an earlier file stays as it was.
  void aFigureOnAFullDiskLeavesTheEarlierFile() {
    QTemporaryDir dir;
    zelk::testing::SmallDisk disk(dir.filePath("full").toStdString());
    // The test is skipped, with the reason given, where no small disk can be mounted.
    if (!disk.mounted()) QSKIP(disk.why().c_str());
    const QString folder = QString::fromStdString(disk.path().string());
    const QByteArray earlier = "an earlier figure\n";
    for (const char* name : {"figure.png", "figure.svg", "figure.pdf"}) {
      const QString out = folder + "/" + name;
      // The disk is emptied before the earlier file is written and filled afterwards, so only the
      // new figure lacks room.
      disk.empty();
      QFile file(out);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(earlier);
      file.close();
      disk.fill();
      const auto [status, err] = runProgram(
          ZELK_BINARY, {"plot", QString(ZELK_PLOT_FIXTURES) + "/chains.json", "--out", out});
      QCOMPARE(status, 1);
      QVERIFY2(err.contains("zelk plot: cannot write the figure to " + out +
                            ": No space left on device"),
               qPrintable(err));
      // The earlier file must keep its contents after the failed write.
      QCOMPARE(readAll(out), earlier);
      // No temporary files of the failed write may be left in the folder.
      QCOMPARE(partialFiles(folder), QStringList());
    }
  }

  void thePlotsWindowShowsEachRunOfTheSession() {
    zelk::desktop::ScriptedPrompter prompter;
    zelk::desktop::DesktopApp app(&prompter);
    // A fixed seed keeps the run's results the same on every run.
    app.setSeed(1);
    app.openDataset(ZELK_EXAMPLES_DIR "/multi_dataset.tsv");
    const zelk::AnalysisInfo* fww = zelk::findAnalysis("fww");
    // The run uses the default values of the fww analysis's options.
    QVERIFY(app.startRun(*fww, zelk::OptionValues(fww->options)));
    app.waitForRun();
    auto& plots = app.plotsWindow();
    QCOMPARE(plots.runCount(), 1);
    QCOMPARE(plots.figureNames(), QStringList{"bootstrap"});
    QCOMPARE(titleOf(plots.plot()), QString("Bootstrap distribution of alpha"));
    QCOMPARE(plottablesOf<QCPBars>(plots.plot()).size(), 3);  // the file's three datasets
    // The results menu's Plots action must show the window.
    app.action("ResultsPlots")->trigger();
    QVERIFY(plots.isVisible());

    // A later run is shown when it arrives; the earlier ones stay in the list.
    plots.addRun("chains", fixture("chains.json"));
    QCOMPARE(plots.runCount(), 2);
    QCOMPARE(plots.figureNames(), (QStringList{"chains:LogLike", "chains:Shape"}));
    QVERIFY(plots.chooseFigure("chains:Shape"));
    QCOMPARE(titleOf(plots.plot()), QString("Chains of Shape"));
    // Going back to the first run brings back its figures.
    plots.chooseRun(0);
    QCOMPARE(plots.figureNames(), QStringList{"bootstrap"});

    QTemporaryDir dir;
    // exportFigure returns an empty string on success and a message otherwise.
    QCOMPARE(plots.exportFigure(dir.filePath("figure.pdf")), QString());
    QVERIFY(QFileInfo(dir.filePath("figure.pdf")).size() > 0);
    QVERIFY(plots.exportFigure(dir.filePath("figure.gif")).contains(".png, .svg or .pdf"));
    plots.copyFigure();
    // Copying the figure puts an image on the clipboard.
    QVERIFY(!QApplication::clipboard()->image().isNull());
  }

  void zelkPlotWritesTheFigureAndSaysWhatIsWrong() {
    QTemporaryDir dir;
    const QString fixtures = ZELK_PLOT_FIXTURES;
    // Unlike runProgram, this returns the exit code even after a crash, and it keeps the test's
    // own environment.
    const auto run = [&](const QString& program, const QStringList& arguments) {
      QProcess process;
      process.start(program, arguments);
      process.waitForFinished(60000);
      return std::make_pair(process.exitCode(), QString::fromUtf8(process.readAllStandardError()));
    };
    const QString out = dir.filePath("chains.svg");
    auto [status, err] = run(
        ZELK_BINARY, {"plot", fixtures + "/chains.json", "--figure", "chains:Shape", "--out", out});
    QCOMPARE(status, 0);
    QVERIFY(QFile::exists(out));

    std::tie(status, err) =
        run(ZELK_BINARY, {"plot", fixtures + "/chains.json", "--figure", "dfe", "--out", out});
    // Asking for a figure the document does not have ends with status 2.
    QCOMPARE(status, 2);
    // The message names the missing figure and lists the one that can be drawn.
    QVERIFY2(err.contains("no figure \"dfe\"") && err.contains("chains:Shape"), qPrintable(err));

    std::tie(status, err) = run(ZELK_BINARY, {"plot", fixtures + "/chains.json"});
    // Leaving out --out also ends with status 2, and the message names the option.
    QCOMPARE(status, 2);
    QVERIFY2(err.contains("--out"), qPrintable(err));

    // A zelk without zelk-plot beside it says so.
    const QString lone = dir.filePath("zelk");
    QVERIFY(QFile::copy(ZELK_BINARY, lone));
    // The owner must be able to run the copy, which sits in a folder with no zelk-plot beside it.
    QFile::setPermissions(lone, QFile::permissions(lone) | QFileDevice::ExeOwner);
    std::tie(status, err) = run(lone, {"plot", fixtures + "/chains.json", "--out", out});
    QCOMPARE(status, 2);
    QVERIFY2(err.contains("zelk-plot, which is not installed"), qPrintable(err));
  }
};

// QTEST_MAIN creates the application the figures and windows need, then runs every slot.
QTEST_MAIN(PlotFiguresTest)
#include "plot_figures_test.moc"
