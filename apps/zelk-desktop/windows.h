#pragma once
// The windows of the analysis program: the data window (the dataset's description and its
// table), the results window (the report, Courier 12, editable), the progress window with
// its Cancel button, and the welcome window.

#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QTableWidget>
#include <functional>

#include "front_end.h"
#include "shell/data_window.h"
#include "shell/progress_window.h"

namespace zelk::desktop {

// The titles of a table's columns, the names' column first: the header line's fields when it
// gives titles; for a header line without them (a dataset's description) the names of the
// eight-column layout when the table has eight numeric columns, else the columns' numbers.
QStringList columnTitles(const TextTable& table);

// The main window: shows the dataset's description and table; a dataset file dropped on it
// is opened.
class DataWindow final : public QMainWindow, public DataDisplay {
  Q_OBJECT
 public:
  DataWindow();

  void setTitle(const std::string& title) override;
  void display(const TextTable& table) override;
  void describe(const std::string& description) override;
  QTableWidget* list() const { return list_; }
  QLabel* descriptionLabel() const { return description_; }

 signals:
  void fileDropped(const QString& path);
  void closing();

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  QLabel* description_;
  QTableWidget* list_;
};

// The results window: the text of every report, which the user may edit.
class ResultsWindow final : public QMainWindow, public ResultsView {
  Q_OBJECT
 public:
  // The widest line of the reports, in characters (the neutrality index's dataset lines):
  // the window opens wide enough for it where the screen allows.
  static constexpr int kReportColumns = 112;

  ResultsWindow();
  void appendResults(const QString& text) override;
  QPlainTextEdit* editor() const { return edit_; }
  // The window's width for a report line of kReportColumns characters in the text's font.
  int reportWidth() const;
  // The size the window opens at where the screen allows: 587 points high, and wide enough
  // for a report line.
  QSize preferredSize() const { return {std::max(613, reportWidth()), 587}; }

 private:
  QPlainTextEdit* edit_;
};

// The progress window: what the run is doing and how far it has come, as a label (the time
// left as the command line shows it), a bar on the fixed scale of 0..65000 and a Cancel
// button. A tool window over the data window, it stays above the program's windows while
// it is shown and blocks none of them.
class ProgressView final : public QWidget, public ProgressDisplay {
  Q_OBJECT
 public:
  explicit ProgressView(QWidget* parent = nullptr);
  void show(std::string_view title, std::int32_t barMaximum) override;
  void setValue(std::string_view title, std::int32_t barValue) override;
  void hide() override;
  void counted(double done, double total) override;
  QProgressBar* bar() const { return bar_; }
  QPushButton* cancelButton() const { return cancel_; }
  QLabel* titleLabel() const { return title_; }
  QLabel* countLabel() const { return count_; }

 signals:
  void cancelRequested();

 private:
  void setTitleText(std::string_view title);
  QLabel* title_;
  QLabel* count_;
  QProgressBar* bar_;
  QPushButton* cancel_;
  QElapsedTimer clock_;
};

// The banner of the welcome window, drawn rather than loaded from a picture.
class Banner final : public QWidget {
 public:
  explicit Banner(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Shown modally at start-up; a key press or a click anywhere but on its check box hides it.
// The check box "Show this window at start" says whether it is shown at the next start.
class WelcomeWindow final : public QDialog {
  Q_OBJECT
 public:
  explicit WelcomeWindow(QWidget* parent = nullptr);
  QCheckBox* showAtStartBox() const { return showAtStart_; }

  // Whether the welcome window is shown at start (a setting kept between sessions).
  static bool showsAtStart();
  static void setShowsAtStart(bool shown);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QCheckBox* showAtStart_;
};

}  // namespace zelk::desktop
