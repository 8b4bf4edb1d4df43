/*
 * Collects what an analysis reports through the ResultWriter calls and turns it into one JSON
 * document. A report goes to the dataset opened by beginDataset until endDataset, and otherwise to
 * the run's own lists; open() makes that choice, so a report made between datasets belongs to the
 * run. Tables are copied cell by cell as they are reported, so document() can be built at any
 * later point from held values alone. document() writes the run record, then the run-level
 * reports, then each dataset in the order it was begun.
 */
#include "output/json_results.h"

#include <cmath>

namespace zelk {
namespace {

using Json = nlohmann::ordered_json;

// A number, or null for a missing, NaN or infinite one: JSON has no such numbers.
Json number(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return nullptr;
  return *value;
}

// An empty text is written as null, so a field with nothing in it reads as absent rather than as
// an empty string.
Json textOrNull(const std::string& text) {
  if (text.empty()) return nullptr;
  return text;
}

Json quantityJson(const Quantity& q) {
  const Json spread = number(q.spread);
  const std::string reason = undefinedReason(q);
  Json spreadKind = nullptr;
  // spread_kind is written only beside a spread that is itself written: a NaN or missing spread
  // gives null for both, whatever its kind.
  if (!spread.is_null() && q.spreadKind != SpreadKind::None) {
    spreadKind = std::string(spreadKindText(q.spreadKind));
  }
  return Json{{"name", q.name},
              {"estimate", number(q.estimate)},
              {"spread", spread},
              {"spread_kind", spreadKind},
              {"lower", number(q.lower)},
              {"upper", number(q.upper)},
              {"undefined", textOrNull(reason)}};
}

Json refusalJson(const Refusal& r) {
  return Json{{"message", r.message},
              {"file", textOrNull(r.file)},
              {"line", r.line > 0 ? Json(r.line) : Json(nullptr)},
              {"field", textOrNull(r.field)}};
}

template <class T, class Convert>
Json array(const std::vector<T>& items, Convert convert) {
  Json list = Json::array();
  for (const auto& item : items) list.push_back(convert(item));
  return list;
}

}  // namespace

// The analysis's own reason wins even over a NaN estimate; a missing estimate with no reason gives
// empty text.
std::string undefinedReason(const Quantity& quantity) {
  if (!quantity.undefined.empty()) return quantity.undefined;
  if (quantity.estimate && std::isnan(*quantity.estimate)) return "not a number";
  if (quantity.estimate && std::isinf(*quantity.estimate)) return "infinite";
  return "";
}

JsonResults::Reports& JsonResults::open() {
  return datasetOpen_ ? datasets_.back().reports : run_;
}

// Pushing the dataset makes it datasets_.back(), the target of open(). A second beginDataset
// without endDataset simply opens the next dataset.
void JsonResults::beginDataset(int index, std::string_view description, int rows) {
  datasets_.push_back(Dataset{index, std::string(description), rows, {}});
  datasetOpen_ = true;
}

void JsonResults::endDataset() {
  datasetOpen_ = false;
}

void JsonResults::quantity(const Quantity& quantity) {
  open().quantities.push_back(quantity);
}

void JsonResults::table(const ResultTable& table) {
  // Cells are read now because the table need not outlive the call. A table without a cell
  // function gets NaN in every cell, which document() writes as null.
  Table copy{table.name, table.columns, table.rows, {}};
  const std::size_t columns = table.columns.size();
  copy.cells.reserve(table.rows * columns);
  for (std::size_t row = 0; row < table.rows; ++row) {
    for (std::size_t column = 0; column < columns; ++column) {
      copy.cells.push_back(table.cell ? table.cell(row, column) : std::nan(""));
    }
  }
  open().tables.push_back(std::move(copy));
}

void JsonResults::refusal(const Refusal& refusal) {
  open().refusals.push_back(refusal);
}

void JsonResults::warning(std::string_view text) {
  open().warnings.emplace_back(text);
}

// Outside a dataset nothing is marked; the run's own status comes from the RunRecord instead.
void JsonResults::cancelled() {
  if (datasetOpen_) datasets_.back().cancelled = true;
}

nlohmann::ordered_json JsonResults::document(const RunRecord& run) const {
  const auto pairs = [](const std::vector<std::pair<std::string, std::string>>& items) {
    Json object = Json::object();
    for (const auto& [key, value] : items) object[key] = value;
    return object;
  };
  const auto tableJson = [](const Table& t) {
    Json rows = Json::array();
    const std::size_t columns = t.columns.size();
    for (std::size_t r = 0; r < t.rows; ++r) {
      Json row = Json::array();
      for (std::size_t column = 0; column < columns; ++column) {
        row.push_back(number(t.cells[r * columns + column]));
      }
      rows.push_back(std::move(row));
    }
    return Json{{"name", t.name}, {"columns", t.columns}, {"rows", std::move(rows)}};
  };
  const auto warningsJson = [](const std::vector<std::string>& warnings) {
    return array(warnings, [](const std::string& w) { return Json(w); });
  };

  Json doc;
  doc["schema"] = "zelk-results";
  doc["schema_version"] = kResultsSchemaVersion;
  doc["program"] = run.program;
  doc["version"] = run.version;
  doc["analysis"] = run.analysis;
  doc["options"] = pairs(run.options);
  doc["files"] = pairs(run.files);
  // The seed is written as text because a 64-bit value above 2^53 would lose digits in readers
  // that parse JSON numbers as doubles.
  doc["seed"] = std::to_string(run.seed);
  doc["seed_source"] = run.seedGiven ? "given" : "clock";
  doc["input"] = Json{{"file", textOrNull(run.inputName)},
                      {"path", textOrNull(run.inputPath)},
                      {"sha256", textOrNull(run.inputSha256)}};
  doc["status"] = run.status;
  doc["refusals"] = array(run_.refusals, refusalJson);
  doc["warnings"] = warningsJson(run_.warnings);
  doc["quantities"] = array(run_.quantities, quantityJson);
  doc["tables"] = array(run_.tables, tableJson);
  doc["datasets"] = array(datasets_, [&](const Dataset& d) {
    const Reports& r = d.reports;
    // Cancelled takes precedence over refused, so a cancelled dataset that also refused is
    // reported as cancelled. The index is written counting from 1.
    const char* status = d.cancelled ? "cancelled" : r.refusals.empty() ? "analysed" : "refused";
    return Json{{"dataset", d.index + 1},
                {"description", d.description},
                {"rows", d.rows},
                {"status", status},
                {"quantities", array(r.quantities, quantityJson)},
                {"tables", array(r.tables, tableJson)},
                {"refusals", array(r.refusals, refusalJson)},
                {"warnings", warningsJson(r.warnings)}};
  });
  return doc;
}

bool writeJson(std::ostream& out, const nlohmann::ordered_json& document) {
  // The replace handler writes invalid UTF-8 as replacement characters; without it, dump would
  // throw.
  out << document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace zelk
