#pragma once
// The windows of the analysis program: the data window (the current dataset as a list with a
// heading row), the results window (the report, Courier 12, editable), the floating progress
// window with its Cancel button, and the welcome window.

#include <QDialog>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <functional>

#include "front_end.h"
#include "shell/data_window.h"
#include "shell/progress_window.h"

namespace zelk::desktop {

// The main window: shows the data window's table; a dataset file dropped on it is opened.
class DataWindow final : public QMainWindow, public DataDisplay {
  Q_OBJECT
 public:
  DataWindow();

  void setTitle(const std::string& title) override;
  void display(const TextTable& table) override;
  QTableWidget* list() const { return list_; }

 signals:
  void fileDropped(const QString& path);
  void closing();

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  QTableWidget* list_;
};

// The results window: the text of every report, which the user may edit.
class ResultsWindow final : public QMainWindow, public ResultsView {
  Q_OBJECT
 public:
  ResultsWindow();
  void appendResults(const QString& text) override;
  QPlainTextEdit* editor() const { return edit_; }

 private:
  QPlainTextEdit* edit_;
};

// The floating progress window: a bar on the fixed scale of 0..65000 and a Cancel button.
class ProgressView final : public QWidget, public ProgressDisplay {
  Q_OBJECT
 public:
  explicit ProgressView(QWidget* parent = nullptr);
  void show(std::string_view title, std::int32_t barMaximum) override;
  void setValue(std::string_view title, std::int32_t barValue) override;
  void hide() override;
  QProgressBar* bar() const { return bar_; }
  QPushButton* cancelButton() const { return cancel_; }

 signals:
  void cancelRequested();

 private:
  QProgressBar* bar_;
  QPushButton* cancel_;
};

// The banner of the welcome window, drawn rather than loaded from a picture.
class Banner final : public QWidget {
 public:
  explicit Banner(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Shown modally at start-up; a key press or a click anywhere hides it.
class WelcomeWindow final : public QDialog {
  Q_OBJECT
 public:
  explicit WelcomeWindow(QWidget* parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace zelk::desktop
