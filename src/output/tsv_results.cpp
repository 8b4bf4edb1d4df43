#include "output/tsv_results.h"

#include <charconv>
#include <cmath>

#include "output/json_results.h"

namespace zelk {
namespace {

constexpr std::string_view kMissing = "NA";
constexpr std::string_view kIncomplete =
    "the run was cancelled before it finished: this table is incomplete";

// Text as one field: tabs and line ends would split the row, so each becomes a space. A field
// holding a double quote is quoted, its quotes doubled, as the readers expect: R and the
// spreadsheets would otherwise take a quote for the start of a quoted field.
std::string field(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool quote = false;
  for (const char c : text) {
    if (c == '\t' || c == '\r' || c == '\n') {
      out.push_back(' ');
    } else if (c == '"') {
      out += "\"\"";
      quote = true;
    } else {
      out.push_back(c);
    }
  }
  return quote ? "\"" + out + "\"" : out;
}

// The shortest text that reads back as the same double, or NA.
std::string number(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return std::string(kMissing);
  char text[32];
  const auto result = std::to_chars(std::begin(text), std::end(text), *value);
  return std::string(text, result.ptr);
}

}  // namespace

void TsvResults::beginDataset(int index, std::string_view description, int /*rows*/) {
  dataset_ = index;
  description_ = description;
}

void TsvResults::endDataset() {
  dataset_.reset();
  description_.clear();
}

void TsvResults::quantity(const Quantity& quantity) {
  rows_.push_back(Row{dataset_, description_, quantity});
}

bool TsvResults::write(std::ostream& out) const {
  out << "dataset\tdescription\tquantity\testimate\tspread\tspread_kind\tlower\tupper\tundefined\n";
  for (const Row& row : rows_) {
    const Quantity& q = row.quantity;
    const std::string spread = number(q.spread);
    const bool hasKind = spread != kMissing && q.spreadKind != SpreadKind::None;
    const std::string reason = undefinedReason(q);
    const std::string missing(kMissing);
    out << (row.dataset ? std::to_string(*row.dataset + 1) : missing) << '\t'
        << (row.dataset ? field(row.description) : missing) << '\t' << field(q.name) << '\t'
        << number(q.estimate) << '\t' << spread << '\t'
        << (hasKind ? std::string(spreadKindText(q.spreadKind)) : missing) << '\t'
        << number(q.lower) << '\t' << number(q.upper) << '\t'
        << (reason.empty() ? missing : field(reason)) << '\n';
  }
  // A row of the run as a whole, as the readers read any other, so that a table cut short by
  // a cancelled run cannot pass for a whole one.
  if (cancelled_) {
    out << "NA\tNA\tcancelled\tNA\tNA\tNA\tNA\tNA\t" << kIncomplete << '\n';
  }
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace zelk
