#include <gtest/gtest.h>
#include <sys/wait.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "output/json_results.h"
#include "output/tsv_results.h"
#include "support/temp_dir.h"

#ifndef ZELK_SOURCE_DIR
#error "ZELK_SOURCE_DIR must name the repository's root (the schema and its validator are there)"
#endif

namespace zelk {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A run as an analysis reports it: a run-level warning, a dataset analysed (with a tab in
// its description, undefined and infinite quantities, a table with NaN and infinity in it),
// a dataset refused, then a refusal, a warning and a quantity of the run.
void playRun(ResultWriter& w) {
  w.warning("the table's grid is coarse");
  w.beginDataset(0, "Drosophila\tmelanogaster", 8);
  w.quantity({"alpha", 0.25, SpreadKind::StandardDeviation, 0.125, -0.5, 0.75, ""});
  w.quantity({"NI", kNaN, SpreadKind::StandardError, std::nullopt, std::nullopt, kInf, ""});
  w.quantity({"DoS", std::nullopt, SpreadKind::None, std::nullopt, std::nullopt, std::nullopt,
              "no divergence\tat all"});
  w.quantity({"Ns(0-1)", -kInf, SpreadKind::None, 0.5, 2.5, std::nullopt, ""});
  {
    std::vector<double> cells = {0.5, kNaN, kInf, 2};
    ResultTable replicates{
        "bootstrap replicates", {"alpha", "NI"}, 2, [&cells](std::size_t row, std::size_t column) {
          return cells[row * 2 + column];
        }};
    w.table(replicates);
    cells.assign(4, 99);  // the writer has what the table held when it was handed over
  }
  w.warning("2 genes have no polymorphism");
  w.endDataset();
  w.beginDataset(1, "yeast \"wild\"", 3);
  w.refusal({"data.tsv, line 12: Dn is negative", "data.tsv", 12, "Dn"});
  w.endDataset();
  w.refusal({"--bootstraps: not a whole number", "", 0, "bootstraps"});
  w.warning("cancelled by the user");
  w.quantity(
      {"mean alpha", 1e-300, SpreadKind::None, std::nullopt, std::nullopt, std::nullopt, ""});
}

RunRecord record() {
  RunRecord run;
  run.program = "zelk";
  run.version = "0.1.0";
  run.analysis = "fww";
  run.options = {{"seed", "18446744073709551615"}, {"bootstraps", "x"}, {"method", "tg"}};
  run.files = {{"dataset", "/data/data.tsv"}};
  run.seed = std::numeric_limits<std::uint64_t>::max();
  run.seedGiven = true;
  run.inputName = "data.tsv";
  run.inputPath = "/data/data.tsv";
  run.inputSha256 = std::string(64, 'a');
  run.status = "refused";
  return run;
}

std::string jsonText(const nlohmann::ordered_json& document) {
  std::ostringstream out;
  EXPECT_TRUE(writeJson(out, document));
  return out.str();
}

TEST(JsonResults, WritesTheWholeRun) {
  JsonResults json;
  playRun(json);
  const std::string expected = R"json({
  "schema": "zelk-results",
  "schema_version": 1,
  "program": "zelk",
  "version": "0.1.0",
  "analysis": "fww",
  "options": {
    "seed": "18446744073709551615",
    "bootstraps": "x",
    "method": "tg"
  },
  "files": {
    "dataset": "/data/data.tsv"
  },
  "seed": "18446744073709551615",
  "seed_source": "given",
  "input": {
    "file": "data.tsv",
    "path": "/data/data.tsv",
    "sha256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
  },
  "status": "refused",
  "refusals": [
    {
      "message": "--bootstraps: not a whole number",
      "file": null,
      "line": null,
      "field": "bootstraps"
    }
  ],
  "warnings": [
    "the table's grid is coarse",
    "cancelled by the user"
  ],
  "quantities": [
    {
      "name": "mean alpha",
      "estimate": 1e-300,
      "spread": null,
      "spread_kind": null,
      "lower": null,
      "upper": null,
      "undefined": null
    }
  ],
  "tables": [],
  "datasets": [
    {
      "dataset": 1,
      "description": "Drosophila\tmelanogaster",
      "rows": 8,
      "status": "analysed",
      "quantities": [
        {
          "name": "alpha",
          "estimate": 0.25,
          "spread": 0.125,
          "spread_kind": "standard deviation",
          "lower": -0.5,
          "upper": 0.75,
          "undefined": null
        },
        {
          "name": "NI",
          "estimate": null,
          "spread": null,
          "spread_kind": null,
          "lower": null,
          "upper": null,
          "undefined": "not a number"
        },
        {
          "name": "DoS",
          "estimate": null,
          "spread": null,
          "spread_kind": null,
          "lower": null,
          "upper": null,
          "undefined": "no divergence\tat all"
        },
        {
          "name": "Ns(0-1)",
          "estimate": null,
          "spread": 0.5,
          "spread_kind": null,
          "lower": 2.5,
          "upper": null,
          "undefined": "infinite"
        }
      ],
      "tables": [
        {
          "name": "bootstrap replicates",
          "columns": [
            "alpha",
            "NI"
          ],
          "rows": [
            [
              0.5,
              null
            ],
            [
              null,
              2.0
            ]
          ]
        }
      ],
      "refusals": [],
      "warnings": [
        "2 genes have no polymorphism"
      ]
    },
    {
      "dataset": 2,
      "description": "yeast \"wild\"",
      "rows": 3,
      "status": "refused",
      "quantities": [],
      "tables": [],
      "refusals": [
        {
          "message": "data.tsv, line 12: Dn is negative",
          "file": "data.tsv",
          "line": 12,
          "field": "Dn"
        }
      ],
      "warnings": []
    }
  ]
}
)json";
  EXPECT_EQ(jsonText(json.document(record())), expected);
}

// What the run does not know is null: a seed from the clock, an input never read.
TEST(JsonResults, UnknownInputAndClockSeed) {
  RunRecord run;
  run.seed = 7;
  const auto document = JsonResults().document(run);
  EXPECT_EQ(document["seed"], "7");
  EXPECT_EQ(document["seed_source"], "clock");
  EXPECT_EQ(document["input"].dump(), R"({"file":null,"path":null,"sha256":null})");
  EXPECT_EQ(document["datasets"].dump(), "[]");
}

// A dataset's description read from a file in another encoding is not valid UTF-8; it must
// still be written, not abort the run.
TEST(JsonResults, InvalidUtf8IsReplacedNotThrown) {
  JsonResults json;
  json.beginDataset(0, "caf\xe9", 1);
  std::string text;
  ASSERT_NO_THROW(text = jsonText(json.document(record())));
  EXPECT_NE(text.find("\"description\": \"caf\xef\xbf\xbd\""), std::string::npos);
}

TEST(JsonResults, WriteJsonReportsAFailedStream) {
  std::ostream broken(nullptr);
  EXPECT_FALSE(writeJson(broken, nlohmann::ordered_json::object()));
}

TEST(TsvResults, WritesOneRowPerQuantity) {
  TsvResults tsv;
  playRun(tsv);
  std::ostringstream out;
  ASSERT_TRUE(tsv.write(out));
  EXPECT_EQ(out.str(),
            "dataset\tdescription\tquantity\testimate\tspread\tspread_kind\tlower\tupper\t"
            "undefined\n"
            "1\tDrosophila melanogaster\talpha\t0.25\t0.125\tstandard deviation\t-0.5\t0.75\tNA\n"
            "1\tDrosophila melanogaster\tNI\tNA\tNA\tNA\tNA\tNA\tnot a number\n"
            "1\tDrosophila melanogaster\tDoS\tNA\tNA\tNA\tNA\tNA\tno divergence at all\n"
            "1\tDrosophila melanogaster\tNs(0-1)\tNA\t0.5\tNA\t2.5\tNA\tinfinite\n"
            "NA\tNA\tmean alpha\t1e-300\tNA\tNA\tNA\tNA\tNA\n");
}

// Every line end and tab in a text becomes a space, so a row stays one line of nine fields;
// a text holding a double quote is quoted, as R and spreadsheets would otherwise misread it.
TEST(TsvResults, TextFields) {
  // A description as given, and the field it is written as.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\tb\r\nc\rd\ne", "a b  c d e"},
      {"yeast \"wild\"", "\"yeast \"\"wild\"\"\""},
      {"", ""},
  };
  for (const auto& [description, field] : cases) {
    TsvResults tsv;
    tsv.beginDataset(4, description, 1);
    tsv.quantity(Quantity::of("q", 1));
    std::ostringstream out;
    ASSERT_TRUE(tsv.write(out));
    const std::string text = out.str();
    const std::string row = text.substr(text.find('\n') + 1);
    EXPECT_EQ(row, "5\t" + field + "\tq\t1\tNA\tNA\tNA\tNA\tNA\n") << description;
  }
}

// Numbers are written as the shortest text that reads back as the same double.
TEST(TsvResults, NumbersAreShortestExactText) {
  // A value, and the text it is written as.
  const std::vector<std::pair<double, std::string>> cases = {
      {1, "1"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {-2.5e-8, "-2.5e-08"},
      {6.02214076e23, "6.02214076e+23"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {123456789012345678.0, "123456789012345680"},
      {-0.0, "-0"},
  };
  for (const auto& [value, written] : cases) {
    TsvResults tsv;
    tsv.quantity(Quantity::of("q", value));
    std::ostringstream out;
    ASSERT_TRUE(tsv.write(out));
    const std::string text = out.str();
    EXPECT_EQ(text.substr(text.find('\n') + 1), "NA\tNA\tq\t" + written + "\tNA\tNA\tNA\tNA\tNA\n");
    double back = 0;
    std::from_chars(written.data(), written.data() + written.size(), back);
    EXPECT_EQ(back, value) << written;
  }
}

// A run cancelled during its second dataset: the first keeps "analysed", the second says
// "cancelled" with what it reported before, and the TSV ends with the row that says the table
// is incomplete, in the nine fields of every row.
TEST(ResultWriters, ACancelledRunSaysSoInBothDocuments) {
  JsonResults json;
  TsvResults tsv;
  WriterFanOut both;
  both.add(json);
  both.add(tsv);
  both.beginDataset(0, "first", 4);
  both.quantity(Quantity::of("alpha", 0.5));
  both.endDataset();
  both.beginDataset(1, "second", 4);
  both.quantity(Quantity::of("alpha", 0.25));
  both.cancelled();
  both.endDataset();
  RunRecord run = record();
  run.status = "cancelled";
  const auto document = json.document(run);
  ASSERT_EQ(document["datasets"].size(), 2u);
  EXPECT_EQ(document["datasets"][0]["status"], "analysed");
  EXPECT_EQ(document["datasets"][1]["status"], "cancelled");
  EXPECT_EQ(document["datasets"][1]["quantities"].size(), 1u);
  std::ostringstream out;
  ASSERT_TRUE(tsv.write(out));
  EXPECT_EQ(out.str(),
            "dataset\tdescription\tquantity\testimate\tspread\tspread_kind\tlower\tupper\t"
            "undefined\n"
            "1\tfirst\talpha\t0.5\tNA\tNA\tNA\tNA\tNA\n"
            "2\tsecond\talpha\t0.25\tNA\tNA\tNA\tNA\tNA\n"
            "NA\tNA\tcancelled\tNA\tNA\tNA\tNA\tNA\tthe run was cancelled before it finished: "
            "this table is incomplete\n");
}

TEST(TsvResults, WriteReportsAFailedStream) {
  std::ostream broken(nullptr);
  EXPECT_FALSE(TsvResults().write(broken));
}

// The schema in docs/ against documents the writer makes, through the script users run.
class ResultsSchema : public ::testing::Test {
 protected:
  static int exitCode(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void SetUp() override {
    ASSERT_EQ(exitCode("/usr/bin/python3 -c 'import jsonschema' 2>/dev/null"), 0)
        << "the Python module jsonschema is missing: install the Debian package "
           "python3-jsonschema (apt-get install -y python3-jsonschema)";
  }

  std::filesystem::path save(const std::string& name, const nlohmann::ordered_json& document) {
    std::ofstream out(dir_.path() / name);
    EXPECT_TRUE(writeJson(out, document));
    return dir_.path() / name;
  }

  // The validator's exit code; its messages are kept for messages().
  int validate(const std::vector<std::filesystem::path>& files) {
    const std::string source = ZELK_SOURCE_DIR;
    std::string command =
        "'" + source + "/scripts/validate-results' '" + source + "/docs/results.schema.json'";
    for (const auto& file : files) command += " '" + file.string() + "'";
    command += " >/dev/null 2>'" + (dir_.path() / "messages.txt").string() + "'";
    return exitCode(command);
  }
  std::string messages() const { return dir_.read("messages.txt"); }

  static nlohmann::ordered_json playedDocument() {
    JsonResults json;
    playRun(json);
    return json.document(record());
  }

  testing::TempDir dir_;
};

TEST_F(ResultsSchema, AcceptsWhatTheWriterMakes) {
  RunRecord bare;  // nothing known: a run refused before it read anything
  bare.status = "refused";
  const auto full = save("full.json", playedDocument());
  const auto empty = save("empty.json", JsonResults().document(bare));
  JsonResults json;  // a run cancelled during its dataset
  json.beginDataset(0, "first", 4);
  json.cancelled();
  json.endDataset();
  RunRecord run = record();
  run.status = "cancelled";
  const auto cancelled = save("cancelled.json", json.document(run));
  EXPECT_EQ(validate({full, empty, cancelled}), 0) << messages();
}

// A schema that accepted anything would pass the test above: each of these faults must be
// caught, and the message must name the file and the place.
TEST_F(ResultsSchema, RejectsBrokenDocuments) {
  using Json = nlohmann::ordered_json;
  const struct {
    std::string fault;
    std::function<void(Json&)> apply;
    std::string message;
  } cases[] = {
      {"no status", [](Json& d) { d.erase("status"); }, "at /: 'status' is a required property"},
      {"unknown status", [](Json& d) { d["status"] = "done"; }, "at /status: 'done'"},
      {"seed as a number", [](Json& d) { d["seed"] = 12; }, "at /seed: 12 is not of type"},
      {"estimate as text", [](Json& d) { d["datasets"][0]["quantities"][0]["estimate"] = "0.25"; },
       "at /datasets/0/quantities/0/estimate: '0.25' is not of type"},
      {"NaN cell as text", [](Json& d) { d["datasets"][0]["tables"][0]["rows"][1][0] = "NaN"; },
       "at /datasets/0/tables/0/rows/1/0: 'NaN' is not of type"},
      {"digest not hex", [](Json& d) { d["input"]["sha256"] = "ABC"; },
       "at /input/sha256: 'ABC' does not match"},
      {"line 0", [](Json& d) { d["datasets"][1]["refusals"][0]["line"] = 0; },
       "at /datasets/1/refusals/0/line: 0 is less than the minimum of 1"},
      {"unknown field", [](Json& d) { d["datasets"][0]["extra"] = 1; },
       "at /datasets/0: Additional properties are not allowed ('extra' was unexpected)"},
  };
  for (const auto& c : cases) {
    Json document = playedDocument();
    c.apply(document);
    const auto file = save("broken.json", document);
    EXPECT_EQ(validate({file}), 1) << c.fault;
    EXPECT_NE(messages().find(file.string() + ": " + c.message), std::string::npos)
        << c.fault << ": " << messages();
  }
}

}  // namespace
}  // namespace zelk
