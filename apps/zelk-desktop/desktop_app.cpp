/*
 * Builds the program's menus, opens datasets and runs one analysis at a time on a worker thread,
 * then keeps the finished run for plots and exports. The constructor connects the data model,
 * results sink and progress model to bridges that carry their output to the windows, and
 * buildActions fills menus_, which every window's menu bar shares. An analysis item goes through
 * choose, and then through runFromDialog when it has a dialog, which checks the settings with a
 * throwaway dry run before startRun. startRun keeps the run's state in run_, the worker records
 * the outcome, and finishRun on the interface thread joins it, moves it to last_ and re-enables
 * the menus through setRunning.
 */
#include "desktop_app.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QSettings>
#include <QStatusBar>
#include <QThread>
#include <QTime>
#include <QTimer>
#include <fstream>
#include <mutex>
#include <thread>

#include "about.h"
#include "analyses.h"
#include "common/atomic_file.h"
#include "output/json_results.h"
#include "output/sha256.h"
#include "output/tsv_results.h"
#include "shell/analysis.h"
#include "shell/run_context.h"
#include "window_placement.h"

namespace zelk::desktop {
namespace {

// Limit on the length of the recent-files list kept in the settings. Example: with eight files
// listed, opening a ninth new file makes rememberRecent drop the last one, the file opened longest
// ago.
constexpr int kMostRecent = 8;

// The analysis items of a menu, in menu order, by item name.
struct AnalysisMenu {
  // Object name given to the QMenu, which action() also matches.
  const char* name;
  const char* caption;
  // Item names, each looked up in allAnalyses() by menuItem; a name that matches no analysis is
  // skipped when the menu is built.
  std::vector<const char*> items;
};

// Built once, on the first call. buildActions reads the tables by index 0 to 2, so their order
// here decides which table becomes which menu. The Other table, at index 2, is added after the
// Results menu.
const std::vector<AnalysisMenu>& analysisMenus() {
  static const std::vector<AnalysisMenu> menus = {
      {"UntitledMenu0",
       "Adaptive",
       {"AdaptiveFayWycoffandWu", "AdaptiveLarkwellandRP", "AdaptiveCastaneRP",
        "AdaptiveMoffreyandRP", "AdaptiveAdaptivestrength"}},
      {"DeleteriousMenu", "Deleterious", {"DeleteriousRPPenhaltandQuillon"}},
      {"OtherMenu", "Other", {"OtherNe", "OtherCitation", "OtherNeutralityindex"}},
  };
  return menus;
}

// Linear search of allAnalyses() by menu item name. It returns the address of the first matching
// entry, or null when no analysis has this item.
const AnalysisInfo* analysisByItem(std::string_view item) {
  for (const auto& analysis : allAnalyses())
    if (analysis.menuItem == item) return &analysis;
  return nullptr;
}

// Writes a line of the program's own (not an analysis's) into the sink, unpadded, leaving the
// sink's settings as they were.
void writePlainLine(zelk::resultsWindow& sink, const std::string& text) {
  const bool tabulate = sink.autoTabulate;
  sink.autoTabulate = false;
  sink.writeLn(std::string_view(text));
  sink.autoTabulate = tabulate;
}

// Answers every question of a settings check: no file, and messages kept.
class ProbePlatform final : public Platform {
 public:
  // Giving no file makes the dry run stop at the analysis's first file request, before any data is
  // read.
  std::optional<std::filesystem::path> chooseFile(const FileSlot&) override { return std::nullopt; }
  void showMessage(std::string_view text) override {
    // Keeps only the first message; settingsRefusal returns it as the reason, and any later
    // messages are dropped.
    if (message.empty()) message = text;
  }
  void note(std::string_view) override {}
  std::string message;
};

// A run's refusals and warnings in order, as lines of the results text. They read as the
// command line's messages on standard error without its "zelk: ", a refusal marked as such.
class MessageLog final : public ResultWriter {
 public:
  void refusal(const Refusal& refusal) override { add("refused: " + refusal.message); }
  // Example: warning("low\ncounts") is stored as "warning: low counts", because add replaces the
  // line break.
  void warning(std::string_view text) override { add("warning: " + std::string(text)); }
  std::vector<std::string> lines;

 private:
  void add(std::string line) {
    // One line each: a line break inside a message would read as the next line of a report.
    for (char& c : line)
      if (c == '\r' || c == '\n') c = ' ';
    lines.push_back(std::move(line));
  }
};

}  // namespace

// State of one run, shared by the interface thread and its worker. The mutex guards cancel and
// cancelAsked, which both threads touch. The worker fills the writers and the record, and the
// interface reads them only after finishRun has joined the thread.
struct DesktopApp::Run {
  std::thread thread;
  std::mutex mutex;
  // Points at the worker's RunContext cancel state while that context exists. It is null before
  // the context is made and after the report is written.
  CancelState* cancel = nullptr;
  // Remembers a cancel asked for before the worker set cancel, so the worker requests it as soon
  // as cancel is set.
  bool cancelAsked = false;
  JsonResults json;
  TsvResults tsv;
  MessageLog messages;
  // Sends each result to json, tsv and messages, which startRun adds in that order.
  WriterFanOut writers;
  RunRecord record;
  // Called on the interface thread by finishRun after the join; runFromDialog uses it to close its
  // dialog.
  std::function<void()> done;
};

// Each member is built from earlier ones. ownPrompter_ exists only when no prompter is given, and
// prompter_ then points at it, which works because ownPrompter_ is declared before prompter_.
DesktopApp::DesktopApp(Prompter* prompter)
    : ownPrompter_(prompter == nullptr ? std::make_unique<DialogPrompter>() : nullptr),
      prompter_(prompter == nullptr ? ownPrompter_.get() : prompter),
      dataWindow_(new DataWindow),
      progressView_(new ProgressView(dataWindow_)),
      plots_(std::make_unique<PlotsWindow>()) {
  // The data window is kept alive when it closes; the destructor deletes it itself.
  dataWindow_->setAttribute(Qt::WA_DeleteOnClose, false);
  // The platform gets the window to parent its dialogs to at the moment it asks, and a route that
  // sends notes to the status bar.
  platform_ = std::make_unique<DesktopPlatform>(
      this, *prompter_, [this] { return activeParent(); },
      [this](const QString& text) { note(text); });
  resultsBridge_ =
      std::make_unique<ResultsBridge>(this, [this]() -> ResultsView* { return &resultsWindow(); });
  progressBridge_ = std::make_unique<ProgressBridge>(this, *progressView_);
  dataBridge_ = std::make_unique<DataBridge>(this, *dataWindow_);
  dataModel_ = std::make_unique<Zelk>(*platform_, dataBridge_.get());
  sink_ = std::make_unique<zelk::resultsWindow>(resultsBridge_.get());
  progress_ = std::make_unique<progressWindow>(*progressBridge_, *platform_);

  buildActions();
  installMenuBar(dataWindow_->menuBar());
  // A drop during a run is ignored; setRunning also turns drops off while a run is going.
  connect(dataWindow_, &DataWindow::fileDropped, this, [this](const QString& path) {
    if (!running()) openDataset(path);
  });
  connect(progressView_, &ProgressView::cancelRequested, this, &DesktopApp::cancelRun);
  // Geometries are saved before closeAllWindows, so that start and resultsWindow can put the
  // windows back where they were.
  connect(dataWindow_, &DataWindow::closing, this, [this] {
    QSettings().setValue("dataWindow/geometry", dataWindow_->saveGeometry());
    if (results_) QSettings().setValue("resultsWindow/geometry", results_->saveGeometry());
    QApplication::closeAllWindows();
  });
}

// cancelRun alone does not stop the worker. waitForRun keeps the event loop turning so the
// worker's blocking calls to the interface thread, and its queued finishRun, can complete, and
// finishRun clears run_.
DesktopApp::~DesktopApp() {
  if (run_) {
    // The program is closing: questions the run still asks are answered with nothing, and
    // the interface keeps answering until the run has stopped.
    ScriptedPrompter decline;
    platform_->setPrompter(decline);
    cancelRun();
    waitForRun();
  }
  // The windows go first; the menus, which follow the focus, after nothing can move it.
  disconnect(qApp, nullptr, this, nullptr);
  delete results_.data();
  delete dataWindow_.data();
  // The menus were created with no parent and only added to menu bars, so they are deleted here.
  for (QMenu* menu : menus_) delete menu;
}

void DesktopApp::start(bool welcome) {
  const QSettings settings;
  desktop_common::placeOnScreen(*dataWindow_, settings.value("dataWindow/geometry").toByteArray());
  dataWindow_->show();
  if (welcome && WelcomeWindow::showsAtStart()) {
    auto* window = new WelcomeWindow(dataWindow_);
    window->setAttribute(Qt::WA_DeleteOnClose);
    // Help > Show Welcome Window at Start follows the window's check box.
    connect(window->showAtStartBox(), &QCheckBox::toggled, action("HelpShowWelcome"),
            &QAction::setChecked);
    window->open();
  }
}

// Every call shows the window, so results output or Send to File brings back a window the user
// closed. results_ is a QPointer, so a window that was deleted is created again.
ResultsWindow& DesktopApp::resultsWindow() {
  if (!results_) {
    results_ = new ResultsWindow;
    installMenuBar(results_->menuBar());
    desktop_common::placeOnScreen(*results_,
                                  QSettings().value("resultsWindow/geometry").toByteArray());
    results_->show();
  } else if (!results_->isVisible()) {
    results_->show();
  }
  return *results_;
}

// Searches each menu in order: first the menu's own action, then every QAction below it, then the
// submenu actions. The first match wins, and an unknown name gives null.
QAction* DesktopApp::action(const QString& name) const {
  for (QMenu* menu : menus_) {
    if (menu->objectName() == name) return menu->menuAction();
    for (QAction* item : menu->findChildren<QAction*>())
      if (item->objectName() == name) return item;
    for (QMenu* submenu : menu->findChildren<QMenu*>())
      if (submenu->menuAction()->objectName() == name) return submenu->menuAction();
  }
  return nullptr;
}

// The same QMenu objects go into every bar, so changing an item once changes it in the data window
// and the results window alike.
void DesktopApp::installMenuBar(QMenuBar* bar) const {
  for (QMenu* menu : menus_) bar->addMenu(menu);
}

// Builds menus_ in the order the header lists. The object names are what action() and setRunning
// look items up by, so a renamed item must also be renamed in those calls.
void DesktopApp::buildActions() {
  // Makes a named action owned by its menu, with a shortcut only when one is given.
  const auto item = [](QMenu* menu, const QString& name, const QString& caption,
                       const QString& shortcut = {}) {
    auto* action = new QAction(caption, menu);
    action->setObjectName(name);
    if (!shortcut.isEmpty()) action->setShortcut(QKeySequence(shortcut));
    menu->addAction(action);
    return action;
  };
  const auto separator = [](QMenu* menu, const QString& name) {
    menu->addSeparator()->setObjectName(name);
  };

  auto* file = new QMenu("File");
  file->setObjectName("UntitledMenu3");
  // The file is asked for through the platform; only a file that loaded is remembered.
  connect(item(file, "FileOpen", "Open", "Ctrl+O"), &QAction::triggered, this, [this] {
    dataModel_->openDataFile();
    if (dataModel_->dataExists) rememberRecent(dataModel_->dataPath());
  });
  recentMenu_ = file->addMenu("Open Recent");
  recentMenu_->setObjectName("FileOpenRecentMenu");
  recentMenu_->menuAction()->setObjectName("FileOpenRecent");
  separator(file, "FileSeparator1");
  connect(item(file, "FileSaveResults", "Save Results…", "Ctrl+S"), &QAction::triggered, this,
          [this] {
            const QString path =
                QFileDialog::getSaveFileName(activeParent(), "Save Results", "results.txt");
            if (!path.isEmpty() && !saveResultsText(path))
              prompter_->showMessage(activeParent(), "cannot write the results to " + path);
          });
  QAction* json = item(file, "FileExportJSON", "Export Results as JSON…");
  connect(json, &QAction::triggered, this, [this] {
    const QString path =
        QFileDialog::getSaveFileName(activeParent(), "Export Results", "results.json");
    if (!path.isEmpty() && !exportJson(path))
      prompter_->showMessage(activeParent(), "cannot write the results as JSON to " + path);
  });
  QAction* tsv = item(file, "FileExportTSV", "Export Results as TSV…");
  connect(tsv, &QAction::triggered, this, [this] {
    const QString path =
        QFileDialog::getSaveFileName(activeParent(), "Export Results", "results.tsv");
    if (!path.isEmpty() && !exportTsv(path))
      prompter_->showMessage(activeParent(), "cannot write the results as TSV to " + path);
  });
  // Export stays off until a run has finished; setRunning turns it on once last_ holds a run.
  json->setEnabled(false);
  tsv->setEnabled(false);
  separator(file, "FileSeparator2");
  QAction* quit = item(file, "FileQuit", "Quit", "Ctrl+Q");
  quit->setMenuRole(QAction::QuitRole);
  // Quit only closes the data window; its closing signal saves the geometries and closes every
  // window.
  connect(quit, &QAction::triggered, this, [this] { dataWindow_->close(); });
  menus_.push_back(file);
  refreshRecentMenu();

  auto* edit = new QMenu("Edit");
  edit->setObjectName("UntitledMenu1");
  connect(item(edit, "EditUndo", "Undo", "Ctrl+Z"), &QAction::triggered, this,
          [this] { editAction("undo"); });
  separator(edit, "UntitledMenu2");
  connect(item(edit, "EditCut", "Cut", "Ctrl+X"), &QAction::triggered, this,
          [this] { editAction("cut"); });
  connect(item(edit, "EditCopy", "Copy", "Ctrl+C"), &QAction::triggered, this,
          [this] { editAction("copy"); });
  connect(item(edit, "EditPaste", "Paste", "Ctrl+V"), &QAction::triggered, this,
          [this] { editAction("paste"); });
  connect(item(edit, "EditClear", "Clear"), &QAction::triggered, this,
          [this] { editAction("clear"); });
  menus_.push_back(edit);
  // The Edit items serve the focused text control, and are enabled while one has the focus.
  const auto followFocus = [this](QWidget* focus) {
    const bool text = qobject_cast<QLineEdit*>(focus) != nullptr ||
                      qobject_cast<QPlainTextEdit*>(focus) != nullptr;
    for (const char* name : {"EditUndo", "EditCut", "EditCopy", "EditPaste", "EditClear"})
      if (QAction* editItem = action(name)) editItem->setEnabled(text);
  };
  // Sets the items for the current focus at once, because focusChanged reports only later changes.
  followFocus(QApplication::focusWidget());
  connect(qApp, &QApplication::focusChanged, this,
          [followFocus](QWidget*, QWidget* now) { followFocus(now); });

  // Captures by reference, which holds because it is called only inside buildActions. Each action
  // keeps its analysis pointer and goes into analysisActions_, which setRunning disables during a
  // run.
  const auto analysisMenu = [&](const AnalysisMenu& table) {
    auto* menu = new QMenu(table.caption);
    menu->setObjectName(table.name);
    for (const char* name : table.items) {
      const AnalysisInfo* analysis = analysisByItem(name);
      if (analysis == nullptr) continue;
      QAction* action = item(menu, name, QString::fromStdString(analysis->caption));
      connect(action, &QAction::triggered, this, [this, analysis] { choose(*analysis); });
      analysisActions_.push_back(action);
    }
    menus_.push_back(menu);
  };
  // Adaptive and Deleterious come before Results, and Other comes after it, which gives the
  // header's menu order.
  analysisMenu(analysisMenus()[0]);
  analysisMenu(analysisMenus()[1]);

  auto* results = new QMenu("Results");
  results->setObjectName("ResultsMenu");
  // Checkable; sendToFile sets the check mark back to whether the sink is actually mirroring.
  QAction* send = item(results, "ResultsSendtoFile", "Send to File");
  send->setCheckable(true);
  connect(send, &QAction::triggered, this, &DesktopApp::sendToFile);
  connect(item(results, "ResultsSetSeed", "Set Seed…"), &QAction::triggered, this,
          &DesktopApp::askSeed);
  connect(item(results, "ResultsPlots", "Plots…"), &QAction::triggered, this,
          &DesktopApp::showPlots);
  menus_.push_back(results);

  analysisMenu(analysisMenus()[2]);

  // The program's own menu: where its guide is, and whether the welcome window opens.
  auto* help = new QMenu("Help");
  help->setObjectName("HelpMenu");
  QAction* welcome = item(help, "HelpShowWelcome", "Show Welcome Window at Start");
  welcome->setCheckable(true);
  welcome->setChecked(WelcomeWindow::showsAtStart());
  // Toggling the item stores the preference; in start, the welcome window's check box drives this
  // item.
  connect(welcome, &QAction::toggled, this, &WelcomeWindow::setShowsAtStart);
  QAction* about = item(help, "HelpAbout", "About Zelk");
  about->setMenuRole(QAction::AboutRole);
  connect(about, &QAction::triggered, this, &DesktopApp::showAbout);
  menus_.push_back(help);
}

// Placed only the first time; later calls show and raise the window where the user left it.
void DesktopApp::showPlots() {
  if (!plotsPlaced_) {
    desktop_common::placeOnScreen(*plots_);
    plotsPlaced_ = true;
  }
  plots_->show();
  plots_->raise();
}

void DesktopApp::showAbout() {
  const auto box = desktop_common::aboutBox(
      activeParent(), "Zelk", ZELK_VERSION,
      "Estimates of adaptive substitution, neutrality and selection from per-gene counts, and "
      "their figures.");
  box->exec();
}

// what names a slot of QLineEdit or QPlainTextEdit (undo, cut, copy, paste) that is invoked by
// name. clear is handled separately so that it removes only the selection, not the whole text that
// the widgets' clear slot would empty.
void DesktopApp::editAction(const char* what) {
  // The standard editing of the focused text control: a dialog's field or the results.
  QWidget* focus = QApplication::focusWidget();
  const std::string_view command = what;
  if (auto* line = qobject_cast<QLineEdit*>(focus)) {
    if (command == "clear")
      line->del();
    else
      QMetaObject::invokeMethod(line, what);
  } else if (auto* text = qobject_cast<QPlainTextEdit*>(focus)) {
    if (command == "clear")
      text->textCursor().removeSelectedText();
    else
      QMetaObject::invokeMethod(text, what);
  }
}

// Dialogs are parented to an open modal dialog, else to the active window, else to the data
// window, so a message opens over the window the user is working in.
QWidget* DesktopApp::activeParent() const {
  if (QWidget* active = QApplication::activeModalWidget()) return active;
  if (QWidget* active = QApplication::activeWindow()) return active;
  return dataWindow_;
}

void DesktopApp::note(const QString& text) {
  // Warnings and notices need no answer: the status bar shows the latest.
  dataWindow_->statusBar()->showMessage(text);
}

// Ignored during a run. An analysis with no dialog starts at once, with values built from its
// option list.
void DesktopApp::choose(const AnalysisInfo& analysis) {
  if (running()) return;
  if (analysis.dialog.empty()) {
    // The simple estimators run at once.
    startRun(analysis, OptionValues(analysis.options));
    return;
  }
  // lastDialog_ is a QPointer, so it becomes null when the dialog closes and deletes itself.
  auto* dialog = new AnalysisDialog(analysis, dataWindow_);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &AnalysisDialog::runRequested, this, [this, dialog] { runFromDialog(dialog); });
  lastDialog_ = dialog;
  dialog->open();
}

std::string DesktopApp::settingsRefusal(const AnalysisInfo& analysis, const OptionValues& values) {
  // Every analysis checks its settings before it asks for its first dataset. A dry run with
  // no dataset to hand out stops right there, with the analysis's own message when the
  // settings are refused, and nothing of it reaches the windows.
  ProbePlatform probe;
  Zelk data(probe);
  zelk::resultsWindow sink;
  NoProgressDisplay noProgress;
  progressWindow bar(noProgress, probe);
  RunContext context(data, sink, bar, probe, 0);
  analysis.run(context, values);
  context.finish();
  // A refusal count above zero returns the probe's first message. A dry run that stopped only
  // because it got no dataset returns empty, which means the settings are usable.
  return context.refusals() > 0 ? probe.message : std::string();
}

void DesktopApp::runFromDialog(AnalysisDialog* dialog) {
  if (running()) return;
  const AnalysisInfo& analysis = dialog->analysis();
  const OptionValues values = dialog->values();
  // The check comes before the dialog is changed, so refused settings leave the dialog open and
  // modal for correction.
  if (const std::string refused = settingsRefusal(analysis, values); !refused.empty()) {
    prompter_->showMessage(dialog, QString::fromStdString(refused));
    return;
  }
  // These analyses have their dialog closed before the run, and startRun gets no done callback.
  if (hidesBeforeRun(analysis)) {
    dialog->close();
    startRun(analysis, values);
    return;
  }
  dialog->setRunning(true);
  // The dialog stays shown, but no longer modal: the menus and the progress window's Cancel
  // are to be reached during the run. (A window's modality changes when it is shown again.)
  const QPoint place = dialog->pos();
  dialog->hide();
  dialog->setWindowModality(Qt::NonModal);
  dialog->move(place);
  dialog->show();
  // The guard becomes null if the user closes the dialog during the run, and done then does
  // nothing.
  QPointer<AnalysisDialog> guard(dialog);
  startRun(analysis, values, [guard] {
    if (guard) guard->close();
  });
}

// Runs on the interface thread: it builds run_, records the options and disables the menus. It
// then hands the analysis to a worker thread, whose last step queues finishRun.
bool DesktopApp::startRun(const AnalysisInfo& analysis, const OptionValues& values,
                          std::function<void()> done) {
  if (run_) return false;
  run_ = std::make_unique<Run>();
  Run* run = run_.get();
  run->done = std::move(done);
  run->writers.add(run->json);
  run->writers.add(run->tsv);
  run->writers.add(run->messages);
  // The seed set through Set Seed, or a new one from the clock; lastSeed_ keeps whichever was
  // used.
  const std::uint64_t seed = seed_ ? *seed_ : seedFromClock();
  lastSeed_ = seed;
  run->record = RunRecord{.program = "zelk",
                          .version = ZELK_VERSION,
                          .analysis = analysis.command,
                          .options = {},
                          .files = {},
                          .seed = seed,
                          .seedGiven = seed_.has_value(),
                          .inputName = "",
                          .inputPath = "",
                          .inputSha256 = "",
                          .status = ""};
  // Options are recorded by flag, in the analysis's order. For a choice option, text that matches
  // a choice is replaced by that choice's token; text matching no choice is kept as entered.
  for (const auto& option : analysis.options) {
    std::string text = values.text(option.field);
    if (option.kind == OptionKind::Choice) {
      if (const OptionChoice* choice = option.choiceByValue(text)) text = choice->token;
    }
    run->record.options.emplace_back(option.flag, text);
  }
  setRunning(true);
  emit runStarted();
  // values is copied into the thread. run stays valid for the whole thread because run_ is
  // released only in finishRun, after the join.
  run->thread = std::thread([this, run, &analysis, values, seed] {
    RunContext context(*dataModel_, *sink_, *progress_, *platform_, seed, &run->writers);
    {
      // Taken under the mutex, so a cancelRun that came earlier is seen here, and one that comes
      // later finds cancel set.
      std::lock_guard lock(run->mutex);
      run->cancel = &context.cancelState();
      if (run->cancelAsked) run->cancel->request();
    }
    // The seed opens the run's text, so that any run can be repeated.
    if (!sink_->text().empty() && !sink_->text().ends_with("\r\r")) writePlainLine(*sink_, "");
    writePlainLine(*sink_, "seed " + std::to_string(seed) + " (Results > Set Seed " +
                               std::to_string(seed) + " repeats this run)");
    // A file of another program's format is laid out as this analysis reads it.
    dataModel_->setReader(analysis.reads, analysis.command);
    // Memory that runs out during the run refuses it, with what to reduce; the program goes on.
    runWithinMemory(analysis, context, values);
    context.finish();
    progressBridge_->hide();
    // What the command line writes to standard error follows the report: its refusals and
    // warnings, which the message boxes and the status bar showed as they came.
    for (const std::string& line : run->messages.lines) writePlainLine(*sink_, line);
    const bool cancelled = context.cancelled();
    if (cancelled) writePlainLine(*sink_, "The run was cancelled.");
    {
      std::lock_guard lock(run->mutex);
      run->cancel = nullptr;
    }
    RunRecord& record = run->record;
    // Cancellation takes precedence. Otherwise a run that left no dataset loaded, or had any
    // refusal, is recorded as refused, and only the rest as completed.
    record.status = cancelled                                             ? "cancelled"
                    : (!dataModel_->dataExists || context.refusals() > 0) ? "refused"
                                                                          : "completed";
    record.inputName = dataModel_->dataPath().filename().string();
    record.inputPath = dataModel_->dataPath().string();
    for (const auto& [id, path] : context.files()) record.files.emplace_back(id, path.string());
    // The hash is taken only when a dataset path is set, and it stays empty when sha256OfFile
    // gives no digest.
    if (!dataModel_->dataPath().empty()) {
      if (auto digest = sha256OfFile(dataModel_->dataPath())) record.inputSha256 = *digest;
    }
    // Queued, not waited on: finishRun joins this thread, so it has to run after this lambda
    // returns.
    onInterfaceThread(
        this, [this] { finishRun(); }, false);
  });
  return true;
}

// The early return makes a second call do nothing. The join returns promptly because queuing this
// call is the worker's last step.
void DesktopApp::finishRun() {
  if (!run_) return;
  run_->thread.join();
  // Shows the text still pending in the bridge, so the run's last lines appear before done and
  // runFinished.
  resultsBridge_->flush();
  std::function<void()> done = std::move(run_->done);
  // The finished run replaces the previous one that exports and plots read. run_ becomes null, so
  // running() is false from here on.
  last_ = std::move(run_);
  // The run's figures, drawn from its results as data, join the Plots window's list.
  plots_->addRun(QString("%1 %2: %3")
                     .arg(QTime::currentTime().toString("HH:mm:ss"),
                          QString::fromStdString(last_->record.analysis),
                          QString::fromStdString(last_->record.inputName)),
                 nlohmann::json::parse(last_->json.document(last_->record).dump()));
  if (dataModel_->dataExists && !dataModel_->dataPath().empty())
    rememberRecent(dataModel_->dataPath());
  setRunning(false);
  // done runs after the menus are enabled again and before runFinished is emitted.
  if (done) done();
  emit runFinished();
}

// Before the worker has set cancel, only cancelAsked is set, and the worker passes it on as soon
// as its context exists.
void DesktopApp::cancelRun() {
  if (!run_) return;
  std::lock_guard lock(run_->mutex);
  run_->cancelAsked = true;
  if (run_->cancel != nullptr) run_->cancel->request();
}

// Polls: each round processes events for up to 20 ms, including the queued finishRun that clears
// run_, then sleeps 1 ms if the run is still going.
void DesktopApp::waitForRun() {
  while (run_) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (run_) QThread::msleep(1);
  }
}

void DesktopApp::setRunning(bool running) {
  for (QAction* action : analysisActions_) {
    // Adaptive strength is enabled too: its tables can be made with vorrel --layout extended.
    action->setEnabled(!running);
  }
  for (const char* name :
       {"FileOpen", "FileOpenRecent", "ResultsSendtoFile", "FileExportJSON", "FileExportTSV"}) {
    if (QAction* item = action(name)) item->setEnabled(!running);
  }
  // After a run, export depends on whether a finished run is kept. The recent menu is rebuilt,
  // which also enables it from running(), already false here.
  if (!running) {
    action("FileExportJSON")->setEnabled(last_ != nullptr);
    action("FileExportTSV")->setEnabled(last_ != nullptr);
    refreshRecentMenu();
  }
  dataWindow_->setAcceptDrops(!running);
}

// checked is the state the user has just toggled to. Turning it off stops mirroring and reports
// any refusal. Turning it on first makes sure the results window exists and is shown.
void DesktopApp::sendToFile(bool checked) {
  QAction* send = action("ResultsSendtoFile");
  if (!checked) {
    if (auto kept = sink_->stopMirrorToFile(); !kept)
      prompter_->showMessage(activeParent(), QString::fromStdString(kept.refusal().message));
    return;
  }
  resultsWindow();
  if (auto started = sink_->startMirrorToFile(*platform_); !started) {
    prompter_->showMessage(activeParent(), QString::fromStdString(started.refusal().message));
  }
  // The check mark says whether mirroring is on: a cancelled dialog leaves it clear.
  send->setChecked(sink_->mirrorToFile());
}

void DesktopApp::openDataset(const QString& path) {
  if (running()) return;
  // The path is preset as the answer to the dataset slot, so openDataFile's file request is
  // answered without a dialog. forgetAnswer then drops the preset, so an unused one cannot answer
  // a later question.
  platform_->answerNext(Zelk::datasetSlot().id, path.toStdString());
  dataModel_->openDataFile();
  platform_->forgetAnswer();
  if (dataModel_->dataExists) rememberRecent(dataModel_->dataPath());
}

QStringList DesktopApp::recentFiles() const {
  return QSettings().value("recentFiles").toStringList();
}

// Stored as an absolute path; a file already in the list moves to the front instead of appearing
// twice.
void DesktopApp::rememberRecent(const std::filesystem::path& path) {
  const QString file = QFileInfo(QString::fromStdString(path.string())).absoluteFilePath();
  QStringList files = recentFiles();
  files.removeAll(file);
  files.prepend(file);
  while (files.size() > kMostRecent) files.removeLast();
  QSettings().setValue("recentFiles", files);
  refreshRecentMenu();
}

// Rebuilt from the settings each time. Each entry shows the file name, with the full path as its
// tooltip, and opens the file through openDataset.
void DesktopApp::refreshRecentMenu() {
  recentMenu_->clear();
  for (const QString& file : recentFiles()) {
    QAction* entry = recentMenu_->addAction(QFileInfo(file).fileName());
    entry->setToolTip(file);
    connect(entry, &QAction::triggered, this, [this, file] { openDataset(file); });
  }
  recentMenu_->menuAction()->setEnabled(!recentMenu_->isEmpty() && !running());
}

// Cancel keeps the current seed, and an empty entry goes back to clock seeds. Any other entry must
// parse, trimmed, as an unsigned 64-bit number: " 42 " sets 42, while "4.2" or "abc" is refused
// and the seed stays as it was.
void DesktopApp::askSeed() {
  bool ok = false;
  const QString text = QInputDialog::getText(
      activeParent(), "Set Seed",
      "Seed of the next runs (a whole number; empty: a new seed from the clock for each run):",
      QLineEdit::Normal, seed_ ? QString::number(*seed_) : QString(), &ok);
  if (!ok) return;
  if (text.trimmed().isEmpty()) {
    seed_.reset();
    return;
  }
  bool number = false;
  const qulonglong value = text.trimmed().toULongLong(&number);
  if (!number) {
    prompter_->showMessage(activeParent(), "\"" + text +
                                               "\" is not a seed; enter a whole number from 0 to "
                                               "18446744073709551615");
    return;
  }
  seed_ = value;
}

// Files are written whole or not at all: a failed write leaves an earlier file as it was.
bool DesktopApp::saveResultsText(const QString& path) {
  // Without a results window the file is written empty.
  const QByteArray text = hasResultsWindow() ? results_->editor()->toPlainText().toUtf8() : "";
  return static_cast<bool>(
      writeWholeFile(path.toStdString(),
                     std::string_view(text.constData(), static_cast<std::size_t>(text.size()))));
}

bool DesktopApp::exportJson(const QString& path) {
  if (!last_) return false;
  // Combines the run's record (seed, options, input hash and status) with the results gathered in
  // json.
  const auto document = last_->json.document(last_->record);
  return static_cast<bool>(writeWholeFile(
      path.toStdString(), [&](std::ostream& out) { return writeJson(out, document); }));
}

bool DesktopApp::exportTsv(const QString& path) {
  if (!last_) return false;
  return static_cast<bool>(
      writeWholeFile(path.toStdString(), [&](std::ostream& out) { return last_->tsv.write(out); }));
}

}  // namespace zelk::desktop
