// The analysis program's desktop front end on the offscreen platform: its menu bar by item
// name, its dialogs against the options records, runs on the worker thread that write what
// the command line writes (its report, and its refusals and warnings after it), the progress
// window, mirroring, cancelling and responsiveness, the data window's table, where the
// windows open, and the welcome window's setting.

#include <QAction>
#include <QCheckBox>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QRadioButton>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest>
#include <map>

#include "analyses.h"
#include "desktop_app.h"
#include "mcmc/sampler.h"
#include "window_placement.h"

using namespace zelk;
using namespace zelk::desktop;

namespace {

const QString kExamples = ZELK_EXAMPLES_DIR;

QString example(const char* name) {
  return kExamples + "/" + name;
}

// The results text of a run: the report as the command line prints it on standard output
// (without the desktop's own seed line), and the lines of refusals and warnings after it.
struct ResultsText {
  QString report;
  QStringList messages;
};

bool isMessageLine(const QString& line) {
  return line.startsWith("warning: ") || line.startsWith("refused: ");
}

ResultsText resultsOf(DesktopApp& app) {
  QString text = QString::fromStdString(app.sink().text());
  text.replace('\r', '\n');
  if (text.startsWith("seed ")) text.remove(0, text.indexOf('\n') + 1);
  QStringList lines = text.split('\n');
  ResultsText results;
  // The text ends with a line end: the last part of the split is empty.
  qsizetype end = lines.size() - 1;
  while (end > 0 && isMessageLine(lines[end - 1])) --end;
  results.messages = lines.mid(end, lines.size() - 1 - end);
  results.report = QStringList(lines.mid(0, end)).join('\n') + (end > 0 ? "\n" : "");
  return results;
}

// What the command line writes: its report on standard output, and its messages on standard
// error as the results window words them ("zelk: warning: X" as "warning: X", a refusal
// "zelk: X" as "refused: X").
struct CommandLineOutput {
  QString report;
  QStringList messages;
};

CommandLineOutput runCommandLineWithMessages(const QStringList& arguments) {
  QProcess process;
  process.start(ZELK_BINARY, arguments);
  if (!process.waitForFinished(120000)) return {"(timed out)", {}};
  CommandLineOutput output{QString::fromUtf8(process.readAllStandardOutput()), {}};
  for (QString line : QString::fromUtf8(process.readAllStandardError()).split('\n')) {
    if (!line.startsWith("zelk: ")) continue;
    line.remove(0, 6);
    output.messages << (line.startsWith("warning: ") ? line : "refused: " + line);
  }
  return output;
}

// Runs `check` on the next message box or file dialog the program shows, then closes it.
template <typename Dialog>
void answerNextDialog(std::function<void(Dialog*)> check) {
  auto* timer = new QTimer;
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, [timer, check] {
    auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    timer->stop();
    timer->deleteLater();
    check(dialog);
    dialog->reject();
  });
  timer->start();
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
        // The program's own menu.
        {"HelpMenu",
         "Help",
         {{"HelpShowWelcome", "Show Welcome Window at Start", ""},
          {"HelpAbout", "About Zelk", ""}}},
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
    // Every analysis the catalogue puts in the menu bar has its item; one it keeps for the
    // command line (the unweighted estimator) has none.
    for (const auto& analysis : allAnalyses()) {
      QAction* item = app.action(QString::fromStdString(analysis.menuItem));
      QVERIFY2((item != nullptr) == analysis.inMenu, analysis.command.c_str());
      if (item != nullptr) QCOMPARE(item->text(), QString::fromStdString(analysis.caption));
    }
    QVERIFY(!findAnalysis("fwwuw")->inMenu);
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
    const CommandLineOutput expected = runCommandLineWithMessages(arguments);
    QVERIFY(!expected.report.isEmpty());
    const ResultsText results = resultsOf(app);
    QCOMPARE(results.report, expected.report);
    // The warnings the command line writes to standard error follow the report.
    QCOMPARE(results.messages, expected.messages);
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
    // Gene i is in the row numbered i, with no empty row before the genes.
    const TextTable& table = app.dataModel().data();
    QTableWidget* list = app.dataWindow().list();
    QCOMPARE(list->rowCount(), table.genes());
    QCOMPARE(list->columnCount(), table.columns() + 1);
    QCOMPARE(list->item(0, 0)->text(), QString::fromStdString(table.rows[1][0]));
    QCOMPARE(list->model()->headerData(0, Qt::Vertical).toString(), QString("1"));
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

  void warningsAndRefusalsFollowTheReportInTheResultsText() {
    // A cell that holds text: the run warns. The four-column file: the unweighted estimator
    // refuses it.
    const QString warned = dir_.filePath("text_cell.tsv");
    {
      QFile file(warned);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write("gene\tDn\tPn\tDs\tPs\nA\t1\tx\t3\t4\nB\t2\t3\t4\t5\n");
    }
    const struct {
      const char* command;
      QString dataset;
      const char* start;
    } cases[] = {{"fww", warned, "warning: text_cell.tsv: "},
                 {"fwwuw", example("four_column.tsv"), "refused: four_column.tsv: "}};
    for (const auto& c : cases) {
      ScriptedPrompter prompter;
      DesktopApp app(&prompter);
      app.setSeed(3);
      app.openDataset(c.dataset);
      QVERIFY(app.startRun(*findAnalysis(c.command), OptionValues({})));
      app.waitForRun();
      const CommandLineOutput expected =
          runCommandLineWithMessages({c.command, "--seed", "3", "--quiet", c.dataset});
      const ResultsText results = resultsOf(app);
      QCOMPARE(results.report, expected.report);
      QCOMPARE(results.messages, expected.messages);
      QCOMPARE(results.messages.size(), 1);
      QVERIFY2(results.messages[0].startsWith(c.start), qPrintable(results.messages[0]));
      // The window and File > Save Results have them too.
      QVERIFY(app.resultsWindow().editor()->toPlainText().contains(results.messages[0]));
      const QString saved = dir_.filePath(QString("%1.txt").arg(c.command));
      QVERIFY(app.saveResultsText(saved));
      QFile file(saved);
      QVERIFY(file.open(QIODevice::ReadOnly));
      QVERIFY(QString::fromUtf8(file.readAll()).contains(results.messages[0]));
    }
  }

  void aRefusalIsShownWithTheWarningIcon() {
    DialogPrompter dialogs;
    DesktopApp app(&dialogs);
    app.openDataset(example("four_column.tsv"));
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString text;
    answerNextDialog<QMessageBox>([&](QMessageBox* box) {
      icon = box->icon();
      text = box->text();
    });
    QVERIFY(app.startRun(*findAnalysis("fwwuw"), OptionValues({})));
    app.waitForRun();
    QCOMPARE(icon, QMessageBox::Warning);
    QVERIFY2(text.contains("without the number of sites"), qPrintable(text));
  }

  void theSamplesSaveDialogSaysWhatItSaves() {
    DialogPrompter dialogs;
    QString title;
    QStringList chosen;
    answerNextDialog<QFileDialog>([&](QFileDialog* dialog) {
      title = dialog->windowTitle();
      chosen = dialog->selectedFiles();
    });
    QVERIFY(!dialogs.chooseFile(nullptr, mcmc::samplesSlot()));
    QCOMPARE(title, QString("Save the MCMC samples"));
    QCOMPARE(chosen.size(), 1);
    QCOMPARE(QFileInfo(chosen[0]).fileName(), QString("resultsFile.txt"));
  }

  void theProgressWindowShowsItsTextAndStaysAboveTheDataWindow() {
    ScriptedPrompter prompter;
    DesktopApp app(&prompter);
    ProgressView& view = app.progressView();
    // A tool window of the data window: kept above it, and modal to nothing.
    QCOMPARE(view.parentWidget(), &app.dataWindow());
    QVERIFY(view.isWindow());
    QCOMPARE(view.windowType(), Qt::Tool);
    QCOMPARE(view.windowModality(), Qt::NonModal);

    // The title in full and how far the stage has come, with the time left.
    progressWindow progress(view, app.platform());
    progress.start("Analysis running ", 1000);
    QTest::qWait(30);
    progress.upDate("Analysis running 500   shape= 0.2523486   mean= 1234.5678", 500);
    QCOMPARE(view.titleLabel()->text(),
             QString("Analysis running 500   shape= 0.2523486   mean= 1234.5678"));
    QVERIFY(view.titleLabel()->wordWrap());
    const QString count = view.countLabel()->text();
    QVERIFY2(count.startsWith("500 of 1000 (50%), about ") && count.endsWith(" left"),
             qPrintable(count));
    // A stage of unknown length counts its time.
    progress.start("Finding ML of alpha", 0);
    progress.upDate("12  0.25", 12);
    QCOMPARE(view.titleLabel()->text(), QString("12  0.25"));
    QVERIFY2(view.countLabel()->text().endsWith(" so far"), qPrintable(view.countLabel()->text()));
    progress.finish();
    QVERIFY(!view.isVisible());
  }

  void aDialogThatStaysDuringItsRunLeavesTheMenusUsable() {
    ScriptedPrompter prompter;
    prompter.answers["table"] = coreTable_.toStdString();
    DesktopApp app(&prompter);
    app.start(false);
    app.openDataset(example("dfe_rpm.tsv"));
    app.action("AdaptiveMoffreyandRP")->trigger();
    AnalysisDialog* dialog = app.lastDialog();
    QVERIFY(dialog->isModal());
    // The default chain: far longer than this test waits.
    dialog->runButton()->click();
    QVERIFY(app.running());
    QVERIFY(dialog->isVisible());
    // Nothing modal stands between the user and the data window's menus or Cancel.
    QVERIFY(!dialog->isModal());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(app.progressView().isVisible(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!app.progressView().countLabel()->text().isEmpty(), 10000);
    QVERIFY(app.action("ResultsSetSeed")->isEnabled());
    QVERIFY(app.action("ResultsPlots")->isEnabled());
    app.progressView().cancelButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(!app.running(), 10000);
    QVERIFY(!dialog->isVisible());
  }

  void theDataWindowShowsTheDescriptionAndTheColumnsTitles() {
    // A file of two datasets: descriptions without titles; eight and then five numeric columns.
    const QString path = dir_.filePath("two_datasets.tsv");
    {
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(
          "Sample A: 3 genes simulated with alpha = 0.5, a description longer than the list\n"
          "CG001\t22\t823\t4\t823\t11\t279\t9\t279\n"
          "a-rather-long-gene-name-CG002\t27\t926\t3\t926\t14\t294\t5\t294\n"
          "CG003\t39\t1163\t3\t1163\t22\t339\t9\t339\n"
          "#\n"
          "Sample B\n"
          "g1\t1\t2\t3\t4\t5\n"
          "g2\t1\t2\t3\t4\t5\n");
    }
    ScriptedPrompter prompter;
    DesktopApp app(&prompter);
    app.start(false);
    DataWindow& window = app.dataWindow();
    app.openDataset(path);
    QTableWidget* list = window.list();
    QLabel* description = window.descriptionLabel();
    QCOMPARE(description->text(), QString("Sample A: 3 genes simulated with alpha = 0.5, a "
                                          "description longer than the list"));
    QVERIFY(description->isVisible());
    QVERIFY(description->wordWrap());
    const auto titles = [&] {
      QStringList found;
      for (int j = 0; j < list->columnCount(); ++j) found << list->horizontalHeaderItem(j)->text();
      return found;
    };
    QCOMPARE(titles(), (QStringList{"Name", "Dn", "Lnd", "Pn", "Ln", "Ds", "Lsd", "Ps", "Ls"}));
    // No empty row: the genes from the first row on, numbered from 1.
    QCOMPARE(list->rowCount(), 3);
    QCOMPARE(list->item(1, 0)->text(), QString("a-rather-long-gene-name-CG002"));
    QCOMPARE(list->model()->headerData(2, Qt::Vertical).toString(), QString("3"));
    // The names' column is as wide as its longest name.
    const int nameWidth = list->fontMetrics().horizontalAdvance("a-rather-long-gene-name-CG002");
    QVERIFY2(list->columnWidth(0) >= nameWidth,
             qPrintable(QString("%1 < %2").arg(list->columnWidth(0)).arg(nameWidth)));
    QVERIFY(list->columnWidth(1) >= 50);

    // The next dataset, handed to a run, replaces the table: five numeric columns, numbered.
    QVERIFY(app.startRun(*findAnalysis("fww"), OptionValues({})));
    app.waitForRun();
    QCOMPARE(description->text(), QString("Sample B"));
    QCOMPARE(titles(), (QStringList{"Name", "1", "2", "3", "4", "5"}));
    QCOMPARE(list->rowCount(), 2);
    QCOMPARE(list->item(0, 0)->text(), QString("g1"));

    // A header line of titles gives them, also to the names' column; the description is
    // then the file's name.
    app.openDataset(example("dfe_rppq.tsv"));
    QCOMPARE(description->text(), QString("dfe_rppq.tsv"));
    QCOMPARE(titles().mid(0, 4), (QStringList{"gene", "n", "Ln", "Pn1"}));
  }

  void columnTitlesFollowTheHeaderLine_data() {
    QTest::addColumn<QStringList>("header");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QStringList>("titles");
    QTest::newRow("titles") << QStringList{"gene", "Dn", "Pn", "Ds", "Ps"} << 4
                            << QStringList{"gene", "Dn", "Pn", "Ds", "Ps"};
    QTest::newRow("titles, some empty") << QStringList{"", "IF", "", "citations"} << 3
                                        << QStringList{"Name", "IF", "2", "citations"};
    QTest::newRow("description, eight columns")
        << QStringList{"Sample A: 25 genes"} << 8
        << QStringList{"Name", "Dn", "Lnd", "Pn", "Ln", "Ds", "Lsd", "Ps", "Ls"};
    QTest::newRow("description, four columns")
        << QStringList{"Sample A"} << 4 << QStringList{"Name", "1", "2", "3", "4"};
  }
  void columnTitlesFollowTheHeaderLine() {
    QFETCH(QStringList, header);
    QFETCH(int, columns);
    QFETCH(QStringList, titles);
    TextTable table;
    // Every row has the table's width, the header's missing fields empty.
    std::vector<std::string> row(static_cast<std::size_t>(columns) + 1);
    for (qsizetype j = 0; j < header.size(); ++j)
      row[static_cast<std::size_t>(j)] = header[j].toStdString();
    table.rows = {row, std::vector<std::string>(static_cast<std::size_t>(columns) + 1, "1")};
    QCOMPARE(columnTitles(table), titles);
  }

  void windowsOpenInsideTheScreen() {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const auto framedInside = [&](QWidget& window) {
      const QRect framed = window.geometry().marginsAdded(zelk::desktop_common::kUsualFrame);
      return screen.contains(framed);
    };
    // Remembered places on a screen that is gone, and larger than this one.
    {
      QWidget far;
      far.setGeometry(screen.right() + 2000, screen.bottom() + 1000, screen.width() + 300,
                      screen.height() + 200);
      QSettings settings;
      settings.setValue("dataWindow/geometry", far.saveGeometry());
      settings.setValue("resultsWindow/geometry", far.saveGeometry());
    }
    ScriptedPrompter prompter;
    DesktopApp app(&prompter);
    app.start(false);
    QVERIFY2(framedInside(app.dataWindow()), qPrintable(QString("%1,%2 %3x%4")
                                                            .arg(app.dataWindow().x())
                                                            .arg(app.dataWindow().y())
                                                            .arg(app.dataWindow().width())
                                                            .arg(app.dataWindow().height())));
    QVERIFY(framedInside(app.resultsWindow()));
    app.showPlots();
    QVERIFY(framedInside(app.plotsWindow()));
    QSettings().remove("dataWindow/geometry");
    QSettings().remove("resultsWindow/geometry");
  }

  void theResultsWindowIsWideEnoughForAReportLine() {
    ScriptedPrompter prompter;
    DesktopApp app(&prompter);
    app.setSeed(1);
    app.openDataset(example("multi_dataset.tsv"));
    const AnalysisInfo* index = findAnalysis("neutrality-index");
    QVERIFY(app.startRun(*index, OptionValues(index->options)));
    app.waitForRun();
    ResultsWindow& window = app.resultsWindow();
    QPlainTextEdit* editor = window.editor();
    // The widest line as drawn, its tabs at the editor's stops.
    qreal widest = 0;
    for (const QString& line : editor->toPlainText().split('\n')) {
      QString expanded;
      for (const QChar c : line)
        expanded += c == '\t' ? QString(8 - expanded.size() % 8, ' ') : QString(c);
      widest = std::max(widest, QFontMetricsF(editor->font()).horizontalAdvance(expanded));
    }
    QVERIFY(widest > 0);
    // On a 1366 by 768 screen (a panel at the top) the window opens as wide as a report line
    // needs, and inside the screen.
    const QRect laptop(0, 27, 1366, 741);
    zelk::desktop_common::placeInside(window, QRect(QPoint(200, 100), window.preferredSize()),
                                      laptop);
    QVERIFY(laptop.contains(window.geometry().marginsAdded(zelk::desktop_common::kUsualFrame)));
    QVERIFY(window.width() >= window.reportWidth());
    QApplication::processEvents();
    const qreal room = editor->viewport()->width() - 2 * editor->document()->documentMargin();
    QVERIFY2(widest <= room, qPrintable(QString("a line of %1 in %2").arg(widest).arg(room)));
    // Narrower than a line, the window wraps between words: no number is cut, and nothing
    // needs scrolling sideways.
    QCOMPARE(editor->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(editor->wordWrapMode(), QTextOption::WordWrap);
  }

  void theWelcomeWindowCanBeTurnedOff() {
    WelcomeWindow::setShowsAtStart(true);
    {
      ScriptedPrompter prompter;
      DesktopApp app(&prompter);
      app.start();
      auto* welcome = app.dataWindow().findChild<WelcomeWindow*>();
      QVERIFY(welcome != nullptr);
      QTRY_VERIFY(welcome->isVisible());
      QAction* item = app.action("HelpShowWelcome");
      QVERIFY(item->isChecked());
      // Clicking the check box turns it off, and leaves the window open; the menu follows.
      QCheckBox* box = welcome->showAtStartBox();
      QCOMPARE(box->text(), QString("Show this window at start"));
      QVERIFY(box->isChecked());
      box->click();
      QVERIFY(welcome->isVisible());
      QVERIFY(!WelcomeWindow::showsAtStart());
      QVERIFY(!item->isChecked());
      QTest::keyClick(welcome, Qt::Key_Space);
      QTRY_VERIFY(!welcome->isVisible());
    }
    {
      ScriptedPrompter prompter;
      DesktopApp app(&prompter);
      app.start();
      QCOMPARE(app.dataWindow().findChild<WelcomeWindow*>(), nullptr);
      // Help > Show Welcome Window at Start turns it on again.
      QAction* item = app.action("HelpShowWelcome");
      QVERIFY(!item->isChecked());
      item->trigger();
      QVERIFY(WelcomeWindow::showsAtStart());
    }
  }

  void helpAboutGivesTheVersionAndTheGuide() {
    ScriptedPrompter prompter;
    DesktopApp app(&prompter);
    QString title;
    QString text;
    answerNextDialog<QMessageBox>([&](QMessageBox* box) {
      title = box->windowTitle();
      text = box->text();
    });
    app.action("HelpAbout")->trigger();
    QCOMPARE(title, QString("About Zelk"));
    QVERIFY2(text.contains(ZELK_VERSION), qPrintable(text));
    QVERIFY2(text.contains("README.md"), qPrintable(text));
  }
};

QTEST_MAIN(ZelkDesktopTest)
#include "zelk_desktop_test.moc"
