/*
 * Drives the options window through a fixed script and saves a PNG of each state into a folder.
 * Pictures grabs widgets, writes them and remembers whether any write failed. ScreenshotDialogs
 * stands in for the user's dialogs, so the save dialog and each message box are pictured and
 * closed instead of waiting for a person. takeScreenshots edits fields, presses the run button and
 * waits by pumping the event loop through settle and waitForRun. Every step uses the same window,
 * so each step depends on the fields the steps before it left set.
 */
#include "screenshots.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QRadioButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <cstdio>

#include "options_window.h"
#include "progress_window.h"
#include "tablegen/options_folded_window.h"

namespace zelk::vorrel_desktop {
namespace {

using tablegen::optionsFoldedWindow;

// Lets the windows draw for `ms` milliseconds.
void settle(int ms) {
  // Busy-waits while letting Qt process events for at most 20 ms per call, so pending paints,
  // layouts and timers take effect before a grab.
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

class Pictures {
 public:
  explicit Pictures(QString folder) : folder_(std::move(folder)) {}
  void save(QWidget* widget, const QString& name) { write(widget->grab(), name); }
  void write(const QPixmap& picture, const QString& name) {
    const QString path = QDir(folder_).filePath(name);
    // Each written path goes to standard output, one per line. A failed write is reported and
    // recorded in failed_, but later pictures are still attempted.
    if (picture.save(path, "PNG")) {
      std::printf("%s\n", qPrintable(path));
    } else {
      std::fprintf(stderr, "vorrel-desktop: cannot write %s\n", qPrintable(path));
      failed_ = true;
    }
  }
  // `over` drawn with a frame in the middle of `under`, as a window over its parent.
  void saveOver(QWidget* under, QWidget* over, const QString& name) {
    QPixmap picture = under->grab();
    const QPixmap top = over->grab();
    QPainter painter(&picture);
    // Centres `over` on `under`: for an 800×600 window and a 400×200 dialog, `at` is (200, 200).
    const QPoint at((picture.width() - top.width()) / 2, (picture.height() - top.height()) / 2);
    // The grey rectangle is 2 px larger on every side and is painted before the dialog, so only a
    // 2-px frame stays visible.
    painter.fillRect(QRect(at, top.size()).adjusted(-2, -2, 2, 2), QColor(90, 90, 90));
    painter.drawPixmap(at, top);
    painter.end();
    write(picture, name);
  }
  bool failed() const { return failed_; }

 private:
  QString folder_;
  bool failed_ = false;
};

// Answers the save dialog with a file of the temporary folder; shows each message box,
// renders it and closes it.
class ScreenshotDialogs final : public UserDialogs {
 public:
  ScreenshotDialogs(Pictures& pictures, QString folder)
      : pictures_(pictures), folder_(std::move(folder)) {}

  std::optional<std::filesystem::path> saveFile(QWidget* parent, const FileSlot& slot) override {
    // Only the first save request is pictured; later requests return a path without showing a
    // dialog.
    if (!savePictured_) {
      savePictured_ = true;
      const auto dialog = saveDialog(parent, slot, folder_);
      dialog->show();
      settle(500);
      pictures_.save(dialog.get(), QStringLiteral("vorrel-save.png"));
      dialog->close();
    }
    // The table is written under the suggested name inside the temporary folder, so runs never ask
    // where to save.
    return std::filesystem::path(
        QDir(folder_).filePath(QString::fromStdString(slot.dialog)).toStdString());
  }
  void message(QWidget* parent, const QString& text, Kind kind) override {
    const auto box = messageBox(parent, text, kind);
    box->show();
    settle(300);
    // A message starting with the finished prefix becomes vorrel-finished.png. Any other warning
    // becomes vorrel-refused.png, and a second warning overwrites it. Remaining messages are
    // numbered from 1, as vorrel-message-1.png.
    const QString name = text.startsWith(QLatin1String(optionsFoldedWindow::kFinished))
                             ? QStringLiteral("vorrel-finished.png")
                         : kind == Kind::Warning
                             ? QStringLiteral("vorrel-refused.png")
                             : QStringLiteral("vorrel-message-%1.png").arg(++others_);
    pictures_.save(box.get(), name);
    box->close();
  }

 private:
  Pictures& pictures_;
  QString folder_;
  int others_ = 0;
  bool savePictured_ = false;
};

template <class T>
T* control(QWidget& window, const char* name) {
  return window.findChild<T*>(QString::fromLatin1(name));
}

// Waits until the run has ended, or `ms` milliseconds.
bool waitForRun(const OptionsWindow& window, int ms) {
  QElapsedTimer clock;
  clock.start();
  while (window.running() && clock.elapsed() < ms)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // False means the time ran out while the run was still going.
  return !window.running();
}

}  // namespace

int takeScreenshots(const QString& folder) {
  // mkpath also succeeds when the folder already exists.
  if (!QDir().mkpath(folder)) {
    std::fprintf(stderr, "vorrel-desktop: cannot create the folder %s\n", qPrintable(folder));
    return 1;
  }
  // Declared before dialogs and window, so it outlives both, and the table files written into it
  // are removed with it.
  QTemporaryDir scratch;
  if (!scratch.isValid()) {
    std::fprintf(stderr, "vorrel-desktop: cannot create a temporary folder\n");
    return 1;
  }
  Pictures pictures(folder);
  ScreenshotDialogs dialogs(pictures, scratch.path());
  OptionsWindow window(dialogs);
  // One thread keeps the n = 400 run slow enough for its progress window to be captured.
  window.setThreads(1);
  window.show();
  auto* sampleSize = control<QLineEdit>(window, optionsFoldedWindow::kSampleSize);
  sampleSize->setText(QStringLiteral("20"));
  settle(300);
  pictures.save(&window, QStringLiteral("vorrel-options.png"));

  // The Edit menu, open.
  auto* edit = window.findChild<QMenu*>(QStringLiteral("EditMenu"));
  // Opens the menu at a point near the window's top-left corner, mapped to screen coordinates
  // because popup takes global positions.
  edit->popup(window.mapToGlobal(QPoint(40, 24)));
  settle(300);
  pictures.save(edit, QStringLiteral("vorrel-menu-edit.png"));
  edit->hide();

  // The list mode, with three classes typed.
  auto* list = control<QTableWidget>(window, optionsFoldedWindow::kClassList);
  // Selecting noButton switches the options to the class list, whose first three rows then receive
  // two values each.
  control<QRadioButton>(window, "noButton")->setChecked(true);
  const char* rows[][2] = {{"1", "1"}, {"2", "3"}, {"4", "10"}};
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 2; ++col) list->item(row, col)->setText(QString(rows[row][col]));
  settle(200);
  pictures.save(&window, QStringLiteral("vorrel-options-classes.png"));

  // A refused setting: the message names the field.
  auto* meanSteps = control<QLineEdit>(window, optionsFoldedWindow::kMeanSteps);
  meanSteps->setText(QStringLiteral("0"));
  // A mean-steps value of 0 is refused, and the warning box is pictured by ScreenshotDialogs. The
  // lines after it restore the value, empty the list and reselect yesButton, so later runs use the
  // default grid.
  window.PushButton1_Action();
  meanSteps->setText(QStringLiteral("100"));
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 2; ++col) list->item(row, col)->setText(QString());
  control<QRadioButton>(window, "yesButton")->setChecked(true);

  // The default grid at n = 400 on one thread runs long enough to show the progress window;
  // it is cancelled.
  sampleSize->setText(QStringLiteral("400"));
  window.PushButton1_Action();
  QElapsedTimer clock;
  clock.start();
  ProgressWindow* progress = window.progressWindow();
  // Leaves the loop once the bar reaches 300, the run ends, or two minutes pass.
  while (window.running() && progress->bar()->value() < 300 && clock.elapsed() < 120000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  settle(600);
  pictures.save(progress, QStringLiteral("vorrel-progress.png"));
  pictures.saveOver(&window, progress, QStringLiteral("vorrel-running.png"));
  // Rejecting the progress window cancels the run; the wait that follows keeps the next run from
  // starting while this one is still stopping.
  progress->reject();
  waitForRun(window, 120000);

  // A small grid, run to the end: "Finished".
  sampleSize->setText(QStringLiteral("20"));
  control<QLineEdit>(window, optionsFoldedWindow::kBetaSteps)->setText(QStringLiteral("4"));
  meanSteps->setText(QStringLiteral("4"));
  window.PushButton1_Action();
  // Four beta steps and four mean steps at n = 20 give a small grid, whose save dialog and
  // finished message are pictured on the way. Not finishing within two minutes fails the whole
  // run.
  if (!waitForRun(window, 120000)) {
    std::fprintf(stderr, "vorrel-desktop: the small run did not finish\n");
    return 1;
  }
  window.close();
  // A single unwritten picture makes the exit status 1.
  return pictures.failed() ? 1 : 0;
}

}  // namespace zelk::vorrel_desktop
