#pragma once
// Vorrel's options window: the settings of one lookup table, built from the generator's
// options record (control names, captions, groups and defaults), with the menu bar and the
// Run button. Run checks the settings first and shows the generator's own message for one
// it refuses; otherwise the table is computed on a worker thread (GenerationRun) while a
// progress window offers Cancel, and "Finished" is shown at the end. The window stays open
// for further runs, each reading the controls afresh.

#include <QMainWindow>
#include <memory>
#include <optional>
#include <string>

#include "common/options.h"
#include "generation_run.h"
#include "user_dialogs.h"

class QButtonGroup;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableWidget;

namespace zelk::vorrel_desktop {

class ProgressWindow;

class OptionsWindow final : public QMainWindow {
  Q_OBJECT

 public:
  // The size of the options column, in points; the newer options sit beside it.
  static constexpr int kOptionsWidth = 299;
  static constexpr int kOptionsHeight = 609;

  explicit OptionsWindow(UserDialogs& dialogs, QWidget* parent = nullptr);
  ~OptionsWindow() override;

  // The settings as the controls hold them now.
  OptionValues values() const;
  // Sizes and places the window inside `available` (a screen's usable area), centred: at its
  // full size where that fits, else cut short with its options scrolling.
  void placeOn(const QRect& available);
  // The threads a run computes on (default: all cores).
  void setThreads(int threads) { threads_ = threads; }

  bool running() const { return run_ != nullptr; }
  // How the last run ended; empty before the first.
  std::optional<GenerationRun::Outcome> lastOutcome() const { return lastOutcome_; }
  ProgressWindow* progressWindow() const { return progress_; }

 signals:
  void runFinished();

 public slots:
  // The Run button: checks the settings and starts a run.
  void PushButton1_Action();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QWidget* buildOptions();
  QWidget* buildNewerOptions();
  void buildMenuBar();
  void showAbout();
  QLineEdit* textField(const char* field);
  QGroupBox* choiceGroup(const char* field, QButtonGroup*& group);
  // Both columns editable and 50 empty rows; a click on a heading never re-sorts them.
  void frequencyListBox_Open();
  void focusField(const std::string& field);
  void setRunning(bool running);
  void runEnded();

  UserDialogs& dialogs_;
  int threads_;
  QTableWidget* frequencyListBox_ = nullptr;
  QButtonGroup* allFrequencies_ = nullptr;
  QButtonGroup* layout_ = nullptr;
  QButtonGroup* precision_ = nullptr;
  QGroupBox* saGroup_ = nullptr;
  QPushButton* runButton_ = nullptr;
  QWidget* options_ = nullptr;
  QSize fullSize_;  // the window with every option in view
  ProgressWindow* progress_ = nullptr;
  std::unique_ptr<GenerationRun> run_;
  std::optional<GenerationRun::Outcome> lastOutcome_;
};

}  // namespace zelk::vorrel_desktop
