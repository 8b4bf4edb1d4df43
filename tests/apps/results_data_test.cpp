// Results as data through the real zelk binary. For every analysis, on a file of one dataset
// and on a file of several: each number of the report is the JSON document's and the TSV
// table's to the report's five decimals, paired by the quantity's name and the report line and
// column it is on; what the report leaves undefined is null in the document and NA in the
// table, with the report's reason; the datasets, options, files, seed and input digest are the
// run's; the document passes the schema; and the bootstrap replicates and MCMC samples are the
// values the spreads and limits were taken from.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "dfe/dfe_fixtures.h"
#include "support/temp_dir.h"

namespace {

using Json = nlohmann::ordered_json;
using Pairs = std::vector<std::pair<std::string, std::string>>;
using zelk::testing::TempDir;

const std::string kExamples = ZELK_EXAMPLES_DIR;
const std::string kSeed = "5";
// A short chain for the DFE analyses: 100 samples after the burn-in, a few milliseconds on
// the bundled datasets.
const Pairs kChainTokens = {{"burn-in", "200"}, {"sampling", "20"}, {"reps", "2000"}};

// ---------------------------------------------------------------------------------------------
// Text

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out(1);
  for (const char c : line) {
    if (c == '\t') {
      out.emplace_back();
    } else {
      out.back().push_back(c);
    }
  }
  return out;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The line without the padding and tabs that end an aligned report line.
std::string trimmed(std::string line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
  return line;
}

// A number as the report writes it: rounded to five decimals, trailing zeros dropped ("3.",
// "0.26339"), and no sign on a value that rounds to zero.
std::string reportText(double value) {
  char text[400];
  std::snprintf(text, sizeof text, "%.5f", value);
  std::string out = text;
  while (out.back() == '0') out.pop_back();
  return out == "-0." ? "0." : out;
}

bool isFinite(const std::string& reportNumber) {
  return reportNumber != "nan" && reportNumber != "inf" && reportNumber != "-inf";
}

// The text with a backslash before every character that is an operator in a regular expression.
std::string literal(const std::string& text) {
  static const std::regex operators(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, operators, R"(\$&)");
}

// ---------------------------------------------------------------------------------------------
// Running the programs

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Runs a command inside the folder, so the names it is given resolve there.
Outcome runIn(const std::filesystem::path& dir, const std::string& command) {
  const std::string line = "cd " + dir.string() + " && " + command + " >stdout 2>stderr </dev/null";
  const int raw = std::system(line.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readFile(dir / "stdout"),
          readFile(dir / "stderr")};
}

// ---------------------------------------------------------------------------------------------
// What the report shows

// What one capture group of a report line holds.
enum class Part { Description, Rows, Estimate, Spread, Lower, Upper, Reason, Begin, NextUpper };

// A report line that holds numbers: a regular expression over the whole line (without its
// trailing padding), the quantities the line begins, in order (none: it goes on with the last
// quantity), and what each of its groups holds. Each Estimate moves on to the next quantity of
// the line; a Reason holds for every quantity the line begins, or for the last one. A Begin
// group begins a dataset whose report does not show its description; a NextUpper group is the
// upper bound of the line's next quantity.
struct LineRule {
  std::string pattern;
  std::vector<std::string> names;
  std::vector<Part> parts;
};

// How an analysis writes its report: the lines that hold no quantity's number, and the rules
// of those that do. Every other line that is not blank is a fault.
struct Layout {
  std::vector<std::string> headings;  // regular expressions over whole lines
  std::vector<LineRule> rules;
};

// A quantity as the report shows it: the text of each number, where it shows one.
struct Shown {
  std::string name;
  std::optional<std::string> estimate, spread, lower, upper;
  std::string reason;
};

struct ShownDataset {
  std::optional<std::string> description;
  std::optional<int> rows;
  std::vector<Shown> quantities;
};

const std::string kNumber = R"((-?[0-9]+\.[0-9]*|nan|-?inf))";

std::vector<ShownDataset> readReport(const std::string& report, const Layout& layout) {
  std::vector<std::regex> headings;
  for (const auto& heading : layout.headings) headings.emplace_back(heading);
  std::vector<std::regex> rules;
  for (const auto& rule : layout.rules) rules.emplace_back(rule.pattern);

  std::vector<ShownDataset> datasets;
  for (const auto& raw : lines(report)) {
    const std::string line = trimmed(raw);
    if (line.empty()) continue;
    if (std::any_of(headings.begin(), headings.end(),
                    [&](const std::regex& h) { return std::regex_match(line, h); }))
      continue;
    std::smatch match;
    std::size_t r = 0;
    while (r < rules.size() && !std::regex_match(line, match, rules[r])) ++r;
    if (r == rules.size()) {
      ADD_FAILURE() << "a report line no rule reads: \"" << line << "\"";
      continue;
    }
    const LineRule& rule = layout.rules[r];
    EXPECT_EQ(match.size(), rule.parts.size() + 1) << rule.pattern;
    if (std::find_if(rule.parts.begin(), rule.parts.end(), [](Part part) {
          return part == Part::Description || part == Part::Begin;
        }) != rule.parts.end())
      datasets.emplace_back();
    if (datasets.empty()) {
      ADD_FAILURE() << "a quantity before any dataset: \"" << line << "\"";
      continue;
    }
    ShownDataset& dataset = datasets.back();
    const std::size_t begun = dataset.quantities.size();
    const bool numbers = std::any_of(rule.parts.begin(), rule.parts.end(), [](Part part) {
      return part != Part::Description && part != Part::Rows && part != Part::Begin;
    });
    for (const auto& name : rule.names) {
      Shown shown;
      shown.name = name;
      dataset.quantities.push_back(shown);
    }
    if (numbers && dataset.quantities.empty()) {
      ADD_FAILURE() << "a line that goes on with no quantity: \"" << line << "\"";
      continue;
    }
    // The quantity the next number belongs to: the last one, until an Estimate moves on.
    std::size_t current = rule.names.empty() ? dataset.quantities.size() - 1 : begun;
    bool estimated = false;
    for (std::size_t g = 0; g < rule.parts.size() && g + 1 < match.size(); ++g) {
      const std::string text = match[g + 1].str();
      switch (rule.parts[g]) {
        case Part::Description:
          dataset.description = text;
          break;
        case Part::Rows:
          dataset.rows = std::stoi(text);
          break;
        case Part::Begin:
          break;
        case Part::NextUpper:
          dataset.quantities.at(++current).upper = text;
          break;
        case Part::Estimate:
          if (estimated) ++current;
          estimated = true;
          dataset.quantities.at(current).estimate = text;
          break;
        case Part::Spread:
        case Part::Lower:
        case Part::Upper: {
          Shown& shown = dataset.quantities.at(current);
          const Part part = rule.parts[g];
          (part == Part::Spread  ? shown.spread
           : part == Part::Lower ? shown.lower
                                 : shown.upper) = text;
          break;
        }
        case Part::Reason:
          for (std::size_t q = rule.names.empty() ? dataset.quantities.size() - 1 : begun;
               q < dataset.quantities.size(); ++q)
            dataset.quantities[q].reason = text;
          break;
      }
    }
  }
  return datasets;
}

// fww, lrp, fwwuw: "DESCRIPTION<tab>n = N   alpha= X", then the bootstrap's line.
Layout alphaReport(const std::string& title) {
  using enum Part;
  return {
      {literal(title)},
      {{"(.*)\tn = ([0-9]+)   alpha= " + kNumber, {"alpha"}, {Description, Rows, Estimate}},
       {"  SE = " + kNumber + "\tCIs = " + kNumber + " to " + kNumber, {}, {Spread, Lower, Upper}},
       {"  (SE and CIs = undefined)", {}, {Reason}},
       {"(.*)\tn = ([0-9]+)    (No [^;]*; alpha is undefined)",
        {"alpha"},
        {Description, Rows, Reason}}}};
}

// neutrality-index: the index and its bootstrap on one line, the homogeneity test on the next.
Layout neutralityIndexReport(const std::string& title) {
  using enum Part;
  const std::string lead = "(.*)\tn = ([0-9]+)   ";
  return {
      {literal(title)},
      {{lead + "NI = " + kNumber + "  SE = " + kNumber + "\tCIs = " + kNumber + " to " + kNumber,
        {"NI"},
        {Description, Rows, Estimate, Spread, Lower, Upper}},
       {lead + "NI = " + kNumber + "  (SE and CIs are undefined|SE and CIs = none: [^\t]*)",
        {"NI"},
        {Description, Rows, Estimate, Reason}},
       {lead + "(NI is undefined)", {"NI"}, {Description, Rows, Reason}},
       {"\tHomogeneity p-value : " + kNumber, {"Homogeneity p-value"}, {Estimate}}}};
}

// castane-rp: no description; the estimate, the likelihood-ratio test with the bound on p its
// note states, the limits, and the surface's rows, which are a table.
Layout castaneReport() {
  using enum Part;
  const std::string llr = R"(LLR test\. Twice the difference in LogL = \t)" + kNumber;
  return {
      {R"(Method of Castane and Rensley-Pike \(2004\) Mol\. Biol\. Evol\.)",
       "Calculating likelihood surface", kNumber + "\t *\t\t *" + kNumber},
      {{"(ML value of alpha : )\t" + kNumber, {"alpha"}, {Begin, Estimate}},
       {"Log likelihood value at ML : \t" + kNumber, {"Log likelihood value at ML"}, {Estimate}},
       {llr + R"(\t *  \(p < ([0-9.]+)\))",
        {"Twice the difference in LogL", "p"},
        {Estimate, NextUpper}},
       {llr, {"Twice the difference in LogL"}, {Estimate}},
       {"95% CIs : \t" + kNumber + "\t *, \t *" + kNumber, {"95% CIs"}, {Lower, Upper}}}};
}

// A quantity of the DFE analyses, and whether the report of a single dataset gives its 95%
// limits (otherwise its standard deviation).
struct DfeQuantity {
  std::string name;
  bool limits;
};

const std::vector<DfeQuantity> kGamma = {{"Shape parameter", true}, {"Mean selection (4Ns)", true},
                                         {"Ns(0-1)", false},        {"Ns(1-10)", false},
                                         {"Ns(10-100)", false},     {"Ns(>100)", false}};

std::vector<DfeQuantity> gammaWith(const std::vector<DfeQuantity>& more) {
  std::vector<DfeQuantity> all = kGamma;
  all.insert(all.end(), more.begin(), more.end());
  return all;
}

std::vector<std::string> namesOf(const std::vector<DfeQuantity>& quantities) {
  std::vector<std::string> names;
  for (const auto& q : quantities) names.push_back(q.name);
  return names;
}

// rppq, rpm, adaptive-strength on a file of one dataset: "Dataset FILE", then a line per
// quantity, "NAME : MEAN   ( LOWER , UPPER )" or "NAME : MEAN   ( SD )".
Layout dfeReportOfOne(const std::vector<DfeQuantity>& quantities) {
  using enum Part;
  Layout layout{{"Running new method", "Running method of .*"},
                {{"Dataset (.*)", {}, {Description}},
                 {"(No samples were recorded: .*)", namesOf(quantities), {Reason}}}};
  for (const auto& q : quantities) {
    if (q.limits) {
      layout.rules.push_back(
          {literal(q.name) + " : " + kNumber + R"(   \( )" + kNumber + " , " + kNumber + R"( \))",
           {q.name},
           {Estimate, Lower, Upper}});
    } else {
      layout.rules.push_back({literal(q.name) + " : " + kNumber + R"(   \( )" + kNumber + R"( \))",
                              {q.name},
                              {Estimate, Spread}});
    }
  }
  return layout;
}

// The same on a file of several datasets: a line per dataset, its description, then the mean
// and standard deviation of each quantity in turn.
Layout dfeReportOfSeveral(const std::vector<DfeQuantity>& quantities) {
  using enum Part;
  std::string row = "(.*?)";
  std::vector<Part> parts = {Description};
  for (std::size_t i = 0; i < quantities.size(); ++i) {
    row += "\t *" + kNumber + "\t *" + kNumber;
    parts.insert(parts.end(), {Estimate, Spread});
  }
  return {{"Running new method", "Running method of .*", "Dataset .*", "File\t.*"},
          {{row, namesOf(quantities), parts},
           {"(.*?)\t *(no samples were recorded)", namesOf(quantities), {Description, Reason}}}};
}

// ne on a file of one dataset: each shape with its 95% limits on a line of its own.
Layout neReportOfOne() {
  using enum Part;
  const auto shape = [](const std::string& name) {
    return LineRule{literal(name) + " = " + kNumber + R"(  \()" + kNumber + "," + kNumber + R"(\))",
                    {name},
                    {Estimate, Lower, Upper}};
  };
  return {
      {"Running method of .*"},
      {{"Dataset (.*)", {}, {Description}}, shape("Shape for mutation"), shape("Shape for Ne")}};
}

// ne on a file of several datasets: a line per dataset, each shape's mean and standard
// deviation under the header "U shape  SE  Ne shape  SE".
Layout neReportOfSeveral() {
  using enum Part;
  return {{"Running method of .*", "Dataset .*", "U shape\t *SE\t *Ne shape\t *SE"},
          {{"(.*?)\t *" + kNumber + "\t *" + kNumber + "\t *" + kNumber + "\t *" + kNumber,
            {"Shape for mutation", "Shape for Ne"},
            {Description, Estimate, Spread, Estimate, Spread}}}};
}

// ---------------------------------------------------------------------------------------------
// What the data files give

// A quantity as the JSON document or the TSV table gives it; empty where null or NA.
struct Given {
  std::string name;
  std::optional<double> estimate, spread, lower, upper;
  std::optional<std::string> spreadKind, undefined;
  bool operator==(const Given&) const = default;
};

std::optional<double> jsonNumber(const Json& value) {
  if (value.is_null()) return std::nullopt;
  EXPECT_TRUE(value.is_number()) << value.dump();
  return value.is_number() ? std::optional(value.get<double>()) : std::nullopt;
}

std::optional<std::string> jsonText(const Json& value) {
  if (value.is_null()) return std::nullopt;
  EXPECT_TRUE(value.is_string()) << value.dump();
  return value.is_string() ? std::optional(value.get<std::string>()) : std::nullopt;
}

Given fromJson(const Json& q) {
  return {.name = q.at("name").get<std::string>(),
          .estimate = jsonNumber(q.at("estimate")),
          .spread = jsonNumber(q.at("spread")),
          .lower = jsonNumber(q.at("lower")),
          .upper = jsonNumber(q.at("upper")),
          .spreadKind = jsonText(q.at("spread_kind")),
          .undefined = jsonText(q.at("undefined"))};
}

std::optional<double> tsvNumber(const std::string& text) {
  if (text == "NA") return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  EXPECT_EQ(*end, '\0') << "not a number: \"" << text << "\"";
  return value;
}

std::optional<std::string> tsvText(const std::string& text) {
  if (text == "NA") return std::nullopt;
  return text;
}

const std::string kTsvHeader =
    "dataset\tdescription\tquantity\testimate\tspread\tspread_kind\tlower\tupper\tundefined";

// The report's text of a number against the data's value: the same to the report's precision;
// no value where the report shows none, or shows one that is not a number or infinite.
void expectNumber(const char* part, const std::optional<std::string>& shown,
                  const std::optional<double>& given) {
  if (shown && isFinite(*shown)) {
    EXPECT_TRUE(given.has_value()) << part << ": the report shows " << *shown;
    if (given) {
      EXPECT_EQ(reportText(*given), *shown) << part << ": " << *given;
    }
  } else {
    EXPECT_FALSE(given.has_value())
        << part << ": " << *given << " where the report shows " << shown.value_or("none");
  }
}

void expectShownAs(const Shown& shown, const Given& given) {
  EXPECT_EQ(given.name, shown.name);
  expectNumber("estimate", shown.estimate, given.estimate);
  expectNumber("spread", shown.spread, given.spread);
  expectNumber("lower", shown.lower, given.lower);
  expectNumber("upper", shown.upper, given.upper);
  // Every spread of these analyses is a standard deviation: of bootstrap replicates or of
  // MCMC samples.
  EXPECT_EQ(given.spreadKind,
            given.spread ? std::optional<std::string>("standard deviation") : std::nullopt);
  std::optional<std::string> reason;
  if (!shown.reason.empty()) {
    reason = shown.reason;
  } else if (shown.estimate == "nan") {
    reason = "not a number";
  } else if (shown.estimate && !isFinite(*shown.estimate)) {
    reason = "infinite";
  }
  EXPECT_EQ(given.undefined, reason);
}

// A dataset as the file holds it: in a file of several (separated by "#" lines) each begins
// with its description line; a file of one is described by its name and begins with a header.
struct FileDataset {
  std::string description;
  int rows;
};

std::vector<FileDataset> datasetsOf(const std::filesystem::path& file) {
  const auto text = lines(readFile(file));
  const bool several = std::find(text.begin(), text.end(), "#") != text.end();
  std::vector<FileDataset> out;
  bool start = true;
  for (const auto& line : text) {
    if (line.empty()) continue;
    if (line == "#") {
      start = true;
    } else if (start) {
      out.push_back({several ? line : file.filename().string(), 0});
      start = false;
    } else {
      ++out.back().rows;
    }
  }
  return out;
}

// The 95% limits as the analyses take them from n values: the entries at positions
// max(floor(0.025 n) - 1, 0) and ceil(0.975 n) - 1, counted from 0, of the ascending values.
std::pair<double, double> limitsOf(std::vector<double> values) {
  const double n = static_cast<double>(values.size());
  std::sort(values.begin(), values.end());
  const auto low =
      std::max(static_cast<std::ptrdiff_t>(std::floor(n * 0.025)) - 1, std::ptrdiff_t{0});
  const auto high = static_cast<std::ptrdiff_t>(std::ceil(n * 0.975)) - 1;
  return {values[static_cast<std::size_t>(low)], values[static_cast<std::size_t>(high)]};
}

double meanOf(const std::vector<double>& values) {
  double sum = 0;
  for (const double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

double standardDeviationOf(const std::vector<double>& values) {
  const double mean = meanOf(values);
  double squares = 0;
  for (const double v : values) squares += (v - mean) * (v - mean);
  return std::sqrt(squares / static_cast<double>(values.size() - 1));
}

void expectClose(double actual, double expected, const std::string& what) {
  EXPECT_LE(std::abs(actual - expected), 1e-9 * std::abs(expected) + 1e-12)
      << what << ": " << actual << " where the table gives " << expected;
}

// ---------------------------------------------------------------------------------------------
// The cases

// The table an analysed dataset carries when its first quantity has an estimate.
struct ExpectedTable {
  std::string name;
  std::vector<std::string> columns;
  std::size_t rows;
  // The column of the dataset's first quantity; the quantities that follow are in the columns
  // that follow, as far as the table goes.
  std::size_t firstQuantityColumn;
  bool estimateIsMean;  // MCMC samples: the estimate is the mean of its column
};

struct Case {
  std::string name;
  std::string arguments;  // the analysis and its options
  std::string dataset;    // a file of the test's folder, or a bundled example by its path
  Layout report;
  // The quantities of each dataset of the file, in the order of the report; none for a
  // dataset the analysis refuses.
  std::vector<std::vector<std::string>> quantities;
  Pairs options;  // every option of the analysis, as the document records it
  Pairs files;    // the files besides the dataset, by their role
  ExpectedTable table;
  bool describes = true;  // the report names each dataset (citation's table of several does not)
};

// A case prints as its name in the test's messages.
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

std::string analysisOf(const Case& c) {
  return c.arguments.substr(0, c.arguments.find(' '));
}

// The options with the values `given` in place of theirs; one they lack comes at the end.
Pairs with(Pairs options, const Pairs& given) {
  for (const auto& option : given) {
    const auto at = std::find_if(options.begin(), options.end(),
                                 [&](const auto& entry) { return entry.first == option.first; });
    if (at == options.end()) {
      options.push_back(option);
    } else {
      at->second = option.second;
    }
  }
  return options;
}

const Pairs kNiDefaults = {{"bootstraps", "1000"}, {"method", "tg"}, {"homogeneity", "yes"}};
const Pairs kCastaneDefaults = {{"initial-alpha", "0.25"},
                                {"cis", "yes"},
                                {"surface", "yes"},
                                {"llr", "yes"},
                                {"search", "annealing"}};
const Pairs kRppqDefaults = {
    {"include-singletons", "yes"}, {"mean-s", "10000"},  {"shape", "0.25"},  {"prop-width", "0.1"},
    {"burn-in", "100000"},         {"sampling", "1000"}, {"reps", "1000000"}};
const Pairs kRpmDefaults = [] {
  Pairs all = kRppqDefaults;
  all.insert(all.end(),
             {{"adaptive-start", "0.25"}, {"include-polymorphism", "no"}, {"estimate", "alpha"}});
  return all;
}();
const Pairs kStrengthDefaults = [] {
  Pairs all = kRppqDefaults;
  all.insert(all.end(),
             {{"proportion", "0.01"}, {"strength", "10"}, {"include-polymorphism", "no"}});
  return all;
}();
// Every DFE record ends with the option of the joint move.
const Pairs kJointMoves = {{"joint-moves", "no"}};

ExpectedTable bootstrap(const std::string& quantity, std::size_t replicates) {
  return {"bootstrap replicates", {quantity}, replicates, 0, false};
}

// The sample table of the DFE analyses, with the analysis's own columns at the end: 100 rows
// for the short chain.
ExpectedTable samples(const std::vector<std::string>& more) {
  std::vector<std::string> columns = {"Step",     "LogLike",   "Shape",       "Mean 4Nes",
                                      "Nes(0-1)", "Nes(1-10)", "Nes(10-100)", "Nes(>100)"};
  columns.insert(columns.end(), more.begin(), more.end());
  return {"samples", columns, 100, 2, true};
}

using Names = std::vector<std::vector<std::string>>;

const Pairs kNeDefaults = {
    {"prop-width", "1.0"},     {"burn-in", "1000"},           {"sampling", "10"},
    {"reps", "10000"},         {"distribution", "lognormal"}, {"shape", "1"},
    {"recombination", "free"}, {"posteriors", "no"}};

// ne with the short chain: both shapes, and a sample table of 100 rows.
Case neCase(const std::string& name, const std::string& dataset, std::size_t datasets) {
  std::string arguments = "ne";
  for (const auto& [flag, value] : kChainTokens) arguments += " --" + flag + " " + value;
  const std::vector<std::string> shapes = {"Shape for mutation", "Shape for Ne"};
  return {name,
          arguments,
          dataset,
          datasets > 1 ? neReportOfSeveral() : neReportOfOne(),
          Names(datasets, shapes),
          with(kNeDefaults, kChainTokens),
          {},
          {"samples", {"Step", "LogLike", "Mutation Shape", "Ne Shape"}, 100, 2, true}};
}

// fww, lrp, fwwuw: no options, 1000 bootstrap replicates.
Case alphaCase(const std::string& name, const std::string& command, const std::string& title,
               const std::string& dataset, Names quantities) {
  return {name,
          command,
          dataset,
          alphaReport(title),
          std::move(quantities),
          {},
          {},
          bootstrap("alpha", 1000)};
}

Case neutralityIndexCase(const std::string& name, const Pairs& given, const std::string& title,
                         const std::string& dataset, Names quantities) {
  std::string arguments = "neutrality-index";
  for (const auto& [flag, value] : given) arguments += " --" + flag + " " + value;
  const Pairs options = with(kNiDefaults, given);
  const std::size_t replicates = std::stoul(options[0].second);
  return {name,
          arguments,
          dataset,
          neutralityIndexReport(title),
          std::move(quantities),
          options,
          {},
          bootstrap("NI", replicates)};
}

// rppq, rpm, adaptive-strength over a lookup table, with the chain's options and `given`
// besides. `analysed` tells for each dataset of the file whether the analysis takes it.
Case dfeCase(const std::string& name, const std::string& command, const Pairs& defaults,
             const Pairs& given, const std::string& table, const std::string& dataset,
             const std::vector<DfeQuantity>& quantities, const std::vector<bool>& analysed,
             const std::vector<std::string>& sampleColumns) {
  std::string arguments = command + " --table " + table;
  const Pairs tokens = with(kChainTokens, given);
  for (const auto& [flag, value] : tokens) arguments += " --" + flag + " " + value;
  Names names;
  for (const bool taken : analysed)
    names.push_back(taken ? namesOf(quantities) : std::vector<std::string>{});
  return {name,
          arguments,
          dataset,
          analysed.size() > 1 ? dfeReportOfSeveral(quantities) : dfeReportOfOne(quantities),
          names,
          with(with(defaults, kJointMoves), tokens),
          {{"table", table}},
          samples(sampleColumns)};
}

// citation: on a file of one dataset "Parameter C  MEAN  (LOWER,UPPER)" for sample columns 2 to
// 18; on a file of several a line per dataset of each column's mean and standard deviation.
const std::vector<std::string> kCitationColumns = {
    "LogLike", "a1",        "b1",      "a2",     "b2",     "b3",     "a3",     "b4",    "b5",
    "sigma",   "meritMean", "meritSD", "Paper1", "Paper2", "Paper3", "Paper4", "Paper5"};

Case citationCase(const std::string& name, const std::string& dataset, std::size_t datasets) {
  using enum Part;
  Layout layout{{"Running method of Rensley-Pike et al\\. to infer patterns of citation"}, {}};
  if (datasets == 1) {
    layout.rules.push_back({"Dataset (.*)", {}, {Description}});
    for (std::size_t c = 0; c < kCitationColumns.size(); ++c) {
      layout.rules.push_back({"Parameter " + std::to_string(c + 2) + "  " + kNumber + R"(  \()" +
                                  kNumber + "," + kNumber + R"(\))",
                              {kCitationColumns[c]},
                              {Estimate, Lower, Upper}});
    }
  } else {
    layout.headings.push_back("Dataset .*");
    layout.headings.push_back("loglike\t.*");
    std::string row = "()" + kNumber + "\t *" + kNumber;
    std::vector<Part> parts = {Description, Estimate, Spread};
    for (std::size_t c = 1; c < kCitationColumns.size(); ++c) {
      row += "\t *" + kNumber + "\t *" + kNumber;
      parts.insert(parts.end(), {Estimate, Spread});
    }
    layout.rules.push_back({row, kCitationColumns, parts});
  }
  const Pairs tokens = {{"burn-in", "200"}, {"sampling", "20"}, {"reps", "2000"}};
  std::string arguments = "citation";
  for (const auto& [flag, value] : tokens) arguments += " --" + flag + " " + value;
  std::vector<std::string> columns = {"Step"};
  columns.insert(columns.end(), kCitationColumns.begin(), kCitationColumns.end());
  return {name,
          arguments,
          dataset,
          layout,
          Names(datasets, kCitationColumns),
          with({{"reps", "10000"},
                {"burn-in", "1000"},
                {"sampling", "10"},
                {"prop-width", "1.0"},
                {"if-threshold", "10"},
                {"score-threshold", "2"},
                {"posteriors", "no"}},
               tokens),
          {},
          {"samples", columns, 100, 1, true},
          datasets == 1};
}

std::vector<Case> cases() {
  const std::string fourColumn = kExamples + "/four_column.tsv";
  const std::string several = kExamples + "/multi_dataset.tsv";
  const std::string rppqOne = kExamples + "/dfe_rppq.tsv";
  const std::string rpmOne = kExamples + "/dfe_rpm.tsv";
  const std::vector<std::string> alpha = {"alpha"};
  const std::vector<std::string> ni = {"NI", "Homogeneity p-value"};
  const auto rpm = gammaWith({{"alpha", true}});
  const auto omega = gammaWith({{"omegaA", true}});
  const auto strength = gammaWith(
      {{"Proportion of adaptive mutations", true}, {"Adaptive selection strength", true}});

  std::vector<Case> all;
  const std::pair<std::string, std::string> alphaEstimators[] = {
      {"fww", "Method of Fay, Wycoff and Wu (2001) Genetics"},
      {"lrp", "Method of Larkwell and Rensley-Pike (2002) Nature"},
      {"fwwuw", "Unweighted version of Fay, Wycoff and Wu (2001) Genetics"}};
  for (const auto& [command, title] : alphaEstimators) {
    // The unweighted estimator needs the site counts: its file of one dataset has them.
    const std::string one = command == "fwwuw" ? "eight_column.tsv" : fourColumn;
    all.push_back(alphaCase(command + "_one", command, title, one, {alpha}));
    all.push_back(alphaCase(command + "_several", command, title, several, Names(3, alpha)));
    // edge.tsv: alpha undefined, then its bootstrap undefined, a dataset refused, no divergence.
    all.push_back(
        alphaCase(command + "_undefined", command, title, "edge.tsv", {alpha, alpha, {}, alpha}));
  }

  const std::string tarone = "Method of Tarone and Greenland";
  all.push_back(neutralityIndexCase("neutrality_index_one",
                                    {{"bootstraps", "200"}, {"method", "mh"}},
                                    "Method of Mantel and Haenszel", fourColumn, {ni}));
  all.push_back(neutralityIndexCase("neutrality_index_several", {}, tarone, several, Names(3, ni)));
  all.push_back(neutralityIndexCase("neutrality_index_undefined", {}, tarone, "edge.tsv",
                                    {{"NI"}, ni, {}, {"NI"}}));
  // No replicates: the report says there is no spread and no limits.
  all.push_back(neutralityIndexCase("neutrality_index_no_replicates",
                                    {{"bootstraps", "0"}, {"homogeneity", "no"}}, tarone,
                                    fourColumn, {{"NI"}}));

  // castane-rp with every option on: the annealing on a file of one dataset, the exact search on
  // a file of several.
  const std::vector<std::string> castane = {"alpha", "Log likelihood value at ML",
                                            "Twice the difference in LogL", "p", "95% CIs"};
  const std::vector<std::string> castaneNoNote = {"alpha", "Log likelihood value at ML",
                                                  "Twice the difference in LogL", "95% CIs"};
  const ExpectedTable surface{"likelihood surface", {"alpha", "log likelihood"}, 19, 2, false};
  all.push_back({"castane_rp_one",
                 "castane-rp",
                 fourColumn,
                 castaneReport(),
                 {castane},
                 kCastaneDefaults,
                 {},
                 surface});
  all.push_back({"castane_rp_several",
                 "castane-rp --search exact",
                 several,
                 castaneReport(),
                 {castane, castaneNoNote, castaneNoNote},
                 with(kCastaneDefaults, {{"search", "exact"}}),
                 {},
                 surface});

  // rppq_several.tsv: two datasets, and a third of a sample size the table does not fit.
  const std::vector<bool> twoOfThree = {true, true, false};
  const Pairs noSamples = {{"sampling", "0"}};
  all.push_back(
      dfeCase("rppq_one", "rppq", kRppqDefaults, {}, "t10.txt", rppqOne, kGamma, {true}, {}));
  all.push_back(dfeCase("rppq_several", "rppq", kRppqDefaults, {}, "t10.txt", "rppq_several.tsv",
                        kGamma, twoOfThree, {}));
  all.push_back(dfeCase("rppq_no_samples_one", "rppq", kRppqDefaults, noSamples, "t10.txt", rppqOne,
                        kGamma, {true}, {}));
  all.push_back(dfeCase("rppq_no_samples_several", "rppq", kRppqDefaults, noSamples, "t10.txt",
                        "rppq_several.tsv", kGamma, twoOfThree, {}));
  all.push_back(
      dfeCase("rpm_one", "rpm", kRpmDefaults, {}, "t10.txt", rpmOne, rpm, {true}, {"Alpha"}));
  all.push_back(
      dfeCase("rpm_omega_one", "rpm", kRpmDefaults,
              {{"estimate", "omegaA"}, {"include-polymorphism", "yes"}, {"adaptive-start", "0.1"}},
              "t10.txt", rpmOne, omega, {true}, {"omegaA"}));
  all.push_back(dfeCase("rpm_several", "rpm", kRpmDefaults, {}, "t10.txt", "rpm_several.tsv", rpm,
                        {true, true}, {"Alpha"}));
  all.push_back(dfeCase("adaptive_strength_one", "adaptive-strength", kStrengthDefaults, {},
                        "extended.txt", "strength.tsv", strength, {true}, {"Pa", "Sa"}));
  all.push_back(dfeCase("adaptive_strength_several", "adaptive-strength", kStrengthDefaults,
                        {{"proportion", "0.05"}, {"strength", "20"}}, "extended.txt",
                        "strength_several.tsv", strength, {true, true}, {"Pa", "Sa"}));
  all.push_back(neCase("ne_one", kExamples + "/ne.tsv", 1));
  all.push_back(neCase("ne_several", "ne_several.tsv", 2));
  all.push_back(citationCase("citation_one", kExamples + "/citation.tsv", 1));
  all.push_back(citationCase("citation_several", "citation_several.tsv", 2));
  return all;
}

// ---------------------------------------------------------------------------------------------
// The fixtures every case shares, written once

std::string genesOf(const std::string& file, std::size_t first, std::size_t last) {
  const auto text = lines(readFile(kExamples + "/" + file));
  std::string out;
  for (std::size_t i = first; i <= last && i < text.size(); ++i) out += text[i] + "\n";
  return out;
}

// Four genes of a sample of `sampleSize` with three frequency classes and divergence: n, Ln,
// Pn1-3, Ls, Ps1-3, Lnd, Dn, Lsd, Ds.
std::string strengthGenes(int sampleSize, std::size_t count) {
  const char* genes[] = {"g1\t%d\t900\t4\t1\t1\t300\t5\t2\t1\t900\t8\t300\t15\n",
                         "g2\t%d\t1200\t6\t2\t0\t400\t7\t3\t2\t1200\t10\t400\t22\n",
                         "g3\t%d\t600\t2\t0\t1\t200\t3\t2\t0\t600\t5\t200\t9\n",
                         "g4\t%d\t1500\t7\t3\t1\t500\t9\t4\t2\t1500\t14\t500\t25\n"};
  std::string out;
  for (std::size_t g = 0; g < count; ++g) {
    char line[128];
    std::snprintf(line, sizeof line, genes[g], sampleSize);
    out += line;
  }
  return out;
}

class ResultsData : public ::testing::TestWithParam<Case> {
 public:
  static void SetUpTestSuite() {
    folder_ = std::make_unique<TempDir>();
    const TempDir& dir = *folder_;
    const Outcome made = runIn(dir.path(), std::string(VORREL_BINARY) +
                                               " --quiet --sample-size 10 --mean-steps 8 "
                                               "--beta-steps 6 --out t10.txt");
    ASSERT_EQ(made.status, 0) << made.err;
    dir.write("extended.txt", zelk::testing::extendedTableText(3, 8, 16, 5));
    // Sample C of the bundled file as a file of one dataset, with a header.
    dir.write("eight_column.tsv",
              "gene\tDn\tLnD\tPn\tLnP\tDs\tLsD\tPs\tLsP\n" + genesOf("multi_dataset.tsv", 60, 67));
    dir.write("edge.tsv",
              "No polymorphism\n"
              "g1\t10\t100\t0\t100\t5\t50\t0\t50\n"
              "g2\t8\t100\t0\t100\t4\t50\t0\t50\n"
              "#\n"
              "One gene polymorphic\n"
              "g1\t10\t100\t3\t100\t5\t50\t4\t50\n"
              "g2\t8\t100\t0\t100\t4\t50\t0\t50\n"
              "g3\t8\t100\t0\t100\t4\t50\t0\t50\n"
              "#\n"
              "Too narrow\n"
              "g1\t1\t2\n"
              "#\n"
              "No divergence\n"
              "g1\t0\t100\t3\t100\t5\t50\t4\t50\n"
              "g2\t0\t100\t2\t100\t4\t50\t3\t50\n");
    dir.write("rppq_several.tsv", "First half\n" + genesOf("dfe_rppq.tsv", 1, 12) +
                                      "#\nSecond half\n" + genesOf("dfe_rppq.tsv", 13, 25) +
                                      "#\nSample of eight\n"
                                      "h1\t8\t900\t4\t1\t1\t0\t0\t300\t5\t2\t1\t0\t0\n"
                                      "h2\t8\t1200\t6\t2\t0\t0\t0\t400\t7\t3\t2\t0\t0\n");
    dir.write("rpm_several.tsv", "First half\n" + genesOf("dfe_rpm.tsv", 1, 12) +
                                     "#\nSecond half\n" + genesOf("dfe_rpm.tsv", 13, 25));
    dir.write("ne_several.tsv", "First half\n" + genesOf("ne.tsv", 1, 30) + "#\nSecond half\n" +
                                    genesOf("ne.tsv", 31, 60));
    dir.write("citation_several.tsv", "First sample\n" + genesOf("citation.tsv", 1, 500) +
                                          "#\nSecond sample\n" + genesOf("citation.tsv", 1, 500));
    dir.write("strength.tsv", "gene\tn\tLn\tPn1\tPn2\tPn3\tLs\tPs1\tPs2\tPs3\tLnd\tDn\tLsd\tDs\n" +
                                  strengthGenes(4, 4));
    dir.write("strength_several.tsv",
              "Four genes\n" + strengthGenes(4, 4) + "#\nThree genes\n" + strengthGenes(4, 3));
  }
  static void TearDownTestSuite() { folder_.reset(); }

 protected:
  static const TempDir& dir() { return *folder_; }

  // The path of a case's dataset as the run is given it.
  static std::filesystem::path datasetPath(const Case& c) {
    return c.dataset.starts_with("/") ? std::filesystem::path(c.dataset) : dir().path() / c.dataset;
  }

 private:
  static std::unique_ptr<TempDir> folder_;
};

std::unique_ptr<TempDir> ResultsData::folder_;

std::string zelkCommand(const Case& c, const std::string& outputs) {
  return std::string(ZELK_BINARY) + " " + c.arguments + " --quiet --seed " + kSeed + " " + outputs +
         " " + c.dataset;
}

std::string sha256sumOf(const TempDir& dir, const std::filesystem::path& file) {
  const Outcome run = runIn(dir.path(), "sha256sum " + file.string());
  EXPECT_EQ(run.status, 0) << run.err;
  return run.out.substr(0, 64);
}

// ---------------------------------------------------------------------------------------------
// The tests

TEST_P(ResultsData, TheReportJsonAndTsvAgree) {
  const Case& c = GetParam();
  const std::string json = "results-" + c.name + ".json";
  const std::string tsv = "results-" + c.name + ".tsv";
  const Outcome run = runIn(dir().path(), zelkCommand(c, "--json " + json + " --tsv " + tsv));
  const auto file = datasetsOf(datasetPath(c));
  ASSERT_EQ(file.size(), c.quantities.size()) << "the case's datasets";
  const bool refused = std::any_of(c.quantities.begin(), c.quantities.end(),
                                   [](const auto& names) { return names.empty(); });
  EXPECT_EQ(run.status, refused ? 1 : 0) << run.err;
  // Warnings go to standard error and, the same texts, to the datasets of the document; a
  // completed run says nothing else on standard error.
  std::vector<std::string> warnedOnStderr;
  for (const auto& line : lines(run.err)) {
    constexpr std::string_view kWarning = "zelk: warning: ";
    if (line.starts_with(kWarning)) {
      warnedOnStderr.push_back(line.substr(kWarning.size()));
    } else {
      EXPECT_TRUE(refused) << line;
    }
  }
  std::vector<std::string> warnedInJson;

  const Json doc = Json::parse(dir().read(json));
  const auto rows = lines(dir().read(tsv));

  // The run.
  EXPECT_EQ(doc.at("analysis"), analysisOf(c));
  EXPECT_EQ(doc.at("status"), refused ? "refused" : "completed");
  EXPECT_EQ(doc.at("seed"), kSeed);
  EXPECT_EQ(doc.at("seed_source"), "given");
  Pairs options;
  for (const auto& [flag, value] : doc.at("options").items())
    options.emplace_back(flag, value.get<std::string>());
  EXPECT_EQ(options, c.options);
  Pairs files = {{"dataset", c.dataset}};
  files.insert(files.end(), c.files.begin(), c.files.end());
  Pairs recorded;
  for (const auto& [role, path] : doc.at("files").items())
    recorded.emplace_back(role, path.get<std::string>());
  EXPECT_EQ(recorded, files);
  EXPECT_EQ(doc.at("input").at("file"), datasetPath(c).filename().string());
  EXPECT_EQ(doc.at("input").at("path"), c.dataset);
  EXPECT_EQ(doc.at("input").at("sha256"), sha256sumOf(dir(), datasetPath(c)));
  for (const char* empty : {"refusals", "warnings", "quantities", "tables"})
    EXPECT_EQ(doc.at(empty), Json::array()) << empty;

  // The datasets, as the file holds them.
  const Json& datasets = doc.at("datasets");
  ASSERT_EQ(datasets.size(), file.size());
  std::vector<const Json*> analysed;
  for (std::size_t i = 0; i < file.size(); ++i) {
    SCOPED_TRACE("dataset " + std::to_string(i + 1));
    const Json& d = datasets[i];
    EXPECT_EQ(d.at("dataset"), i + 1);
    EXPECT_EQ(d.at("description"), file[i].description);
    EXPECT_EQ(d.at("rows"), file[i].rows);
    for (const auto& warning : d.at("warnings")) warnedInJson.push_back(warning.get<std::string>());
    std::vector<std::string> names;
    for (const auto& q : d.at("quantities")) names.push_back(q.at("name").get<std::string>());
    EXPECT_EQ(names, c.quantities[i]);
    if (c.quantities[i].empty()) {
      EXPECT_EQ(d.at("status"), "refused");
      ASSERT_FALSE(d.at("refusals").empty());
      const std::string message = d.at("refusals")[0].at("message").get<std::string>();
      EXPECT_NE(run.err.find("zelk: " + message), std::string::npos) << message;
      EXPECT_EQ(d.at("tables"), Json::array());
    } else {
      EXPECT_EQ(d.at("status"), "analysed");
      EXPECT_EQ(d.at("refusals"), Json::array());
      analysed.push_back(&d);
    }
  }
  EXPECT_EQ(warnedInJson, warnedOnStderr);

  // Each number of the report, against the document.
  const auto report = readReport(run.out, c.report);
  ASSERT_EQ(report.size(), analysed.size()) << run.out;
  for (std::size_t i = 0; i < report.size(); ++i) {
    const Json& d = *analysed[i];
    SCOPED_TRACE("dataset " + d.at("dataset").dump());
    if (c.describes && report[i].description) {
      EXPECT_EQ(*report[i].description, d.at("description"));
    }
    if (report[i].rows) {
      EXPECT_EQ(*report[i].rows, d.at("rows"));
    }
    const Json& quantities = d.at("quantities");
    ASSERT_EQ(report[i].quantities.size(), quantities.size()) << run.out;
    for (std::size_t q = 0; q < quantities.size(); ++q) {
      SCOPED_TRACE(report[i].quantities[q].name);
      expectShownAs(report[i].quantities[q], fromJson(quantities[q]));
    }
  }

  // The TSV: the header, then a line per quantity of the document, with the same values.
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], kTsvHeader);
  std::size_t row = 1;
  for (const Json& d : datasets) {
    for (const Json& q : d.at("quantities")) {
      ASSERT_LT(row, rows.size()) << "the TSV ends early";
      const auto f = fields(rows[row++]);
      ASSERT_EQ(f.size(), 9u) << rows[row - 1];
      SCOPED_TRACE(rows[row - 1]);
      EXPECT_EQ(f[0], d.at("dataset").dump());
      EXPECT_EQ(f[1], d.at("description"));
      const Given given{.name = f[2],
                        .estimate = tsvNumber(f[3]),
                        .spread = tsvNumber(f[4]),
                        .lower = tsvNumber(f[6]),
                        .upper = tsvNumber(f[7]),
                        .spreadKind = tsvText(f[5]),
                        .undefined = tsvText(f[8])};
      EXPECT_EQ(given, fromJson(q));
    }
  }
  EXPECT_EQ(row, rows.size()) << "the TSV has lines beyond the document's quantities";
  EXPECT_TRUE(dir().read(tsv).ends_with("\n"));

  // The schema.
  const Outcome valid =
      runIn(dir().path(), std::string(ZELK_SOURCE_DIR) + "/scripts/validate-results " +
                              ZELK_SOURCE_DIR + "/docs/results.schema.json " + json);
  EXPECT_EQ(valid.status, 0) << valid.out << valid.err;
}

TEST_P(ResultsData, TheTablesHoldTheValuesOfTheSpreadsAndLimits) {
  const Case& c = GetParam();
  const std::string json = "tables-" + c.name + ".json";
  const Outcome run = runIn(dir().path(), zelkCommand(c, "--json " + json));
  ASSERT_NE(run.status, 2) << run.err;
  const Json doc = Json::parse(dir().read(json));
  for (const Json& d : doc.at("datasets")) {
    if (d.at("status") != "analysed") continue;
    SCOPED_TRACE("dataset " + d.at("dataset").dump());
    const Json& quantities = d.at("quantities");
    // A sampler's acceptance rates are a table of their own: a row per chain, shares.
    Json tables = Json::array();
    // And their convergence diagnostics: a row per quantity, naming its column of the samples.
    for (const Json& t : d.at("tables")) {
      if (t.at("name") == "diagnostics") {
        EXPECT_EQ(t.at("columns").get<std::vector<std::string>>(),
                  (std::vector<std::string>{"Column", "R-hat", "Bulk R-hat", "Tail R-hat",
                                            "Bulk ESS", "Tail ESS", "MCSE"}));
        EXPECT_FALSE(t.at("rows").empty());
        for (const Json& row : t.at("rows")) {
          EXPECT_GE(row[0].get<double>(), 2.0);
          EXPECT_LE(row[0].get<double>(), static_cast<double>(c.table.columns.size()));
        }
        continue;
      }
      // What the figures draw beside the report: the DFE analyses' spectra, a row per
      // class, and the citation analysis's merits, a row per paper.
      if (t.at("name") == "expected spectra") {
        EXPECT_EQ(t.at("columns").get<std::vector<std::string>>(),
                  (std::vector<std::string>{"Class", "Observed Pn", "Expected Pn", "Observed Ps",
                                            "Expected Ps"}));
        EXPECT_FALSE(t.at("rows").empty());
        continue;
      }
      if (t.at("name") == "merits") {
        EXPECT_EQ(t.at("columns").get<std::vector<std::string>>(),
                  (std::vector<std::string>{"Paper", "Impact factor", "Score", "Citations", "Merit",
                                            "Merit SD"}));
        EXPECT_EQ(t.at("rows").size(), d.at("rows").get<std::size_t>());
        for (const Json& row : t.at("rows")) {
          EXPECT_GT(row[4].get<double>(), 0.0);
          EXPECT_LT(row[4].get<double>(), 1.0);
        }
        continue;
      }
      if (t.at("name") != "acceptance") {
        tables.push_back(t);
        continue;
      }
      ASSERT_EQ(t.at("rows").size(), 1u);
      EXPECT_EQ(t.at("columns")[0], "Chain");
      const Json& row = t.at("rows")[0];
      EXPECT_EQ(row[0], 1.0);
      for (std::size_t k = 1; k < row.size(); ++k) {
        EXPECT_GE(row[k].get<double>(), 0.0);
        EXPECT_LE(row[k].get<double>(), 1.0);
      }
    }
    // A dataset carries its table exactly when its first quantity has an estimate.
    if (quantities.empty() || quantities[0].at("estimate").is_null()) {
      EXPECT_EQ(tables, Json::array());
      continue;
    }
    ASSERT_EQ(tables.size(), 1u);
    const Json& table = tables[0];
    EXPECT_EQ(table.at("name"), c.table.name);
    EXPECT_EQ(table.at("columns").get<std::vector<std::string>>(), c.table.columns);
    EXPECT_EQ(table.at("rows").size(), c.table.rows);
    for (const Json& r : table.at("rows")) ASSERT_EQ(r.size(), c.table.columns.size());

    for (std::size_t q = 0; q < quantities.size(); ++q) {
      const std::size_t column = c.table.firstQuantityColumn + q;
      if (column >= c.table.columns.size()) break;
      const Given given = fromJson(quantities[q]);
      SCOPED_TRACE(given.name + " from column " + c.table.columns[column]);
      std::vector<double> values;
      bool undefinedValue = false;
      for (const Json& r : table.at("rows")) {
        if (r[column].is_null()) {
          undefinedValue = true;
        } else {
          values.push_back(r[column].get<double>());
        }
      }
      // An undefined replicate leaves the spread and the limits undefined.
      if (undefinedValue) {
        EXPECT_FALSE(given.spread || given.lower || given.upper);
        EXPECT_TRUE(given.undefined.has_value());
        continue;
      }
      if (c.table.estimateIsMean) expectClose(*given.estimate, meanOf(values), "the mean");
      if (values.size() < 2) {
        EXPECT_FALSE(given.spread.has_value()) << "a spread of fewer than two values";
      } else if (given.spread) {
        expectClose(*given.spread, standardDeviationOf(values), "the standard deviation");
      }
      if (values.size() < 2) {
        EXPECT_FALSE(given.lower || given.upper) << "limits of fewer than two values";
        continue;
      }
      const auto [lower, upper] = limitsOf(values);
      if (given.lower) {
        EXPECT_EQ(*given.lower, lower);
      }
      if (given.upper) {
        EXPECT_EQ(*given.upper, upper);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryAnalysis, ResultsData, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& param) {
                           return param.param.name;
                         });

// Every analysis `zelk list` names has a case on a file of one dataset and one on a file of
// several.
TEST(ResultsDataCases, CoverEveryAnalysisOnOneDatasetAndOnSeveral) {
  TempDir dir;
  const Outcome list = runIn(dir.path(), std::string(ZELK_BINARY) + " list");
  ASSERT_EQ(list.status, 0);
  const std::regex entry(R"(  ([a-z-]+)  \(.*)");
  std::set<std::string> listed;
  for (const auto& line : lines(list.out)) {
    std::smatch match;
    if (std::regex_match(line, match, entry)) listed.insert(match[1].str());
  }
  ASSERT_FALSE(listed.empty()) << list.out;
  std::set<std::string> one;
  std::set<std::string> several;
  for (const Case& c : cases()) (c.quantities.size() == 1 ? one : several).insert(analysisOf(c));
  EXPECT_EQ(one, listed);
  EXPECT_EQ(several, listed);
}

// With "-" for a file, standard output carries the results as data and no report: the very
// bytes the same run writes to a file, while the report of that run is the report of a run
// without results as data.
TEST(ResultsDataOutput, ADashWritesTheDataAloneToStandardOutput) {
  TempDir dir;
  const Outcome made = runIn(dir.path(), std::string(VORREL_BINARY) +
                                             " --quiet --sample-size 10 --mean-steps 8 "
                                             "--beta-steps 6 --out t10.txt");
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string zelk = std::string(ZELK_BINARY) + " ";
  const std::pair<std::string, std::string> runs[] = {
      {"fww", "--quiet --seed 9 " + kExamples + "/multi_dataset.tsv"},
      {"rpm", "--table t10.txt --burn-in 200 --reps 2000 --sampling 20 --quiet --seed 9 " +
                  kExamples + "/dfe_rpm.tsv"}};
  for (const auto& [analysis, arguments] : runs) {
    const Outcome plain = runIn(dir.path(), zelk + analysis + " " + arguments);
    ASSERT_EQ(plain.status, 0) << plain.err;
    for (const std::string flag : {"--json", "--tsv"}) {
      SCOPED_TRACE(analysis + " " + flag);
      const std::string command = zelk + analysis + " " + flag;
      const Outcome toFile = runIn(dir.path(), command + " results " + arguments);
      const Outcome toOutput = runIn(dir.path(), command + " - " + arguments);
      ASSERT_EQ(toOutput.status, 0) << toOutput.err;
      EXPECT_EQ(toOutput.out, dir.read("results"));
      EXPECT_EQ(toOutput.err, plain.err);  // warnings only, the same as without the data
      EXPECT_EQ(toFile.out, plain.out);
      if (flag == "--json") {
        EXPECT_EQ(Json::parse(toOutput.out).at("analysis"), analysis);
      } else {
        EXPECT_TRUE(toOutput.out.starts_with(kTsvHeader + "\n"));
      }
    }
  }

  // A refused run has its document too.
  const Outcome refused =
      runIn(dir.path(), zelk + "rpm --table missing.txt --quiet --seed 9 --json - " + kExamples +
                            "/dfe_rpm.tsv");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(Json::parse(refused.out).at("status"), "refused");

  // A seed from the clock: the document holds the one standard error names, as text, and a
  // run given that seed finds the same.
  const std::string dataset = kExamples + "/multi_dataset.tsv";
  const Outcome clock = runIn(dir.path(), zelk + "fww --quiet --json - " + dataset);
  ASSERT_EQ(clock.status, 0) << clock.err;
  const Json doc = Json::parse(clock.out);
  EXPECT_EQ(doc.at("seed_source"), "clock");
  const std::string seed = doc.at("seed").get<std::string>();
  EXPECT_EQ(clock.err, "zelk: seed " + seed + "; repeat this run with --seed " + seed + "\n");
  const Outcome again =
      runIn(dir.path(), zelk + "fww --quiet --json - --seed " + seed + " " + dataset);
  const Json repeated = Json::parse(again.out);
  EXPECT_EQ(repeated.at("seed"), seed);
  EXPECT_EQ(repeated.at("seed_source"), "given");
  EXPECT_EQ(repeated.at("datasets"), doc.at("datasets"));
}

}  // namespace
