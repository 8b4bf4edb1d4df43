#pragma once
// The generator's options window as a model: its options record, the checks that refuse
// unusable settings before any work, and the run that computes a table and writes it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/cancel.h"
#include "common/file_slot.h"
#include "common/options.h"
#include "common/platform.h"
#include "common/refusal.h"
#include "tablegen/table_generator.h"
#include "tables/lookup_table.h"

namespace zelk::tablegen {

// One row of the class list: the "Lower" and "Upper" cells as typed.
struct ClassRow {
  std::string lower;
  std::string upper;
};

// Everything a run needs, checked.
struct TablePlan {
  LookupTable table;  // sample size, classes, neutral expectations, grid axes; no values yet
  TableGrid grid;
  Layout layout = Layout::Core;
  Precision precision = Precision::Standard;
  // The extended layout's adaptive grid: its header fields, no values yet.
  tables::AdaptiveGrid adaptive;
  std::vector<std::string> notes;  // what the user should know about the settings
};

class optionsFoldedWindow {
 public:
  static constexpr int kListRows = 50;
  // The message a run shows when it has written its table.
  static constexpr const char* kFinished = "Finished";

  // Field names of the options record.
  static constexpr const char* kSampleSize = "sampleSizeEditField";
  static constexpr const char* kAllFrequencies = "generateAllFrequencies";
  static constexpr const char* kClassList = "frequencyListBox";
  static constexpr const char* kMeanLower = "meanSLowerEditField";
  static constexpr const char* kMeanUpper = "meanSUpperEditField";
  static constexpr const char* kMeanSteps = "meanSNoStepEditField";
  static constexpr const char* kBetaLower = "betaLowerEditField";
  static constexpr const char* kBetaUpper = "betaUpperEditField";
  static constexpr const char* kBetaSteps = "noOfBetasEditField";
  static constexpr const char* kLayout = "tableLayout";
  static constexpr const char* kPrecision = "tablePrecision";
  static constexpr const char* kSaLower = "saLowerEditField";
  static constexpr const char* kSaUpper = "saUpperEditField";
  static constexpr const char* kSaSteps = "saNoStepEditField";

  // The window's controls, groups, captions and defaults. The class list is held as text,
  // one "LOWER:UPPER" item per row, items separated by commas.
  static const std::vector<OptionSpec>& options();
  // The save dialog of the table to write (flag --out).
  static const FileSlot& tableSlot();

  // The class list text as rows.
  static std::vector<ClassRow> classRows(const std::string& listText);

  // Reads and checks the settings. Refused (with a message naming the field and its
  // value): a sample size below 2, a step count that is not a positive whole number,
  // equal limits, a mean limit that is not positive, a lower limit above its upper limit,
  // a class outside 1..n-1 or with its lower bound above its upper bound, an empty class
  // list, a shape limit below 0, limits too close together to be stepped in double
  // precision, a table too large to hold; for the extended layout, a class list (its classes
  // are the allele counts 1..n) and adaptive strength limits or steps that are unusable as
  // those of the mean. An empty "Lower" cell ends the class list; classes
  // after it are ignored, and a note of the plan says so. When rounding ends the mean axis a
  // step short of its upper limit, a note says where it ends and which upper limit keeps
  // the last step.
  static Checked<TablePlan> plan(const OptionValues& values);

  enum class Outcome { Completed, Refused, Cancelled };

  // Checks the settings, asks for the file to write (tableSlot), computes the table and
  // writes it through a temporary file beside the target, renamed into place only when
  // complete: a refused, cancelled or failed run leaves no file under the chosen name. Shows
  // "Finished" when done. Cancelled when the cancel state is set during the computation.
  static Outcome run(const OptionValues& values, Platform& platform, const CancelState& cancel,
                     int threads, GenerationProgress* progress);
};

}  // namespace zelk::tablegen
