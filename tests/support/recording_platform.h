#pragma once
// Test doubles of the front-end interfaces. Each records every call it receives, in order,
// and answers dialogs from scripted replies.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/data_window.h"
#include "shell/progress_window.h"
#include "shell/result_writer.h"
#include "shell/results_window.h"
#include "support/platform_double.h"

namespace zelk::testing {

class RecordingProgressDisplay : public ProgressDisplay {
 public:
  struct Call {
    std::string what;  // "show", "setValue" or "hide"
    std::string title;
    std::int32_t value = 0;  // bar maximum for "show", bar value for "setValue"
    bool operator==(const Call&) const = default;
  };
  std::vector<Call> calls;

  void show(std::string_view title, std::int32_t barMaximum) override {
    calls.push_back({"show", std::string(title), barMaximum});
  }
  void setValue(std::string_view title, std::int32_t barValue) override {
    calls.push_back({"setValue", std::string(title), barValue});
  }
  void hide() override { calls.push_back({"hide", "", 0}); }
};

class RecordingResultsDisplay : public ResultsDisplay {
 public:
  std::vector<std::string> pieces;
  int lineEnds = 0;
  void append(std::string_view text) override { pieces.emplace_back(text); }
  void lineEnded() override { ++lineEnds; }
};

// Records the results as data: one line of text per call, in order, numbers in full.
class RecordingWriter : public ResultWriter {
 public:
  std::vector<std::string> calls;
  std::vector<Quantity> quantities;
  std::vector<Refusal> refusals;

  void beginDataset(int index, std::string_view description, int rows) override {
    calls.push_back("dataset " + std::to_string(index) + " " + std::string(description) + " " +
                    std::to_string(rows));
  }
  void endDataset() override { calls.push_back("end"); }
  void quantity(const Quantity& q) override {
    quantities.push_back(q);
    calls.push_back("quantity " + q.name);
  }
  // The cells of each table of at most 1000 rows, by name (a later table of a name replaces
  // an earlier one).
  std::map<std::string, std::vector<std::vector<double>>> smallTables;

  void table(const ResultTable& t) override {
    if (t.rows <= 1000) {
      auto& rows = smallTables[t.name];
      rows.assign(t.rows, std::vector<double>(t.columns.size()));
      for (std::size_t r = 0; r < t.rows; ++r)
        for (std::size_t c = 0; c < t.columns.size(); ++c) rows[r][c] = t.cell(r, c);
    }
    calls.push_back("table " + t.name + " " + std::to_string(t.rows));
  }
  void refusal(const Refusal& r) override {
    refusals.push_back(r);
    calls.push_back("refusal " + r.message);
  }
  void warning(std::string_view text) override { calls.push_back("warning " + std::string(text)); }
};

class RecordingDataDisplay : public DataDisplay {
 public:
  std::vector<std::string> titles;
  std::vector<TextTable> shown;
  void setTitle(const std::string& title) override { titles.push_back(title); }
  void display(const TextTable& table) override { shown.push_back(table); }
};

}  // namespace zelk::testing
