#pragma once
// The citation analysis, as the front ends list it.

#include <vector>

#include "shell/analysis.h"

namespace zelk {

std::vector<AnalysisInfo> citationAnalyses();

}  // namespace zelk
