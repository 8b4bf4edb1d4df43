/*
 * Builds the Plots window: a run list beside a figure chooser, Export and Copy buttons, and a
 * QCustomPlot. Each added run keeps its label, its results and the figures plot::figuresOf finds
 * in them. Choosing a row in the list calls showRun, which refills the figure box and calls
 * showFigure. showFigure then draws with plot::drawFigure or shows a placeholder text. current_
 * holds the chosen run's index, or -1 for none, and every lookup into runs_ goes through it.
 */
#include "plots_window.h"

#include <qcustomplot.h>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

namespace zelk::desktop {

PlotsWindow::PlotsWindow(QWidget* parent)
    : QMainWindow(parent),
      runList_(new QListWidget),
      figureBox_(new QComboBox),
      plot_(new QCustomPlot),
      exportButton_(new QPushButton("Export…")),
      copyButton_(new QPushButton("Copy")) {
  setWindowTitle("Plots");
  setObjectName("PlotsWindow");
  runList_->setObjectName("PlotsRuns");
  figureBox_->setObjectName("PlotsFigure");
  plot_->setObjectName("PlotsPlot");
  exportButton_->setObjectName("PlotsExport");
  copyButton_->setObjectName("PlotsCopy");
  // Small enough for a small screen; the window opens larger where the screen allows.
  plot_->setMinimumSize(320, 200);

  auto* side = new QWidget;
  auto* sideLayout = new QVBoxLayout(side);
  sideLayout->setContentsMargins(0, 0, 0, 0);
  sideLayout->addWidget(new QLabel("Runs of this session"));
  sideLayout->addWidget(runList_);

  auto* main = new QWidget;
  auto* mainLayout = new QVBoxLayout(main);
  auto* bar = new QHBoxLayout;
  bar->addWidget(new QLabel("Figure:"));
  bar->addWidget(figureBox_, 1);
  bar->addWidget(exportButton_);
  bar->addWidget(copyButton_);
  mainLayout->addLayout(bar);
  mainLayout->addWidget(plot_, 1);

  auto* splitter = new QSplitter;
  splitter->addWidget(side);
  splitter->addWidget(main);
  splitter->setStretchFactor(1, 1);
  setCentralWidget(splitter);
  resize(1000, 600);

  // An empty list reports row -1, which showRun turns into the placeholder.
  connect(runList_, &QListWidget::currentRowChanged, this, &PlotsWindow::showRun);
  connect(figureBox_, &QComboBox::currentIndexChanged, this, &PlotsWindow::showFigure);
  // An empty path means the dialog was cancelled. A non-empty return from exportFigure is the
  // reason the figure could not be written.
  connect(exportButton_, &QPushButton::clicked, this, [this] {
    const QString path = QFileDialog::getSaveFileName(this, "Export Figure", "figure.png",
                                                      "Images (*.png *.svg *.pdf)");
    if (path.isEmpty()) return;
    if (const QString failure = exportFigure(path); !failure.isEmpty())
      QMessageBox::warning(this, "Export Figure", failure);
  });
  connect(copyButton_, &QPushButton::clicked, this, &PlotsWindow::copyFigure);
  // With no runs yet, this shows the "No run yet" text and disables both buttons.
  showRun(-1);
}

void PlotsWindow::addRun(const QString& label, nlohmann::json results) {
  Run run{label, std::move(results), {}};
  run.figures = plot::figuresOf(run.results);
  runs_.push_back(std::move(run));
  runList_->addItem(label);
  // The new row always differs from the current one, so the signal fires and showRun draws the
  // run's first figure. For example, a third run becomes row 2.
  runList_->setCurrentRow(runCount() - 1);
}

void PlotsWindow::chooseRun(int index) {
  runList_->setCurrentRow(index);
}

QStringList PlotsWindow::figureNames() const {
  QStringList names;
  if (current_ < 0) return names;
  for (const auto& figure : runs_[static_cast<std::size_t>(current_)].figures)
    names << QString::fromStdString(figure.name);
  return names;
}

bool PlotsWindow::chooseFigure(const QString& name) {
  // The box's items follow the chosen run's figures in the same order, so this index is also the
  // box index. Setting it draws the figure through currentIndexChanged.
  const int index = static_cast<int>(figureNames().indexOf(name));
  if (index < 0) return false;
  figureBox_->setCurrentIndex(index);
  return true;
}

void PlotsWindow::showRun(int index) {
  // For example, -1 from an empty list, or 5 when there are 3 runs, both become -1.
  current_ = index >= 0 && index < runCount() ? index : -1;
  // Without the blocker, clear and each addItem would emit currentIndexChanged and draw figures
  // along the way. The explicit showFigure call below draws once.
  const QSignalBlocker blocker(figureBox_);
  figureBox_->clear();
  if (current_ >= 0) {
    for (const auto& figure : runs_[static_cast<std::size_t>(current_)].figures)
      figureBox_->addItem(QString::fromStdString(figure.title),
                          QString::fromStdString(figure.name));
  }
  showFigure(figureBox_->count() > 0 ? 0 : -1);
}

void PlotsWindow::showFigure(int index) {
  const bool shown = current_ >= 0 && index >= 0 && index < figureBox_->count();
  exportButton_->setEnabled(shown);
  copyButton_->setEnabled(shown);
  if (!shown) {
    plot_->clearItems();
    plot_->clearPlottables();
    plot_->plotLayout()->clear();
    // The text tells apart two cases: no run is chosen, or the chosen run yields no figures.
    const bool none = current_ < 0;
    plot_->plotLayout()->addElement(
        0, 0,
        new QCPTextElement(plot_, none ? "No run yet: the figures of each run appear here"
                                       : "This run has nothing to draw"));
    plot_->replot();
    return;
  }
  const Run& run = runs_[static_cast<std::size_t>(current_)];
  plot::drawFigure(*plot_, run.results, run.figures[static_cast<std::size_t>(index)]);
}

QString PlotsWindow::exportFigure(const QString& path) {
  // Never smaller than 900 by 560. For example, a 600×400 plot exports at 900×560, and a 1200×500
  // plot exports at 1200×560.
  const int width = std::max(plot_->width(), 900);
  const int height = std::max(plot_->height(), 560);
  return QString::fromStdString(plot::saveFigure(*plot_, path.toStdString(), width, height));
}

void PlotsWindow::copyFigure() {
  const int width = std::max(plot_->width(), 900);
  const int height = std::max(plot_->height(), 560);
  // Copy uses the same minimum size as export, but it has no failure text to show.
  plot::settle(*plot_, width, height);
  QApplication::clipboard()->setPixmap(plot_->toPixmap(width, height));
}

}  // namespace zelk::desktop
