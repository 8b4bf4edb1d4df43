#pragma once
// A lookup table the DFE tests compute with the generator, once per sample size.

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "common/cancel.h"
#include "support/recording_platform.h"
#include "tablegen/options_folded_window.h"
#include "tablegen/table_generator.h"
#include "tablegen/tablegen_fixtures.h"
#include "tables/lookup_table.h"

namespace zelk::testing {

// A table computed by the generator for all classes of sample size n, shapes 0 to 0.5 in
// 10 steps and means 10 to 100000 in 16 steps: small, but computed like any other.
inline const tables::LookupTable& generatedTable(std::int32_t n) {
  static std::map<std::int32_t, tables::LookupTable> made;
  auto found = made.find(n);
  if (found == made.end()) {
    const std::string size = std::to_string(n);
    auto planned = tablegen::optionsFoldedWindow::plan(
        windowSettings({{tablegen::optionsFoldedWindow::kSampleSize, size.c_str()},
                        {tablegen::optionsFoldedWindow::kBetaSteps, "10"},
                        {tablegen::optionsFoldedWindow::kMeanUpper, "100000"},
                        {tablegen::optionsFoldedWindow::kMeanSteps, "16"}}));
    RecordingPlatform platform;
    tablegen::generateTable(planned->table, planned->grid, {.threads = 2}, platform,
                            zelk::CancelState{}, nullptr);
    found = made.emplace(n, std::move(planned->table)).first;
  }
  return found->second;
}

}  // namespace zelk::testing
