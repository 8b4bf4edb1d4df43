#pragma once
// The window shown while a table is computed: what is being done, a bar over the grid cells
// (then, for the extended layout, over its adaptive columns), the count done and an estimate of
// the time left, and Cancel. Closing the window (or pressing Escape) cancels too.

#include <QDialog>
#include <QElapsedTimer>
#include <cstdint>

class QLabel;
class QProgressBar;
class QPushButton;

namespace zelk::vorrel_desktop {

class ProgressWindow final : public QDialog {
  Q_OBJECT

 public:
  explicit ProgressWindow(QWidget* parent);

  // A fresh run: an empty bar and Cancel enabled.
  void begin();
  void setProgress(std::int64_t done, std::int64_t cells);
  // The adaptive columns' stage: the heading says so, and the bar and the time left start anew.
  void setColumnProgress(std::int64_t done, std::int64_t columns);
  // Every value is computed and the table is being written.
  void setWriting();
  QProgressBar* bar() const { return bar_; }
  QPushButton* cancelButton() const { return cancel_; }
  QLabel* countLabel() const { return count_; }
  QLabel* headingLabel() const { return heading_; }

 signals:
  void cancelRequested();

 public slots:
  void reject() override;

 private:
  QLabel* heading_;
  QLabel* count_;
  QProgressBar* bar_;
  QPushButton* cancel_;
  QElapsedTimer clock_;
  bool columnsStage_ = false;

  void showCount(std::int64_t done, std::int64_t total, const QString& unit);
};

}  // namespace zelk::vorrel_desktop
