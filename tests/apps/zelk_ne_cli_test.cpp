// The Ne analysis through the real zelk binary: the report and its sample file, a file of
// several datasets, and refused settings and datasets with their messages and exit status.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/programs.h"
#include "support/temp_dir.h"

namespace {

using zelk::testing::Outcome;
using zelk::testing::runIn;
using zelk::testing::TempDir;
using zelk::testing::zelk;

const std::string kExamples = ZELK_EXAMPLES_DIR;
const std::string kChain = "--burn-in 100 --reps 1000 --sampling 10 --quiet --seed 3";

TEST(ZelkNe, ReportsBothShapesAndSavesTheSamples) {
  TempDir dir;
  const Outcome run =
      zelk(dir, "ne " + kChain + " --recombination none --posteriors yes --samples s.txt " +
                    kExamples + "/ne.tsv");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.rfind("\nRunning method of Nettleby et al. to infer the distribution of "
                          "Ne\t\n\nDataset ne.tsv\t\n\nShape for mutation = ",
                          0),
            0u)
      << run.out;
  EXPECT_NE(run.out.find("\nShape for Ne = "), std::string::npos) << run.out;
  const std::string samples = dir.read("s.txt");
  EXPECT_EQ(samples.rfind("Step\tLogLike\tMutation Shape\tNe Shape\tNe1\tNe2\t", 0), 0u);
  EXPECT_NE(samples.find("\tNe60\n"), std::string::npos);
  // 100 samples and the header.
  EXPECT_EQ(std::count(samples.begin(), samples.end(), '\n'), 101);
  // The same seed gives the same report.
  EXPECT_EQ(
      zelk(dir, "ne " + kChain + " --recombination none --posteriors yes " + kExamples + "/ne.tsv")
          .out,
      run.out);
}

TEST(ZelkNe, RefusesSettingsAndDatasetsItCannotRunNamingThem) {
  TempDir dir;
  dir.write("four.tsv", "gene\tLp\tP\tLd\tD\ng1\t100\t4\t100\t6\n");
  struct Case {
    std::string arguments;
    std::string message;
  };
  const Case cases[] = {
      {"--shape 0", "zelk: Shape: the start value \"0\" must lie strictly between 0 and 100"},
      {"--prop-width -1", "zelk: Prop. width: \"-1\" must be 0 or more"},
      {"--sampling 0", "zelk: Sampling: \"0\" would record no sample"},
      {"--recombination none four.tsv",
       "zelk: four.tsv: the dataset starting on line 1: with no recombination the number of "
       "sequences is read from "
       "column 5"},
  };
  for (const Case& c : cases) {
    const std::string dataset =
        c.arguments.ends_with(".tsv") ? "" : " " + kExamples + "/ne_polymorphism.tsv";
    const Outcome run = zelk(dir, "ne --quiet --seed 1 " + c.arguments + dataset);
    EXPECT_EQ(run.status, 1) << c.arguments;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

TEST(ZelkNe, AFileOfSeveralDatasetsTabulatesThemAndSavesNoSamples) {
  TempDir dir;
  const std::string genes = "g1\t900\t7\t900\t20\ng2\t1500\t22\t1500\t31\ng3\t600\t2\t600\t14\n";
  dir.write("two.tsv", "One\n" + genes + "#\nTwo\n" + genes);
  const Outcome run = zelk(dir, "ne " + kChain + " --samples s.txt two.tsv");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("U shape\t       SE\t            Ne shape\t      SE\t            \n"
                         "One\t"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\nTwo\t"), std::string::npos) << run.out;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "s.txt"));
}

// Every sampler, not only the DFE one, warns about a chain that never moved and refuses a
// sample table that would not fit in memory.
TEST(ZelkNeCli, SamplersSayWhenTheChainDidNotMoveOrWouldNotFit) {
  TempDir dir;
  const struct {
    std::string analysis;
    std::string file;
    std::string warning;
  } stuck[] = {
      {"ne", "ne.tsv", "Shape for Ne never changed in the 100 recorded samples"},
      {"citation", "citation.tsv", "sigma never changed in the 100 recorded samples"},
  };
  for (const auto& c : stuck) {
    const Outcome run = zelk(dir, c.analysis + " --prop-width 0 --quiet --seed 1 --burn-in 10 " +
                                      "--reps 1000 --sampling 10 " + kExamples + "/" + c.file);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(
        run.err.find("zelk: warning: " + c.file + ": the dataset starting on line 1: " + c.warning),
        std::string::npos)
        << run.err;
  }
  // Without divergence data the mutation shape is fixed by the model: no warning for it.
  const Outcome fixed = zelk(dir, "ne --quiet --seed 1 " + kExamples + "/ne_polymorphism.tsv");
  EXPECT_EQ(fixed.err, "");
  for (const auto& [analysis, file] :
       {std::pair{"ne --posteriors yes", "ne.tsv"}, std::pair{"citation", "citation.tsv"}}) {
    const Outcome huge = zelk(dir, std::string(analysis) +
                                       " --quiet --seed 1 --burn-in 0 --reps 2000000000 "
                                       "--sampling 1 " +
                                       kExamples + "/" + file);
    EXPECT_EQ(huge.status, 1) << analysis;
    EXPECT_NE(huge.err.find("zelk: This run would need about "), std::string::npos) << huge.err;
  }
}

// --chains N runs N chains: the samples file and the JSON table gain a first column Chain,
// the run's record keeps the setting, and the first chain's samples are those of one chain.
// A number of chains that is not a whole number from 1 is a usage error naming the flag, and
// only the samplers take the flag.
TEST(ZelkNeCli, SeveralChainsMarkTheirSamplesAndBadCountsAreRefused) {
  TempDir dir;
  const std::string dataset = kExamples + "/ne.tsv";
  const Outcome one = zelk(dir, "ne " + kChain + " --samples one.txt " + dataset);
  ASSERT_EQ(one.status, 0) << one.err;
  const Outcome three =
      zelk(dir, "ne " + kChain + " --chains 3 --samples three.txt --json three.json " + dataset);
  ASSERT_EQ(three.status, 0) << three.err;
  const std::string single = dir.read("one.txt");
  const std::string pooled = dir.read("three.txt");
  EXPECT_EQ(std::count(pooled.begin(), pooled.end(), '\n'), 301);
  EXPECT_EQ(pooled.rfind("Chain\tStep\tLogLike\tMutation Shape\tNe Shape\n", 0), 0u);
  // Chain 1's rows are the one-chain run's rows with "1\t" in front.
  std::string firstChain;
  std::size_t at = pooled.find('\n') + 1;
  for (int r = 0; r < 100; ++r) {
    const std::size_t end = pooled.find('\n', at);
    ASSERT_EQ(pooled.substr(at, 2), "1\t");
    firstChain += pooled.substr(at + 2, end + 1 - at - 2);
    at = end + 1;
  }
  EXPECT_EQ(firstChain, single.substr(single.find('\n') + 1));
  EXPECT_EQ(pooled.substr(at, 2), "2\t");
  const std::string json = dir.read("three.json");
  EXPECT_NE(json.find("\"chains\": \"3\""), std::string::npos);
  EXPECT_NE(json.find("\"Chain\",\n"), std::string::npos);
  EXPECT_NE(json.find("\"acceptance\""), std::string::npos);

  for (const char* bad : {"0", "x", "-2", "1.5", "65"}) {
    SCOPED_TRACE(bad);
    const Outcome refused = zelk(dir, "ne " + kChain + " --chains " + bad + " " + dataset);
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("--chains"), std::string::npos) << refused.err;
  }
  const Outcome bootstrap = zelk(dir, "fww --chains 2 " + kExamples + "/four_column.tsv");
  EXPECT_EQ(bootstrap.status, 2);
  EXPECT_NE(bootstrap.err.find("fww does not take --chains"), std::string::npos) << bootstrap.err;
  EXPECT_EQ(zelk(dir, "ne " + kChain + " --diagnostics maybe " + dataset).status, 2);
  EXPECT_EQ(zelk(dir, "ne " + kChain + " --diagnostics yes " + dataset).status, 0);
}

}  // namespace
