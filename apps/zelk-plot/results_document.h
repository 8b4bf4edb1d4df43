#pragma once
// The results document `zelk --json` writes, as the figures read it: reading and checking it,
// and the list of figures it has data for. No toolkit here, so the reader can be fuzzed in
// every build (tests/fuzz). figures.h draws the figures.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelk::plot {

enum class FigureKind {
  DfeShares,  // shares of new mutations in the Ns classes, a group of bars per dataset
  Chains,     // trace and density of one column of samples, a colour per chain
  Bootstrap,  // distribution of bootstrap replicates with its limits, a panel per dataset
  Profile,    // profile log-likelihood of the shared alpha
  NeFactors,  // each gene's Ne factor with its interval, sorted
  Spectra,    // observed site frequency spectra beside those the DFE model expects
  Merits,     // each paper's merit against its journal's impact factor, with the thresholds
};

struct Figure {
  std::string name;   // what --figure takes, e.g. "dfe" or "chains:Shape"
  std::string title;  // the figure's title as drawn
  FigureKind kind;
  std::size_t dataset = 0;  // the dataset's place in `datasets` (all but DfeShares and Bootstrap)
  std::string column;       // the column of `samples` (Chains)
};

// The most chains a run has (RunContext::kMostChains): the largest value of a "Chain" column.
inline constexpr int kMostChains = 64;

// Reads a results document; on failure returns nothing and says why in `error`. Refused: a
// file that is not JSON, a document of another kind, and one whose parts the figures read are
// not laid out (or not of the types) zelk writes, with the first such place: e.g. a "schema",
// a dataset's "status" or "description", a table's or a quantity's "name" that is not text, a
// dataset's number that is not a whole number, a number that is not finite, a table row of
// another length than its columns, a "Chain" that is not a whole number from 1 to kMostChains.
std::optional<nlohmann::json> readResults(const std::filesystem::path& path, std::string& error);
// The same for a document's text, named `name` in messages.
std::optional<nlohmann::json> readResultsText(std::string_view text, const std::string& name,
                                              std::string& error);

// The figures a document read by readResults has data for, in a fixed order: DFE shares,
// chains of each sampled column, bootstrap distributions, the likelihood profile, the Ne
// factors, the DFE spectra, the citation merits. A figure of one dataset is named with the
// dataset's number in a document of several: `chains:COLUMN` or `chains:D:COLUMN`, `profile` or
// `profile:D`, `ne-factors` or `ne-factors:D`, `site-frequencies` or `site-frequencies:D`,
// `merits` or `merits:D`.
std::vector<Figure> figuresOf(const nlohmann::json& results);

// What the figures read of a checked document.
// A number, or nothing for null or any other value.
std::optional<double> number(const nlohmann::json& value);
// A field's number; nothing when the field is missing or not a number.
std::optional<double> number(const nlohmann::json& object, const char* field);
// A dataset's table or quantity by its name, or null.
const nlohmann::json* tableOf(const nlohmann::json& dataset, std::string_view name);
const nlohmann::json* quantityOf(const nlohmann::json& dataset, std::string_view name);
// A table's column by its title.
std::optional<std::size_t> columnOf(const nlohmann::json& table, std::string_view name);
// "dataset N" or "dataset N: DESCRIPTION".
std::string datasetLabel(const nlohmann::json& dataset);
// Whether the dataset was analysed (not refused, not cancelled).
bool analysed(const nlohmann::json& dataset);
// The Ns classes: each one's quantity and its column of samples.
const std::vector<std::pair<std::string, std::string>>& nsClasses();
// Whether an analysed dataset has the estimate of every Ns class.
bool hasDfeShares(const nlohmann::json& dataset);

}  // namespace zelk::plot
