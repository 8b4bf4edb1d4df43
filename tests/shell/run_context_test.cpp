/*
 * Tests RunContext, which stands between an analysis and the data window, result writer and
 * platform. It derives a random seed for each dataset and chain, and reports dataset starts,
 * refusals and ends to the writer. It also remembers the file last chosen for each file slot.
 */
#include "shell/run_context.h"

#include <gtest/gtest.h>

#include <set>

#include "support/analysis_bench.h"

namespace zelk {
namespace {

TEST(RunContext, EachDatasetAndChainHasItsOwnStreamAndTheFirstIsTheSeedItself) {
  // The seeds include 0 and the all-ones value. For each seed, the 50 × 8 dataset and chain pairs
  // must give 400 distinct streams, and pair (0, 0) the seed itself.
  for (const std::uint64_t seed : {0ULL, 1ULL, 12345ULL, ~0ULL}) {
    EXPECT_EQ(RunContext::streamSeed(seed, 0, 0), seed);
    std::set<std::uint64_t> streams;
    for (int dataset = 0; dataset < 50; ++dataset)
      for (int chain = 0; chain < 8; ++chain)
        streams.insert(RunContext::streamSeed(seed, dataset, chain));
    EXPECT_EQ(streams.size(), 50u * 8u) << seed;
  }
}

// B is refused by the reader, so indices skip 1. The writer sees that refusal between A's end and
// C's start, followed by C's own refusal from the analysis.
TEST(RunContext, TellsTheWriterWhereDatasetsBeginAndWhatWasRefused) {
  // Three datasets; the second has a line wider than its first gene line and is refused by
  // the reader.
  testing::AnalysisBench bench("A\tx\ng1\t1\n#\nB\tx\ng1\t1\ng2\t1\t2\n#\nC\tx\ng1\t1\ng2\t2\n");
  RunContext& run = bench.context;
  run.dataWindow.startAnalysis = true;
  std::string description;
  Matrix matrix;
  std::vector<int> indices;
  while (run.getData(description, matrix)) {
    indices.push_back(run.dataWindow.datasetIndex());
    if (description == "C\tx") run.refuse("C is refused by the analysis", "x");
  }
  // finish closes the last dataset, giving the final "end".
  run.finish();
  // Datasets keep their place in the file, the refused one counted.
  EXPECT_EQ(indices, (std::vector<int>{0, 2}));
  EXPECT_EQ(bench.writer.calls,
            (std::vector<std::string>{
                "dataset 0 A\tx 1", "end",
                "refusal genes.tsv: line 6 has 3 fields, but the first gene line (line 5) has 2; "
                "field 3 holds \"2\"",
                "dataset 2 C\tx 2", "refusal C is refused by the analysis", "end"}));
  EXPECT_EQ(bench.writer.refusals[0].line, 6);
  EXPECT_EQ(bench.writer.refusals[0].field, "3");
  EXPECT_EQ(bench.writer.refusals[1].field, "x");
  EXPECT_EQ(run.refusals(), 2);
}

// Three requests for the same slot: a cancelled one returns nullopt, and files() keeps the latest
// path per slot after the dataset. platform.slots records four dialogs, the bench's dataset open
// first.
TEST(RunContext, KeepsTheFilesItWasGivenBySlot) {
  testing::AnalysisBench bench("A\tx\ng1\t1\n");
  const FileSlot table = FileSlot::open("table", "Select a lookup table", "table", "");
  bench.platform.openAnswers = {"/first/table.txt", std::nullopt, "/second/table.txt"};
  EXPECT_EQ(bench.context.file(table), std::filesystem::path("/first/table.txt"));
  EXPECT_EQ(bench.context.file(table), std::nullopt);  // cancelled
  EXPECT_EQ(bench.context.file(table), std::filesystem::path("/second/table.txt"));
  const auto files = bench.context.files();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].first, "dataset");
  EXPECT_EQ(files[0].second.filename(), "genes.tsv");
  EXPECT_EQ(files[1],
            (std::pair<std::string, std::filesystem::path>{"table", "/second/table.txt"}));
  EXPECT_EQ(bench.platform.slots, (std::vector<std::string>{"dataset", "table", "table", "table"}));
}

}  // namespace
}  // namespace zelk
