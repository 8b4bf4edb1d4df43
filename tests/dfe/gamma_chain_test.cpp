#include "dfe/gamma_chain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "dfe/dfe_likelihood.h"
#include "dfe_fixtures.h"
#include "mcmc/sampler.h"
#include "mcmc/step_draws.h"
#include "mcmc/team.h"
#include "shell/generator.h"
#include "support/recording_platform.h"

namespace zelk::dfe {
namespace {

constexpr std::int32_t kClasses = 4;

const ModelSettings kGammaModels[] = {
    {Model::RPPQ, true, false, true}, {Model::RPPQ, false, false, true},
    {Model::RPM, true, false, true},  {Model::RPM, true, false, false},
    {Model::RPM, true, true, true},   {Model::RPM, false, true, false},
};

std::string nameOf(const ModelSettings& s) {
  std::string name = s.model == Model::RPPQ ? "RPPQ" : s.estimateAlpha ? "RPM alpha" : "RPM omegaA";
  if (s.includePolymorphism) name += " with polymorphism";
  if (!s.includeSingletons) name += " without singletons";
  return name;
}

// Changes of the total equal to rounding, or both not a number, or the same infinity.
bool sameChange(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  if (std::isinf(a) || std::isinf(b)) return a == b;
  return std::fabs(a - b) <= 1e-7 + 1e-9 * std::fmax(std::fabs(a), std::fabs(b));
}

// Genes simulated from the table, one without any polymorphism; start values spread so
// that genes sit at different grid points, one far above the grid and one far below it.
struct Fixture {
  Fixture(const ModelSettings& settings, std::int32_t genes, bool holes)
      : tables(testing::madeUpTables(kClasses, 8, 12)) {
    if (holes) {
      // A zero class entry (minus infinity or not a number in the likelihood) and the
      // divergence of the first shape row not a number, as a generated table has it.
      for (std::int32_t m = 1; m <= 12; ++m) {
        tables.ePnLookUpTable(2, 3, m) = 0;
        tables.eDnLookUpTable(1, m) = std::numeric_limits<double>::quiet_NaN();
      }
    }
    testing::SimulatedTruth truth;
    truth.theta = 0.004;
    data = testing::simulateGenes(tables, settings.model, genes, kClasses, 2 * kClasses + 1, truth,
                                  31);
    for (std::int32_t f = 1; f <= kClasses; ++f) data(3, 2 + f) = data(3, kClasses + 3 + f) = 0;
    logFact.build(1e6);
    layout = ParameterLayout::of(settings.model, genes, kClasses);
    Generator random(9);
    start.assign(static_cast<std::size_t>(layout.count) + 1, 0.0);
    for (std::int32_t g = 1; g <= genes; ++g) {
      start[static_cast<std::size_t>(2 * g - 1)] = 3000 + 14000 * random.uniform();
      start[static_cast<std::size_t>(2 * g)] = 1e-7 * (0.5 + random.uniform());
    }
    start[1] = 1e9;   // S far above the last column
    start[3] = 1e-6;  // far below the first: the first column
    for (std::int32_t f = 2; f <= kClasses; ++f)
      start[static_cast<std::size_t>(layout.rOffset + f)] = 0.5 + random.uniform();
    start[static_cast<std::size_t>(layout.meanS)] = 0.05;
    start[static_cast<std::size_t>(layout.shape)] = 0.12;
    if (layout.adaptive != 0) start[static_cast<std::size_t>(layout.adaptive)] = 0.2;
    if (layout.divergence != 0) start[static_cast<std::size_t>(layout.divergence)] = 5;
    // Wide limits and widths of a fifth of each value, with a few gene positions held fixed.
    lower.assign(start.size(), 0.0);
    upper.assign(start.size(), 1e9);
    for (std::size_t i = 5; i <= static_cast<std::size_t>(2 * genes); i += 13)
      lower[i] = upper[i] = start[i];
    steps.resize(start.size());
    for (std::size_t i = 1; i < start.size(); ++i) steps[i] = 0.2 * start[i];
  }
  DfeTables tables;
  Matrix data;
  LogFactorials logFact;
  ParameterLayout layout;
  std::vector<double> start, lower, upper, steps;
};

// A shared position (or now and then a gene position) and a value for it.
std::pair<std::int32_t, double> someProposal(const DfeChain& chain, Generator& random) {
  const ParameterLayout& layout = chain.layout();
  const bool gene = random.uniform() < 0.2;
  const auto p = gene ? static_cast<std::int32_t>(random.between1And(2 * layout.genes))
                      : 2 * layout.genes + static_cast<std::int32_t>(
                                               random.between1And(layout.count - 2 * layout.genes));
  const double current = chain.parameters()[static_cast<std::size_t>(p)];
  double x = current * (0.7 + 0.6 * random.uniform());
  if (p == layout.adaptive) x = current + 0.1 * (random.uniform() - 0.5);
  return {p, x};
}

// Sweeps the gene positions with the fixture's limits and a chain's own step widths.
void sweep(DfeChain& chain, const Fixture& fixture, std::vector<double>& steps,
           std::uint64_t stepKey) {
  DfeChain::GeneMoves moves{stepKey, fixture.lower, fixture.upper, steps};
  chain.sweepLocal(moves);
}

TEST(GammaChain, TakesTheSameChangesAndStepsAsTheGeneralLikelihood) {
  // Driven by the same sweeps and proposals, GammaChain and the general likelihood (checked
  // term by term against the literal sum) give the same changes, so the same decisions,
  // parameters and step widths; over several batches of genes with a partial last one,
  // genes entering and leaving the grid, fixed positions, and tables with holes. With 70
  // genes the chain fills its grid rows whole, with 9 column by column as genes read them.
  for (const std::int32_t genes : {70, 9}) {
    for (const bool holes : {false, true}) {
      for (const ModelSettings& settings : kGammaModels) {
        const std::string name = nameOf(settings) + (holes ? ", table with holes" : "") + ", " +
                                 std::to_string(genes) + " genes";
        Fixture fixture(settings, genes, holes);
        GammaChain fast(settings, fixture.data, kClasses, fixture.tables, fixture.logFact);
        DfeLikelihood general(settings, fixture.data, kClasses, fixture.tables, fixture.logFact);
        fast.start(fixture.start);
        general.start(fixture.start);
        std::vector<double> fastSteps = fixture.steps, generalSteps = fixture.steps;
        const StepDraws draws(17);
        Generator random(23);
        int differences = 0;
        for (int round = 1; round <= 60 && differences == 0; ++round) {
          sweep(fast, fixture, fastSteps, draws.stepKey(round));
          sweep(general, fixture, generalSteps, draws.stepKey(round));
          if (fast.parameters() != general.parameters() || fastSteps != generalSteps) {
            ADD_FAILURE() << name << ": the sweep of round " << round << " went another way";
            ++differences;
          }
          for (int i = 0; i < 20; ++i) {
            const auto [p, x] = someProposal(general, random);
            const double a = fast.propose(p, x);
            const double b = general.propose(p, x);
            if (!sameChange(a, b)) {
              ADD_FAILURE() << name << ", round " << round << ", position " << p << ": " << a
                            << " against " << b;
              ++differences;
            }
            if (random.uniform() < 0.6) {
              fast.accept();
              general.accept();
            }
          }
        }
        EXPECT_EQ(fast.parameters(), general.parameters()) << name;
        for (std::int32_t g = 1; g <= fixture.layout.genes; ++g) {
          EXPECT_TRUE(sameChange(fast.geneValue(g), general.geneValue(g)))
              << name << ", gene " << g << ": " << fast.geneValue(g) << " against "
              << general.geneValue(g);
        }
        EXPECT_TRUE(sameChange(fast.total(), general.total())) << name;
      }
    }
  }
}

TEST(GammaChain, ATeamOfThreadsGivesTheSameNumbersAsOneThread) {
  for (const ModelSettings& settings : {ModelSettings{Model::RPM, true, false, true},
                                        ModelSettings{Model::RPM, true, true, false}}) {
    Fixture fixture(settings, 1000, false);
    GammaChain alone(settings, fixture.data, kClasses, fixture.tables, fixture.logFact);
    GammaChain together(settings, fixture.data, kClasses, fixture.tables, fixture.logFact);
    mcmc::Team team(3);
    together.setTeam(&team);
    alone.start(fixture.start);
    together.start(fixture.start);
    std::vector<double> aloneSteps = fixture.steps, togetherSteps = fixture.steps;
    const StepDraws draws(5);
    Generator random(6);
    for (int round = 1; round <= 20; ++round) {
      sweep(alone, fixture, aloneSteps, draws.stepKey(round));
      sweep(together, fixture, togetherSteps, draws.stepKey(round));
      for (int i = 0; i < 10; ++i) {
        const auto [p, x] = someProposal(alone, random);
        const double a = alone.propose(p, x);
        const double b = together.propose(p, x);
        EXPECT_TRUE(a == b || (std::isnan(a) && std::isnan(b))) << a << " against " << b;
        if (random.uniform() < 0.6) {
          alone.accept();
          together.accept();
        }
      }
    }
    EXPECT_EQ(aloneSteps, togetherSteps);
    EXPECT_EQ(alone.parameters(), together.parameters());
    EXPECT_EQ(alone.total(), together.total());
  }
}

// A GammaChain that leaves the sampler to decide its shared positions one at a time.
class OneAtATime final : public DfeChain {
 public:
  explicit OneAtATime(GammaChain& chain) : chain_(chain) {}
  const ParameterLayout& layout() const override { return chain_.layout(); }
  void start(const std::vector<double>& parameters) override { chain_.start(parameters); }
  double propose(std::int32_t p, double x) override { return chain_.propose(p, x); }
  void accept() override { chain_.accept(); }
  void sweepLocal(GeneMoves& moves) override { chain_.sweepLocal(moves); }
  const std::vector<double>& parameters() const override { return chain_.parameters(); }
  double geneValue(std::int32_t g) const override { return chain_.geneValue(g); }
  double total() const override { return chain_.total(); }
  void setTeam(mcmc::Team* team) override { chain_.setTeam(team); }

 private:
  GammaChain& chain_;
};

struct NoRecords final : mcmc::SampleRecorder {
  std::string record(const mcmc::Chain&, std::int32_t, std::int32_t) override { return {}; }
};

// The class weights decided together take the same steps, widths and counted decisions as
// one at a time, with a class left out of the likelihood and a weight held fixed. (The
// wrapper, which reads its positions' values only through parameters() and does not count
// its sweeps' moves, has them counted by the sampler's comparison of the values, against
// the chain's own count of the positions its sweep moved.)
TEST(GammaChain, ClassWeightsDecidedTogetherAsOneAtATime) {
  for (const ModelSettings& settings : {ModelSettings{Model::RPM, true, false, true},
                                        ModelSettings{Model::RPPQ, false, false, true}}) {
    Fixture fixture(settings, 30, false);
    const auto fixed = static_cast<std::size_t>(fixture.layout.rOffset + kClasses);
    fixture.lower[fixed] = fixture.upper[fixed] = fixture.start[fixed];
    GammaChain together(settings, fixture.data, kClasses, fixture.tables, fixture.logFact);
    GammaChain plain(settings, fixture.data, kClasses, fixture.tables, fixture.logFact);
    OneAtATime alone(plain);
    std::vector<double> togetherSteps = fixture.steps, aloneSteps = fixture.steps;
    mcmc::Acceptance togetherCounted, aloneCounted;
    const mcmc::Schedule schedule{.burnIn = 0, .reps = 300, .sampling = 100};
    for (auto [chain, steps, counted] :
         {std::tuple{static_cast<DfeChain*>(&together), &togetherSteps, &togetherCounted},
          std::tuple{static_cast<DfeChain*>(&alone), &aloneSteps, &aloneCounted}}) {
      testing::RecordingPlatform platform;
      testing::RecordingProgressDisplay view;
      progressWindow progress(view, platform);
      NoRecords records;
      chain->start(fixture.start);
      mcmc::runSampler(*chain, {fixture.lower, fixture.upper, *steps},
                       mcmc::StepRule::AdaptOnDecision, schedule, 41, records, progress,
                       CancelState{}, counted);
    }
    EXPECT_EQ(together.parameters(), plain.parameters());
    EXPECT_EQ(togetherSteps, aloneSteps);
    EXPECT_EQ(togetherCounted.proposed, aloneCounted.proposed);
    EXPECT_EQ(togetherCounted.accepted, aloneCounted.accepted);
    EXPECT_EQ(togetherCounted.localAccepted, aloneCounted.localAccepted);
    EXPECT_EQ(together.total(), plain.total());
  }
}

}  // namespace
}  // namespace zelk::dfe
