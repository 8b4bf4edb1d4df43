/*
 * Draws each kind of figure from an analysis results document (JSON) into a QCustomPlot, and saves
 * the plot as PNG, PDF or SVG. drawFigure picks one draw function by the figure's kind. Each draw
 * function calls startFigure, which clears the plot and sets a title above a grid of panels, then
 * adds panels through addPanel, and then adds bars, graphs, error bars, lines and legends. The
 * bottom axis of every new panel gets a FittingTicker, whose tick count depends on the panel's
 * width from the previous layout. For that reason drawFigure hooks relayoutWhenTicksAreStale, and
 * saveFigure calls settle before it draws the figure into memory and writes the file whole.
 */
#include "figures.h"

#include <qcustomplot.h>
#include <QBuffer>
#include <QFileInfo>
#include <QPageLayout>
#include <QPdfWriter>
#include <QSvgGenerator>
#include <algorithm>
#include <cmath>
#include <map>

#include "common/atomic_file.h"

namespace zelk::plot {

using nlohmann::json;

namespace {

// A function-local static, built on first use and shared by every figure: the nine colours that
// chains, datasets and groups take in turn.
const std::vector<QColor>& chainColours() {
  static const std::vector<QColor> colours{
      QColor(31, 119, 180),  QColor(255, 127, 14), QColor(44, 160, 44),
      QColor(148, 103, 189), QColor(140, 86, 75),  QColor(227, 119, 194),
      QColor(127, 127, 127), QColor(188, 189, 34), QColor(23, 190, 207)};
  return colours;
}

// Wraps the index around the palette, so index 10 gives the second colour (10 % 9 = 1) and chains
// beyond the ninth reuse colours.
QColor colourOf(std::size_t index) {
  return chainColours()[index % chainColours().size()];
}

// The thresholds the diagnostics warnings use: R-hat above 1.01, an ESS below 100 per chain.
constexpr double kRhatLimit = 1.01;
// drawChains compares this with a column's ESS divided by the number of chains, so four chains
// need an ESS of 400 in total.
constexpr double kEssPerChain = 100;

QString text(const std::string& value) {
  return QString::fromStdString(value);
}

// The defined values of a column, of one chain when `chain` is given.
std::vector<double> valuesOf(const json& table, std::size_t column,
                             std::optional<std::size_t> chainColumn = {}, int chain = 0) {
  // A row whose chain cell is not a number counts as chain 0, so it is kept only when `chain` is
  // 0. Without a chain column every row is read. Cells in `column` that are not numbers are
  // skipped.
  std::vector<double> values;
  for (const auto& row : table["rows"]) {
    if (chainColumn && number(row[*chainColumn]).value_or(0) != chain) continue;
    if (const auto value = number(row[column])) values.push_back(*value);
  }
  return values;
}

// The 95% limits as the report reads them from samples: the n values and a 0, sorted, the
// lower at place floor(0.025 n), the upper at place ceil(0.975 n).
std::pair<double, double> limits95(std::vector<double> values) {
  // Worked example: for n = 100 the vector holds 101 entries after the 0 is added, the lower limit
  // is place floor(2.5) = 2 and the upper is place ceil(97.5) = 98. Capping at n keeps both places
  // inside the n + 1 entries, and for no values both limits are the added 0.
  const std::size_t n = values.size();
  values.push_back(0);
  std::sort(values.begin(), values.end());
  const auto lower = static_cast<std::size_t>(std::floor(0.025 * static_cast<double>(n)));
  const auto upper = static_cast<std::size_t>(std::ceil(0.975 * static_cast<double>(n)));
  return {values[std::min(lower, n)], values[std::min(upper, n)]};
}

// The figure's title across the top, and below it a grid for the panels.
QCPLayoutGrid* startFigure(QCustomPlot& plot, const QString& title) {
  // Clearing the items, plottables and layout lets one plot be redrawn for another figure without
  // keeping the earlier panels.
  plot.clearItems();
  plot.clearPlottables();
  plot.plotLayout()->clear();
  // A figure of one of several datasets names the dataset on a second line, since its
  // description can be long.
  QString lines = title;
  // Worked example: "DFE (dataset 2: x)" becomes "DFE" and "dataset 2: x" on two lines. mid starts
  // two places after the space, past the "(", and its length stops just before the final ")". A
  // title that starts with the marker is left as it is.
  if (const auto at = lines.indexOf(" (dataset "); at > 0 && lines.endsWith(')'))
    lines = lines.left(at) + "\n" + lines.mid(at + 2, lines.size() - at - 3);
  // The heading takes row 0 of the top-level layout and the grid of panels takes row 1, so the
  // title spans every panel.
  auto* heading = new QCPTextElement(&plot, lines, QFont("DejaVu Sans", 12, QFont::Bold));
  plot.plotLayout()->addElement(0, 0, heading);
  auto* panels = new QCPLayoutGrid;
  plot.plotLayout()->addElement(1, 0, panels);
  return panels;
}

// The ticks of a horizontal axis, as many as the default (five) where the panel has room for
// their labels, fewer where a label would run into the next one. The panel's width is the one
// of the layout before, so a figure drawn at a new size is laid out twice (settle).
class FittingTicker final : public QCPAxisTicker {
 public:
  // The axis is not owned. addPanel installs the ticker on this same axis, so its axis rect gives
  // the width that the ticks must fit.
  explicit FittingTicker(QCPAxis* axis) : axis_(axis) {}
  // The panel width the ticks were last chosen for.
  double widthUsed() const { return width_; }

 protected:
  // Tries tick counts from five down to one and keeps the first whose widest label, plus the gap,
  // fits in the pixels between two ticks. If none fits, the one-tick step is used. The count is
  // set back to five afterwards, so each call starts from the same state.
  double getTickStep(const QCPRange& range) override {
    constexpr int kMostTicks = 5;
    // Recorded before the early return, so widthUsed reports the width of this layout even when
    // the range is empty.
    width_ = axis_->axisRect()->width();
    setTickCount(kMostTicks);
    double step = QCPAxisTicker::getTickStep(range);
    // A panel that has not been laid out (width 0), or a range that is empty or NaN, keeps the
    // default step. The negated comparisons also catch NaN.
    if (!(width_ > 0) || !(range.size() > 0)) return step;
    const QFontMetricsF metrics(axis_->tickLabelFont());
    // Labels keep two spaces apart.
    const double gap = 2 * metrics.horizontalAdvance(QLatin1Char(' '));
    for (int count = kMostTicks; count >= 1; --count) {
      setTickCount(count);
      step = QCPAxisTicker::getTickStep(range);
      // Worked example: with a step of 2 on the range 0..10 and a panel 400 pixels wide, the ticks
      // are 2 / 10 × 400 = 80 pixels apart, and the labels must fit within that.
      if (widestLabel(range, step, metrics) + gap <= step / range.size() * width_) break;
    }
    setTickCount(kMostTicks);
    return step;
  }

 private:
  // The widest label of the ticks `step` puts in `range`.
  double widestLabel(const QCPRange& range, double step, const QFontMetricsF& metrics) {
    // These are the indices of the first and last multiples of the step inside the range. With
    // more than 1000 ticks, or a step that is not positive, no label is measured and 0 is
    // returned, so the current count is accepted.
    const double first = std::ceil(range.lower / step);
    const double last = std::floor(range.upper / step);
    if (!(step > 0) || last - first > 1000) return 0;
    const QString format = axis_->numberFormat();
    // The labels are formatted with the axis's own format character (or 'g'), precision and the
    // plot's locale through the base getTickLabel, so the width measured is the width drawn.
    const QChar formatChar = format.isEmpty() ? QLatin1Char('g') : format.at(0);
    const QLocale locale = axis_->parentPlot()->locale();
    double widest = 0;
    for (double k = first; k <= last; ++k) {
      const QString label = getTickLabel(k * step, locale, formatChar, axis_->numberPrecision());
      widest = std::max(widest, metrics.horizontalAdvance(label));
    }
    return widest;
  }

  // Not owned: the axis that this ticker is installed on.
  QCPAxis* axis_;
  // Stays 0 until ticks are first chosen, which never matches a laid-out panel and so triggers a
  // relayout.
  double width_ = 0;
};

// Lays `plot` out once more when a fitting ticker chose its ticks for a panel width the last
// layout changed (the widget was resized, or drawn at another size).
void relayoutWhenTicksAreStale(QCustomPlot& plot) {
  // drawFigure calls this at every redraw. The property makes sure the plot gets only one
  // afterLayout connection, instead of one more connection at each redraw.
  if (plot.property("zelkRelayout").toBool()) return;
  plot.setProperty("zelkRelayout", true);
  // After each layout, if any bottom axis with a FittingTicker chose its ticks for a width more
  // than one pixel away from its panel's width now, a replot is queued. That replot chooses ticks
  // at the settled width, so the next check finds them matching and stops. The plot is the
  // connection's context, so the connection ends with the plot.
  QObject::connect(&plot, &QCustomPlot::afterLayout, &plot, [&plot] {
    for (auto* rect : plot.axisRects()) {
      const auto ticker = rect->axis(QCPAxis::atBottom)->ticker().dynamicCast<FittingTicker>();
      if (ticker && std::abs(ticker->widthUsed() - rect->width()) > 1) {
        // Queued, so the replot runs after the current one has finished instead of inside it.
        // rpQueuedReplot also merges repeated requests into one.
        QMetaObject::invokeMethod(
            &plot, [&plot] { plot.replot(QCustomPlot::rpQueuedReplot); }, Qt::QueuedConnection);
        return;
      }
    }
  });
}

QCPAxisRect* addPanel(QCustomPlot& plot, QCPLayoutGrid* panels, int row, int column,
                      const QString& xLabel, const QString& yLabel) {
  // The axis rect is created with the plot and placed at (row, column) of the panel grid.
  auto* rect = new QCPAxisRect(&plot);
  panels->addElement(row, column, rect);
  // Each new panel gets a fitting ticker. Figures that set a text or fixed ticker later replace
  // it, and the dynamicCast in relayoutWhenTicksAreStale then skips that axis.
  rect->axis(QCPAxis::atBottom)
      ->setTicker(QSharedPointer<FittingTicker>::create(rect->axis(QCPAxis::atBottom)));
  rect->axis(QCPAxis::atBottom)->setLabel(xLabel);
  rect->axis(QCPAxis::atLeft)->setLabel(yLabel);
  // Axes and grids are put on the plot's "axes" and "grid" layers, so their stacking against the
  // plotted data is the same in every panel.
  for (auto* axis : rect->axes()) axis->setLayer("axes");
  for (auto* axis : rect->axes()) axis->grid()->setLayer("grid");
  return rect;
}

QCPLegend* addLegend(QCPAxisRect* rect) {
  // The legend is an inset placed in the panel's top-right corner. Its white brush with alpha 220
  // lets curves beneath it show faintly.
  auto* legend = new QCPLegend;
  rect->insetLayout()->addElement(legend, Qt::AlignTop | Qt::AlignRight);
  legend->setLayer("legend");
  legend->setFont(QFont("DejaVu Sans", 8));
  legend->setBrush(QColor(255, 255, 255, 220));
  return legend;
}

// A line of text in a legend, with no symbol: how the chains' diagnostics are listed.
class TextLegendItem : public QCPAbstractLegendItem {
 public:
  // Shows only its text, in the given colour. It is not selectable, so a click cannot highlight
  // it.
  TextLegendItem(QCPLegend* legend, const QString& text, const QColor& colour)
      : QCPAbstractLegendItem(legend), text_(text) {
    setTextColor(colour);
    setSelectable(false);
  }
  const QString& text() const { return text_; }

 protected:
  // The text is drawn left-aligned and centred vertically inside the item's rectangle, with the
  // margins taken off.
  void draw(QCPPainter* painter) override {
    painter->setFont(mFont);
    painter->setPen(QPen(mTextColor));
    painter->drawText(
        mRect.adjusted(mMargins.left(), mMargins.top(), -mMargins.right(), -mMargins.bottom()),
        Qt::AlignLeft | Qt::AlignVCenter, text_);
  }
  // A bounding rect computed from a zero rectangle with TextDontClip gives the full extent of the
  // text. The margins are added on top, so the legend leaves room for the whole line.
  QSize minimumOuterSizeHint() const override {
    const QFontMetrics metrics(mFont);
    const QSize size = metrics.boundingRect(0, 0, 0, 0, Qt::TextDontClip, text_).size();
    return size + QSize(mMargins.left() + mMargins.right(), mMargins.top() + mMargins.bottom());
  }

 private:
  QString text_;
};

QCPItemStraightLine* verticalLine(QCustomPlot& plot, QCPAxisRect* rect, double x, const QPen& pen) {
  // The two points (x, 0) and (x, 1) set only the direction. A straight-line item runs through
  // both points without end, so the line crosses the whole panel whatever its vertical range,
  // clipped to this panel.
  auto* line = new QCPItemStraightLine(&plot);
  line->setClipAxisRect(rect);
  for (auto* position : {line->point1, line->point2})
    position->setAxes(rect->axis(QCPAxis::atBottom), rect->axis(QCPAxis::atLeft));
  line->point1->setCoords(x, 0);
  line->point2->setCoords(x, 1);
  line->setPen(pen);
  return line;
}

QCPItemStraightLine* horizontalLine(QCustomPlot& plot, QCPAxisRect* rect, double y,
                                    const QPen& pen) {
  // Same as verticalLine, turned on its side: the points (0, y) and (1, y) give a line across the
  // whole panel at height y.
  auto* line = new QCPItemStraightLine(&plot);
  line->setClipAxisRect(rect);
  for (auto* position : {line->point1, line->point2})
    position->setAxes(rect->axis(QCPAxis::atBottom), rect->axis(QCPAxis::atLeft));
  line->point1->setCoords(0, y);
  line->point2->setCoords(1, y);
  line->setPen(pen);
  return line;
}

// Gaussian kernel density with Silverman's bandwidth, on `grid`; empty when the values do
// not spread (every value equal, or fewer than two).
QVector<double> density(const std::vector<double>& values, const QVector<double>& grid,
                        double bandwidth) {
  // The norm 1 / (n h √(2π)) makes the curve's area 1. Worked example: with n = 2 and h = 1, the
  // norm is about 0.1995, so at a grid point on one value and far from the other the density is
  // about 0.2. Fewer than two values, or a bandwidth that is not positive, give an empty curve.
  QVector<double> result(grid.size(), 0.0);
  if (values.size() < 2 || !(bandwidth > 0)) return {};
  const double norm = 1.0 / (static_cast<double>(values.size()) * bandwidth * std::sqrt(2 * M_PI));
  for (int i = 0; i < grid.size(); ++i) {
    double sum = 0;
    for (const double value : values) {
      const double z = (grid[i] - value) / bandwidth;
      sum += std::exp(-0.5 * z * z);
    }
    result[i] = sum * norm;
  }
  return result;
}

// The values are taken by copy because they are sorted for the quartiles. The bandwidth is 0.9 ×
// min(sd, IQR / 1.34) × n^-0.2, using sd alone when the IQR is 0. Worked example: for 1..5, sd =
// 1.581 and IQR = 4 − 2 = 2, giving 1.493 and a bandwidth of about 0.97. Values that are all equal
// give 0.
double silverman(std::vector<double> values) {
  const auto n = static_cast<double>(values.size());
  if (values.size() < 2) return 0;
  double mean = 0;
  for (const double value : values) mean += value / n;
  double squares = 0;
  for (const double value : values) squares += (value - mean) * (value - mean);
  const double sd = std::sqrt(squares / (n - 1));
  std::sort(values.begin(), values.end());
  const double iqr = values[static_cast<std::size_t>(0.75 * (n - 1))] -
                     values[static_cast<std::size_t>(0.25 * (n - 1))];
  const double spread = iqr > 0 ? std::min(sd, iqr / 1.34) : sd;
  return 0.9 * spread * std::pow(n, -0.2);
}

// One panel with a bar per Ns class and dataset, grouped side by side, with 95% error bars. The x
// range 0.4..4.6 frames the keys 1 to 4.
void drawDfeShares(QCustomPlot& plot, const json& results, const Figure& figure) {
  auto* panels = startFigure(plot, text(figure.title));
  auto* rect = addPanel(plot, panels, 0, 0, "Ns class", "Share of new mutations");
  auto ticker = QSharedPointer<QCPAxisTickerText>::create();
  for (std::size_t i = 0; i < nsClasses().size(); ++i) {
    const std::string& name = nsClasses()[i].first;  // "Ns(0-1)" is labelled "0-1"
    ticker->addTick(static_cast<double>(i + 1), text(name.substr(3, name.size() - 4)));
  }
  rect->axis(QCPAxis::atBottom)->setTicker(ticker);
  rect->axis(QCPAxis::atBottom)->setRange(0.4, 4.6);

  // Only datasets that report DFE shares are drawn. A legend naming the datasets is added only
  // when there is more than one.
  std::vector<const json*> groups;
  for (const auto& dataset : results["datasets"])
    if (hasDfeShares(dataset)) groups.push_back(&dataset);
  auto* group = new QCPBarsGroup(&plot);
  // With absolute spacing, the bars of one class stand 2 pixels apart whatever the zoom.
  group->setSpacingType(QCPBarsGroup::stAbsolute);
  group->setSpacing(2);
  QCPLegend* legend = groups.size() > 1 ? addLegend(rect) : nullptr;
  double top = 0;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const json& dataset = *groups[g];
    const json* samples = tableOf(dataset, "samples");
    auto* bars = new QCPBars(rect->axis(QCPAxis::atBottom), rect->axis(QCPAxis::atLeft));
    bars->setName(text(datasetLabel(dataset)));
    // The bars of one class fill 0.8 of a unit together: with three datasets each bar is about
    // 0.267 wide.
    bars->setWidth(0.8 / static_cast<double>(groups.size()));
    bars->setPen(QPen(colourOf(g).darker(130)));
    bars->setBrush(colourOf(g));
    bars->setBarsGroup(group);
    auto* errors = new QCPErrorBars(rect->axis(QCPAxis::atBottom), rect->axis(QCPAxis::atLeft));
    // The error bars are kept out of the legend, so each dataset appears there once, as its bars.
    errors->removeFromLegend();
    errors->setDataPlottable(bars);
    errors->setPen(QPen(Qt::black, 1.2));
    errors->setSymbolGap(0);
    QVector<double> keys;
    QVector<double> values;
    QVector<double> below;
    QVector<double> above;
    for (std::size_t i = 0; i < nsClasses().size(); ++i) {
      const auto& [name, column] = nsClasses()[i];
      // Relies on each dataset that passed hasDfeShares holding a quantity with an estimate for
      // every class.
      const json& quantity = *quantityOf(dataset, name);
      const double estimate = *number(quantity, "estimate");
      auto lower = number(quantity, "lower");
      auto upper = number(quantity, "upper");
      // A file of several datasets reports spreads, not limits: read them from the samples.
      if ((!lower || !upper) && samples) {
        if (const auto index = columnOf(*samples, column)) {
          const auto values95 = limits95(valuesOf(*samples, *index));
          lower = values95.first;
          upper = values95.second;
        }
      }
      keys.push_back(static_cast<double>(i + 1));
      values.push_back(estimate);
      // Error bars are distances from the estimate, set to 0 when a limit is missing or lies on
      // the wrong side, so no bar points backwards.
      below.push_back(lower ? std::max(0.0, estimate - *lower) : 0.0);
      above.push_back(upper ? std::max(0.0, *upper - estimate) : 0.0);
      // The y axis runs to 1.1 × the highest upper limit (or estimate), capped at 1 because the
      // values are shares. Worked example: a top of 0.6 gives 0.66 and a top of 0.95 gives 1.
      top = std::max(top, upper.value_or(estimate));
    }
    // The keys are 1..N in ascending order, so the data are passed as already sorted.
    bars->setData(keys, values, true);
    errors->setData(below, above);
    if (legend) bars->addToLegend(legend);
  }
  rect->axis(QCPAxis::atLeft)->setRange(0, top > 0 ? std::min(1.0, top * 1.1) : 1.0);
}

// A trace panel (twice as wide) and a density panel for one sample column. The number of chains is
// the largest number in the Chain column, and a cell that is not a number counts as 1. Relies on
// the dataset holding a samples table with the figure's column.
void drawChains(QCustomPlot& plot, const json& results, const Figure& figure) {
  const json& dataset = results["datasets"][figure.dataset];
  const json& samples = *tableOf(dataset, "samples");
  const std::size_t column = *columnOf(samples, figure.column);
  const auto stepColumn = columnOf(samples, "Step");
  const auto chainColumn = columnOf(samples, "Chain");
  int chains = 1;
  if (chainColumn) {
    for (const auto& row : samples["rows"])
      chains = std::max(chains, static_cast<int>(number(row[*chainColumn]).value_or(1)));
  }

  auto* panels = startFigure(plot, text(figure.title));
  const QString name = text(figure.column);
  auto* trace = addPanel(plot, panels, 0, 0, "Step", name);
  auto* densityRect = addPanel(plot, panels, 0, 1, name, "Density");
  panels->setColumnStretchFactors({2, 1});
  auto* legend = addLegend(trace);

  std::vector<std::vector<double>> perChain;
  double lowest = HUGE_VAL;
  double highest = -HUGE_VAL;
  double lastStep = 0;
  for (int chain = 1; chain <= chains; ++chain) {
    QVector<double> steps;
    QVector<double> values;
    std::vector<double> defined;
    double index = 0;
    for (const auto& row : samples["rows"]) {
      // A chain number with no rows still gets a graph, which stays empty.
      if (chainColumn && number(row[*chainColumn]).value_or(1) != chain) continue;
      // The index counts every row of the chain, undefined ones included. So without a Step
      // column, a row after one undefined value still gets its own place: the fourth row gets step
      // 4.
      index += 1;
      const auto value = number(row[column]);
      if (!value) continue;
      steps.push_back(stepColumn ? number(row[*stepColumn]).value_or(index) : index);
      values.push_back(*value);
      defined.push_back(*value);
      lowest = std::min(lowest, *value);
      highest = std::max(highest, *value);
    }
    // The x axis reaches the last step of the longest chain.
    if (!steps.isEmpty()) lastStep = std::max(lastStep, steps.back());
    auto* graph = plot.addGraph(trace->axis(QCPAxis::atBottom), trace->axis(QCPAxis::atLeft));
    graph->setName(QString("Chain %1").arg(chain));
    graph->setPen(QPen(colourOf(static_cast<std::size_t>(chain - 1)), 1));
    graph->setData(steps, values, true);
    // addGraph puts the graph in the plot's own legend. It is moved into the trace panel's inset
    // legend.
    graph->removeFromLegend();
    graph->addToLegend(legend);
    perChain.push_back(std::move(defined));
  }

  // The density of each chain on a common grid, with the bandwidth of the pooled samples.
  std::vector<double> pooled;
  // The pooled bandwidth sets how far the grid reaches, and it stands in for the bandwidth of any
  // chain that gives none.
  for (const auto& values : perChain) pooled.insert(pooled.end(), values.begin(), values.end());
  const double bandwidth = silverman(pooled);
  if (bandwidth > 0) {
    constexpr int kPoints = 128;
    QVector<double> grid(kPoints);
    // Worked example: for values from 0 to 10 with a bandwidth of 1, the grid runs from −3 to 13,
    // with 128 points about 0.126 apart.
    const double from = lowest - 3 * bandwidth;
    const double to = highest + 3 * bandwidth;
    for (int i = 0; i < kPoints; ++i) grid[i] = from + (to - from) * i / (kPoints - 1);
    for (std::size_t chain = 0; chain < perChain.size(); ++chain) {
      auto* graph =
          plot.addGraph(densityRect->axis(QCPAxis::atBottom), densityRect->axis(QCPAxis::atLeft));
      graph->setName(QString("Chain %1 density").arg(chain + 1));
      graph->setPen(QPen(colourOf(chain), 1.5));
      graph->removeFromLegend();
      // Each chain uses its own bandwidth unless that is 0 (fewer than two values, or all equal).
      // A chain with fewer than two values gets an empty curve, and its graph has no data.
      const auto curve =
          density(perChain[chain], grid,
                  silverman(perChain[chain]) > 0 ? silverman(perChain[chain]) : bandwidth);
      if (!curve.isEmpty()) graph->setData(grid, curve, true);
    }
  }

  // The burn-in, when the run recorded it, shaded before the first sample.
  double burnIn = 0;
  // The burn-in is read as a string option. A value that is not a string, or not a number, makes
  // get or stod throw; the catch leaves 0, so no shading is drawn.
  if (results.contains("options") && results["options"].contains("burn-in")) {
    try {
      burnIn = std::stod(results["options"]["burn-in"].get<std::string>());
    } catch (const std::exception&) {
      burnIn = 0;
    }
  }
  // The axis starts at 0 and reaches at least the burn-in, so the shading shows even when every
  // recorded step falls before it.
  trace->axis(QCPAxis::atBottom)->setRange(0, std::max(lastStep, burnIn));
  if (burnIn > 0) {
    auto* shade = new QCPItemRect(&plot);
    shade->setClipAxisRect(trace);
    // x uses plot coordinates and y uses fractions of the panel, so the shading covers the full
    // height whatever the vertical range.
    for (auto* position : {shade->topLeft, shade->bottomRight}) {
      position->setAxes(trace->axis(QCPAxis::atBottom), trace->axis(QCPAxis::atLeft));
      position->setAxisRect(trace);
      position->setTypeX(QCPItemPosition::ptPlotCoords);
      position->setTypeY(QCPItemPosition::ptAxisRectRatio);
    }
    shade->topLeft->setCoords(0, 0);
    shade->bottomRight->setCoords(burnIn, 1);
    shade->setPen(Qt::NoPen);
    shade->setBrush(QColor(128, 128, 128, 50));
    auto* label = new QCPItemText(&plot);
    label->setClipAxisRect(trace);
    label->position->setAxes(trace->axis(QCPAxis::atBottom), trace->axis(QCPAxis::atLeft));
    label->position->setAxisRect(trace);
    label->position->setType(QCPItemPosition::ptAxisRectRatio);
    // The label sits 1% in from the panel's top-left corner, inside the shading.
    label->position->setCoords(0.01, 0.01);
    label->setPositionAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setText("burn-in");
    label->setColor(QColor(90, 90, 90));
  }
  // When no value is defined, lowest and highest stay at ±HUGE_VAL and the axis keeps its default
  // range. Otherwise the margin is 5%, or ±0.5 when every value is equal. Worked example: values
  // from 2 to 12 give a range of 1.5..12.5.
  if (highest >= lowest) {
    const double margin = highest > lowest ? 0.05 * (highest - lowest) : 0.5;
    trace->axis(QCPAxis::atLeft)->setRange(lowest - margin, highest + margin);
  }
  // The density axes fit the curves, and the y axis is pinned to start at 0 when all densities lie
  // above it.
  densityRect->axis(QCPAxis::atBottom)->rescale();
  densityRect->axis(QCPAxis::atLeft)->rescale();
  if (densityRect->axis(QCPAxis::atLeft)->range().lower > 0)
    densityRect->axis(QCPAxis::atLeft)->setRangeLower(0);

  // R-hat and the effective sample sizes of this column, red where the diagnostics warn.
  if (const json* diagnostics = tableOf(dataset, "diagnostics")) {
    // Looks up the column by its title for each cell; a missing column or a cell that is not a
    // number gives nothing.
    const auto at = [&](const json& row, std::string_view title) -> std::optional<double> {
      const auto index = columnOf(*diagnostics, title);
      return index ? number(row[*index]) : std::nullopt;
    };
    for (const auto& row : (*diagnostics)["rows"]) {
      // The diagnostics give the sample column as a 1-based number, so sample column 2 matches the
      // rows whose Column is 3. Rows without a Column number compare as 0 and never match.
      if (at(row, "Column").value_or(0) != static_cast<double>(column + 1)) continue;
      const auto rhat = at(row, "R-hat");
      const bool rhatHigh = rhat && *rhat > kRhatLimit;
      legend->addItem(new TextLegendItem(
          legend, rhat ? QString("R-hat %1").arg(*rhat, 0, 'f', 3) : QString("R-hat -"),
          rhatHigh ? Qt::red : Qt::black));
      for (const char* kind : {"Bulk ESS", "Tail ESS"}) {
        const auto ess = at(row, kind);
        // Worked example: with four chains, a Bulk ESS of 360 gives 90 per chain, below 100, so
        // the line reads "Bulk ESS 360 (90 per chain)" in red.
        const bool low = ess && *ess / chains < kEssPerChain;
        const QString line = ess ? QString("%1 %2 (%3 per chain)")
                                       .arg(kind)
                                       .arg(*ess, 0, 'f', 0)
                                       .arg(*ess / chains, 0, 'f', 0)
                                 : QString("%1 -").arg(kind);
        legend->addItem(new TextLegendItem(legend, line, low ? Qt::red : Qt::black));
      }
    }
  }
}

// One panel per analysed dataset that has bootstrap replicates: a histogram of the table's first
// column, with its caption above it in row 0. A dataset without values still gets a caption and an
// empty panel.
void drawBootstrap(QCustomPlot& plot, const json& results, const Figure& figure) {
  auto* panels = startFigure(plot, text(figure.title));
  int panel = 0;
  for (const auto& dataset : results["datasets"]) {
    const json* table = tableOf(dataset, "bootstrap replicates");
    if (!analysed(dataset) || !table || (*table)["columns"].empty()) continue;
    const std::string column = (*table)["columns"][0].get<std::string>();
    const auto values = valuesOf(*table, 0);
    auto* rect = addPanel(plot, panels, 1, panel, text(column), "Replicates");
    // Panels side by side: a long description is cut short to fit above its panel.
    QString label = text(datasetLabel(dataset));
    // Worked example: a label longer than 32 characters keeps its first 31 and gains an ellipsis,
    // 32 characters in all.
    if (label.size() > 32) label = label.left(31) + QChar(0x2026);
    auto* caption = new QCPTextElement(&plot, label);
    panels->addElement(0, panel, caption);
    ++panel;
    if (values.empty()) continue;
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    constexpr int kBins = 30;
    // Differences are taken by halves (exact, and the same bins), so that values near the
    // largest doubles do not overflow the range to infinity.
    const double halfRange = *hi / 2 - *lo / 2;
    // Worked example: for values from 0 to 30 the half range is 15, so each of the 30 bins is 1
    // wide and centred at 0.5, 1.5, …, 29.5. Values that are all equal get bins 1 wide.
    const double width = halfRange > 0 ? halfRange / kBins * 2 : 1.0;
    QVector<double> keys(kBins);
    QVector<double> counts(kBins, 0.0);
    for (int i = 0; i < kBins; ++i) keys[i] = *lo + (i + 0.5) * width;
    for (const double value : values) {
      // The place is (value − lowest) / width, computed in halves. Places at 29 or more, the
      // largest value included, go in the last bin.
      const double place = (value / 2 - *lo / 2) / (width / 2);
      const int bin = place < kBins - 1 ? static_cast<int>(place) : kBins - 1;
      counts[bin] += 1;
    }
    auto* bars = new QCPBars(rect->axis(QCPAxis::atBottom), rect->axis(QCPAxis::atLeft));
    bars->setName(text(column));
    bars->setWidth(width);
    bars->setPen(QPen(colourOf(0).darker(130)));
    bars->setBrush(colourOf(0).lighter(130));
    bars->setData(keys, counts, true);
    // The x axis extends one bin beyond each end, and the y axis reaches 1.1 × the tallest bin.
    rect->axis(QCPAxis::atBottom)->setRange(*lo - width, *hi + width);
    rect->axis(QCPAxis::atLeft)->setRange(0, *std::max_element(counts.begin(), counts.end()) * 1.1);
    // The reported estimate is drawn as a solid black line and its limits as dashed red lines,
    // when the dataset reports them.
    if (const json* quantity = quantityOf(dataset, column)) {
      if (const auto estimate = number(*quantity, "estimate"))
        verticalLine(plot, rect, *estimate, QPen(Qt::black, 1.5));
      for (const char* limit : {"lower", "upper"})
        if (const auto value = number(*quantity, limit))
          verticalLine(plot, rect, *value, QPen(Qt::red, 1.2, Qt::DashLine));
    }
  }
}

// The profile log-likelihood against alpha. The columns are found by title, falling back to the
// first and second columns. Rows missing either value are skipped. The data are not flagged as
// sorted, so the graph sorts them by alpha, and the axes are fitted to the points.
void drawProfile(QCustomPlot& plot, const json& results, const Figure& figure) {
  const json& dataset = results["datasets"][figure.dataset];
  const json& surface = *tableOf(dataset, "likelihood surface");
  auto* panels = startFigure(plot, text(figure.title));
  auto* rect = addPanel(plot, panels, 0, 0, "alpha", "Profile log-likelihood");
  const auto alphaColumn = columnOf(surface, "alpha").value_or(0);
  const auto likelihoodColumn = columnOf(surface, "log likelihood").value_or(1);
  QVector<double> alphas;
  QVector<double> likelihoods;
  for (const auto& row : surface["rows"]) {
    const auto alpha = number(row[alphaColumn]);
    const auto likelihood = number(row[likelihoodColumn]);
    if (!alpha || !likelihood) continue;
    alphas.push_back(*alpha);
    likelihoods.push_back(*likelihood);
  }
  auto* graph = plot.addGraph(rect->axis(QCPAxis::atBottom), rect->axis(QCPAxis::atLeft));
  graph->setName("Profile log-likelihood");
  graph->setPen(QPen(colourOf(0), 1.5));
  graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, 5));
  graph->setData(alphas, likelihoods);
  graph->rescaleAxes();

  // The peak is the reported likelihood at the ML estimate, or failing that the highest point of
  // the surface.
  std::optional<double> maximum;
  if (const json* atMl = quantityOf(dataset, "Log likelihood value at ML"))
    maximum = number(*atMl, "estimate");
  if (!maximum && !likelihoods.isEmpty())
    maximum = *std::max_element(likelihoods.begin(), likelihoods.end());
  if (const json* alpha = quantityOf(dataset, "alpha"))
    if (const auto estimate = number(*alpha, "estimate"))
      verticalLine(plot, rect, *estimate, QPen(Qt::black, 1.5));
  if (maximum) {
    horizontalLine(plot, rect, *maximum - 2, QPen(Qt::darkGray, 1.2, Qt::DashLine));
    auto range = rect->axis(QCPAxis::atLeft)->range();
    range.expand(*maximum - 2.5);
    range.expand(*maximum + 0.5);
    rect->axis(QCPAxis::atLeft)->setRange(range);
  }
  // Each confidence limit is drawn dashed red, and the x axis is widened to include it even when
  // it lies outside the surface.
  if (const json* cis = quantityOf(dataset, "95% CIs")) {
    for (const char* limit : {"lower", "upper"}) {
      if (const auto value = number(*cis, limit)) {
        verticalLine(plot, rect, *value, QPen(Qt::red, 1.2, Qt::DashLine));
        auto range = rect->axis(QCPAxis::atBottom)->range();
        range.expand(*value);
        rect->axis(QCPAxis::atBottom)->setRange(range);
      }
    }
  }
}

// One point per gene, sorted by mean Ne factor and placed at 1..n, with 95% error bars. Relies on
// the dataset having an "Ne factors" table. Rows without a Mean are skipped. A missing limit
// defaults to the mean, giving no bar, and a missing gene number defaults to 0.
void drawNeFactors(QCustomPlot& plot, const json& results, const Figure& figure) {
  const json& dataset = results["datasets"][figure.dataset];
  const json& table = *tableOf(dataset, "Ne factors");
  auto* panels = startFigure(plot, text(figure.title));
  auto* rect = addPanel(plot, panels, 0, 0, "Gene, by Ne factor", "Ne factor");
  struct Gene {
    double gene, mean, lower, upper;
  };
  const auto at = [&](const json& row, std::string_view name) {
    const auto index = columnOf(table, name);
    return index ? number(row[*index]) : std::nullopt;
  };
  std::vector<Gene> genes;
  for (const auto& row : table["rows"]) {
    const auto mean = at(row, "Mean");
    if (!mean) continue;
    genes.push_back({at(row, "Gene").value_or(0), *mean, at(row, "Lower 95%").value_or(*mean),
                     at(row, "Upper 95%").value_or(*mean)});
  }
  std::sort(genes.begin(), genes.end(),
            [](const Gene& a, const Gene& b) { return a.mean < b.mean; });
  QVector<double> keys;
  QVector<double> means;
  QVector<double> below;
  QVector<double> above;
  auto ticker = QSharedPointer<QCPAxisTickerText>::create();
  for (std::size_t i = 0; i < genes.size(); ++i) {
    keys.push_back(static_cast<double>(i + 1));
    means.push_back(genes[i].mean);
    below.push_back(std::max(0.0, genes[i].mean - genes[i].lower));
    above.push_back(std::max(0.0, genes[i].upper - genes[i].mean));
    ticker->addTick(static_cast<double>(i + 1), QString::number(genes[i].gene));
  }
  // With more than 40 genes their numbers would crowd the axis, so the fitting ticker's plain
  // positions stay.
  if (genes.size() <= 40) rect->axis(QCPAxis::atBottom)->setTicker(ticker);
  auto* graph = plot.addGraph(rect->axis(QCPAxis::atBottom), rect->axis(QCPAxis::atLeft));
  graph->setName("Ne factor");
  graph->setLineStyle(QCPGraph::lsNone);
  graph->setScatterStyle(
      QCPScatterStyle(QCPScatterStyle::ssDisc, QPen(colourOf(0)), QBrush(colourOf(0)), 6));
  graph->setData(keys, means, true);
  auto* errors = new QCPErrorBars(rect->axis(QCPAxis::atBottom), rect->axis(QCPAxis::atLeft));
  errors->setDataPlottable(graph);
  errors->setData(below, above);
  errors->setPen(QPen(colourOf(0).darker(130)));
  errors->setSymbolGap(0);
  rect->axis(QCPAxis::atBottom)->setRange(0.5, static_cast<double>(genes.size()) + 0.5);
  // The range starts empty (lower HUGE_VAL, upper −HUGE_VAL) and grows to cover every error bar.
  // Worked example: limits from 0.2 to 1.8 give 0.12..1.88. With no genes the axis keeps its
  // default range.
  QCPRange range(HUGE_VAL, -HUGE_VAL);
  for (const auto& gene : genes) {
    range.lower = std::min(range.lower, gene.lower);
    range.upper = std::max(range.upper, gene.upper);
  }
  if (!genes.empty()) {
    const double margin = range.size() > 0 ? 0.05 * range.size() : 0.5;
    rect->axis(QCPAxis::atLeft)->setRange(range.lower - margin, range.upper + margin);
  }
}

// The observed spectra as bars, the posterior mean of the expected ones as points on a line,
// a panel for the non-synonymous and one for the synonymous polymorphisms.
void drawSpectra(QCustomPlot& plot, const json& results, const Figure& figure) {
  // Relies on the dataset having an "expected spectra" table. A row without a Class number is
  // placed at key 0.
  const json& dataset = results["datasets"][figure.dataset];
  const json& table = *tableOf(dataset, "expected spectra");
  auto* panels = startFigure(plot, text(figure.title));
  const auto column = [&](std::string_view name) { return columnOf(table, name); };
  const struct {
    const char* observed;
    const char* expected;
    const char* label;
  } kinds[] = {{"Observed Pn", "Expected Pn", "Non-synonymous polymorphisms"},
               {"Observed Ps", "Expected Ps", "Synonymous polymorphisms"}};
  for (int panel = 0; panel < 2; ++panel) {
    auto* rect = addPanel(plot, panels, 0, panel, "Frequency class", kinds[panel].label);
    const auto classColumn = column("Class");
    const auto observedColumn = column(kinds[panel].observed);
    const auto expectedColumn = column(kinds[panel].expected);
    QVector<double> keys, observed, expectedKeys, expected;
    double top = 0;
    for (const auto& row : table["rows"]) {
      const double key = classColumn ? number(row[*classColumn]).value_or(0) : 0;
      // Observed and expected values are gathered apart, so a row that has only one of them still
      // plots that one.
      if (const auto value = observedColumn ? number(row[*observedColumn]) : std::nullopt) {
        keys.push_back(key);
        observed.push_back(*value);
        top = std::max(top, *value);
      }
      if (const auto value = expectedColumn ? number(row[*expectedColumn]) : std::nullopt) {
        expectedKeys.push_back(key);
        expected.push_back(*value);
        top = std::max(top, *value);
      }
    }
    auto* bars = new QCPBars(rect->axis(QCPAxis::atBottom), rect->axis(QCPAxis::atLeft));
    bars->setName("observed");
    bars->setWidth(0.7);
    bars->setPen(QPen(colourOf(0).darker(130)));
    bars->setBrush(colourOf(0).lighter(140));
    bars->setData(keys, observed, true);
    auto* graph = plot.addGraph(rect->axis(QCPAxis::atBottom), rect->axis(QCPAxis::atLeft));
    graph->setName("expected, posterior mean");
    graph->setPen(QPen(colourOf(1), 1.5));
    graph->setScatterStyle(
        QCPScatterStyle(QCPScatterStyle::ssDisc, QPen(colourOf(1)), QBrush(colourOf(1)), 7));
    graph->setData(expectedKeys, expected, true);
    // The count of classes is the number of rows. Up to 12 classes each gets a tick, up to 30
    // every fifth gets one, and beyond that the fitting ticker stays. Worked example: 20 classes
    // give ticks every 5 over 0.4..20.6.
    const auto classes = static_cast<double>(table["rows"].size());
    rect->axis(QCPAxis::atBottom)->setRange(0.4, classes + 0.6);
    if (classes <= 30) {
      auto ticker = QSharedPointer<QCPAxisTickerFixed>::create();
      ticker->setTickStep(classes <= 12 ? 1 : 5);
      rect->axis(QCPAxis::atBottom)->setTicker(ticker);
    }
    rect->axis(QCPAxis::atLeft)->setRange(0, top > 0 ? top * 1.1 : 1);
    // One legend serves both panels, so the second panel's bars and graph are taken out of the
    // plot's own legend.
    if (panel == 0) {
      QCPLegend* legend = addLegend(rect);
      bars->addToLegend(legend);
      graph->addToLegend(legend);
    } else {
      bars->removeFromLegend();
      graph->removeFromLegend();
    }
  }
}

// Each paper's merit (the mean of its samples, with one standard deviation either side)
// against its journal's impact factor; a colour for the papers scored at or above the score
// threshold and one for those below; the impact-factor threshold as a dashed line.
void drawMerits(QCustomPlot& plot, const json& results, const Figure& figure) {
  // Relies on the dataset having a "merits" table. Rows without both an impact factor and a merit
  // are skipped.
  const json& dataset = results["datasets"][figure.dataset];
  const json& table = *tableOf(dataset, "merits");
  auto* panels = startFigure(plot, text(figure.title));
  auto* rect = addPanel(plot, panels, 0, 0, "Impact factor", "Merit");
  // A numeric option is used as it is, a string is parsed and truncated, and anything else, or
  // text that does not parse, gives no threshold. Worked example: "2.9" gives 2.
  const auto threshold = [&](const char* option) -> std::optional<double> {
    if (!results.contains("options") || !results["options"].contains(option)) return {};
    const json& value = results["options"][option];
    if (value.is_number()) return value.get<double>();
    if (!value.is_string()) return {};
    try {
      // The analysis takes the integer part of what was typed.
      return std::trunc(std::stod(value.get<std::string>()));
    } catch (...) {
      return {};
    }
  };
  const auto ifThreshold = threshold("if-threshold");
  const auto scoreThreshold = threshold("score-threshold");
  const auto at = [&](const json& row, std::string_view name) {
    const auto index = columnOf(table, name);
    return index ? number(row[*index]) : std::nullopt;
  };
  struct Points {
    QVector<double> keys, values, spreads;
  };
  Points high, low;
  double right = 0;
  for (const auto& row : table["rows"]) {
    const auto impact = at(row, "Impact factor");
    const auto merit = at(row, "Merit");
    if (!impact || !merit) continue;
    const auto score = at(row, "Score");
    // A paper goes to the low group only when there is a threshold and the paper has a score below
    // it. A paper without a score goes to the high group.
    Points& into = scoreThreshold && score && *score < *scoreThreshold ? low : high;
    into.keys.push_back(*impact);
    into.values.push_back(*merit);
    into.spreads.push_back(at(row, "Merit SD").value_or(0));
    right = std::max(right, *impact);
  }
  QCPLegend* legend = addLegend(rect);
  const auto scoreText = [&](const char* relation) {
    return scoreThreshold ? QString("score %1 %2").arg(relation).arg(*scoreThreshold)
                          : QString("papers");
  };
  // Worked example: a score threshold of 5 gives the legend entries "score ≥ 5" and "score < 5".
  // Without a threshold only the first group is drawn, named "papers".
  const std::pair<Points*, QString> groups[] = {{&high, scoreText("\u2265")},
                                                {&low, scoreText("<")}};
  for (std::size_t g = 0; g < 2; ++g) {
    const Points& points = *groups[g].first;
    if (g == 1 && !scoreThreshold) continue;
    const QColor colour = colourOf(g == 0 ? 1 : 0);
    auto* graph = plot.addGraph(rect->axis(QCPAxis::atBottom), rect->axis(QCPAxis::atLeft));
    graph->setName(groups[g].second);
    graph->setLineStyle(QCPGraph::lsNone);
    graph->setScatterStyle(
        QCPScatterStyle(QCPScatterStyle::ssDisc, QPen(colour), QBrush(colour), 5));
    graph->setData(points.keys, points.values, true);
    auto* errors = new QCPErrorBars(rect->axis(QCPAxis::atBottom), rect->axis(QCPAxis::atLeft));
    errors->removeFromLegend();
    errors->setDataPlottable(graph);
    // The error bars reach one standard deviation on each side, in the point's colour at alpha 90
    // and without whiskers, so they stay faint behind the points.
    errors->setData(points.spreads, points.spreads);
    QColor faint = colour;
    faint.setAlpha(90);
    errors->setPen(QPen(faint));
    errors->setWhiskerWidth(0);
    errors->setSymbolGap(0);
    graph->addToLegend(legend);
  }
  if (ifThreshold) {
    verticalLine(plot, rect, *ifThreshold, QPen(Qt::black, 1.2, Qt::DashLine));
    legend->addItem(new TextLegendItem(
        legend, QString("impact factor threshold %1 (dashed)").arg(*ifThreshold), Qt::black));
  }
  // Worked example: a largest impact factor of 10 and a threshold of 5 give an x range of 0..11.5.
  // Merit is always shown over 0..1.
  rect->axis(QCPAxis::atBottom)->setRange(0, std::max(right, ifThreshold.value_or(0)) * 1.05 + 1);
  rect->axis(QCPAxis::atLeft)->setRange(0, 1);
}

}  // namespace

// Draws the figure's kind afresh on `plot`, then makes sure the relayout hook is in place, and
// draws.
void drawFigure(QCustomPlot& plot, const json& results, const Figure& figure) {
  switch (figure.kind) {
    case FigureKind::DfeShares:
      drawDfeShares(plot, results, figure);
      break;
    case FigureKind::Chains:
      drawChains(plot, results, figure);
      break;
    case FigureKind::Bootstrap:
      drawBootstrap(plot, results, figure);
      break;
    case FigureKind::Profile:
      drawProfile(plot, results, figure);
      break;
    case FigureKind::NeFactors:
      drawNeFactors(plot, results, figure);
      break;
    case FigureKind::Spectra:
      drawSpectra(plot, results, figure);
      break;
    case FigureKind::Merits:
      drawMerits(plot, results, figure);
      break;
  }
  relayoutWhenTicksAreStale(plot);
  plot.replot();
}

// Ticks are chosen for the panel widths of the layout before, so rendering once at the target
// size, and throwing the result away, lets the next render at that size use ticks that fit it.
void settle(QCustomPlot& plot, int width, int height) {
  plot.toPixmap(width, height);
}

// Returns an empty string on success, otherwise a message. The extension is compared in lower
// case, so ".PNG" is accepted too.
std::string saveFigure(QCustomPlot& plot, const std::filesystem::path& path, int width,
                       int height) {
  const QString file = QString::fromStdString(path.string());
  const QString extension = QFileInfo(file).suffix().toLower();
  if (extension == "png" || extension == "pdf" || extension == "svg") settle(plot, width, height);
  // The figure is drawn into memory and written whole or not at all, so a failed write (a
  // full disk) leaves an earlier file as it was.
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  bool drawn = false;
  if (extension == "png") {
    // A scale of 1.0 makes the image exactly width × height pixels.
    QImage image = plot.toPixmap(width, height, 1.0).toImage();
    // 96 dots per inch, as a screen shows it.
    const int dotsPerMeter = static_cast<int>(96 / 0.0254);
    image.setDotsPerMeterX(dotsPerMeter);
    image.setDotsPerMeterY(dotsPerMeter);
    drawn = !image.isNull() && image.save(&buffer, "PNG");
  } else if (extension == "pdf") {
    // A page of width by height points, drawn as at 96 dots per inch so that text has the size
    // it has in the PNG relative to the figure.
    QPdfWriter pdf(&buffer);
    // A page of width × height points at 96 dots per inch. The painter's window maps the figure's
    // pixels onto that page: an 800 × 600 figure gives an 800 × 600 point page.
    pdf.setResolution(96);
    pdf.setCreator("zelk");
    pdf.setTitle("zelk figure");
    QPageLayout layout;
    layout.setMode(QPageLayout::FullPageMode);
    layout.setOrientation(QPageLayout::Portrait);
    layout.setMargins(QMarginsF(0, 0, 0, 0));
    layout.setPageSize(
        QPageSize(QSize(width, height), QPageSize::Point, QString(), QPageSize::ExactMatch));
    pdf.setPageLayout(layout);
    QCPPainter painter;
    drawn = painter.begin(&pdf);
    if (drawn) {
      // Vectorized mode draws for vector output rather than for a screen.
      painter.setMode(QCPPainter::pmVectorized);
      painter.setWindow(QRect(0, 0, width, height));
      plot.toPainter(&painter, width, height);
      drawn = painter.end();
    }
  } else if (extension == "svg") {
    QSvgGenerator generator;
    generator.setOutputDevice(&buffer);
    generator.setSize(QSize(width, height));
    generator.setViewBox(QRect(0, 0, width, height));
    generator.setTitle("zelk figure");
    QCPPainter painter;
    drawn = painter.begin(&generator);
    if (drawn) {
      plot.toPainter(&painter, width, height);
      drawn = painter.end();
    }
  } else {
    // An unknown extension returns before anything is drawn or written.
    return "cannot tell the format of " + path.string() +
           ": give a file name ending in .png, .svg or .pdf";
  }
  buffer.close();
  // An empty buffer also counts as a failed drawing, so an empty file is never written.
  if (!drawn || bytes.isEmpty()) return "cannot draw the figure for " + path.string();
  const auto written = writeWholeFile(
      path, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
      "the figure");
  // An empty string means the whole file was written; otherwise the refusal's message is passed
  // on.
  return written ? std::string() : written.refusal().message;
}

}  // namespace zelk::plot
