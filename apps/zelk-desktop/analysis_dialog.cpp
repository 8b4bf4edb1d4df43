#include "analysis_dialog.h"

#include <QButtonGroup>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <vector>

namespace zelk::desktop {
namespace {

QString fromStd(const std::string& text) {
  return QString::fromStdString(text);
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

  // Group boxes in the order their captions first appear in the record.
  std::vector<std::pair<std::string, QGroupBox*>> groups;
  const auto groupFor = [&](const std::string& caption) {
    for (auto& [name, box] : groups)
      if (name == caption) return box;
    auto* box = new QGroupBox(fromStd(caption), this);
    box->setObjectName("GroupBox" + QString::number(groups.size() + 1));
    auto* form = new QFormLayout(box);
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    groups.emplace_back(caption, box);
    return box;
  };
  for (const auto& option : analysis.options) {
    QGroupBox* box = groupFor(option.group);
    auto* form = static_cast<QFormLayout*>(box->layout());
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
  // Two columns of group boxes keep the larger dialogs compact.
  auto* grid = new QGridLayout;
  const int columns = groups.size() > 3 ? 2 : 1;
  for (std::size_t k = 0; k < groups.size(); ++k) {
    grid->addWidget(groups[k].second, static_cast<int>(k) / columns, static_cast<int>(k) % columns);
  }
  layout->addLayout(grid);

  run_->setObjectName(analysis.command == "neutrality-index" ? "PushButton1" : "runButton");
  run_->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(run_);
  buttons->addStretch();
  layout->addLayout(buttons);
  setSizeGripEnabled(false);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  connect(run_, &QPushButton::clicked, this, &AnalysisDialog::runRequested);
}

OptionValues AnalysisDialog::values() const {
  OptionValues values(analysis_.options);
  for (const auto& option : analysis_.options) {
    if (option.kind == OptionKind::Choice) {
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
  for (auto* child : findChildren<QGroupBox*>()) child->setEnabled(!running);
}

}  // namespace zelk::desktop
