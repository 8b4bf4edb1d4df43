/*
 * Builds the Quantity records that analyses hand to a ResultWriter, and gives the text of each
 * spread kind; spreadAs and within return the quantity itself, so they chain after of or
 * undefinedAs.
 */
#include "shell/result_writer.h"

namespace zelk {

std::string_view spreadKindText(SpreadKind kind) {
  switch (kind) {
    case SpreadKind::StandardDeviation:
      return "standard deviation";
    case SpreadKind::StandardError:
      return "standard error";
    case SpreadKind::None:
      break;
  }
  // SpreadKind::None, and any value outside the enum, gives empty text.
  return "";
}

Quantity Quantity::of(std::string name, double estimate) {
  Quantity q;
  q.name = std::move(name);
  q.estimate = estimate;
  return q;
}

Quantity Quantity::undefinedAs(std::string name, std::string reason) {
  Quantity q;
  q.name = std::move(name);
  q.undefined = std::move(reason);
  return q;
}

Quantity& Quantity::spreadAs(SpreadKind kind, double value) {
  spreadKind = kind;
  spread = value;
  return *this;
}

Quantity& Quantity::within(double lowerLimit, double upperLimit) {
  lower = lowerLimit;
  upper = upperLimit;
  return *this;
}

}  // namespace zelk
