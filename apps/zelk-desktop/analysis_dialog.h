#pragma once
// An analysis's options dialog, built from its options record: a group box for each group
// caption, a labelled text field for each text option, exclusive radio buttons for each
// choice, every control named and set to its declared default, and the Run button.

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <map>
#include <string>

#include "common/options.h"
#include "shell/analysis.h"

namespace zelk::desktop {

// True for the analyses whose Run hides the dialog before the first dataset; the others keep
// it shown until the last dataset is done.
bool hidesBeforeRun(const AnalysisInfo& analysis);

class AnalysisDialog final : public QDialog {
  Q_OBJECT
 public:
  AnalysisDialog(const AnalysisInfo& analysis, QWidget* parent = nullptr);

  const AnalysisInfo& analysis() const { return analysis_; }
  // The settings as the controls show them now.
  OptionValues values() const;
  QPushButton* runButton() const { return run_; }
  // While its run goes on, a dialog that stays shown takes no input.
  void setRunning(bool running);

 signals:
  void runRequested();

 private:
  const AnalysisInfo& analysis_;
  std::map<std::string, QLineEdit*> fields_;
  std::map<std::string, std::map<std::string, QRadioButton*>> choices_;  // field → value → button
  QPushButton* run_;
};

}  // namespace zelk::desktop
