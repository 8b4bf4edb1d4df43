// Every analysis of the catalogue runs on a thread of its own, as a desktop front end runs
// it, with a front end that checks every call it receives comes from that thread alone, and
// is cancelled from the front end's own thread in the middle of its run.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "analyses.h"
#include "dfe/dfe_fixtures.h"
#include "shell/data_window.h"
#include "shell/progress_window.h"
#include "shell/result_writer.h"
#include "shell/results_window.h"
#include "shell/run_context.h"
#include "support/temp_dir.h"

namespace zelk {
namespace {

using namespace std::chrono_literals;

// Every interface a run talks to, each call counted and checked against the run's thread.
class ThreadCheckingFrontEnd final : public Platform,
                                     public ProgressDisplay,
                                     public ResultsDisplay,
                                     public DataDisplay,
                                     public ResultWriter {
 public:
  std::atomic<std::thread::id> runThread;
  std::atomic<int> calls{0};
  std::atomic<int> strayCalls{0};
  std::atomic<int> progressCalls{0};
  std::map<std::string, std::filesystem::path> answers;  // by slot id, fixed before the run

  std::optional<std::filesystem::path> chooseFile(const FileSlot& slot) override {
    check();
    const auto found = answers.find(slot.id);
    if (found == answers.end()) return std::nullopt;
    return found->second;
  }
  void showMessage(std::string_view) override { check(); }
  void note(std::string_view) override { check(); }
  void processEvents() override {
    check();
    ++progressCalls;
  }
  void show(std::string_view, std::int32_t) override { check(); }
  void setValue(std::string_view, std::int32_t) override {
    check();
    ++progressCalls;
  }
  void hide() override { check(); }
  void append(std::string_view) override { check(); }
  void lineEnded() override { check(); }
  void setTitle(const std::string&) override { check(); }
  void display(const TextTable&) override { check(); }
  void beginDataset(int, std::string_view, int) override { check(); }
  void endDataset() override { check(); }
  void quantity(const Quantity&) override { check(); }
  void table(const ResultTable&) override { check(); }
  void refusal(const Refusal&) override { check(); }
  void warning(std::string_view) override { check(); }

 private:
  void check() {
    ++calls;
    if (std::this_thread::get_id() != runThread.load()) ++strayCalls;
  }
};

// A dataset in the eight-column layout large enough that its 1000 bootstrap replicates take a
// while: the run is cancelled between two blocks of replicates.
std::string manyGenes(int genes) {
  std::string text = "gene\tDn\tLnD\tPn\tLnP\tDs\tLsD\tPs\tLsP\n";
  for (int g = 1; g <= genes; ++g) {
    text += "g" + std::to_string(g) + "\t" + std::to_string(g % 13) + "\t900\t" +
            std::to_string(g % 7) + "\t900\t" + std::to_string(g % 11) + "\t300\t" +
            std::to_string(1 + g % 5) + "\t300\n";
  }
  return text;
}

// A dataset of the Ne analysis: L_P, P, L_D, D per gene.
std::string neGenes(int genes) {
  std::string text = "gene\tLp\tP\tLd\tD\n";
  for (int g = 1; g <= genes; ++g) {
    text += "g" + std::to_string(g) + "\t" + std::to_string(500 + g % 900) + "\t" +
            std::to_string(1 + g % 17) + "\t" + std::to_string(500 + g % 900) + "\t" +
            std::to_string(3 + g % 23) + "\n";
  }
  return text;
}

// What each analysis of the catalogue runs on: its dataset, its lookup table if it reads one,
// and options that make a long run.
struct Case {
  std::string dataset;
  std::string table;
  std::map<std::string, std::string> options;
  std::string cancelledEnd;  // how the report of the cancelled run ends
};

// A bundled example dataset's text.
std::string example(const std::string& name) {
  std::ifstream in(std::string(ZELK_EXAMPLES_DIR) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::map<std::string, Case> cases() {
  const std::string genes = manyGenes(100000);
  const std::map<std::string, std::string> longChain = {{"burnInEditField", "1000000"},
                                                        {"noOfRepsEditField", "10000000"},
                                                        {"samplingEditField", "100"}};
  const auto tables = testing::madeUpTables(5, 8, 16);
  const testing::SimulatedTruth truth;
  std::ostringstream core;
  tables::writeLookupTable(core, testing::madeUpLookupTable(5, 11, 8, 16));
  const auto simulated = [&](dfe::Model model, int classes, int n) {
    return testing::datasetText(testing::simulateGenes(tables, model, 20, classes, n, truth, 7));
  };
  // A bootstrap says it was cancelled; a sampler stops after the report's opening lines.
  const std::string cancelledBootstrap = "  Cancelled before the bootstrap finished\r";
  const std::string opening = "Dataset genes.tsv\t\r\r";
  return {
      {"fww", {genes, "", {}, cancelledBootstrap}},
      {"lrp", {genes, "", {}, cancelledBootstrap}},
      {"fwwuw", {genes, "", {}, cancelledBootstrap}},
      {"neutrality-index", {genes, "", {}, cancelledBootstrap}},
      // The annealing stops at the end of its sweep, before the estimate's lines.
      {"castane-rp",
       {genes, "", {}, "\rMethod of Castane and Rensley-Pike (2004) Mol. Biol. Evol.\t\r\r"}},
      {"rppq", {simulated(dfe::Model::RPPQ, 5, 11), core.str(), longChain, opening}},
      {"rpm", {simulated(dfe::Model::RPM, 5, 11), core.str(), longChain, opening}},
      {"adaptive-strength",
       {testing::datasetText(testing::simulateGenes(testing::madeUpTables(3, 8, 16, 5),
                                                    dfe::Model::RPM, 20, 3, 4, truth, 7)),
        testing::extendedTableText(3, 8, 16, 5), longChain, opening}},
      // Enough genes that the sweep runs on a team of threads.
      {"ne", {neGenes(3000), "", longChain, opening}},
      {"citation", {example("citation.tsv"), "", longChain, opening}},
  };
}

// Runs an analysis on a thread of its own with `chains` chains and checks every call it makes
// on its front end comes from that thread; cancels it from this thread once it has shown
// progress, or lets it complete.
void runOnWorker(const AnalysisInfo& analysis, const Case& c, int chains, bool cancel) {
  testing::TempDir dir;
  ThreadCheckingFrontEnd front;
  front.answers[Zelk::datasetSlot().id] = dir.write("genes.tsv", c.dataset);
  if (!c.table.empty()) front.answers["table"] = dir.write("table.txt", c.table);
  OptionValues values(analysis.options);
  for (const auto& [field, text] : c.options) values.set(field, text);

  // Built on this thread, as the interface thread of a desktop builds them.
  resultsWindow results(&front);
  progressWindow progress(front, front);
  Zelk dataWindow(front, &front);
  RunContext context(dataWindow, results, progress, front, 12345, &front);
  ASSERT_TRUE(context.setChains(chains));
  std::atomic<bool> go{false};
  std::atomic<bool> done{false};
  std::thread worker([&] {
    while (!go.load()) std::this_thread::yield();
    dataWindow.openDataFile();
    if (dataWindow.dataExists) analysis.run(context, values);
    context.finish();
    done = true;
  });
  front.runThread = worker.get_id();
  go = true;

  if (!cancel) {
    worker.join();
    EXPECT_GT(front.calls.load(), 0);
    EXPECT_EQ(front.strayCalls.load(), 0);
    EXPECT_FALSE(context.cancelled());
    EXPECT_EQ(context.refusals(), 0);
    return;
  }
  // Cancel once the run has shown progress, from this thread.
  const auto started = std::chrono::steady_clock::now();
  while (front.progressCalls.load() == 0 && !done.load() &&
         std::chrono::steady_clock::now() - started < 60s) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_FALSE(done.load()) << "the run ended before it could be cancelled";
  context.cancelState().request();
  const auto cancelled = std::chrono::steady_clock::now();
  worker.join();
  const auto stopped = std::chrono::steady_clock::now() - cancelled;

  EXPECT_GT(front.calls.load(), 0);
  EXPECT_EQ(front.strayCalls.load(), 0);
  EXPECT_TRUE(context.cancelled());
  EXPECT_EQ(context.refusals(), 0);
  // The whole run would take minutes; a cancelled one stops at its next cancellation point.
  EXPECT_LT(stopped, 20s);
  EXPECT_TRUE(results.text().ends_with(c.cancelledEnd)) << results.text();
}

TEST(WorkerThread, EveryAnalysisTalksToItsFrontEndFromTheRunsThreadAndStopsWhenCancelled) {
  const auto all = cases();
  for (const AnalysisInfo& analysis : allAnalyses()) {
    SCOPED_TRACE(analysis.command);
    const auto found = all.find(analysis.command);
    ASSERT_NE(found, all.end()) << "no case for this analysis";
    runOnWorker(analysis, found->second, 1, true);
  }
}

// Several chains run on threads of their own; only the run's thread talks to the front end,
// whether the run is cancelled or completes (the pooled report, the tables, the warnings).
TEST(WorkerThread, SamplersWithSeveralChainsTalkOnlyFromTheRunsThread) {
  auto all = cases();
  for (const AnalysisInfo& analysis : allAnalyses()) {
    if (!analysis.samples) continue;
    SCOPED_TRACE(analysis.command);
    Case& c = all.at(analysis.command);
    runOnWorker(analysis, c, 3, true);
    c.options = {
        {"burnInEditField", "200"}, {"noOfRepsEditField", "400"}, {"samplingEditField", "20"}};
    runOnWorker(analysis, c, 3, false);
  }
}

}  // namespace
}  // namespace zelk
