// The analysis program's desktop front end on the offscreen platform: its menu bar by item
// name, its dialogs against the options records, runs on the worker thread that write what
// the command line writes, the progress scale, mirroring, cancelling and responsiveness.

#include <QAction>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest>
#include <map>

#include "analyses.h"
#include "desktop_app.h"

using namespace zelk;
using namespace zelk::desktop;

namespace {

const QString kExamples = ZELK_EXAMPLES_DIR;

QString example(const char* name) {
  return kExamples + "/" + name;
}

// The sink's text as the command line prints it, without the desktop's own seed line.
QString reportOf(DesktopApp& app) {
  QString text = QString::fromStdString(app.sink().text());
  text.replace('\r', '\n');
  const qsizetype seedLine = text.indexOf("seed ");
  if (seedLine == 0) text.remove(0, text.indexOf('\n') + 1);
  return text;
}

QString runCommandLine(const QStringList& arguments) {
  QProcess process;
  process.start(ZELK_BINARY, arguments);
  if (!process.waitForFinished(120000)) return "(timed out)";
  return QString::fromUtf8(process.readAllStandardOutput());
}

QLineEdit* field(QWidget* dialog, const std::string& name) {
  return dialog->findChild<QLineEdit*>(QString::fromStdString(name));
}

// Answers as ScriptedPrompter does and records the thread each question was asked on.
class ThreadRecordingPrompter final : public Prompter {
 public:
  ScriptedPrompter script;
  QList<QThread*> threads;

  std::optional<std::filesystem::path> chooseFile(QWidget* parent, const FileSlot& slot) override {
    threads << QThread::currentThread();
    return script.chooseFile(parent, slot);
  }
  void showMessage(QWidget* parent, const QString& text) override {
    threads << QThread::currentThread();
    script.showMessage(parent, text);
  }
};

}  // namespace

class ZelkDesktopTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  QString coreTable_;
  QString extendedTable_;

  bool makeTable(const QString& path, const QStringList& extra) {
    QProcess vorrel;
    vorrel.start(VORREL_BINARY, QStringList{"--sample-size", "10", "--mean-steps", "12",
                                            "--beta-steps", "12", "--quiet", "--out", path} +
                                    extra);
    return vorrel.waitForFinished(300000) && vorrel.exitCode() == 0;
  }

 private slots:
  void initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName("Zelk desktop tests");
    QVERIFY(dir_.isValid());
    coreTable_ = dir_.filePath("core.txt");
    extendedTable_ = dir_.filePath("extended.txt");
    QVERIFY(makeTable(coreTable_, {}));
    QVERIFY(makeTable(extendedTable_, {"--layout", "extended", "--sa-steps", "12"}));
  }

  void menuBarByItemName() {
    ScriptedPrompter prompter;
    DesktopApp app(&prompter);
    struct Item {
      const char* name;
      const char* caption;
      const char* shortcut;
    };
    struct Menu {
      const char* name;
      const char* caption;
      std::vector<Item> items;
    };
    const std::vector<Menu> expected = {
        {"UntitledMenu3", "File", {{"FileOpen", "Open", "Ctrl+O"}}},
        {"UntitledMenu1",
         "Edit",
         {{"EditUndo", "Undo", "Ctrl+Z"},
          {"UntitledMenu2", "", ""},
          {"EditCut", "Cut", "Ctrl+X"},
          {"EditCopy", "Copy", "Ctrl+C"},
          {"EditPaste", "Paste", "Ctrl+V"},
          {"EditClear", "Clear", ""}}},
        {"UntitledMenu0",
         "Adaptive",
         {{"AdaptiveFayWycoffandWu", "Fay, Wycoff and Wu", ""},
          {"AdaptiveLarkwellandRP", "Larkwell and RP", ""},
          {"AdaptiveCastaneRP", "Castane and RP", ""},
          {"AdaptiveMoffreyandRP", "RP and Moffrey", ""},
          {"AdaptiveAdaptivestrength", "Adaptive strength", ""}}},
        {"DeleteriousMenu",
         "Deleterious",
         {{"DeleteriousRPPenhaltandQuillon", "RP, Penhalt, Quillon", ""}}},
        {"ResultsMenu", "Results", {{"ResultsSendtoFile", "Send to File", ""}}},
        {"OtherMenu",
         "Other",
         {{"OtherNe", "Ne", ""},
          {"OtherCitation", "Citation", ""},
          {"OtherNeutralityindex", "Neutrality index", ""}}},
    };
    const QList<QAction*> bar = app.dataWindow().menuBar()->actions();
    QCOMPARE(bar.size(), qsizetype(expected.size()));
    for (std::size_t m = 0; m < expected.size(); ++m) {
      QMenu* menu = bar[static_cast<qsizetype>(m)]->menu();
      QVERIFY(menu != nullptr);
      QCOMPARE(menu->objectName(), QString(expected[m].name));
      QCOMPARE(menu->title(), QString(expected[m].caption));
      // The menu table's items in their order; the program's own items may stand between them.
      qsizetype at = 0;
      const QList<QAction*> items = menu->actions();
      for (const Item& item : expected[m].items) {
        while (at < items.size() && items[at]->objectName() != item.name) ++at;
        QVERIFY2(at < items.size(), item.name);
        QAction* action = items[at];
        if (QString(item.name) == "UntitledMenu2") {
          QVERIFY(action->isSeparator());
          continue;
        }
        QCOMPARE(action->text(), QString(item.caption));
        QCOMPARE(action->shortcut(), QKeySequence(item.shortcut));
        // The Edit items follow the focused text control; every other item is enabled.
        if (expected[m].caption != QString("Edit")) QVERIFY2(action->isEnabled(), item.name);
      }
    }
    QVERIFY(app.action("ResultsSendtoFile")->isCheckable());
    QVERIFY(!app.action("ResultsSendtoFile")->isChecked());
    // The results window shows the same menu bar.
    QCOMPARE(app.resultsWindow().menuBar()->actions().size(), bar.size());
    // Nothing to export before a run.
    QVERIFY(!app.action("FileExportJSON")->isEnabled());
  }

  void dialogsFollowTheirOptionsRecords() {
    ScriptedPrompter prompter;
    DesktopApp app(&prompter);
    for (const auto& analysis : allAnalyses()) {
      if (analysis.dialog.empty()) continue;
      QAction* item = app.action(QString::fromStdString(analysis.menuItem));
      QVERIFY2(item != nullptr, analysis.menuItem.c_str());
      item->trigger();
      AnalysisDialog* dialog = app.lastDialog();
      QVERIFY(dialog != nullptr);
      QVERIFY(dialog->isVisible());
      QVERIFY(dialog->isModal());
      QCOMPARE(dialog->windowTitle(), QString::fromStdString(analysis.dialog));
      const auto groupOf = [](QWidget* widget) {
        for (QWidget* w = widget; w != nullptr; w = w->parentWidget())
          if (auto* box = qobject_cast<QGroupBox*>(w)) return box->title();
        return QString();
      };
      for (const auto& option : analysis.options) {
        const QString what = QString::fromStdString(analysis.command + " " + option.field);
        if (!option.dialog) {  // command line only: no control of it in the dialog
          for (const auto& choice : option.choices)
            QVERIFY2(
                dialog->findChild<QWidget*>(QString::fromStdString(choice.controlName)) == nullptr,
                qPrintable(what));
          continue;
        }
        if (option.kind == OptionKind::Choice) {
          std::vector<QRadioButton*> buttons;
          for (const auto& choice : option.choices) {
            auto* button =
                dialog->findChild<QRadioButton*>(QString::fromStdString(choice.controlName));
            QVERIFY2(button != nullptr, qPrintable(what));
            QCOMPARE(button->text(), QString::fromStdString(choice.caption));
            QCOMPARE(button->isChecked(), choice.value == option.defaultText);
            QCOMPARE(groupOf(button), QString::fromStdString(option.group));
            buttons.push_back(button);
          }
          // The buttons of one choice exclude each other.
          buttons.back()->click();
          for (std::size_t k = 0; k + 1 < buttons.size(); ++k)
            QVERIFY2(!buttons[k]->isChecked(), qPrintable(what));
          QCOMPARE(dialog->values().text(option.field), option.choices.back().value);
        } else {
          QLineEdit* edit = field(dialog, option.controlName);
          QVERIFY2(edit != nullptr, qPrintable(what));
          QCOMPARE(edit->text(), QString::fromStdString(option.defaultText));
          QCOMPARE(groupOf(edit), QString::fromStdString(option.group));
          bool labelled = false;
          for (auto* label : dialog->findChildren<QLabel*>())
            labelled = labelled || (label->buddy() == edit &&
                                    label->text() == QString::fromStdString(option.caption));
          QVERIFY2(labelled, qPrintable(what));
        }
      }
      QVERIFY(dialog->runButton()->isDefault());
      dialog->close();
    }
    // Choosing an item twice gives two independent dialogs.
    app.action("OtherNe")->trigger();
    AnalysisDialog* first = app.lastDialog();
    app.action("OtherNe")->trigger();
    QVERIFY(app.lastDialog() != first);
  }

  void runIsRefusedBeforeItStartsWhenAFieldIsInvalid() {
    ScriptedPrompter prompter;
    DesktopApp app(&prompter);
    const struct {
      const char* item;
      const char* field;
      const char* text;
      const char* message;
    } cases[] = {
        {"AdaptiveCastaneRP", "alphaEditField", "2", "Initial alpha: "},
        {"OtherNeutralityindex", "bootstrapEditField", "-5", "No. of bootstraps: "},
        {"AdaptiveMoffreyandRP", "shapeEditField", "0", "Shape: "},
        {"OtherNe", "burnInEditField", "-1", "Burn-in"},
    };
    for (const auto& c : cases) {
      prompter.messages.clear();
      app.action(c.item)->trigger();
      AnalysisDialog* dialog = app.lastDialog();
      QLineEdit* edit = field(dialog, c.field);
      QVERIFY2(edit != nullptr, c.field);
      edit->setText(c.text);
      dialog->runButton()->click();
      QVERIFY(!app.running());
      QCOMPARE(prompter.messages.size(), 1);
      QVERIFY2(prompter.messages[0].startsWith(c.message), qPrintable(prompter.messages[0]));
      QVERIFY(dialog->isVisible());
      dialog->close();
    }
    // Nothing of the refused runs reached the results.
    QVERIFY(app.sink().text().empty());
  }

  void runsWriteTheCommandLinesReport_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("dataset");
    QTest::addColumn<QString>("table");
    const QString none;
    QTest::newRow("fww") << "fww" << example("multi_dataset.tsv") << none;
    QTest::newRow("lrp") << "lrp" << example("multi_dataset.tsv") << none;
    QTest::newRow("fwwuw") << "fwwuw" << example("multi_dataset.tsv") << none;
    QTest::newRow("castane-rp") << "castane-rp" << example("four_column.tsv") << none;
    QTest::newRow("neutrality-index") << "neutrality-index" << example("multi_dataset.tsv") << none;
    QTest::newRow("rpm") << "rpm" << example("dfe_rpm.tsv") << coreTable_;
    QTest::newRow("rppq") << "rppq" << example("dfe_rppq.tsv") << coreTable_;
    QTest::newRow("adaptive-strength")
        << "adaptive-strength" << example("adaptive_strength.tsv") << extendedTable_;
    QTest::newRow("ne") << "ne" << example("ne.tsv") << none;
    QTest::newRow("citation") << "citation" << example("citation.tsv") << none;
  }

  void runsWriteTheCommandLinesReport() {
    QFETCH(QString, command);
    QFETCH(QString, dataset);
    QFETCH(QString, table);
    const AnalysisInfo* analysis = findAnalysis(command.toStdString());
    QVERIFY(analysis != nullptr);
    ScriptedPrompter prompter;
    if (!table.isEmpty()) prompter.answers["table"] = table.toStdString();
    DesktopApp app(&prompter);
    app.setSeed(20240611);
    app.openDataset(dataset);
    QVERIFY(app.dataModel().dataExists);

    QStringList arguments{command, "--seed", "20240611", "--quiet"};
    if (!table.isEmpty()) arguments << "--table" << table;
    // Short chains: the report's text, not its precision, is compared.
    const std::map<std::string, QString> shorter = {
        {"burn-in", "300"}, {"reps", "3000"}, {"sampling", "30"}, {"bootstraps", "200"}};
    QAction* item = app.action(QString::fromStdString(analysis->menuItem));
    if (analysis->dialog.empty()) {
      if (item != nullptr)
        item->trigger();
      else
        app.startRun(*analysis, OptionValues(analysis->options));
    } else {
      item->trigger();
      AnalysisDialog* dialog = app.lastDialog();
      for (const auto& option : analysis->options) {
        const auto found = shorter.find(option.flag);
        if (found == shorter.end()) continue;
        field(dialog, option.controlName)->setText(found->second);
        arguments << QString::fromStdString("--" + option.flag) << found->second;
      }
      const bool hideFirst = hidesBeforeRun(*analysis);
      dialog->runButton()->click();
      QVERIFY(app.running());
      QCOMPARE(dialog->isVisible(), !hideFirst);
    }
    QVERIFY(app.running());
    // Analysis items are disabled while a run goes on.
    QVERIFY(!app.action("AdaptiveFayWycoffandWu")->isEnabled());
    QVERIFY(!app.action("OtherNe")->isEnabled());
    app.waitForRun();
    QVERIFY(app.action("OtherNe")->isEnabled());
    QVERIFY(app.lastDialog() == nullptr || !app.lastDialog()->isVisible());
    QVERIFY(prompter.messages.isEmpty());

    arguments << dataset;
    const QString expected = runCommandLine(arguments);
    QVERIFY(!expected.isEmpty());
    QCOMPARE(reportOf(app), expected);
    QVERIFY(QString::fromStdString(app.sink().text()).startsWith("seed 20240611 "));
    // The window shows the sink's text.
    QCOMPARE(app.resultsWindow().editor()->toPlainText(),
             QString::fromStdString(app.sink().text()).replace('\r', '\n'));
  }

  void questionsOfARunAreAskedOnTheInterfaceThread() {
    ThreadRecordingPrompter prompter;
    prompter.script.answers[Zelk::datasetSlot().id] = example("four_column.tsv").toStdString();
    DesktopApp app(&prompter);
    // No dataset loaded: the run asks for one, and waits for the answer.
    app.action("AdaptiveFayWycoffandWu")->trigger();
    app.waitForRun();
    QVERIFY(app.dataModel().dataExists);
    QCOMPARE(app.dataWindow().windowTitle(), QString("four_column.tsv"));
    QVERIFY(QString::fromStdString(app.sink().text()).contains("Method of Fay, Wycoff and Wu"));
    // A refusal's message box, asked from the run.
    const AnalysisInfo* unweighted = findAnalysis("fwwuw");
    app.openDataset(example("four_column.tsv"));
    app.startRun(*unweighted, OptionValues(unweighted->options));
    app.waitForRun();
    QCOMPARE(prompter.script.messages.size(), 1);
    QVERIFY(prompter.script.messages[0].contains("without the number of sites"));
    QVERIFY(prompter.threads.size() >= 2);
    for (QThread* thread : prompter.threads) QCOMPARE(thread, qApp->thread());
  }

  void progressScale() {
    ScriptedPrompter prompter;
    DesktopApp app(&prompter);
    ProgressView& view = app.progressView();
    progressWindow progress(view, app.platform());
    progress.start("Bootstrap", 0);
    QCOMPARE(view.bar()->maximum(), 0);
    progress.upDate("Bootstrap", 500);
    QCOMPARE(view.bar()->value() <= 0, true);
    QCOMPARE(view.windowTitle(), QString("Bootstrap"));
    progress.start("Analysis", 1000);
    QCOMPARE(view.bar()->maximum(), 65000);
    progress.upDate("Analysis running", 500);
    QCOMPARE(view.bar()->value(), 32500);
    QCOMPARE(view.windowTitle(), QString("Analysis running"));
    progress.upDate("Analysis running", 1);
    QCOMPARE(view.bar()->value(), 65);
    QVERIFY(view.isVisible());
    progress.finish();
    QVERIFY(!view.isVisible());
  }

  void sendToFileTwiceStartsAndStopsMirroring() {
    ScriptedPrompter prompter;
    const QString mirror = dir_.filePath("results.txt");
    prompter.answers[zelk::resultsWindow::mirrorSlot().id] = mirror.toStdString();
    DesktopApp app(&prompter);
    QAction* send = app.action("ResultsSendtoFile");
    app.sink().autoTabulate = false;
    app.sink().writeLn(std::string_view("before"));
    send->trigger();
    QVERIFY(send->isChecked());
    QVERIFY(app.sink().mirrorToFile());
    // Closing the results window loses neither its text nor the mirror: the check mark
    // stays true, and the next text shows the window again.
    ResultsWindow* window = &app.resultsWindow();
    window->close();
    QVERIFY(!window->isVisible());
    app.sink().writeLn(std::string_view("during"));
    QVERIFY(window->isVisible());
    QCOMPARE(window->editor()->toPlainText(), QString("before\nduring\n"));
    QVERIFY(send->isChecked());
    send->trigger();
    QVERIFY(!send->isChecked());
    QVERIFY(!app.sink().mirrorToFile());
    app.sink().writeLn(std::string_view("after"));
    QFile file(mirror);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("during\r"));

    // A cancelled save dialog leaves mirroring off and the item unchecked.
    prompter.answers.clear();
    send->trigger();
    QVERIFY(!send->isChecked());
    QVERIFY(!app.sink().mirrorToFile());
  }

  void cancelStopsALongRunAndTheInterfaceStaysLive() {
    ScriptedPrompter prompter;
    prompter.answers["table"] = coreTable_.toStdString();
    DesktopApp app(&prompter);
    app.openDataset(example("dfe_rpm.tsv"));
    const AnalysisInfo* rpm = findAnalysis("rpm");
    // The default chain: far longer than this test waits.
    QVERIFY(app.startRun(*rpm, OptionValues(rpm->options)));
    QVERIFY(!app.startRun(*rpm, OptionValues(rpm->options)));  // one run at a time

    // The interface thread's timer keeps its beat while the run goes on.
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    int ticks = 0;
    QTimer beat;
    beat.setInterval(5);
    connect(&beat, &QTimer::timeout, [&] {
      const qint64 now = clock.elapsed();
      if (ticks++ > 0) longest = std::max(longest, now - last);
      last = now;
    });
    clock.start();
    beat.start();
    QTRY_VERIFY_WITH_TIMEOUT(app.progressView().isVisible(), 10000);
    QTest::qWait(1500);
    beat.stop();
    QVERIFY(app.running());
    // A run on the interface thread would stop the beat for the whole wait. Gaps of a
    // hundred milliseconds and more do come from the scheduler alone when other tests keep
    // both cores busy (139 ms seen once), so the bound leaves room for them.
    QVERIFY2(longest < 500,
             qPrintable(QString("the interface was blocked for %1 ms").arg(longest)));
    QVERIFY(ticks > 50);

    app.progressView().cancelButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(!app.running(), 10000);
    QVERIFY(!app.progressView().isVisible());
    const QString afterCancel = QString::fromStdString(app.sink().text());
    QVERIFY(afterCancel.endsWith("The run was cancelled.\r"));

    // The program stays usable: the next run completes.
    app.openDataset(example("four_column.tsv"));
    app.action("AdaptiveFayWycoffandWu")->trigger();
    app.waitForRun();
    const QString text = QString::fromStdString(app.sink().text());
    QCOMPARE(text.count("The run was cancelled."), 1);
    QVERIFY(text.mid(afterCancel.size()).contains("Method of Fay, Wycoff and Wu (2001) Genetics"));
  }

  void datasetsOpenByDropAndRecentFilesAndResultsAreSavedAndExported() {
    ScriptedPrompter prompter;
    DesktopApp app(&prompter);
    const QString path = example("multi_dataset.tsv");
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(path)});
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    static_cast<QObject&>(app.dataWindow()).event(&drop);
    QVERIFY(app.dataModel().dataExists);
    QCOMPARE(app.dataWindow().windowTitle(), QString("multi_dataset.tsv"));
    // List row 0 stays empty; gene i is in list row i.
    const TextTable& table = app.dataModel().data();
    QTableWidget* list = app.dataWindow().list();
    QCOMPARE(list->rowCount(), table.genes() + 1);
    QCOMPARE(list->columnCount(), table.columns() + 1);
    QCOMPARE(list->item(0, 0)->text(), QString());
    QCOMPARE(list->item(1, 0)->text(), QString::fromStdString(table.rows[1][0]));
    QCOMPARE(list->horizontalHeaderItem(1)->text(), QString::fromStdString(table.rows[0][1]));
    QCOMPARE(app.recentFiles().value(0), QFileInfo(path).absoluteFilePath());

    app.setSeed(5);
    app.action("AdaptiveFayWycoffandWu")->trigger();
    app.waitForRun();
    QVERIFY(app.action("FileExportJSON")->isEnabled());
    const QString json = dir_.filePath("run.json");
    const QString tsv = dir_.filePath("run.tsv");
    const QString text = dir_.filePath("run.txt");
    QVERIFY(app.exportJson(json));
    QVERIFY(app.exportTsv(tsv));
    QVERIFY(app.saveResultsText(text));
    QFile document(json);
    QVERIFY(document.open(QIODevice::ReadOnly));
    const QByteArray content = document.readAll();
    QVERIFY(content.contains("\"analysis\": \"fww\""));
    QVERIFY(content.contains("\"seed\": \"5\""));
    QVERIFY(content.contains("\"status\": \"completed\""));
    QFile saved(text);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QVERIFY(saved.readAll().startsWith("seed 5 "));
  }
};

QTEST_MAIN(ZelkDesktopTest)
#include "zelk_desktop_test.moc"
