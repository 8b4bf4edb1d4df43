/*
 * Reads a results document written by `zelk --json`, checks once that it is a zelk document and
 * that every part the figures read has the expected types, and then lets the drawing code look
 * parts up without checking again. readResults loads the file and hands the text to
 * readResultsText, which parses it, checks the schema and calls layoutProblem. After that check,
 * tableOf, quantityOf, columnOf and number index and convert values freely. figuresOf turns the
 * checked document into the list of figures it has data for, each with a name, a title, a kind and
 * a dataset index.
 */
#include "results_document.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>

namespace zelk::plot {

using nlohmann::json;

namespace {

bool finiteNumber(const json& value) {
  return value.is_number() && std::isfinite(value.get<double>());
}

bool numberOrNull(const json& value) {
  return value.is_null() || finiteNumber(value);
}

// A dataset's place in its file, as zelk writes it: a whole number from 1.
bool datasetNumber(const json& value) {
  // Subtracting 1 makes 0 wrap to the largest unsigned value, so one comparison accepts 1 to
  // INT_MAX: 1 gives 0 < INT_MAX (kept), and 0 gives 2^64-1 (refused).
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() - 1 < INT_MAX;
  if (value.is_number_integer())
    return value.get<std::int64_t>() >= 1 && value.get<std::int64_t>() <= INT_MAX;
  return false;
}

// A chain's number: a whole number from 1 to kMostChains (written as a number with a point).
bool chainNumber(const json& value) {
  if (!finiteNumber(value)) return false;
  const double chain = value.get<double>();
  // Chains are written as doubles, so 2.0 passes while 2.5, 0 and anything above kMostChains fail.
  return chain == std::floor(chain) && chain >= 1 && chain <= kMostChains;
}

std::string item(const std::string& at, const char* field, std::size_t index) {
  return at + "." + field + "[" + std::to_string(index) + "]";
}

// The first place in a table that the figures cannot read, or an empty text.
std::string tableProblem(const json& table, const std::string& at) {
  if (!table.is_object()) return at + " (an object expected)";
  // A name is optional, but if present it must be text, so the row message below can read it as a
  // string.
  if (table.contains("name") && !table["name"].is_string()) return at + ".name (text expected)";
  if (!table.contains("columns") || !table["columns"].is_array())
    return at + ".columns (a list of column titles expected)";
  if (!table.contains("rows") || !table["rows"].is_array())
    return at + ".rows (a list of rows expected)";
  const json& columns = table["columns"];
  std::optional<std::size_t> chain;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (!columns[c].is_string()) return item(at, "columns", c) + " (text expected)";
    // Keeps the last column titled "Chain", so every row's value there can be checked as a chain
    // number.
    if (columns[c].get_ref<const std::string&>() == "Chain") chain = c;
  }
  const json& rows = table["rows"];
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const json& row = rows[r];
    // A row as long as the columns; the place is named by the table, as a reader finds it.
    if (!row.is_array() || row.size() != columns.size()) {
      const json* name = table.contains("name") ? &table["name"] : nullptr;
      const std::string named = name ? name->get<std::string>() : std::string("?");
      // Trims the last index from the place: "datasets[0].tables[2]" becomes "datasets[0].tables
      // (a row of samples)", or "(a row of ?)" for an unnamed table.
      return at.substr(0, at.rfind('[')) + " (a row of " + named + ")";
    }
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (!numberOrNull(row[c]))
        return item(at, "rows", r) + "[" + std::to_string(c) + "] (a number or null expected)";
    }
    // A row can pass the number-or-null check with null in its Chain column; chainNumber still
    // refuses that.
    if (chain && !chainNumber(row[*chain])) {
      return item(at, "rows", r) + "[" + std::to_string(*chain) +
             "] (a chain: a whole number from 1 to " + std::to_string(kMostChains) + " expected)";
    }
  }
  return {};
}

std::string quantityProblem(const json& quantity, const std::string& at) {
  if (!quantity.is_object()) return at + " (an object expected)";
  if (!quantity.contains("name") || !quantity["name"].is_string())
    return at + ".name (text expected)";
  // Each of these fields may be missing; a present one may be null, but not text or a non-finite
  // number.
  for (const char* field : {"estimate", "spread", "lower", "upper"}) {
    if (quantity.contains(field) && !numberOrNull(quantity[field]))
      return at + "." + field + " (a number or null expected)";
  }
  return {};
}

// The parts of the document the figures read, checked once so that drawing can index them
// and read their values by type: an empty text, or the first place that does not have the
// layout zelk writes, with what was expected there.
std::string layoutProblem(const json& document) {
  // Option values may be text or finite numbers, although the message names only text.
  if (document.contains("options")) {
    const json& options = document["options"];
    if (!options.is_object()) return "options (an object expected)";
    for (const auto& [key, value] : options.items()) {
      if (!value.is_string() && !finiteNumber(value)) return "options." + key + " (text expected)";
    }
  }
  // The caller has already made sure that datasets is present and is a list, so indexing it here
  // is valid.
  const json& datasets = document["datasets"];
  for (std::size_t d = 0; d < datasets.size(); ++d) {
    const json& dataset = datasets[d];
    const std::string at = "datasets[" + std::to_string(d) + "]";
    if (!dataset.is_object()) return at + " (an object expected)";
    if (dataset.contains("dataset") && !datasetNumber(dataset["dataset"]))
      return at + ".dataset (a whole number from 1 expected)";
    for (const char* field : {"description", "status"}) {
      if (dataset.contains(field) && !dataset[field].is_string())
        return at + "." + field + " (text expected)";
    }
    if (dataset.contains("quantities")) {
      const json& quantities = dataset["quantities"];
      if (!quantities.is_array()) return at + ".quantities (a list expected)";
      for (std::size_t q = 0; q < quantities.size(); ++q) {
        if (auto problem = quantityProblem(quantities[q], item(at, "quantities", q));
            !problem.empty())
          return problem;
      }
    }
    if (dataset.contains("tables")) {
      const json& tables = dataset["tables"];
      if (!tables.is_array()) return at + ".tables (a list expected)";
      for (std::size_t t = 0; t < tables.size(); ++t) {
        if (auto problem = tableProblem(tables[t], item(at, "tables", t)); !problem.empty())
          return problem;
      }
    }
  }
  return {};
}

}  // namespace

std::optional<json> readResultsText(std::string_view text, const std::string& name,
                                    std::string& error) {
  // Parses with exceptions turned off, so bad JSON comes back as a discarded value instead of
  // being thrown.
  json document = json::parse(text.begin(), text.end(), nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    error = name + " is not a JSON document";
    return std::nullopt;
  }
  const auto schema = document.find("schema");
  const auto datasets = document.find("datasets");
  // A schema that is present but not text still counts as ours, so the error below can name schema
  // as the wrong place instead of refusing the whole file.
  const bool ours = schema != document.end() && (!schema->is_string() || *schema == "zelk-results");
  if (!ours || datasets == document.end()) {
    error = name + " is not a results document of zelk (written by zelk --json)";
    return std::nullopt;
  }
  std::string place;
  // Checked in this order so that layoutProblem runs only when schema is text and datasets is a
  // list.
  if (!schema->is_string()) {
    place = "schema (text expected)";
  } else if (!datasets->is_array()) {
    place = "datasets (a list expected)";
  } else {
    place = layoutProblem(document);
  }
  if (!place.empty()) {
    error = name + " is not laid out as zelk writes its results: see " + place;
    return std::nullopt;
  }
  return document;
}

std::optional<json> readResults(const std::filesystem::path& path, std::string& error) {
  // Binary mode reads the bytes unchanged. The whole file is then read through rdbuf, and bad()
  // reports a read that failed partway.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path.string();
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    error = "cannot read " + path.string();
    return std::nullopt;
  }
  return readResultsText(text.str(), path.string(), error);
}

std::optional<double> number(const json& value) {
  // Any JSON number counts, integer or not. Null and every other type give nothing, so a null
  // estimate reads as absent.
  if (value.is_number()) return value.get<double>();
  return std::nullopt;
}

std::optional<double> number(const json& object, const char* field) {
  const auto found = object.find(field);
  // A missing field gives nothing, the same as null.
  return found != object.end() ? number(*found) : std::nullopt;
}

const json* tableOf(const json& dataset, std::string_view name) {
  if (!dataset.contains("tables")) return nullptr;
  for (const auto& table : dataset["tables"])
    if (table.value("name", "") == name) return &table;
  return nullptr;
}

const json* quantityOf(const json& dataset, std::string_view name) {
  if (!dataset.contains("quantities")) return nullptr;
  for (const auto& quantity : dataset["quantities"])
    if (quantity.value("name", "") == name) return &quantity;
  return nullptr;
}

std::optional<std::size_t> columnOf(const json& table, std::string_view name) {
  const auto& columns = table["columns"];
  // The layout check guarantees that every column title is text, so get<std::string> is valid
  // here.
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (columns[i].get<std::string>() == name) return i;
  return std::nullopt;
}

std::string datasetLabel(const json& dataset) {
  const std::string description = dataset.value("description", "");
  // A dataset with no number is labelled as number 0, for example "dataset 0"; dataset 3 described
  // as "x" gives "dataset 3: x".
  const std::string number = std::to_string(dataset.value("dataset", 0));
  return description.empty() ? "dataset " + number : "dataset " + number + ": " + description;
}

bool analysed(const json& dataset) {
  return dataset.value("status", "") == "analysed";
}

const std::vector<std::pair<std::string, std::string>>& nsClasses() {
  // The quantity and the samples' column of each class.
  static const std::vector<std::pair<std::string, std::string>> classes{
      {"Ns(0-1)", "Nes(0-1)"},
      {"Ns(1-10)", "Nes(1-10)"},
      {"Ns(10-100)", "Nes(10-100)"},
      {"Ns(>100)", "Nes(>100)"}};
  return classes;
}

bool hasDfeShares(const json& dataset) {
  // Shares count only if every one of the four Ns classes has a numeric estimate; one missing or
  // null estimate rules out the dataset.
  if (!analysed(dataset)) return false;
  for (const auto& [quantity, column] : nsClasses()) {
    const json* found = quantityOf(dataset, quantity);
    if (!found || !number(*found, "estimate")) return false;
  }
  return true;
}

std::vector<Figure> figuresOf(const json& results) {
  std::vector<Figure> figures;
  const json& datasets = results["datasets"];
  const auto count = [&](const auto& has) {
    return std::count_if(datasets.begin(), datasets.end(), has);
  };
  // In a file of several datasets, a figure of one dataset is named with its number.
  const bool several = datasets.size() > 1;
  const auto suffix = [&](std::size_t index) {
    // In a file of one dataset, names carry no number. With several datasets, dataset 2 gives
    // ":2", so a sampled column named alpha becomes "chains:2:alpha".
    return several ? ":" + std::to_string(datasets[index].value("dataset", 0)) : std::string();
  };
  const auto title = [&](const std::string& what, const json& dataset) {
    return several ? what + " (" + datasetLabel(dataset) + ")" : what;
  };

  // At most one DFE figure is added, and only when at least one dataset has its shares; its
  // dataset index is 0.
  if (count(hasDfeShares) > 0)
    figures.push_back({"dfe", "Shares of new mutations by Ns class", FigureKind::DfeShares, 0, {}});

  const auto sampled = [](const json& d) { return analysed(d) && tableOf(d, "samples"); };
  for (std::size_t i = 0; i < datasets.size(); ++i) {
    if (!sampled(datasets[i])) continue;
    const json& samples = *tableOf(datasets[i], "samples");
    for (const auto& column : samples["columns"]) {
      const std::string name = column.get<std::string>();
      // Step and Chain are the samples' coordinates, not sampled values, so they get no figure of
      // their own.
      if (name == "Step" || name == "Chain") continue;
      figures.push_back({"chains" + suffix(i) + ":" + name, title("Chains of " + name, datasets[i]),
                         FigureKind::Chains, i, name});
    }
  }

  const auto bootstrapped = [](const json& d) {
    return analysed(d) && tableOf(d, "bootstrap replicates");
  };
  for (const auto& dataset : datasets) {
    if (!bootstrapped(dataset)) continue;
    const auto& columns = (*tableOf(dataset, "bootstrap replicates"))["columns"];
    // A replicates table with no columns is titled as "estimate"; otherwise the title uses the
    // first column's title.
    const std::string name = columns.empty() ? "estimate" : columns[0].get<std::string>();
    figures.push_back(
        {"bootstrap", "Bootstrap distribution of " + name, FigureKind::Bootstrap, 0, {}});
    // Only the first dataset with bootstrap replicates adds a figure, so there is at most one
    // "bootstrap" figure, with dataset index 0 and no number in its name.
    break;
  }

  // A figure per analysed dataset that has the table it draws.
  const auto perDataset = [&](const char* table, const std::string& name, const std::string& what,
                              FigureKind kind) {
    // Each analysed dataset that has the table gets its own figure, named for example "profile:2"
    // when there are several datasets.
    for (std::size_t i = 0; i < datasets.size(); ++i)
      if (analysed(datasets[i]) && tableOf(datasets[i], table))
        figures.push_back({name + suffix(i), title(what, datasets[i]), kind, i, {}});
  };
  perDataset("likelihood surface", "profile", "Profile log-likelihood of the shared alpha",
             FigureKind::Profile);
  perDataset("Ne factors", "ne-factors", "Ne factor of each gene, sorted", FigureKind::NeFactors);
  perDataset("expected spectra", "site-frequencies",
             "Site frequency spectra, observed and expected", FigureKind::Spectra);
  perDataset("merits", "merits", "Merit of each paper against its impact factor",
             FigureKind::Merits);
  // The list follows a fixed order: DFE, chains, bootstrap, profile, Ne factors, spectra, merits.
  // When no figure is chosen by name, the first one in this order is drawn.
  return figures;
}

}  // namespace zelk::plot
