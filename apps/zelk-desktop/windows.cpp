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
#include <QSettings>
#include <QVBoxLayout>
#include <QWindow>
#include <cmath>

#include "durations.h"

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

// The names of the eight-column layout's columns, and what each counts.
const QStringList& eightColumnNames() {
  static const QStringList names = {"Dn", "Lnd", "Pn", "Ln", "Ds", "Lsd", "Ps", "Ls"};
  return names;
}

const QStringList& eightColumnMeanings() {
  static const QStringList meanings = {"non-synonymous substitutions (divergence)",
                                       "non-synonymous sites for Dn",
                                       "non-synonymous polymorphisms",
                                       "non-synonymous sites for Pn",
                                       "synonymous substitutions",
                                       "synonymous sites for Ds",
                                       "synonymous polymorphisms",
                                       "synonymous sites for Ps"};
  return meanings;
}

}  // namespace

QStringList columnTitles(const TextTable& table) {
  const int columns = std::max(table.columns(), 0);
  const std::vector<std::string> none;
  const auto& header = table.rows.empty() ? none : table.rows[0];
  const auto field = [&](int j) {
    return static_cast<std::size_t>(j) < header.size()
               ? fromStd(header[static_cast<std::size_t>(j)])
               : QString();
  };
  // A header line of titles has a field beyond the names' column; a description has none.
  bool titled = false;
  for (int j = 1; j <= columns; ++j) titled = titled || !field(j).trimmed().isEmpty();
  const QStringList& eightColumns = eightColumnNames();
  QStringList titles;
  titles << (titled && !field(0).trimmed().isEmpty() ? field(0) : QStringLiteral("Name"));
  for (int j = 1; j <= columns; ++j) {
    if (titled && !field(j).trimmed().isEmpty())
      titles << field(j);
    else if (!titled && columns == static_cast<int>(eightColumns.size()))
      titles << eightColumns[j - 1];
    else
      titles << QString::number(j);
  }
  return titles;
}

DataWindow::DataWindow() : description_(new QLabel(this)), list_(new QTableWidget(this)) {
  setObjectName("Zelk");
  setWindowTitle("Dataset");
  // The description in full: it wraps rather than being cut, and can be copied.
  description_->setObjectName("descriptionLabel");
  description_->setWordWrap(true);
  description_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  description_->setTextFormat(Qt::PlainText);
  description_->hide();
  list_->setObjectName("dataListBox");
  list_->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // Genes are numbered from 1 in the row headings, so gene i is the row numbered i.
  list_->verticalHeader()->setVisible(true);
  list_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 6);
  list_->setShowGrid(true);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  list_->setColumnCount(0);
  list_->setRowCount(0);
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(20, 14, 20, 20);
  layout->addWidget(description_);
  layout->addWidget(list_, 1);
  setCentralWidget(central);
  setAcceptDrops(true);
  list_->setAcceptDrops(false);
  resize(639, 618);
}

void DataWindow::setTitle(const std::string& title) {
  setWindowTitle(fromStd(title));
}

void DataWindow::describe(const std::string& description) {
  description_->setText(fromStd(description));
  description_->setToolTip(description_->text());
  description_->setVisible(!description.empty());
}

void DataWindow::display(const TextTable& table) {
  const QStringList titles = columnTitles(table);
  const int columns = static_cast<int>(titles.size());
  const int genes = std::max(0, table.genes());
  list_->setColumnCount(columns);
  list_->setHorizontalHeaderLabels(titles);
  if (titles.mid(1) == eightColumnNames()) {
    // The eight-column layout's names are short; their headings' tips say what they count.
    for (int j = 1; j < columns; ++j)
      list_->horizontalHeaderItem(j)->setToolTip(eightColumnMeanings()[j - 1]);
  }
  list_->setRowCount(genes);
  for (int i = 1; i <= genes; ++i) {
    const auto& row = table.rows[static_cast<std::size_t>(i)];
    for (int j = 0; j < columns; ++j) {
      const QString cell =
          static_cast<std::size_t>(j) < row.size() ? fromStd(row[static_cast<std::size_t>(j)]) : "";
      list_->setItem(i - 1, j, new QTableWidgetItem(cell));
    }
  }
  // Every column as wide as its widest cell or title, and at least 50 points.
  list_->resizeColumnsToContents();
  for (int j = 0; j < columns; ++j)
    if (list_->columnWidth(j) < 50) list_->setColumnWidth(j, 50);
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
  // Tabs every eight characters, as on a terminal, so the columns of a report line up as
  // the command line shows them. A line wider than the window wraps between words, so no
  // number is broken and nothing needs scrolling sideways.
  edit_->setTabStopDistance(8 * QFontMetricsF(edit_->font()).horizontalAdvance(QLatin1Char(' ')));
  edit_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  edit_->setWordWrapMode(QTextOption::WordWrap);
  edit_->setReadOnly(false);
  edit_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  edit_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(3, 3, 3, 3);
  layout->addWidget(edit_);
  setCentralWidget(central);
  resize(preferredSize());
}

int ResultsWindow::reportWidth() const {
  const QFontMetricsF metrics(edit_->font());
  const double line = metrics.horizontalAdvance(QString(kReportColumns, QLatin1Char('0')));
  const double text = line + 2 * edit_->document()->documentMargin();
  const int frame = 2 * edit_->frameWidth();
  const int scrollBar = edit_->verticalScrollBar()->sizeHint().width();
  return static_cast<int>(std::ceil(text)) + frame + scrollBar + 6 + 2;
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
      title_(new QLabel(this)),
      count_(new QLabel(this)),
      bar_(new QProgressBar(this)),
      cancel_(new QPushButton(tr("Cancel"), this)) {
  setObjectName("progressWindow");
  setWindowTitle("Analysis Runninng....");
  // The window's own text: what the run does (the title, which a title bar cuts short) and
  // how far it has come.
  title_->setObjectName("progressTitleLabel");
  title_->setWordWrap(true);
  title_->setTextFormat(Qt::PlainText);
  title_->setMinimumHeight(2 * title_->fontMetrics().lineSpacing());
  title_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  count_->setObjectName("progressCountLabel");
  count_->setTextFormat(Qt::PlainText);
  bar_->setObjectName("PBar");
  bar_->setRange(0, 0);
  bar_->setTextVisible(false);
  bar_->setFixedSize(340, 24);
  cancel_->setObjectName("cancelButton");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 14, 20, 12);
  layout->addWidget(title_);
  layout->addWidget(bar_);
  layout->addWidget(count_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(cancel_);
  layout->addLayout(buttons);
  setFixedWidth(380);
  setFixedHeight(layout->sizeHint().height());
  connect(cancel_, &QPushButton::clicked, this, [this] {
    cancel_->setEnabled(false);
    count_->setText(tr("Cancelling…"));
    emit cancelRequested();
  });
  // Clicking another window of the program brings that window up; the progress window, which
  // holds Cancel, goes back on top of it.
  connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focus) {
    if (isVisible() && focus != nullptr && focus != windowHandle()) raise();
  });
}

void ProgressView::setTitleText(std::string_view title) {
  const QString text = fromStd(title).trimmed();
  setWindowTitle(fromStd(title));
  title_->setText(text);
}

void ProgressView::show(std::string_view title, std::int32_t barMaximum) {
  setTitleText(title);
  bar_->setRange(0, barMaximum);
  bar_->setValue(0);
  // Each stage counts its own time.
  clock_.start();
  if (!isVisible()) cancel_->setEnabled(true);
  if (cancel_->isEnabled()) count_->setText(QString());
  if (!isVisible()) {
    const QWidget* over = parentWidget();
    const QScreen* screen = over != nullptr ? over->screen() : QGuiApplication::primaryScreen();
    if (screen != nullptr) move(screen->availableGeometry().center() - rect().center());
    QWidget::show();
  }
}

void ProgressView::counted(double done, double total) {
  if (!cancel_->isEnabled()) return;  // "Cancelling…" stays until the run has stopped
  const double seconds = clock_.isValid() ? static_cast<double>(clock_.elapsed()) / 1000.0 : 0.0;
  count_->setText(QString::fromStdString(cli::progressText(done, total, seconds)));
}

void ProgressView::setValue(std::string_view title, std::int32_t barValue) {
  setTitleText(title);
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
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      showAtStart_(new QCheckBox(tr("Show this window at start"))) {
  setObjectName("welcomeWindow");
  setModal(true);
  auto* banner = new Banner(this);
  banner->installEventFilter(this);
  // The check box sits on the banner; it takes no keys, so any key still hides the window.
  showAtStart_->setObjectName("showAtStartBox");
  showAtStart_->setFocusPolicy(Qt::NoFocus);
  showAtStart_->setChecked(showsAtStart());
  showAtStart_->setStyleSheet("QCheckBox { color: white; }");
  connect(showAtStart_, &QCheckBox::toggled, this, &WelcomeWindow::setShowsAtStart);
  auto* bannerLayout = new QVBoxLayout(banner);
  bannerLayout->setContentsMargins(12, 12, 12, 10);
  bannerLayout->addStretch();
  bannerLayout->addWidget(showAtStart_, 0, Qt::AlignLeft | Qt::AlignBottom);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(banner);
  setFixedSize(402, 401);
}

bool WelcomeWindow::showsAtStart() {
  return QSettings().value("welcomeWindow/showAtStart", true).toBool();
}

void WelcomeWindow::setShowsAtStart(bool shown) {
  QSettings().setValue("welcomeWindow/showAtStart", shown);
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
