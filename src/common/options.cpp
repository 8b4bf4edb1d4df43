/*
 * Builds option declarations and the per-run map of values they seed; OptionValues starts from
 * each declared default, and both text and set throw std::logic_error for any undeclared field.
 */
#include "common/options.h"

#include <stdexcept>
#include <utility>

namespace zelk {

// A linear scan that returns the first choice with this token, or nullptr when none matches;
// choiceByValue does the same by value.
const OptionChoice* OptionSpec::choiceByToken(std::string_view t) const {
  for (const auto& choice : choices) {
    if (choice.token == t) return &choice;
  }
  return nullptr;
}

const OptionChoice* OptionSpec::choiceByValue(std::string_view v) const {
  for (const auto& choice : choices) {
    if (choice.value == v) return &choice;
  }
  return nullptr;
}

std::string OptionSpec::defaultToken() const {
  if (kind != OptionKind::Choice) return defaultText;
  const OptionChoice* choice = choiceByValue(defaultText);
  // A default that names no choice is shown as the raw value.
  return choice != nullptr ? choice->token : defaultText;
}

OptionSpec OptionSpec::textField(std::string field, std::string caption, std::string group,
                                 OptionKind kind, std::string defaultText, std::string flag,
                                 std::string help) {
  OptionSpec option;
  // controlName copies field before the next line moves from it; in the other order it would copy
  // a moved-from string.
  option.controlName = field;
  option.field = std::move(field);
  option.caption = std::move(caption);
  option.group = std::move(group);
  option.kind = kind;
  option.defaultText = std::move(defaultText);
  option.flag = std::move(flag);
  option.help = std::move(help);
  return option;
}

OptionSpec OptionSpec::choice(std::string field, std::string group,
                              std::vector<OptionChoice> choices, std::string defaultValue,
                              std::string flag, std::string help) {
  OptionSpec option;
  // The same ordering rule holds here: the control name and the caption are built from field and
  // group before either is moved.
  option.controlName = field + "Group";
  option.field = std::move(field);
  option.caption = group;
  option.group = std::move(group);
  option.kind = OptionKind::Choice;
  option.defaultText = std::move(defaultValue);
  option.choices = std::move(choices);
  option.flag = std::move(flag);
  option.help = std::move(help);
  return option;
}

OptionSpec OptionSpec::yesNo(std::string field, std::string group, std::string yesControl,
                             std::string noControl, std::string defaultValue, std::string flag,
                             std::string help) {
  // These buttons hold "yes" and "no", so defaultToken finds a choice only when defaultValue is
  // one of them.
  return choice(
      std::move(field), std::move(group),
      {{std::move(yesControl), "Yes", "yes", "yes"}, {std::move(noControl), "No", "no", "no"}},
      std::move(defaultValue), std::move(flag), std::move(help));
}

OptionValues::OptionValues(const std::vector<OptionSpec>& declared) {
  // emplace leaves an existing key alone, so for a duplicated field the first declaration's
  // default wins.
  for (const auto& option : declared) values_.emplace(option.field, option.defaultText);
}

const std::string& OptionValues::text(std::string_view field) const {
  const auto found = values_.find(field);
  // Asking for an undeclared field is a programming error in an analysis, not bad input.
  if (found == values_.end())
    throw std::logic_error("undeclared option field: " + std::string(field));
  return found->second;
}

void OptionValues::set(std::string_view field, std::string text) {
  const auto found = values_.find(field);
  // Nothing is inserted here, so the set of fields is fixed at construction.
  if (found == values_.end())
    throw std::logic_error("undeclared option field: " + std::string(field));
  found->second = std::move(text);
}

}  // namespace zelk
