// The options window of vorrel-desktop: its frame and where it opens on screens of given
// sizes, its menu bar, and every control against the generator's options record (control
// name, caption, group, default, exclusive choices), the class list, and the settings the
// window hands to the generator.

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>
#include <QtTest>

#include "options_window.h"
#include "tablegen/options_folded_window.h"
#include "window_placement.h"

using zelk::OptionKind;
using zelk::tablegen::optionsFoldedWindow;
using zelk::vorrel_desktop::OptionsWindow;
using zelk::vorrel_desktop::UserDialogs;

namespace {

// Dialogs nobody should see in these tests.
class NoDialogs final : public UserDialogs {
 public:
  std::optional<std::filesystem::path> saveFile(QWidget*, const zelk::FileSlot&) override {
    ++asked;
    return std::nullopt;
  }
  void message(QWidget*, const QString& text, Kind) override { messages << text; }
  int asked = 0;
  QStringList messages;
};

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

// The caption of the group box that holds `widget` directly or through plain containers.
QString groupOf(const QWidget* widget) {
  for (const QWidget* up = widget->parentWidget(); up != nullptr; up = up->parentWidget())
    if (const auto* box = qobject_cast<const QGroupBox*>(up)) return box->title();
  return {};
}

}  // namespace

class VorrelWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void frameIsTheOptionsWindow() {
    NoDialogs dialogs;
    OptionsWindow window(dialogs);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.windowTitle(), QString("Options"));
    QCOMPARE(window.objectName(), QString("optionsFoldedWindow"));
    // Not resizable, with close and minimise buttons and no maximise button.
    QCOMPARE(window.minimumSize(), window.maximumSize());
    QVERIFY(window.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(window.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!window.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    auto* options = window.findChild<QWidget*>("optionsPanel");
    QVERIFY(options != nullptr);
    QCOMPARE(options->size(), QSize(299, 609));
    // Run is the default button and follows the mean and beta groups, which follow the
    // frequency classes.
    auto* run = window.findChild<QPushButton*>("PushButton1");
    QVERIFY(run != nullptr);
    QCOMPARE(run->text(), QString("Run"));
    QVERIFY(run->isDefault());
    auto top = [&](const char* field) {
      return window.findChild<QLineEdit*>(field)->mapTo(&window, QPoint(0, 0)).y();
    };
    const int classes = window.findChild<QTableWidget*>(optionsFoldedWindow::kClassList)
                            ->mapTo(&window, QPoint(0, 0))
                            .y();
    QVERIFY(classes < top(optionsFoldedWindow::kMeanLower));
    QVERIFY(top(optionsFoldedWindow::kMeanLower) < top(optionsFoldedWindow::kBetaLower));
    QVERIFY(top(optionsFoldedWindow::kBetaLower) < run->mapTo(&window, QPoint(0, 0)).y());
  }

  // The window opens at its full size on a screen with room for it, and inside the screen's
  // usable area on every screen; on one too low for it, its options scroll.
  void opensInsideTheScreen_data() {
    QTest::addColumn<QRect>("available");
    QTest::addColumn<bool>("full");
    QTest::newRow("1400x900 with a dock") << QRect(0, 27, 1400, 833) << true;
    QTest::newRow("1366x768") << QRect(0, 27, 1366, 741) << true;
    QTest::newRow("1024x600") << QRect(0, 27, 1024, 573) << false;
    QTest::newRow("800x480") << QRect(0, 0, 800, 480) << false;
  }
  void opensInsideTheScreen() {
    QFETCH(QRect, available);
    QFETCH(bool, full);
    NoDialogs dialogs;
    OptionsWindow window(dialogs);
    const QSize fullSize = window.size();
    window.placeOn(available);
    QVERIFY(available.contains(window.geometry().marginsAdded(zelk::desktop_common::kUsualFrame)));
    // Still a window of fixed size, its options as large as ever.
    QCOMPARE(window.minimumSize(), window.maximumSize());
    QCOMPARE(window.findChild<QWidget*>("optionsPanel")->size(), QSize(299, 609));
    QCOMPARE(window.size() == fullSize, full);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* scroll = window.findChild<QScrollArea*>("optionsScrollArea");
    QCOMPARE(scroll->verticalScrollBar()->maximum() > 0, !full);
    QCOMPARE(scroll->horizontalScrollBar()->maximum(), 0);
  }

  void menuBarHasFileAndEdit() {
    NoDialogs dialogs;
    OptionsWindow window(dialogs);
    auto* bar = window.findChild<QMenuBar*>("MenuBar1");
    QVERIFY(bar != nullptr);
    struct Item {
      QString name;
      QString caption;
      QString shortcut;
    };
    const QList<QPair<QString, QList<Item>>> expected = {
        {"&File", {{"FileQuit", "Quit", "Ctrl+Q"}}},
        {"&Edit",
         {{"EditUndo", "&Undo", "Ctrl+Z"},
          {"", "", ""},  // a separator
          {"EditCut", "Cu&t", "Ctrl+X"},
          {"EditCopy", "&Copy", "Ctrl+C"},
          {"EditPaste", "&Paste", "Ctrl+V"},
          {"EditClear", "Clear", ""}}},
        // The program's own menu.
        {"&Help", {{"HelpAbout", "About Vorrel", ""}}}};
    const QList<QAction*> menus = bar->actions();
    QCOMPARE(menus.size(), expected.size());
    for (int m = 0; m < menus.size(); ++m) {
      QCOMPARE(menus[m]->text(), expected[m].first);
      const QList<QAction*> items = menus[m]->menu()->actions();
      QCOMPARE(items.size(), expected[m].second.size());
      for (int i = 0; i < items.size(); ++i) {
        const Item& want = expected[m].second[i];
        if (want.name.isEmpty()) {
          QVERIFY(items[i]->isSeparator());
          continue;
        }
        QCOMPARE(items[i]->objectName(), want.name);
        QCOMPARE(items[i]->text(), want.caption);
        QCOMPARE(items[i]->shortcut(), QKeySequence(want.shortcut));
        QVERIFY(items[i]->isEnabled());
      }
    }
  }

  // Every option of the record has its control, named, captioned, grouped and set to its
  // default as declared; the choices are exclusive.
  void controlsFollowTheOptionsRecord() {
    NoDialogs dialogs;
    OptionsWindow window(dialogs);
    for (const auto& option : optionsFoldedWindow::options()) {
      const QString name = qs(option.controlName);
      if (option.field == optionsFoldedWindow::kClassList) continue;  // below
      if (option.kind == OptionKind::Choice) {
        auto* box = window.findChild<QGroupBox*>(name);
        QVERIFY2(box != nullptr, qPrintable(name));
        QCOMPARE(box->title(), qs(option.caption));
        QCOMPARE(groupOf(box), qs(option.group == option.caption ? "Extended tables and precision"
                                                                 : option.group));
        QList<QRadioButton*> buttons;
        for (const auto& choice : option.choices) {
          auto* button = box->findChild<QRadioButton*>(qs(choice.controlName));
          QVERIFY2(button != nullptr, choice.controlName.c_str());
          QCOMPARE(button->text(), qs(choice.caption));
          QCOMPARE(button->isChecked(), choice.value == option.defaultText);
          buttons << button;
        }
        buttons.back()->click();
        QVERIFY(buttons.back()->isChecked());
        QVERIFY(!buttons.front()->isChecked());
        buttons.front()->click();
        continue;
      }
      auto* field = window.findChild<QLineEdit*>(name);
      QVERIFY2(field != nullptr, qPrintable(name));
      QCOMPARE(field->text(), qs(option.defaultText));
      QCOMPARE(groupOf(field), qs(option.group));
      if (option.caption != option.group) {
        bool labelled = false;
        for (const auto* label : field->parentWidget()->findChildren<QLabel*>())
          labelled = labelled || (label->buddy() == field && label->text() == qs(option.caption));
        QVERIFY2(labelled, qPrintable(name));
      }
    }
    // The defaults a user sees, spelled out once.
    QCOMPARE(window.findChild<QLineEdit*>("sampleSizeEditField")->text(), QString());
    QCOMPARE(window.findChild<QLineEdit*>("meanSLowerEditField")->text(), QString("10"));
    QCOMPARE(window.findChild<QLineEdit*>("meanSUpperEditField")->text(), QString("1000000"));
    QCOMPARE(window.findChild<QLineEdit*>("meanSNoStepEditField")->text(), QString("100"));
    QCOMPARE(window.findChild<QLineEdit*>("betaLowerEditField")->text(), QString("0"));
    QCOMPARE(window.findChild<QLineEdit*>("betaUpperEditField")->text(), QString("0.50"));
    QCOMPARE(window.findChild<QLineEdit*>("noOfBetasEditField")->text(), QString("100"));
    QVERIFY(window.findChild<QRadioButton*>("yesButton")->isChecked());
    // The groups of the frequency classes.
    QCOMPARE(groupOf(window.findChild<QGroupBox*>("sampleSizeGroup")),
             QString("Frequency classes"));
    QCOMPARE(window.findChild<QGroupBox*>("sampleSizeGroup")->title(), QString("Sample size"));
    QCOMPARE(window.findChild<QGroupBox*>("Generate all frequencies")->title(),
             QString("Generate all frequencies"));
    QCOMPARE(groupOf(window.findChild<QGroupBox*>("Generate all frequencies")),
             QString("Frequency classes"));
    QCOMPARE(groupOf(window.findChild<QTableWidget*>("frequencyListBox")),
             QString("Frequency classes"));
    QCOMPARE(groupOf(window.findChild<QLineEdit*>("meanSLowerEditField")),
             QString("meanS - limits and no of steps"));
    QCOMPARE(groupOf(window.findChild<QLineEdit*>("noOfBetasEditField")),
             QString("Beta - limits and no of steps"));
  }

  void classListHasFiftyEditableRowsThatNeverSort() {
    NoDialogs dialogs;
    OptionsWindow window(dialogs);
    auto* list = window.findChild<QTableWidget*>("frequencyListBox");
    QVERIFY(list != nullptr);
    QCOMPARE(list->rowCount(), 50);
    QCOMPARE(list->columnCount(), 2);
    QCOMPARE(list->horizontalHeaderItem(0)->text(), QString("Lower"));
    QCOMPARE(list->horizontalHeaderItem(1)->text(), QString("Upper"));
    QVERIFY(!list->isSortingEnabled());
    for (int row = 0; row < 50; ++row) {
      for (int col = 0; col < 2; ++col) {
        QVERIFY(list->item(row, col)->text().isEmpty());
        QVERIFY(list->item(row, col)->flags().testFlag(Qt::ItemIsEditable));
      }
    }
    // Typing into a cell; the separators of the class list text cannot be typed.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    list->setFocus();
    list->setCurrentCell(0, 0);
    QTRY_VERIFY(list->findChild<QLineEdit*>() != nullptr);
    auto* editor = list->findChild<QLineEdit*>();
    QTest::keyClicks(editor, "1,2:3");
    QCOMPARE(editor->text(), QString("123"));
    // Pressing Run with the cell still open takes what was typed.
    QTest::mouseClick(window.findChild<QPushButton*>("PushButton1"), Qt::LeftButton);
    QCOMPARE(list->item(0, 0)->text(), QString("123"));
    QCOMPARE(window.values().text(optionsFoldedWindow::kClassList), std::string("123:"));
  }

  // The settings handed to the generator are the controls' texts; the class list goes as
  // its rows up to the last one typed in, an empty Lower cell included, so that the
  // generator ends the list there and says so.
  void valuesAreTheControlsTexts() {
    NoDialogs dialogs;
    OptionsWindow window(dialogs);
    window.findChild<QLineEdit*>("sampleSizeEditField")->setText("20");
    window.findChild<QRadioButton*>("noButton")->click();
    window.findChild<QRadioButton*>("extendedLayoutButton")->click();
    window.findChild<QRadioButton*>("highPrecisionButton")->click();
    window.findChild<QLineEdit*>("saNoStepEditField")->setText("7");
    auto* list = window.findChild<QTableWidget*>("frequencyListBox");
    list->item(0, 0)->setText("1");
    list->item(0, 1)->setText("1");
    list->item(1, 0)->setText("2");
    list->item(1, 1)->setText("3");
    list->item(3, 0)->setText("5");
    list->item(3, 1)->setText("6");
    const zelk::OptionValues values = window.values();
    QCOMPARE(values.text(optionsFoldedWindow::kSampleSize), std::string("20"));
    QCOMPARE(values.text(optionsFoldedWindow::kAllFrequencies), std::string("no"));
    QCOMPARE(values.text(optionsFoldedWindow::kClassList), std::string("1:1,2:3,:,5:6"));
    QCOMPARE(values.text(optionsFoldedWindow::kLayout), std::string("extended"));
    QCOMPARE(values.text(optionsFoldedWindow::kPrecision), std::string("high"));
    QCOMPARE(values.text(optionsFoldedWindow::kSaSteps), std::string("7"));
    QCOMPARE(values.text(optionsFoldedWindow::kMeanUpper), std::string("1000000"));
    // With the core layout, the generator reads two classes and notes the ignored row.
    zelk::OptionValues core = values;
    core.set(optionsFoldedWindow::kLayout, "core");
    const auto plan = optionsFoldedWindow::plan(core);
    QVERIFY(bool(plan));
    QCOMPARE(plan->table.classCount(), 2);
    QCOMPARE(plan->notes.size(), std::size_t{1});
  }

  void adaptiveGridIsEnabledForTheExtendedLayoutOnly() {
    NoDialogs dialogs;
    OptionsWindow window(dialogs);
    auto* sa = window.findChild<QGroupBox*>("saGroup");
    QVERIFY(sa != nullptr);
    QCOMPARE(sa->title(), QString("Sa - limits and no of steps"));
    QVERIFY(!sa->isEnabled());
    window.findChild<QRadioButton*>("extendedLayoutButton")->click();
    QVERIFY(sa->isEnabled());
    window.findChild<QRadioButton*>("coreLayoutButton")->click();
    QVERIFY(!sa->isEnabled());
  }

  void editMenuWorksOnTheFocusedField() {
    NoDialogs dialogs;
    OptionsWindow window(dialogs);
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto* field = window.findChild<QLineEdit*>("meanSUpperEditField");
    field->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), field);
    field->selectAll();
    window.findChild<QAction*>("EditCut")->trigger();
    QCOMPARE(field->text(), QString());
    QCOMPARE(QApplication::clipboard()->text(), QString("1000000"));
    auto* size = window.findChild<QLineEdit*>("sampleSizeEditField");
    size->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), size);
    window.findChild<QAction*>("EditPaste")->trigger();
    QCOMPARE(size->text(), QString("1000000"));
    window.findChild<QAction*>("EditUndo")->trigger();
    QCOMPARE(size->text(), QString());
    QVERIFY(dialogs.messages.isEmpty());
  }
};

QTEST_MAIN(VorrelWindowTest)
#include "vorrel_window_test.moc"
