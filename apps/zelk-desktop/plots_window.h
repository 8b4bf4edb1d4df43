#pragma once
// The Plots window: the figures of the session's runs, drawn from each run's results as data.
// A list of the runs (the last one chosen when it arrives), the figures of the chosen run, the
// figure itself, and buttons to export it as PNG, SVG or PDF and to copy it.

#include <QMainWindow>
#include <QString>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "figures.h"

class QComboBox;
class QCustomPlot;
class QListWidget;
class QPushButton;

namespace zelk::desktop {

class PlotsWindow final : public QMainWindow {
  Q_OBJECT
 public:
  explicit PlotsWindow(QWidget* parent = nullptr);

  // Adds a run of the session under `label` and shows its first figure.
  void addRun(const QString& label, nlohmann::json results);

  int runCount() const { return static_cast<int>(runs_.size()); }
  void chooseRun(int index);
  // The figures of the chosen run, by name; choosing one draws it.
  QStringList figureNames() const;
  bool chooseFigure(const QString& name);
  QCustomPlot& plot() { return *plot_; }

  // Writes the figure shown to `path` (PNG, SVG or PDF by the extension); an empty text or why
  // it could not be written.
  QString exportFigure(const QString& path);
  // Puts the figure shown on the clipboard as an image.
  void copyFigure();

 private:
  struct Run {
    QString label;
    nlohmann::json results;
    std::vector<plot::Figure> figures;
  };
  void showRun(int index);
  void showFigure(int index);

  std::vector<Run> runs_;
  int current_ = -1;
  QListWidget* runList_;
  QComboBox* figureBox_;
  QCustomPlot* plot_;
  QPushButton* exportButton_;
  QPushButton* copyButton_;
};

}  // namespace zelk::desktop
