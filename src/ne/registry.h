#pragma once
// The analysis of the distribution of Ne across genes, as the front ends list it.

#include <vector>

#include "shell/analysis.h"

namespace zelk {

std::vector<AnalysisInfo> neAnalyses();

}  // namespace zelk
