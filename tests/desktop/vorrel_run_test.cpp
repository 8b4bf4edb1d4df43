// Runs from vorrel-desktop's options window: the table a run writes is byte for byte the
// command line's for the same settings; Cancel (or closing the window) stops a long run and
// leaves no file; a refused setting shows the generator's own message before anything runs;
// the real save dialog suggests "lookupTable.txt", and cancelling it writes nothing.

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "options_window.h"
#include "progress_window.h"
#include "support/temp_dir.h"
#include "tablegen/options_folded_window.h"

using zelk::testing::TempDir;
using zelk::vorrel_desktop::GenerationRun;
using zelk::vorrel_desktop::OptionsWindow;
using zelk::vorrel_desktop::QtDialogs;
using zelk::vorrel_desktop::UserDialogs;
using Outcome = GenerationRun::Outcome;

namespace {

// Answers the save dialog with a fixed file (or cancels it) and records every message.
class ScriptedDialogs final : public UserDialogs {
 public:
  std::optional<std::filesystem::path> answer;
  QStringList suggested;
  QStringList messages;
  QList<Kind> kinds;

  std::optional<std::filesystem::path> saveFile(QWidget*, const zelk::FileSlot& slot) override {
    suggested << QString::fromStdString(slot.dialog);
    return answer;
  }
  void message(QWidget*, const QString& text, Kind kind) override {
    messages << text;
    kinds << kind;
  }
};

std::string contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> filesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  return names;
}

void setField(OptionsWindow& window, const char* name, const QString& text) {
  auto* field = window.findChild<QLineEdit*>(name);
  QVERIFY2(field != nullptr, name);
  field->setText(text);
}

void click(OptionsWindow& window, const char* button) {
  auto* radio = window.findChild<QRadioButton*>(button);
  QVERIFY2(radio != nullptr, button);
  radio->click();
}

void setRows(OptionsWindow& window, const QList<QPair<QString, QString>>& rows) {
  auto* list = window.findChild<QTableWidget*>("frequencyListBox");
  for (int row = 0; row < rows.size(); ++row) {
    list->item(row, 0)->setText(rows[row].first);
    list->item(row, 1)->setText(rows[row].second);
  }
}

// Presses Run and waits for the run to end.
bool runToEnd(OptionsWindow& window, int timeoutMs = 60000) {
  window.findChild<QPushButton*>("PushButton1")->click();
  QElapsedTimer clock;
  clock.start();
  while (window.running() && clock.elapsed() < timeoutMs) QTest::qWait(10);
  return !window.running();
}

}  // namespace

class VorrelRunTest : public QObject {
  Q_OBJECT

 private slots:
  // A run from the window and the command line with the same settings write the same bytes.
  void runWritesTheCommandLinesTable() {
    struct Case {
      const char* name;
      std::function<void(OptionsWindow&)> set;
      const char* flags;
    };
    const std::vector<Case> cases = {
        {"all frequencies",
         [](OptionsWindow& w) {
           setField(w, "sampleSizeEditField", "7");
           setField(w, "noOfBetasEditField", "3");
           setField(w, "meanSNoStepEditField", "2");
         },
         "--sample-size 7 --beta-steps 3 --mean-steps 2"},
        {"class list, as typed",
         [](OptionsWindow& w) {
           setField(w, "sampleSizeEditField", "20");
           click(w, "noButton");
           setRows(w, {{"1", "1"}, {" 2", "3"}, {"4", "10"}});
           setField(w, "betaUpperEditField", "0.3");
           setField(w, "noOfBetasEditField", "2");
           setField(w, "meanSLowerEditField", "1");
           setField(w, "meanSUpperEditField", "100");
           setField(w, "meanSNoStepEditField", "2");
         },
         "--sample-size 20 --classes '1:1, 2:3,4:10' --beta-upper 0.3 --beta-steps 2 "
         "--mean-lower 1 --mean-upper 100 --mean-steps 2"},
        {"extended layout",
         [](OptionsWindow& w) {
           setField(w, "sampleSizeEditField", "5");
           click(w, "extendedLayoutButton");
           setField(w, "noOfBetasEditField", "2");
           setField(w, "meanSNoStepEditField", "2");
           setField(w, "saLowerEditField", "1");
           setField(w, "saUpperEditField", "100");
           setField(w, "saNoStepEditField", "3");
         },
         "--sample-size 5 --layout extended --beta-steps 2 --mean-steps 2 --sa-lower 1 "
         "--sa-upper 100 --sa-steps 3"},
        {"high precision",
         [](OptionsWindow& w) {
           setField(w, "sampleSizeEditField", "6");
           click(w, "highPrecisionButton");
           setField(w, "noOfBetasEditField", "2");
           setField(w, "meanSNoStepEditField", "2");
         },
         "--sample-size 6 --precision high --beta-steps 2 --mean-steps 2"},
    };
    for (const Case& c : cases) {
      TempDir dir;
      ScriptedDialogs dialogs;
      dialogs.answer = dir.path() / "window.txt";
      OptionsWindow window(dialogs);
      window.setThreads(2);
      c.set(window);
      QVERIFY2(runToEnd(window), c.name);
      QCOMPARE(window.lastOutcome(), std::optional(Outcome::Completed));
      QCOMPARE(dialogs.suggested, QStringList{"lookupTable.txt"});
      QVERIFY2(!dialogs.messages.isEmpty(), c.name);
      // "Finished", and on a line of its own where the table is.
      QCOMPARE(dialogs.messages.back(),
               QString("Finished\n") + QString::fromStdString(dialogs.answer->string()));
      QCOMPARE(dialogs.kinds.back(), UserDialogs::Kind::Information);

      const auto cli = dir.path() / "cli.txt";
      const std::string command = std::string(VORREL_BINARY) + " " + c.flags + " --quiet --out " +
                                  cli.string() + " 2>/dev/null";
      QCOMPARE(std::system(command.c_str()), 0);
      const std::string fromWindow = contents(dir.path() / "window.txt");
      QVERIFY2(!fromWindow.empty(), c.name);
      QVERIFY2(fromWindow == contents(cli), c.name);
    }
  }

  // Cancel stops a long run: no table and no temporary file are left, "Finished" is not
  // shown, and the window runs the next table.
  // The extended layout's second stage, its adaptive columns, has a heading, a bar and a count
  // of its own; the next run starts again with the grid's cells.
  void theAdaptiveColumnsHaveAStageOfTheirOwn() {
    zelk::vorrel_desktop::ProgressWindow progress(nullptr);
    progress.begin();
    progress.setProgress(4, 4);
    QVERIFY(progress.headingLabel()->text().contains("grid cell"));
    progress.setColumnProgress(5, 10);
    QVERIFY(progress.headingLabel()->text().contains("adaptive columns"));
    QCOMPARE(progress.countLabel()->text(), QString("5 of 10 adaptive columns"));
    QCOMPARE(progress.bar()->value(), progress.bar()->maximum() / 2);
    progress.setWriting();
    QVERIFY(progress.headingLabel()->text().contains("Writing the table"));
    progress.begin();
    QVERIFY(progress.headingLabel()->text().contains("grid cell"));
  }

  void cancelStopsALongRunAndLeavesNoFile() {
    TempDir dir;
    ScriptedDialogs dialogs;
    dialogs.answer = dir.path() / "table.txt";
    OptionsWindow window(dialogs);
    window.setThreads(1);
    window.show();
    setField(window, "sampleSizeEditField", "2000");
    // The interface stays live during the run: a 20 ms timer is never held up for long (the
    // bound leaves room for a loaded machine; a blocked interface thread waits for seconds).
    QElapsedTimer sinceTick;
    qint64 longestWait = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout,
            [&] { longestWait = std::max(longestWait, sinceTick.restart()); });
    sinceTick.start();
    ticker.start(20);
    window.findChild<QPushButton*>("PushButton1")->click();
    QVERIFY(window.running());
    auto* progress = window.progressWindow();
    QTRY_VERIFY_WITH_TIMEOUT(progress->isVisible(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(progress->countLabel()->text().contains("grid cells"), 10000);
    QTest::qWait(1000);
    ticker.stop();
    qInfo("longest wait of the interface thread during the run: %lld ms", longestWait);
    QVERIFY2(longestWait < 500, qPrintable(QString::number(longestWait)));
    // The options cannot be changed while the run goes on.
    QVERIFY(!window.findChild<QWidget*>("optionsPanel")->isEnabled());
    QVERIFY(progress->bar()->value() < progress->bar()->maximum());
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(progress->cancelButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!window.running(), 30000);
    qInfo("the run stopped %lld ms after Cancel", clock.elapsed());
    QVERIFY2(clock.elapsed() < 10000, "the run went on for seconds after Cancel");
    QCOMPARE(window.lastOutcome(), std::optional(Outcome::Cancelled));
    QVERIFY(!progress->isVisible());
    QVERIFY(filesIn(dir.path()).empty());
    QVERIFY(!dialogs.messages.contains("Finished"));
    QVERIFY(window.findChild<QWidget*>("optionsPanel")->isEnabled());

    setField(window, "sampleSizeEditField", "4");
    setField(window, "noOfBetasEditField", "2");
    setField(window, "meanSNoStepEditField", "2");
    QVERIFY(runToEnd(window));
    QCOMPARE(window.lastOutcome(), std::optional(Outcome::Completed));
    QCOMPARE(filesIn(dir.path()), std::vector<std::string>{"table.txt"});
  }

  // Closing the window during a run cancels it and waits for it; nothing is left behind.
  void closingTheWindowCancelsTheRun() {
    TempDir dir;
    ScriptedDialogs dialogs;
    dialogs.answer = dir.path() / "table.txt";
    {
      OptionsWindow window(dialogs);
      window.setThreads(1);
      window.show();
      setField(window, "sampleSizeEditField", "2000");
      window.findChild<QPushButton*>("PushButton1")->click();
      QTRY_VERIFY_WITH_TIMEOUT(window.progressWindow()->isVisible(), 10000);
      window.close();
      QVERIFY(!window.running());
    }
    QVERIFY(filesIn(dir.path()).empty());
  }

  // A setting the generator refuses is reported with the generator's own message, before
  // the save dialog, and nothing runs.
  void refusedSettingShowsTheGeneratorsMessage() {
    struct Case {
      std::function<void(OptionsWindow&)> set;
      QString message;
      const char* focused;
    };
    const std::vector<Case> cases = {
        {[](OptionsWindow&) {}, "The sample size must be a whole number of at least 2, not \"\".",
         "sampleSizeEditField"},
        {[](OptionsWindow& w) {
           setField(w, "sampleSizeEditField", "20");
           setField(w, "meanSNoStepEditField", "0");
         },
         "The number of meanS steps must be a positive whole number, not \"0\".",
         "meanSNoStepEditField"},
        {[](OptionsWindow& w) {
           setField(w, "sampleSizeEditField", "20");
           setField(w, "betaUpperEditField", "0");
         },
         "The beta lower and upper limits are equal (\"0\" and \"0\"): there is no range to "
         "step over.",
         "betaUpperEditField"},
        {[](OptionsWindow& w) {
           setField(w, "sampleSizeEditField", "20");
           click(w, "noButton");
           setRows(w, {{"1", "1"}, {"5", "3"}});
         },
         "Class 2 of the list, (5,3), has its lower bound above its upper bound.",
         "frequencyListBox"},
        {[](OptionsWindow& w) {
           setField(w, "sampleSizeEditField", "20");
           click(w, "noButton");
           setRows(w, {{"1", "25"}});
         },
         "Class 1 of the list, (1,25), must have whole-number bounds from 1 to 19 for a sample "
         "of 20.",
         "frequencyListBox"},
        {[](OptionsWindow& w) {
           setField(w, "sampleSizeEditField", "20");
           click(w, "noButton");
           click(w, "extendedLayoutButton");
           setRows(w, {{"1", "1"}});
         },
         "The extended layout has one class per allele count 1 to n: it takes no class list.",
         "frequencyListBox"},
    };
    for (const Case& c : cases) {
      TempDir dir;
      ScriptedDialogs dialogs;
      dialogs.answer = dir.path() / "table.txt";
      OptionsWindow window(dialogs);
      window.show();
      QApplication::setActiveWindow(&window);
      QVERIFY(QTest::qWaitForWindowActive(&window));
      c.set(window);
      // The message is the generator's check of the same settings.
      const auto plan = zelk::tablegen::optionsFoldedWindow::plan(window.values());
      QVERIFY(!plan);
      QCOMPARE(QString::fromStdString(plan.refusal().message), c.message);
      window.findChild<QPushButton*>("PushButton1")->click();
      QVERIFY(!window.running());
      QCOMPARE(dialogs.messages, QStringList{c.message});
      QCOMPARE(dialogs.kinds, QList{UserDialogs::Kind::Warning});
      QVERIFY(dialogs.suggested.isEmpty());
      QVERIFY(!window.lastOutcome());
      // The field refused has the focus (in the list, the editor of its current cell).
      auto* focused = window.findChild<QWidget*>(c.focused);
      QTRY_VERIFY(QApplication::focusWidget() == focused ||
                  focused->isAncestorOf(QApplication::focusWidget()));
      QVERIFY(filesIn(dir.path()).empty());
    }
  }

  // The real save dialog says it saves the lookup table and offers "lookupTable.txt";
  // cancelling it ends the run and writes nothing.
  void saveDialogSuggestsTheNameAndCancellingWritesNothing() {
    TempDir dir;
    QtDialogs dialogs;
    OptionsWindow window(dialogs);
    window.show();
    setField(window, "sampleSizeEditField", "4");
    QString offered;
    QString title;
    QTimer poll;
    connect(&poll, &QTimer::timeout, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr) return;
      offered = QFileInfo(dialog->selectedFiles().value(0)).fileName();
      title = dialog->windowTitle();
      dialog->setDirectory(QString::fromStdString(dir.path().string()));
      dialog->reject();
    });
    poll.start(20);
    QVERIFY(runToEnd(window, 20000));
    QCOMPARE(offered, QString("lookupTable.txt"));
    QCOMPARE(title, QString("Save the lookup table"));
    QCOMPARE(window.lastOutcome(), std::optional(Outcome::Cancelled));
    QVERIFY(filesIn(dir.path()).empty());
  }

  // The real message box: titled "Vorrel", wide enough for its title, with the icon of its
  // kind and the text as given ("Finished" on its first line).
  void messageBoxesAreTitledVorrel() {
    const QString finished = "Finished\n/home/someone/tables/lookupTable.txt";
    const auto box =
        zelk::vorrel_desktop::messageBox(nullptr, finished, UserDialogs::Kind::Information);
    QCOMPARE(box->windowTitle(), QString("Vorrel"));
    QCOMPARE(box->text(), finished);
    QCOMPARE(box->text().section('\n', 0, 0), QString("Finished"));
    QCOMPARE(box->icon(), QMessageBox::Information);
    // A short message still makes a box whose title bar has room for "Vorrel".
    const auto shortBox =
        zelk::vorrel_desktop::messageBox(nullptr, "Done", UserDialogs::Kind::Information);
    shortBox->show();
    QVERIFY(shortBox->width() >= shortBox->fontMetrics().horizontalAdvance("Vorrel") * 4);
    const auto refused =
        zelk::vorrel_desktop::messageBox(nullptr, "Steps: 0", UserDialogs::Kind::Warning);
    QCOMPARE(refused->icon(), QMessageBox::Warning);
  }
};

QTEST_MAIN(VorrelRunTest)
#include "vorrel_run_test.moc"
