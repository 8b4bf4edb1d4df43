/*
 * Builds an analysis's options dialog from its options record and reads the settings back. The
 * constructor walks the options in order and creates group boxes on first use through boxFor; a
 * box that panelOf assigns to a panel is nested inside that panel's box. It then arranges the
 * top-level boxes in a grid. fields_ and choices_ map each field to its controls, and values()
 * reads them. Options not shown in the dialog stay at their defaults. setRunning disables Run and
 * every group box while a run goes on.
 */
#include "analysis_dialog.h"

#include <QButtonGroup>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>
#include <deque>
#include <vector>

namespace zelk::desktop {
namespace {

QString fromStd(const std::string& text) {
  return QString::fromStdString(text);
}

// The panel a group box sits in, for the dialogs whose boxes are grouped into panels.
std::string panelOf(const AnalysisInfo& analysis, const std::string& group) {
  const std::string& command = analysis.command;
  // An empty result keeps the box at top level. The panel names are themselves captions of boxes
  // created through boxFor.
  if (command == "rpm" || command == "rppq" || command == "adaptive-strength") {
    if (group == "Include singletons" || group == "DFE start values")
      return "Distribution of fitness effects";
    if (group == "Include polymorphism" || group == "Alpha or OmegaA" ||
        group == "Adaptive start values")
      return "Adaptive evolution";
  }
  if (command == "ne" && group == "Recombination") return "Initial values";
  return {};
}

}  // namespace

bool hidesBeforeRun(const AnalysisInfo& analysis) {
  // The neutrality index, Ne and citation dialogs hide as Run is pressed; the shared-alpha
  // and DFE dialogs stay until their last dataset is done.
  return analysis.command == "neutrality-index" || analysis.command == "ne" ||
         analysis.command == "citation";
}

AnalysisDialog::AnalysisDialog(const AnalysisInfo& analysis, QWidget* parent)
    : QDialog(parent), analysis_(analysis), run_(new QPushButton(tr("Run"), this)) {
  setObjectName(fromStd(analysis.command) + "Dialog");
  setWindowTitle(fromStd(analysis.dialog));
  auto* layout = new QVBoxLayout(this);

  // Group boxes in the order their captions first appear in the record; a box that belongs
  // in a panel of the dialog goes inside that panel.
  struct Box {
    std::string caption;
    QGroupBox* box;
    QFormLayout* form;
    bool topLevel;
  };
  // A deque keeps the references returned by boxFor valid when later boxes are appended; with a
  // vector, a push_back could invalidate `outer` or `group`.
  std::deque<Box> boxes;
  // The lambda takes itself as `self` so it can recurse to create a panel. The panel is therefore
  // appended to `boxes` before the box it contains.
  const auto boxFor = [&](const std::string& caption, const auto& self) -> Box& {
    for (auto& box : boxes)
      if (box.caption == caption) return box;
    auto* box = new QGroupBox(fromStd(caption), this);
    box->setObjectName("GroupBox" + QString::number(boxes.size() + 1));
    auto* column = new QVBoxLayout(box);
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    column->addLayout(form);
    const std::string panel = panelOf(analysis, caption);
    if (!panel.empty()) {
      Box& outer = self(panel, self);
      // The cast holds because every box gets a QVBoxLayout as its layout; the nested box goes
      // below the panel's own form.
      static_cast<QVBoxLayout*>(outer.box->layout())->addWidget(box);
    }
    // topLevel is false for nested boxes, which keeps them out of the grid.
    boxes.push_back({caption, box, form, panel.empty()});
    return boxes.back();
  };
  if (analysis.command == "castane-rp") {
    auto* about = new QLabel(
        "Routine to estimate alpha, the proportion of amino acid substitutions which are "
        "postively selected, by the method of Castane and Rensley-Pike (2004) Mol. Biol. Evol. "
        "One alpha value is shared between all genes.",
        this);
    about->setObjectName("StaticText1");
    about->setWordWrap(true);
    about->setMaximumWidth(320);
    layout->addWidget(about);
  }
  // Creating this box first puts "Distribution" ahead of every other box for the citation dialog.
  if (analysis.command == "citation") boxFor("Distribution", boxFor);
  for (const auto& option : analysis.options) {
    if (!option.dialog) continue;  // a command-line option; the dialog keeps its fields
    Box& group = boxFor(option.group, boxFor);
    QGroupBox* box = group.box;
    QFormLayout* form = group.form;
    if (option.kind == OptionKind::Choice) {
      // A box of its own caption holding only this choice carries the choice's name.
      const bool alone = option.caption.empty() || option.caption == option.group;
      QWidget* holder = box;
      if (alone) {
        box->setObjectName(fromStd(option.controlName));
      } else {
        holder = new QWidget(box);
        holder->setObjectName(fromStd(option.controlName));
      }
      auto* buttons = new QButtonGroup(holder);
      buttons->setExclusive(true);
      auto* row = new QHBoxLayout;
      for (const auto& choice : option.choices) {
        auto* button = new QRadioButton(fromStd(choice.caption), holder);
        button->setObjectName(fromStd(choice.controlName));
        // Only the button whose value equals the default starts checked. If none matches, none is
        // checked, and values() sets nothing for that field.
        button->setChecked(choice.value == option.defaultText);
        buttons->addButton(button);
        row->addWidget(button);
        choices_[option.field][choice.value] = button;
      }
      row->addStretch();
      if (alone) {
        form->addRow(row);
      } else {
        auto* inner = new QHBoxLayout(holder);
        inner->setContentsMargins(0, 0, 0, 0);
        inner->addLayout(row);
        form->addRow(new QLabel(fromStd(option.caption), box), holder);
      }
    } else {
      auto* edit = new QLineEdit(fromStd(option.defaultText), box);
      edit->setObjectName(fromStd(option.controlName));
      edit->setToolTip(fromStd(option.help));
      edit->setMinimumWidth(110);
      auto* label = new QLabel(fromStd(option.caption), box);
      label->setBuddy(edit);
      form->addRow(label, edit);
      fields_[option.field] = edit;
    }
  }
  // Panels side by side in two columns; the initial values and the MCMC control span the
  // width below them.
  std::vector<QGroupBox*> panels;
  std::vector<QGroupBox*> wide;
  for (const auto& each : boxes) {
    if (!each.topLevel) continue;
    const bool spans = each.caption == "MCMC control" || each.caption == "Initial values";
    (spans ? wide : panels).push_back(each.box);
  }
  // Two columns when any wide box exists or there are more than three panels. For example, four
  // panels fill rows 0 and 1, and wide boxes start at row 2.
  const int columns = !wide.empty() || panels.size() > 3 ? 2 : 1;
  // The stable sort puts "Initial values" above "MCMC control" and keeps every other order.
  std::stable_sort(wide.begin(), wide.end(), [](QGroupBox* a, QGroupBox* b) {
    return a->title() == "Initial values" && b->title() != "Initial values";
  });
  auto* grid = new QGridLayout;
  int row = 0;
  for (std::size_t k = 0; k < panels.size(); ++k) {
    // With two columns, k = 3 lands at row 1, column 1; row ends as the last panel's row, and the
    // increment below moves past it.
    row = static_cast<int>(k) / columns;
    grid->addWidget(panels[k], row, static_cast<int>(k) % columns);
  }
  if (!panels.empty()) ++row;
  for (QGroupBox* each : wide) grid->addWidget(each, row++, 0, 1, columns);
  layout->addLayout(grid);

  run_->setObjectName(analysis.command == "neutrality-index" ? "PushButton1" : "runButton");
  run_->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(run_);
  buttons->addStretch();
  layout->addLayout(buttons);
  setSizeGripEnabled(false);
  // SetFixedSize fixes the dialog at its layout's size hint, so it cannot be resized.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  connect(run_, &QPushButton::clicked, this, &AnalysisDialog::runRequested);
}

OptionValues AnalysisDialog::values() const {
  OptionValues values(analysis_.options);
  for (const auto& option : analysis_.options) {
    if (!option.dialog) continue;  // stays at its default
    if (option.kind == OptionKind::Choice) {
      // The button group is exclusive, so at most one button is checked and sets the value.
      for (const auto& [value, button] : choices_.at(option.field))
        if (button->isChecked()) values.set(option.field, value);
    } else {
      values.set(option.field, fields_.at(option.field)->text().toStdString());
    }
  }
  return values;
}

void AnalysisDialog::setRunning(bool running) {
  run_->setEnabled(!running);
  // findChildren searches all descendants, so nested boxes are disabled too; the castane-rp
  // description label stays enabled.
  for (auto* child : findChildren<QGroupBox*>()) child->setEnabled(!running);
}

}  // namespace zelk::desktop
