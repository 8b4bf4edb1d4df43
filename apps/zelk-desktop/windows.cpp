#include "windows.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLinearGradient>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cmath>

namespace zelk::desktop {
namespace {

QString fromStd(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The local file a drag carries, if it carries exactly one.
QString droppedFile(const QMimeData* mime) {
  if (mime == nullptr || !mime->hasUrls() || mime->urls().size() != 1) return {};
  const QUrl url = mime->urls().front();
  return url.isLocalFile() ? url.toLocalFile() : QString();
}

}  // namespace

DataWindow::DataWindow() : list_(new QTableWidget(this)) {
  setObjectName("Zelk");
  setWindowTitle("Dataset");
  list_->setObjectName("dataListBox");
  list_->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  list_->verticalHeader()->setVisible(false);
  list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 6);
  list_->setShowGrid(true);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  list_->setColumnCount(0);
  list_->setRowCount(0);
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(20, 14, 20, 20);
  layout->addWidget(list_);
  setCentralWidget(central);
  setAcceptDrops(true);
  list_->setAcceptDrops(false);
  resize(639, 618);
}

void DataWindow::setTitle(const std::string& title) {
  setWindowTitle(fromStd(title));
}

void DataWindow::display(const TextTable& table) {
  const int columns = table.columns() + 1;
  list_->setColumnCount(columns);
  for (int j = 0; j < columns; ++j) list_->setColumnWidth(j, 50);
  QStringList headings;
  for (int j = 0; j < columns; ++j) {
    const auto& header = table.rows.empty() ? std::vector<std::string>{} : table.rows[0];
    headings << (static_cast<std::size_t>(j) < header.size() ? fromStd(header[j]) : QString());
  }
  list_->setHorizontalHeaderLabels(headings);
  // List row 0 stays empty, so that gene i is shown in list row i.
  const int genes = std::max(0, table.genes());
  list_->setRowCount(genes + 1);
  for (int j = 0; j < columns; ++j) list_->setItem(0, j, new QTableWidgetItem());
  for (int i = 1; i <= genes; ++i) {
    const auto& row = table.rows[static_cast<std::size_t>(i)];
    for (int j = 0; j < columns; ++j) {
      const QString cell =
          static_cast<std::size_t>(j) < row.size() ? fromStd(row[static_cast<std::size_t>(j)]) : "";
      list_->setItem(i, j, new QTableWidgetItem(cell));
    }
  }
}

void DataWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (!droppedFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void DataWindow::dropEvent(QDropEvent* event) {
  const QString path = droppedFile(event->mimeData());
  if (path.isEmpty()) return;
  event->acceptProposedAction();
  emit fileDropped(path);
}

void DataWindow::closeEvent(QCloseEvent* event) {
  emit closing();
  QMainWindow::closeEvent(event);
}

ResultsWindow::ResultsWindow() : edit_(new QPlainTextEdit(this)) {
  setObjectName("resultsWindow");
  setWindowTitle("Results");
  edit_->setObjectName("ResultsEditField");
  QFont courier("Courier", 12);
  courier.setStyleHint(QFont::TypeWriter);
  courier.setFixedPitch(true);
  edit_->setFont(courier);
  edit_->setLineWrapMode(QPlainTextEdit::NoWrap);
  edit_->setReadOnly(false);
  edit_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  edit_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(3, 3, 3, 3);
  layout->addWidget(edit_);
  setCentralWidget(central);
  resize(613, 587);
}

void ResultsWindow::appendResults(const QString& text) {
  // New text goes after everything in the area, also what the user typed, and the view
  // follows the last line.
  QTextCursor cursor(edit_->document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(text);
  edit_->verticalScrollBar()->setValue(edit_->verticalScrollBar()->maximum());
}

ProgressView::ProgressView(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      bar_(new QProgressBar(this)),
      cancel_(new QPushButton(tr("Cancel"), this)) {
  setObjectName("progressWindow");
  setWindowTitle("Analysis Runninng....");
  bar_->setObjectName("PBar");
  bar_->setRange(0, 0);
  bar_->setTextVisible(false);
  bar_->setFixedSize(260, 24);
  cancel_->setObjectName("cancelButton");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 12);
  layout->addWidget(bar_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(cancel_);
  layout->addLayout(buttons);
  setFixedSize(300, 64 + cancel_->sizeHint().height() + 12);
  connect(cancel_, &QPushButton::clicked, this, [this] {
    cancel_->setEnabled(false);
    emit cancelRequested();
  });
}

void ProgressView::show(std::string_view title, std::int32_t barMaximum) {
  setWindowTitle(fromStd(title));
  bar_->setRange(0, barMaximum);
  bar_->setValue(0);
  if (!isVisible()) {
    cancel_->setEnabled(true);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
      move(screen->availableGeometry().center() - rect().center());
    QWidget::show();
  }
}

void ProgressView::setValue(std::string_view title, std::int32_t barValue) {
  setWindowTitle(fromStd(title));
  // A bar without measured progress has maximum 0; it shows no value.
  if (bar_->maximum() > 0) bar_->setValue(std::min(barValue, bar_->maximum()));
}

void ProgressView::hide() {
  QWidget::hide();
}

Banner::Banner(QWidget* parent) : QWidget(parent) {
  setMinimumSize(402, 401);
}

void Banner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF area = rect();
  QLinearGradient sky(area.topLeft(), area.bottomLeft());
  sky.setColorAt(0, QColor(18, 52, 86));
  sky.setColorAt(1, QColor(40, 120, 140));
  painter.fillRect(area, sky);

  // A site frequency spectrum: bars falling off as 1/f, the neutral expectation.
  const double base = area.height() * 0.78;
  const int classes = 12;
  const double width = area.width() * 0.7 / classes;
  const double left = area.width() * 0.15;
  for (int f = 1; f <= classes; ++f) {
    const double height = area.height() * 0.42 / f;
    const QRectF bar(left + (f - 1) * width + 2, base - height, width - 4, height);
    painter.fillRect(bar, QColor(240, 200, 90, 220));
  }
  // A gamma density over the bars: the distribution of fitness effects.
  QPainterPath curve;
  for (int k = 0; k <= 200; ++k) {
    const double x = 0.02 + k * 0.03;
    const double y = std::pow(x, 0.6) * std::exp(-x) * 0.9;
    const QPointF point(left + x / 6.02 * width * classes, base - y * area.height() * 0.5);
    if (k == 0)
      curve.moveTo(point);
    else
      curve.lineTo(point);
  }
  painter.setPen(QPen(QColor(255, 255, 255, 230), 3));
  painter.drawPath(curve);
  painter.setPen(QPen(QColor(255, 255, 255, 160), 1));
  painter.drawLine(QPointF(left, base), QPointF(left + width * classes, base));

  painter.setPen(Qt::white);
  QFont title = font();
  title.setPointSize(40);
  title.setBold(true);
  painter.setFont(title);
  painter.drawText(QRectF(0, area.height() * 0.06, area.width(), area.height() * 0.2),
                   Qt::AlignCenter, "Zelk");
  QFont line = font();
  line.setPointSize(11);
  painter.setFont(line);
  painter.drawText(QRectF(0, area.height() * 0.24, area.width(), area.height() * 0.08),
                   Qt::AlignCenter, "Adaptive substitution, neutrality and selection");
  painter.drawText(QRectF(0, area.height() * 0.84, area.width(), area.height() * 0.1),
                   Qt::AlignCenter, "Press a key or click to begin");
}

WelcomeWindow::WelcomeWindow(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
  setObjectName("welcomeWindow");
  setModal(true);
  auto* banner = new Banner(this);
  banner->installEventFilter(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(banner);
  setFixedSize(402, 401);
}

void WelcomeWindow::keyPressEvent(QKeyEvent*) {
  accept();
}
void WelcomeWindow::mousePressEvent(QMouseEvent*) {
  accept();
}

bool WelcomeWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress) {
    accept();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace zelk::desktop
