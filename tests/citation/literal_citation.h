#pragma once
// The citation model's likelihood and sampler written plainly from their definitions: each
// paper's three terms with the textbook logistic ratios, and every paper evaluated afresh
// for every coefficient. Tests compare the program's chain with it, and the benchmark
// measures the program against it.

#include <cstdint>
#include <vector>

#include "shell/matrix.h"

namespace zelk::testing {

struct LiteralCitation {
  Matrix data;  // papers in rows 1..N: impact factor, score, citations
  std::int32_t IFthreshold = 10;
  std::int32_t scoreThreshold = 2;

  std::int32_t papers() const { return data.rows(); }
  // Paper i's log-likelihood at the parameter vector (1-based, N + 9 entries).
  double logLikelihood(std::int32_t i, const std::vector<double>& parameters) const;
};

// The state a run starts from, 1-based.
struct LiteralStart {
  std::vector<double> parameters, lower, upper, steps;
};

// Runs burnIn + reps steps and returns the sample rows (step, total log-likelihood, the nine
// coefficients, the merits' mean and standard deviation, the merits of papers 1, 101, 201,
// 301 and 401 or not-a-number), drawing as the program's sampler does from `seed`.
std::vector<std::vector<double>> literalCitationSamples(const LiteralCitation& model,
                                                        LiteralStart start, std::int32_t reps,
                                                        std::int32_t burnIn, std::int32_t sampling,
                                                        std::uint64_t seed);

}  // namespace zelk::testing
