#pragma once
// The analysis program's desktop application: the menu bar and its dispatch by item name,
// the windows, and runs of the analyses on a worker thread, one at a time.
//
// Threads: the interface thread owns every window and the menu bar. A run calls the data
// window's model, the results sink, the progress model, the platform and the writer from its
// own worker thread; the front-end objects of front_end.h marshal what reaches the windows.
// Between runs only the interface thread touches the models, and the items that would touch
// them during a run (File > Open, Send to File, the analyses) are disabled while one runs.

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis_dialog.h"
#include "front_end.h"
#include "plots_window.h"
#include "shell/analysis.h"
#include "windows.h"

namespace zelk::desktop {

class DesktopApp final : public QObject {
  Q_OBJECT
 public:
  // Asks the user through `prompter`, or through dialogs when it is null.
  explicit DesktopApp(Prompter* prompter = nullptr);
  ~DesktopApp() override;

  // Shows the data window at its remembered place, inside the screen, and the welcome window
  // over it unless `welcome` is false or the user turned it off.
  void start(bool welcome = true);

  DataWindow& dataWindow() { return *dataWindow_; }
  // The results window, created by its first use.
  ResultsWindow& resultsWindow();
  bool hasResultsWindow() const { return results_ != nullptr; }
  // The figures of every run of the session (Results > Plots).
  PlotsWindow& plotsWindow() { return *plots_; }
  // Shows the Plots window, placed inside the screen the first time.
  void showPlots();
  ProgressView& progressView() { return *progressView_; }
  Zelk& dataModel() { return *dataModel_; }
  zelk::resultsWindow& sink() { return *sink_; }
  DesktopPlatform& platform() { return *platform_; }

  // The menus in order (File, Edit, Adaptive, Deleterious, Results, Other, Help) and an item
  // by name.
  const std::vector<QMenu*>& menus() const { return menus_; }
  QAction* action(const QString& name) const;
  // Gives a window the program's menu bar.
  void installMenuBar(QMenuBar* bar) const;

  // The dialog an analysis item opened last, while it is open.
  AnalysisDialog* lastDialog() const { return lastDialog_; }

  // The seed of the next runs; none: a new seed from the clock for every run.
  void setSeed(std::optional<std::uint64_t> seed) { seed_ = seed; }
  std::optional<std::uint64_t> seed() const { return seed_; }
  std::uint64_t lastSeed() const { return lastSeed_; }

  // Opens a dataset file without asking (a dropped file, a recent one).
  void openDataset(const QString& path);
  // The message a run with these settings would be refused with before its first dataset,
  // or empty when the settings are usable.
  static std::string settingsRefusal(const AnalysisInfo& analysis, const OptionValues& values);
  // Starts a run on the worker thread; false when one is already going. `done` runs on the
  // interface thread when it has ended.
  bool startRun(const AnalysisInfo& analysis, const OptionValues& values,
                std::function<void()> done = {});
  bool running() const { return run_ != nullptr; }
  void cancelRun();
  // Lets the interface work until the run has ended.
  void waitForRun();

  // The results text as the window shows it, with newlines.
  bool saveResultsText(const QString& path);
  // The last run's results as data; false when there is none or the file cannot be written.
  bool exportJson(const QString& path);
  bool exportTsv(const QString& path);
  bool hasLastRun() const { return last_ != nullptr; }
  QStringList recentFiles() const;

 signals:
  void runStarted();
  void runFinished();

 private:
  struct Run;

  void buildActions();
  void choose(const AnalysisInfo& analysis);
  void runFromDialog(AnalysisDialog* dialog);
  void finishRun();
  void setRunning(bool running);
  void sendToFile(bool checked);
  void rememberRecent(const std::filesystem::path& path);
  void refreshRecentMenu();
  void askSeed();
  void showAbout();
  void note(const QString& text);
  void editAction(const char* what);
  QWidget* activeParent() const;

  std::unique_ptr<DialogPrompter> ownPrompter_;
  Prompter* prompter_;
  QPointer<DataWindow> dataWindow_;
  QPointer<ResultsWindow> results_;
  QPointer<ProgressView> progressView_;  // a tool window of the data window, which owns it
  std::unique_ptr<PlotsWindow> plots_;
  bool plotsPlaced_ = false;
  std::unique_ptr<DesktopPlatform> platform_;
  std::unique_ptr<ResultsBridge> resultsBridge_;
  std::unique_ptr<ProgressBridge> progressBridge_;
  std::unique_ptr<DataBridge> dataBridge_;
  std::unique_ptr<Zelk> dataModel_;
  std::unique_ptr<zelk::resultsWindow> sink_;
  std::unique_ptr<progressWindow> progress_;
  std::vector<QMenu*> menus_;
  QMenu* recentMenu_ = nullptr;
  std::vector<QAction*> analysisActions_;
  QPointer<AnalysisDialog> lastDialog_;
  std::optional<std::uint64_t> seed_;
  std::uint64_t lastSeed_ = 0;
  std::unique_ptr<Run> run_;
  std::unique_ptr<Run> last_;
};

}  // namespace zelk::desktop
