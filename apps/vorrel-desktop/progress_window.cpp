/*
 * Shows a table run's progress as a bar of 1000 steps, a count with a rough time left, and a
 * Cancel button that sends a single cancel request. begin() resets the window for each run;
 * setProgress and setColumnProgress pass their counts through showCount, and setWriting fills the
 * bar. Once Cancel is pressed, the count label keeps saying so while later updates still move the
 * bar.
 */
#include "progress_window.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

namespace zelk::vorrel_desktop {
namespace {

constexpr int kBarSteps = 1000;

// "about 3 min left", rounded the way a person reads it.
QString timeLeftText(double seconds) {
  // Negative, NaN and infinite estimates give an empty text, which showCount leaves out.
  if (!(seconds >= 0) || !std::isfinite(seconds)) return {};
  if (seconds < 10) return ProgressWindow::tr("a few seconds left");
  // Under 90 s the estimate is rounded to 5 s: 47 s gives lround(9.4) = 9, shown as 45 s. Up to 90
  // min it is whole minutes, so 200 s gives 3 min; beyond that, hours with one decimal.
  if (seconds < 90) return ProgressWindow::tr("about %1 s left").arg(std::lround(seconds / 5) * 5);
  if (seconds < 5400) return ProgressWindow::tr("about %1 min left").arg(std::lround(seconds / 60));
  return ProgressWindow::tr("about %1 h left").arg(seconds / 3600, 0, 'f', 1);
}

}  // namespace

ProgressWindow::ProgressWindow(QWidget* parent) : QDialog(parent) {
  setObjectName("progressWindow");
  setWindowTitle(tr("Generating lookup table"));
  setWindowModality(Qt::WindowModal);
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);

  heading_ = new QLabel(tr("Computing the expectations of every grid cell…"), this);
  count_ = new QLabel(this);
  count_->setObjectName("progressCountLabel");
  bar_ = new QProgressBar(this);
  bar_->setObjectName("progressBar");
  bar_->setRange(0, kBarSteps);
  bar_->setMinimumWidth(320);
  auto* buttons = new QDialogButtonBox(this);
  cancel_ = buttons->addButton(QDialogButtonBox::Cancel);
  cancel_->setObjectName("cancelButton");
  // Cancel, the close button and Escape all end in reject(), which this class overrides, so none
  // of them closes the dialog.
  connect(cancel_, &QPushButton::clicked, this, &ProgressWindow::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(heading_);
  layout->addWidget(bar_);
  layout->addWidget(count_);
  layout->addWidget(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

void ProgressWindow::begin() {
  heading_->setText(tr("Computing the expectations of every grid cell…"));
  columnsStage_ = false;
  bar_->setValue(0);
  count_->setText(tr("Starting…"));
  cancel_->setEnabled(true);
  cancel_->setText(tr("Cancel"));
  clock_.start();
}

void ProgressWindow::setProgress(std::int64_t done, std::int64_t cells) {
  showCount(done, cells, tr("grid cells"));
}

void ProgressWindow::setColumnProgress(std::int64_t done, std::int64_t columns) {
  if (!columnsStage_) {
    columnsStage_ = true;
    heading_->setText(tr("Computing the adaptive columns of the extended layout…"));
    // The clock restarts on the first column update, so the time left is estimated from the
    // columns' own rate.
    clock_.start();
  }
  showCount(done, columns, tr("adaptive columns"));
}

void ProgressWindow::setWriting() {
  heading_->setText(tr("Writing the table…"));
  bar_->setValue(kBarSteps);
  if (cancel_->isEnabled()) count_->setText(tr("Every value is computed"));
}

void ProgressWindow::showCount(std::int64_t done, std::int64_t total, const QString& unit) {
  if (total <= 0) return;
  const double fraction = static_cast<double>(done) / static_cast<double>(total);
  bar_->setValue(static_cast<int>(std::lround(fraction * kBarSteps)));
  const QLocale locale;
  QString text = tr("%1 of %2 %3")
                     .arg(locale.toString(static_cast<qlonglong>(done)),
                          locale.toString(static_cast<qlonglong>(total)), unit);
  const double elapsed = static_cast<double>(clock_.elapsed()) / 1000.0;
  // Example: 250 of 1000 cells after 20 s sets the bar to 250 steps and estimates 20 / 0.25 − 20 =
  // 60 s. No estimate is shown in the first second, at zero or at the total.
  if (done > 0 && done < total && elapsed > 1) {
    const QString left = timeLeftText(elapsed / fraction - elapsed);
    if (!left.isEmpty()) text += QStringLiteral(", ") + left;
  }
  if (cancel_->isEnabled()) count_->setText(text);
}

void ProgressWindow::reject() {
  // The window stays until the run has stopped; the owner hides it then.
  if (!cancel_->isEnabled()) return;
  cancel_->setEnabled(false);
  count_->setText(tr("Cancelling…"));
  emit cancelRequested();
}

}  // namespace zelk::vorrel_desktop
