/*
 * Builds the options window's controls from the generator's declared options, reads them back into
 * an OptionValues record, and drives one GenerationRun at a time. Each text field and choice group
 * takes its object name, caption, tooltip and default from its option's spec, and values() finds
 * the controls again by that object name, so both sides depend on the same control names. Run
 * first asks the generator to plan the settings: a refusal is shown and its field focused,
 * otherwise a GenerationRun is created, wired to the progress window and started. The controls
 * stay disabled until the run's finished signal reaches runEnded, and closing the window cancels
 * and destroys a run still going.
 */
#include "options_window.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>
#include <stdexcept>

#include "about.h"
#include "common/parallel.h"
#include "progress_window.h"
#include "window_placement.h"

namespace zelk::vorrel_desktop {
namespace {

using tablegen::optionsFoldedWindow;

// A linear search of the generator's declared options; a field it does not declare throws
// std::logic_error, so a misspelt field name fails while the window is being built.
const OptionSpec& specOf(std::string_view field) {
  for (const auto& option : optionsFoldedWindow::options())
    if (option.field == field) return option;
  throw std::logic_error("the generator declares no option " + std::string(field));
}

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

// The class list is handed to the generator as "LOWER:UPPER,..." text, so a cell may hold
// neither separator; every other text reaches the generator's checks as typed.
const QRegularExpression& cellText() {
  // Matches any text without a comma or colon, including the empty text; the static is built once,
  // on first use.
  static const QRegularExpression pattern(QStringLiteral("[^,:]*"));
  return pattern;
}

// Strips the separators rather than rejecting the text, so a pasted "3:7" becomes "37" in the cell
// instead of splitting a class.
QString withoutSeparators(QString text) {
  text.remove(QLatin1Char(','));
  text.remove(QLatin1Char(':'));
  return text;
}

class CellDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override {
    // Gives each cell editor of the class list a validator built on the separator-free pattern, so
    // typing into an open cell cannot add a comma or colon.
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    if (auto* field = qobject_cast<QLineEdit*>(editor))
      field->setValidator(new QRegularExpressionValidator(cellText(), field));
    return editor;
  }
};

enum class Edit { Undo, Cut, Copy, Paste, Clear };

}  // namespace

OptionsWindow::OptionsWindow(UserDialogs& dialogs, QWidget* parent)
    : QMainWindow(parent), dialogs_(dialogs), threads_(hardwareThreads()) {
  setObjectName("optionsFoldedWindow");
  setWindowTitle(tr("Options"));
  // Not resizable; close and minimise buttons only.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

  auto* columnsWidget = new QWidget;
  columnsWidget->setObjectName("optionsColumns");
  auto* columns = new QHBoxLayout(columnsWidget);
  options_ = buildOptions();
  columns->addWidget(options_, 0, Qt::AlignTop);
  columns->addWidget(buildNewerOptions(), 0, Qt::AlignTop);
  // On a screen too small for the window, the options scroll.
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("optionsScrollArea");
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setWidget(columnsWidget);
  setCentralWidget(scroll);
  buildMenuBar();

  progress_ = new ProgressWindow(this);
  connect(progress_, &ProgressWindow::cancelRequested, this, [this] {
    if (run_) run_->cancel();
  });

  // The full size is the two option columns' preferred size plus the menu bar's height, with no
  // room left for a scroll bar.
  const QSize columnsSize = columnsWidget->sizeHint();
  fullSize_ = QSize(columnsSize.width(), columnsSize.height() + menuBar()->sizeHint().height());
  setFixedSize(fullSize_);
}

void OptionsWindow::placeOn(const QRect& available) {
  const QMargins frame = desktop_common::kUsualFrame;
  QSize wanted = fullSize_;
  // Cut short, the window needs room beside the options for their scroll bar.
  if (wanted.height() > available.height() - frame.top() - frame.bottom())
    wanted.rwidth() += style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  QRect place(QPoint(), wanted);
  place.moveCenter(available.center());
  place = desktop_common::fitInside(place, available, frame);
  // The fixed size is set again to the placed size, so the window stays unresizable whether it
  // kept its full size or was cut short.
  setFixedSize(place.size());
  setGeometry(place);
}

OptionsWindow::~OptionsWindow() = default;

QLineEdit* OptionsWindow::textField(const char* field) {
  const OptionSpec& declared = specOf(field);
  // The field starts with the option's default text; values() and focusField find it again through
  // its control name.
  auto* edit = new QLineEdit(qs(declared.defaultText));
  edit->setObjectName(qs(declared.controlName));
  edit->setToolTip(qs(declared.help));
  // Return in a field presses the default button, Run.
  connect(edit, &QLineEdit::returnPressed, this, &OptionsWindow::PushButton1_Action);
  return edit;
}

QGroupBox* OptionsWindow::choiceGroup(const char* field, QButtonGroup*& group) {
  const OptionSpec& declared = specOf(field);
  auto* box = new QGroupBox(qs(declared.caption));
  box->setObjectName(qs(declared.controlName));
  box->setToolTip(qs(declared.help));
  auto* layout = new QVBoxLayout(box);
  // The group is created here and handed back through the reference, so the caller's member points
  // at it; the box owns it.
  group = new QButtonGroup(box);
  group->setExclusive(true);
  for (const auto& choice : declared.choices) {
    auto* button = new QRadioButton(qs(choice.caption), box);
    button->setObjectName(qs(choice.controlName));
    button->setProperty("choiceValue", qs(choice.value));
    // Only the choice whose value equals the declared default starts checked; if none matches, no
    // button is checked at first.
    button->setChecked(choice.value == declared.defaultText);
    group->addButton(button);
    layout->addWidget(button);
  }
  return box;
}

// A group of three fields labelled by their captions ("Lower", "Upper", "Steps").
static QGroupBox* axisGroup(const std::vector<QLineEdit*>& fields,
                            const std::vector<const char*>& names) {
  // The box takes its title from the first name's group; `fields` and `names` are parallel lists,
  // and the label in column i names the field below it.
  auto* box = new QGroupBox(qs(specOf(names.front()).group));
  auto* grid = new QGridLayout(box);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    auto* label = new QLabel(qs(specOf(names[i]).caption), box);
    // As the buddy, the field receives the focus when the label's mnemonic is used.
    label->setBuddy(fields[i]);
    grid->addWidget(label, 0, static_cast<int>(i));
    grid->addWidget(fields[i], 1, static_cast<int>(i));
  }
  return box;
}

QWidget* OptionsWindow::buildOptions() {
  auto* panel = new QWidget;
  panel->setObjectName("optionsPanel");
  // The panel's size is fixed, so the class list, which takes the stretch, absorbs whatever height
  // the other groups leave.
  panel->setFixedSize(kOptionsWidth, kOptionsHeight);
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(0, 0, 0, 0);

  // "Frequency classes": the sample size, the all-frequencies choice and the class list.
  auto* classes = new QGroupBox(qs(specOf(optionsFoldedWindow::kAllFrequencies).group));
  classes->setObjectName("frequencyClassesGroup");
  auto* classLayout = new QVBoxLayout(classes);
  auto* top = new QHBoxLayout;
  auto* sizeGroup = new QGroupBox(qs(specOf(optionsFoldedWindow::kSampleSize).group));
  sizeGroup->setObjectName("sampleSizeGroup");
  auto* sizeLayout = new QVBoxLayout(sizeGroup);
  sizeLayout->addWidget(textField(optionsFoldedWindow::kSampleSize));
  sizeLayout->addStretch();
  top->addWidget(sizeGroup);
  top->addWidget(choiceGroup(optionsFoldedWindow::kAllFrequencies, allFrequencies_));
  classLayout->addLayout(top);

  frequencyListBox_ = new QTableWidget(classes);
  // The list is named by its field name, and values() reads it through the member rather than by
  // name.
  frequencyListBox_->setObjectName(optionsFoldedWindow::kClassList);
  frequencyListBox_->setToolTip(
      tr("With \"No\": one class per row, its lowest and highest allele count. The list ends "
         "at the first row whose Lower cell is empty."));
  frequencyListBox_Open();
  classLayout->addWidget(frequencyListBox_, 1);
  column->addWidget(classes, 1);

  // The mean's and the shape's limits and steps, then Run.
  column->addWidget(axisGroup(
      {textField(optionsFoldedWindow::kMeanLower), textField(optionsFoldedWindow::kMeanUpper),
       textField(optionsFoldedWindow::kMeanSteps)},
      {optionsFoldedWindow::kMeanLower, optionsFoldedWindow::kMeanUpper,
       optionsFoldedWindow::kMeanSteps}));
  column->addWidget(axisGroup(
      {textField(optionsFoldedWindow::kBetaLower), textField(optionsFoldedWindow::kBetaUpper),
       textField(optionsFoldedWindow::kBetaSteps)},
      {optionsFoldedWindow::kBetaLower, optionsFoldedWindow::kBetaUpper,
       optionsFoldedWindow::kBetaSteps}));
  runButton_ = new QPushButton(tr("Run"), panel);
  runButton_->setObjectName("PushButton1");
  runButton_->setDefault(true);
  connect(runButton_, &QPushButton::clicked, this, &OptionsWindow::PushButton1_Action);
  auto* runRow = new QHBoxLayout;
  runRow->addStretch();
  runRow->addWidget(runButton_);
  column->addLayout(runRow);
  return panel;
}

// Both columns editable, 50 empty rows, and a click on a heading never re-sorts the rows.
void OptionsWindow::frequencyListBox_Open() {
  frequencyListBox_->setColumnCount(2);
  frequencyListBox_->setHorizontalHeaderLabels({tr("Lower"), tr("Upper")});
  frequencyListBox_->setRowCount(optionsFoldedWindow::kListRows);
  // Every cell gets an item up front, so values() can read item(row, col) for any row without a
  // null check.
  for (int row = 0; row < optionsFoldedWindow::kListRows; ++row)
    for (int col = 0; col < 2; ++col) frequencyListBox_->setItem(row, col, new QTableWidgetItem);
  frequencyListBox_->setSortingEnabled(false);
  frequencyListBox_->horizontalHeader()->setSectionsClickable(false);
  frequencyListBox_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  frequencyListBox_->verticalHeader()->setDefaultSectionSize(
      frequencyListBox_->fontMetrics().height() + 6);
  frequencyListBox_->setEditTriggers(QAbstractItemView::AllEditTriggers);
  // The delegate is parented to the table and applies the separator check to every cell editor.
  frequencyListBox_->setItemDelegate(new CellDelegate(frequencyListBox_));
}

QWidget* OptionsWindow::buildNewerOptions() {
  auto* box = new QGroupBox(tr("Extended tables and precision"));
  box->setObjectName("newerOptionsGroup");
  auto* layout = new QVBoxLayout(box);
  auto* about =
      new QLabel(tr("The core layout is the table of the DFE analyses. The extended layout, for "
                    "adaptive strength, has one class per allele count 1 to n and a grid of the "
                    "adaptive strength Sa; it takes all frequencies."),
                 box);
  about->setWordWrap(true);
  layout->addWidget(about);
  layout->addWidget(choiceGroup(optionsFoldedWindow::kLayout, layout_));
  layout->addWidget(choiceGroup(optionsFoldedWindow::kPrecision, precision_));
  saGroup_ =
      axisGroup({textField(optionsFoldedWindow::kSaLower), textField(optionsFoldedWindow::kSaUpper),
                 textField(optionsFoldedWindow::kSaSteps)},
                {optionsFoldedWindow::kSaLower, optionsFoldedWindow::kSaUpper,
                 optionsFoldedWindow::kSaSteps});
  saGroup_->setObjectName("saGroup");
  layout->addWidget(saGroup_);
  layout->addStretch();
  box->setFixedWidth(250);
  box->setFixedHeight(kOptionsHeight);

  // The Sa grid matters only to the extended layout.
  auto follow = [this] {
    const auto* chosen = layout_->checkedButton();
    // The Sa fields stay disabled during a run, and whenever the checked layout's value is not
    // "extended", including when no layout button is checked.
    saGroup_->setEnabled(!running() && chosen != nullptr &&
                         chosen->property("choiceValue").toString() == QLatin1String("extended"));
  };
  connect(layout_, &QButtonGroup::buttonToggled, this, follow);
  // Called once now, so the group's state matches the default layout before any toggle.
  follow();
  return box;
}

void OptionsWindow::buildMenuBar() {
  QMenuBar* bar = menuBar();
  bar->setObjectName("MenuBar1");
  QMenu* file = bar->addMenu(tr("&File"));
  file->setObjectName("FileMenu");
  QAction* quit = file->addAction(tr("Quit"));
  quit->setObjectName("FileQuit");
  quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
  quit->setMenuRole(QAction::QuitRole);
  connect(quit, &QAction::triggered, this, &QWidget::close);

  QMenu* edit = bar->addMenu(tr("&Edit"));
  edit->setObjectName("EditMenu");
  struct Item {
    const char* name;
    const char* caption;
    const char* shortcut;
    Edit what;
  };
  const Item items[] = {{"EditUndo", "&Undo", "Ctrl+Z", Edit::Undo},
                        {"EditCut", "Cu&t", "Ctrl+X", Edit::Cut},
                        {"EditCopy", "&Copy", "Ctrl+C", Edit::Copy},
                        {"EditPaste", "&Paste", "Ctrl+V", Edit::Paste},
                        {"EditClear", "Clear", "", Edit::Clear}};
  for (const Item& item : items) {
    QAction* action = edit->addAction(tr(item.caption));
    action->setObjectName(item.name);
    // An empty shortcut string, as for Clear, leaves the action without a shortcut.
    if (*item.shortcut != '\0') action->setShortcut(QKeySequence(QString(item.shortcut)));
    // Copied into a local so that the lambda captures the value rather than the loop's item.
    const Edit what = item.what;
    // The standard editing of the field with the focus, or of the list's current cell.
    connect(action, &QAction::triggered, this, [this, what] {
      QWidget* focus = QApplication::focusWidget();
      // A cell being edited also lands here, since its editor is a line edit with the focus, so
      // the menu edits the open cell's text.
      if (auto* field = qobject_cast<QLineEdit*>(focus)) {
        switch (what) {
          case Edit::Undo:
            field->undo();
            break;
          case Edit::Cut:
            field->cut();
            break;
          case Edit::Copy:
            field->copy();
            break;
          case Edit::Paste:
            field->paste();
            break;
          case Edit::Clear:
            // Clear deletes only the selection; with no selection, the field is left unchanged.
            if (field->hasSelectedText()) field->del();
            break;
        }
        return;
      }
      QTableWidgetItem* cell = frequencyListBox_->currentItem();
      // The table's branch acts only when the table itself has the focus and has a current cell;
      // Undo does nothing there.
      if (focus != frequencyListBox_ || cell == nullptr) return;
      if (what == Edit::Cut || what == Edit::Copy) QApplication::clipboard()->setText(cell->text());
      if (what == Edit::Cut || what == Edit::Clear) cell->setText(QString());
      // Pasted text loses its separators, the same rule that the cell editor's validator keeps.
      if (what == Edit::Paste) cell->setText(withoutSeparators(QApplication::clipboard()->text()));
    });
    if (item.what == Edit::Undo) edit->addSeparator();
  }

  QMenu* help = bar->addMenu(tr("&Help"));
  help->setObjectName("HelpMenu");
  QAction* about = help->addAction(tr("About Vorrel"));
  about->setObjectName("HelpAbout");
  about->setMenuRole(QAction::AboutRole);
  connect(about, &QAction::triggered, this, &OptionsWindow::showAbout);
}

void OptionsWindow::showAbout() {
  // The about box is shown modally, and exec() returns only when it is closed.
  desktop_common::aboutBox(this, QStringLiteral("Vorrel"), QStringLiteral(ZELK_VERSION),
                           tr("The lookup-table generator for the DFE analyses of zelk: the "
                              "expected polymorphism and divergence over a grid of the "
                              "distribution of fitness effects."))
      ->exec();
}

OptionValues OptionsWindow::values() const {
  // The record starts from the declared options, and each control's current text or checked choice
  // is written over it.
  OptionValues values(optionsFoldedWindow::options());
  for (const auto& option : optionsFoldedWindow::options()) {
    if (option.field == optionsFoldedWindow::kClassList) continue;
    if (option.kind == OptionKind::Choice) {
      // Relies on every declared option other than the class list having a control named by its
      // control name, as set by textField and choiceGroup.
      const auto* box = findChild<QGroupBox*>(qs(option.controlName));
      for (const auto* button : box->findChildren<QRadioButton*>())
        if (button->isChecked())
          values.set(option.field, button->property("choiceValue").toString().toStdString());
    } else {
      values.set(option.field, findChild<QLineEdit*>(qs(option.controlName))->text().toStdString());
    }
  }
  // The rows up to the last one with anything typed in it, as "LOWER:UPPER,...".
  int last = -1;
  for (int row = 0; row < frequencyListBox_->rowCount(); ++row)
    for (int col = 0; col < 2; ++col)
      if (!frequencyListBox_->item(row, col)->text().trimmed().isEmpty()) last = row;
  QStringList rows;
  for (int row = 0; row <= last; ++row)
    rows << frequencyListBox_->item(row, 0)->text() + QLatin1Char(':') +
                frequencyListBox_->item(row, 1)->text();
  values.set(optionsFoldedWindow::kClassList, rows.join(QLatin1Char(',')).toStdString());
  return values;
}

void OptionsWindow::PushButton1_Action() {
  // Return in a field reaches this slot too, so no second run starts while one is going.
  if (running()) return;
  const OptionValues settings = values();
  // A setting the generator refuses is reported before the run starts, with its message.
  if (const auto planned = optionsFoldedWindow::plan(settings); !planned) {
    dialogs_.message(this, qs(planned.refusal().message), UserDialogs::Kind::Warning);
    // The refusal names the setting it concerns, which then gets the focus with its text selected.
    focusField(planned.refusal().field);
    return;
  }
  run_ = std::make_unique<GenerationRun>(settings, threads_, dialogs_, this);
  // Every signal is connected before start(), so none emitted in the worker's first steps is lost.
  connect(run_.get(), &GenerationRun::generationStarted, this, [this] {
    progress_->begin();
    progress_->show();
  });
  connect(run_.get(), &GenerationRun::progressed, progress_, &ProgressWindow::setProgress);
  connect(run_.get(), &GenerationRun::columnsProgressed, progress_,
          &ProgressWindow::setColumnProgress);
  connect(run_.get(), &GenerationRun::writing, progress_, &ProgressWindow::setWriting);
  // The progress dialog is hidden before a message box appears, so the box is not left behind the
  // window-modal progress window.
  connect(run_.get(), &GenerationRun::aboutToShowMessage, progress_, &QWidget::hide);
  connect(run_.get(), &GenerationRun::finished, this, &OptionsWindow::runEnded);
  // running() is already true because run_ is set, and the controls are disabled before the worker
  // starts.
  setRunning(true);
  run_->start();
}

void OptionsWindow::runEnded() {
  // The outcome is read first, while run_ still owns the run.
  lastOutcome_ = run_->outcome();
  progress_->hide();
  // The run emitted this signal; it is deleted once the signal has returned.
  run_.release()->deleteLater();
  // run_ is null once released, so running() is false here and the controls come back.
  setRunning(false);
  // Receivers see the run as over: running() is false and lastOutcome() holds this run's outcome.
  emit runFinished();
}

void OptionsWindow::setRunning(bool running) {
  options_->setEnabled(!running);
  // Disabling a panel disables its children; the Sa group is then set explicitly, because a child
  // disabled on its own stays disabled when its parent is enabled again, which keeps it off for
  // the core layout.
  centralWidget()->findChild<QWidget*>("newerOptionsGroup")->setEnabled(!running);
  const auto* chosen = layout_->checkedButton();
  saGroup_->setEnabled(!running && chosen != nullptr &&
                       chosen->property("choiceValue").toString() == QLatin1String("extended"));
}

void OptionsWindow::focusField(const std::string& field) {
  // A refusal not tied to one field has an empty field name, and then nothing gets the focus.
  if (field.empty()) return;
  const OptionSpec& declared = specOf(field);
  auto* widget = findChild<QWidget*>(qs(declared.controlName));
  if (widget == nullptr) return;
  widget->setFocus(Qt::OtherFocusReason);
  // The text is selected so that typing replaces the refused value.
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) edit->selectAll();
}

void OptionsWindow::closeEvent(QCloseEvent* event) {
  // A run still going is cancelled; its worker stops before the window goes.
  if (run_) {
    run_->cancel();
    // The run's destructor answers any open question with "cancelled" and waits for the worker, so
    // the window closes only after the worker has stopped.
    run_.reset();
    progress_->hide();
  }
  event->accept();
}

}  // namespace zelk::vorrel_desktop
