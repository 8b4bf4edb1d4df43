// The figures drawn from small results documents, offscreen: each figure's title, axis labels
// and drawn items (bars, points, series, lines) against the document's numbers; the files
// written in each format; and `zelk plot` on the command line.

#include <qcustomplot.h>
#include <QClipboard>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "analyses.h"
#include "desktop_app.h"
#include "figures.h"

using zelk::plot::Figure;

namespace {

nlohmann::json fixture(const char* name) {
  std::string error;
  auto document = zelk::plot::readResults(std::string(ZELK_PLOT_FIXTURES) + "/" + name, error);
  if (!document) qFatal("%s", error.c_str());
  return *document;
}

Figure figureNamed(const nlohmann::json& document, const std::string& name) {
  for (const auto& figure : zelk::plot::figuresOf(document))
    if (figure.name == name) return figure;
  qFatal("no figure %s", name.c_str());
}

QString titleOf(QCustomPlot& plot) {
  auto* title = qobject_cast<QCPTextElement*>(plot.plotLayout()->element(0, 0));
  return title ? title->text() : QString();
}

QStringList axisLabels(QCustomPlot& plot) {
  QStringList labels;
  for (auto* rect : plot.axisRects())
    labels << rect->axis(QCPAxis::atBottom)->label() << rect->axis(QCPAxis::atLeft)->label();
  return labels;
}

template <typename Item>
QList<Item*> itemsOf(QCustomPlot& plot) {
  QList<Item*> found;
  for (int i = 0; i < plot.itemCount(); ++i)
    if (auto* item = qobject_cast<Item*>(plot.item(i))) found << item;
  return found;
}

template <typename Plottable>
QList<Plottable*> plottablesOf(QCustomPlot& plot) {
  QList<Plottable*> found;
  for (int i = 0; i < plot.plottableCount(); ++i)
    if (auto* plottable = qobject_cast<Plottable*>(plot.plottable(i))) found << plottable;
  return found;
}

// Whether each line of text in the legends (the chains' diagnostics, after the chains'
// entries) is drawn red.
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

class PlotFiguresTest : public QObject {
  Q_OBJECT

 private slots:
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
    zelk::plot::drawFigure(plot, document, figureNamed(document, "dfe"));
    QCOMPARE(titleOf(plot), QString("Shares of new mutations by Ns class"));
    QCOMPARE(axisLabels(plot), (QStringList{"Ns class", "Share of new mutations"}));
    const auto bars = plottablesOf<QCPBars>(plot);
    QCOMPARE(bars.size(), 2);  // the refused dataset has no group
    QCOMPARE(bars[0]->name(), QString("dataset 1: Drosophila"));
    QCOMPARE(bars[1]->name(), QString("dataset 2: yeast"));
    for (auto* group : bars) QCOMPARE(group->data()->size(), 4);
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
    QVERIFY(trace->graphs()[0]->pen().color() != trace->graphs()[1]->pen().color());
    QCOMPARE(plot.axisRects()[1]->graphs().size(), 2);
    // Bulk ESS 150 over 2 chains is 75 per chain: red; tail ESS 400 and R-hat 1.002: not.
    QCOMPARE(diagnosticsInRed(plot), (QList<bool>{false, true, false}));
    // The burn-in of 100 steps is shaded.
    const auto shades = itemsOf<QCPItemRect>(plot);
    QCOMPARE(shades.size(), 1);
    QCOMPARE(shades[0]->bottomRight->coords().x(), 100.0);

    QCustomPlot logLike;
    zelk::plot::drawFigure(logLike, document, figureNamed(document, "chains:LogLike"));
    QCOMPARE(diagnosticsInRed(logLike), (QList<bool>{true, false, false}));
  }

  // The density panel is a third of the figure's width: at the size of the README's figure
  // (900 by 480) its tick labels, such as 0.175 and 0.2 for samples between 0.15 and 0.25,
  // stand apart, and there are still at least two of them.
  void theDensityPanelsTickLabelsDoNotOverlap_data() {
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
    auto& rows = document["datasets"][0]["tables"][0]["rows"];
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (!rows[i][3].is_null()) rows[i][3] = lowest + spread * static_cast<double>(i % 7) / 6.0;
    QCustomPlot plot;
    zelk::plot::drawFigure(plot, document, figureNamed(document, "chains:Shape"));
    QTemporaryDir dir;
    QCOMPARE(zelk::plot::saveFigure(plot, dir.filePath("chains.png").toStdString(), width, 480),
             std::string());
    // The ticks as the figure was drawn.
    QCPAxis* axis = plot.axisRects()[1]->axis(QCPAxis::atBottom);
    const QVector<double> ticks = axis->tickVector();
    const QVector<QString> labels = axis->tickVectorLabels();
    QVERIFY2(ticks.size() >= 2, qPrintable(QString::number(ticks.size())));
    const QFontMetricsF metrics(axis->tickLabelFont());
    const double space = metrics.horizontalAdvance(' ');
    for (qsizetype i = 0; i + 1 < ticks.size(); ++i) {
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
      if (line->point1->coords().x() == line->point2->coords().x())
        vertical << line->point1->coords().x();
      else
        horizontal << line->point1->coords().y();
    }
    std::sort(vertical.begin(), vertical.end());
    QCOMPARE(vertical, (QList<double>{0.3, 0.5, 0.75}));
    QCOMPARE(horizontal, (QList<double>{-12.0}));  // 2 below the maximum of -10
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
    QCOMPARE(plot.graph(0)->name(), QString("score \u2265 2"));
    QCOMPARE(keysOf(plot.graph(0)), (QList<double>{12, 30}));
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
    QVERIFY(written.readAll().startsWith(start));
  }

  void refusesAnUnknownExtensionAndADocumentOfAnotherKind() {
    QTemporaryDir dir;
    QCustomPlot plot;
    const auto failure =
        zelk::plot::saveFigure(plot, dir.filePath("figure.gif").toStdString(), 600, 400);
    QVERIFY(failure.find(".png, .svg or .pdf") != std::string::npos);
    QFile other(dir.filePath("other.json"));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.write(R"({"schema": "something else", "datasets": []})");
    other.close();
    std::string error;
    QVERIFY(!zelk::plot::readResults(other.fileName().toStdString(), error));
    QVERIFY(error.find("not a results document") != std::string::npos);
    // A table whose row is shorter than its columns is refused before anything is drawn.
    QFile shortRow(dir.filePath("short.json"));
    QVERIFY(shortRow.open(QIODevice::WriteOnly));
    shortRow.write(R"({"schema": "zelk-results", "datasets": [{"status": "analysed",
        "tables": [{"name": "samples", "columns": ["Step", "Shape"], "rows": [[1]]}]}]})");
    shortRow.close();
    QVERIFY(!zelk::plot::readResults(shortRow.fileName().toStdString(), error));
    QVERIFY2(error.find("datasets[0].tables (a row of samples)") != std::string::npos,
             error.c_str());
  }

  void thePlotsWindowShowsEachRunOfTheSession() {
    zelk::desktop::ScriptedPrompter prompter;
    zelk::desktop::DesktopApp app(&prompter);
    app.setSeed(1);
    app.openDataset(ZELK_EXAMPLES_DIR "/multi_dataset.tsv");
    const zelk::AnalysisInfo* fww = zelk::findAnalysis("fww");
    QVERIFY(app.startRun(*fww, zelk::OptionValues(fww->options)));
    app.waitForRun();
    auto& plots = app.plotsWindow();
    QCOMPARE(plots.runCount(), 1);
    QCOMPARE(plots.figureNames(), QStringList{"bootstrap"});
    QCOMPARE(titleOf(plots.plot()), QString("Bootstrap distribution of alpha"));
    QCOMPARE(plottablesOf<QCPBars>(plots.plot()).size(), 3);  // the file's three datasets
    app.action("ResultsPlots")->trigger();
    QVERIFY(plots.isVisible());

    // A later run is shown when it arrives; the earlier ones stay in the list.
    plots.addRun("chains", fixture("chains.json"));
    QCOMPARE(plots.runCount(), 2);
    QCOMPARE(plots.figureNames(), (QStringList{"chains:LogLike", "chains:Shape"}));
    QVERIFY(plots.chooseFigure("chains:Shape"));
    QCOMPARE(titleOf(plots.plot()), QString("Chains of Shape"));
    plots.chooseRun(0);
    QCOMPARE(plots.figureNames(), QStringList{"bootstrap"});

    QTemporaryDir dir;
    QCOMPARE(plots.exportFigure(dir.filePath("figure.pdf")), QString());
    QVERIFY(QFileInfo(dir.filePath("figure.pdf")).size() > 0);
    QVERIFY(plots.exportFigure(dir.filePath("figure.gif")).contains(".png, .svg or .pdf"));
    plots.copyFigure();
    QVERIFY(!QApplication::clipboard()->image().isNull());
  }

  void zelkPlotWritesTheFigureAndSaysWhatIsWrong() {
    QTemporaryDir dir;
    const QString fixtures = ZELK_PLOT_FIXTURES;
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
    QCOMPARE(status, 2);
    QVERIFY2(err.contains("no figure \"dfe\"") && err.contains("chains:Shape"), qPrintable(err));

    std::tie(status, err) = run(ZELK_BINARY, {"plot", fixtures + "/chains.json"});
    QCOMPARE(status, 2);
    QVERIFY2(err.contains("--out"), qPrintable(err));

    // A zelk without zelk-plot beside it says so.
    const QString lone = dir.filePath("zelk");
    QVERIFY(QFile::copy(ZELK_BINARY, lone));
    QFile::setPermissions(lone, QFile::permissions(lone) | QFileDevice::ExeOwner);
    std::tie(status, err) = run(lone, {"plot", fixtures + "/chains.json", "--out", out});
    QCOMPARE(status, 2);
    QVERIFY2(err.contains("zelk-plot, which is not installed"), qPrintable(err));
  }
};

QTEST_MAIN(PlotFiguresTest)
#include "plot_figures_test.moc"
