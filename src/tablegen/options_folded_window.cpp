/*
 * Describes, checks and runs the generation of a lookup table. options() lists each field with its
 * control, default and command-line flag. plan() turns the OptionValues into a TablePlan (sample
 * size, frequency classes, neutral expectations, the beta and log meanS grids and, for the
 * extended layout, the adaptive Sa grid) or into a Refusal naming the first field that cannot be
 * used. run() plans, shows the plan's notes, asks the platform for a target, checks the target and
 * the memory, generates the table into an AtomicFile and commits it. Messages go through the
 * platform, and cancel and progress pass straight to the generation.
 */
#include "tablegen/options_folded_window.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>

#include "common/atomic_file.h"
#include "common/memory.h"
#include "common/numbers.h"
#include "tablegen/integrands.h"

namespace zelk::tablegen {
namespace {

// The most values a table may hold: about 4 GB of doubles while it is computed.
constexpr double kMostValues = 5e8;

// Only spaces and tabs are stripped; a text that holds nothing else gives an empty string.
std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

bool isWhole(double value) {
  return std::isfinite(value) && value == std::floor(value);
}

// A grid axis read from its three fields; empty message when usable.
struct AxisSettings {
  double lower = 0.0;
  double upper = 0.0;
  // Kept as a double as read; checkAxis refuses it unless it is a whole number of at least 1.
  double steps = 0.0;
};

// The checks run in a fixed order (steps, finiteness, sign, equality, order), so a refusal names
// the field of the first failure only. Logarithmic axes need limits above 0 because their logs are
// stepped, while linear ones accept 0. Returns nothing when the axis is usable.
std::optional<Refusal> checkAxis(const OptionValues& values, const char* lowerField,
                                 const char* upperField, const char* stepsField,
                                 const std::string& name, bool logarithmic, AxisSettings& axis) {
  const std::string& lowerText = values.text(lowerField);
  const std::string& upperText = values.text(upperField);
  const std::string& stepsText = values.text(stepsField);
  axis.lower = leadingNumber(lowerText);
  axis.upper = leadingNumber(upperText);
  axis.steps = leadingNumber(stepsText);
  if (!isWhole(axis.steps) || axis.steps < 1)
    return Refusal::ofField("The number of " + name +
                                " steps must be a positive whole number, not " + quoted(stepsText) +
                                ".",
                            stepsField);
  if (!std::isfinite(axis.lower))
    return Refusal::ofField(
        "The " + name + " lower limit must be a finite number, not " + quoted(lowerText) + ".",
        lowerField);
  if (!std::isfinite(axis.upper))
    return Refusal::ofField(
        "The " + name + " upper limit must be a finite number, not " + quoted(upperText) + ".",
        upperField);
  if (logarithmic && !(axis.lower > 0))
    return Refusal::ofField(
        "The " + name + " lower limit must be positive, not " + quoted(lowerText) + ".",
        lowerField);
  if (logarithmic && !(axis.upper > 0))
    return Refusal::ofField(
        "The " + name + " upper limit must be positive, not " + quoted(upperText) + ".",
        upperField);
  // A shape below 0 is no gamma distribution: its expectations would come out negative.
  if (!logarithmic && axis.lower < 0)
    return Refusal::ofField(
        "The " + name + " lower limit must be 0 or more, not " + quoted(lowerText) + ".",
        lowerField);
  if (!logarithmic && axis.upper < 0)
    return Refusal::ofField(
        "The " + name + " upper limit must be 0 or more, not " + quoted(upperText) + ".",
        upperField);
  // Equal limits would give a step of 0.
  if (axis.lower == axis.upper)
    return Refusal::ofField("The " + name + " lower and upper limits are equal (" +
                                quoted(lowerText) + " and " + quoted(upperText) +
                                "): there is no range to step over.",
                            upperField);
  if (axis.lower > axis.upper)
    return Refusal::ofField("The " + name + " lower limit " + quoted(lowerText) +
                                " is above its upper limit " + quoted(upperText) + ".",
                            lowerField);
  return std::nullopt;
}

// The log-mean grid of the limits and step count, as the plan steps it.
std::vector<double> logMeanGrid(double lower, double upper, double steps) {
  // Uses the same gridValues call, with the same cap of steps + 2 values, as the stepping in plan,
  // so a candidate limit is judged by the grid the table would get.
  const double first = std::log(lower);
  return gridValues(first, (std::log(upper) - first) / steps, std::log(upper),
                    static_cast<std::size_t>(steps) + 2);
}

// Six significant digits, without an exponent below 10^15.
std::string roundedText(double value) {
  char text[48];
  std::snprintf(text, sizeof text, "%.6g", value);
  // %.6g turns to an exponent from 10^6 on, so 1000000 would print as 1e+06; values from 1 to
  // below 10^15 are then printed again in fixed notation, without decimals.
  if (std::string_view(text).find('e') != std::string_view::npos && value >= 1 && value < 1e15)
    std::snprintf(text, sizeof text, "%.0f", value);
  return text;
}

// The shortest decimal text (fixed notation below 10^15) of a number above `above` near
// `value`.
std::string shortestTextAbove(double value, double above) {
  char text[48];
  // Tries 0 to 17 decimals until the text reads back above `above`, and keeps the last try if none
  // does; 1000000.0012 above 1000000 prints "1000000", "1000000.0" and "1000000.00", then stops at
  // "1000000.001". Values from 10^15 on use %g with digits + 1 significant digits.
  for (int digits = 0; digits <= 17; ++digits) {
    if (value < 1e15) {
      std::snprintf(text, sizeof text, "%.*f", digits, value);
    } else {
      std::snprintf(text, sizeof text, "%.*g", digits + 1, value);
    }
    if (leadingNumber(text) > above) break;
  }
  return text;
}

// When rounding carries the last sum of the mean axis past its upper limit, the axis ends a
// step short of the limit asked for. Says where it ends and, when one is found, an upper
// limit a little above the one asked for whose stepping keeps its last value.
std::string shortMeanAxisNote(const AxisSettings& mean, const std::string& upperText,
                              const std::vector<double>& logMeans) {
  const auto steps = static_cast<long long>(mean.steps);
  std::string note = "The meanS axis ends at " + roundedText(std::exp(logMeans.back())) +
                     ", below its upper limit " + quoted(upperText) +
                     ": the last step, rounded, passes the limit, so the table has " +
                     std::to_string(logMeans.size()) + " meanS columns, not " +
                     std::to_string(steps + 1) + ".";
  // Tries nudges from 1e-9 to 1e-3 in tenfold steps, seven in all, and accepts the first candidate
  // whose grid has steps + 1 values and ends at or above the limit asked for.
  for (double nudge = 1e-9; nudge < 2e-3; nudge *= 10) {
    const std::string text = shortestTextAbove(mean.upper * (1 + nudge), mean.upper);
    const double candidate = leadingNumber(text);
    // Skips a candidate whose text rounds back to the limit or below it, or is not finite.
    if (!(candidate > mean.upper) || !std::isfinite(candidate)) continue;
    const auto grid = logMeanGrid(mean.lower, candidate, mean.steps);
    if (grid.size() == static_cast<std::size_t>(steps) + 1 && std::exp(grid.back()) >= mean.upper) {
      return note + " An upper limit of " + text +
             " keeps the last step: " + std::to_string(steps + 1) + " columns from " +
             roundedText(mean.lower) + " to " + roundedText(std::exp(grid.back())) + ".";
    }
  }
  return note +
         " Raise the upper limit a little, or change the number of steps, to keep the "
         "last step.";
}

// Why the table cannot be written under the target name, when something other than a
// regular file (or nothing) is there; links are followed.
std::optional<std::string> unusableTarget(const std::filesystem::path& target) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::file_status status = fs::status(target, error);
  // With the error_code overload, a status that cannot be read counts as absent, as a missing file
  // does; both, like a regular file, leave the name usable.
  if (!fs::exists(status) || fs::is_regular_file(status)) return std::nullopt;
  std::string what = "it is not a regular file";
  if (fs::is_directory(status)) {
    what = "it is a folder";
  } else if (fs::is_fifo(status)) {
    what = "it is a named pipe (FIFO)";
  } else if (fs::is_character_file(status) || fs::is_block_file(status)) {
    what = "it is a device";
  } else if (fs::is_socket(status)) {
    what = "it is a socket";
  }
  return "cannot write the lookup table to " + target.string() + ": " + what +
         ", and only a regular file is replaced by the table; give the name of a new file or "
         "of an earlier table";
}

}  // namespace

const std::vector<OptionSpec>& optionsFoldedWindow::options() {
  // A function-local static: the list is built once, on the first call, and the same vector is
  // returned after that.
  static const std::vector<OptionSpec> record = {
      {.field = kSampleSize,
       .controlName = kSampleSize,
       .caption = "Sample size",
       .group = "Sample size",
       .kind = OptionKind::Integer,
       .defaultText = "",
       .choices = {},
       .flag = "sample-size",
       .help = "the number of sequences sampled, n (at least 2)"},
      {.field = kAllFrequencies,
       .controlName = "Generate all frequencies",
       .caption = "Generate all frequencies",
       .group = "Frequency classes",
       .kind = OptionKind::Choice,
       .defaultText = "yes",
       .choices = {{.controlName = "yesButton", .caption = "Yes", .value = "yes", .token = "all"},
                   {.controlName = "noButton", .caption = "No", .value = "no", .token = "list"}},
       .flag = "",
       .help = "one class per allele count 1..n/2, or the classes of the list"},
      {.field = kClassList,
       .controlName = kClassList,
       .caption = "Lower, Upper",
       .group = "Frequency classes",
       .kind = OptionKind::Text,
       .defaultText = "",
       .choices = {},
       .flag = "classes",
       .help = "\"all\", or the folded classes as LOWER:UPPER,LOWER:UPPER,... (allele counts)"},
      {.field = kMeanLower,
       .controlName = kMeanLower,
       .caption = "Lower",
       .group = "meanS - limits and no of steps",
       .kind = OptionKind::Number,
       .defaultText = "10",
       .choices = {},
       .flag = "mean-lower",
       .help = "lower limit of the mean selection strength (positive)"},
      {.field = kMeanUpper,
       .controlName = kMeanUpper,
       .caption = "Upper",
       .group = "meanS - limits and no of steps",
       .kind = OptionKind::Number,
       .defaultText = "1000000",
       .choices = {},
       .flag = "mean-upper",
       .help = "upper limit of the mean selection strength"},
      {.field = kMeanSteps,
       .controlName = kMeanSteps,
       .caption = "Steps",
       .group = "meanS - limits and no of steps",
       .kind = OptionKind::Integer,
       .defaultText = "100",
       .choices = {},
       .flag = "mean-steps",
       .help = "number of steps between the limits, on the log scale"},
      {.field = kBetaLower,
       .controlName = kBetaLower,
       .caption = "Lower",
       .group = "Beta - limits and no of steps",
       .kind = OptionKind::Number,
       .defaultText = "0",
       .choices = {},
       .flag = "beta-lower",
       .help = "lower limit of the gamma shape"},
      {.field = kBetaUpper,
       .controlName = kBetaUpper,
       .caption = "Upper",
       .group = "Beta - limits and no of steps",
       .kind = OptionKind::Number,
       .defaultText = "0.50",
       .choices = {},
       .flag = "beta-upper",
       .help = "upper limit of the gamma shape"},
      {.field = kBetaSteps,
       .controlName = kBetaSteps,
       .caption = "Steps",
       .group = "Beta - limits and no of steps",
       .kind = OptionKind::Integer,
       .defaultText = "100",
       .choices = {},
       .flag = "beta-steps",
       .help = "number of steps between the limits"},
      {.field = kLayout,
       .controlName = "Table layout",
       .caption = "Table layout",
       .group = "Table layout",
       .kind = OptionKind::Choice,
       .defaultText = "core",
       .choices = {{.controlName = "coreLayoutButton",
                    .caption = "Core (folded classes)",
                    .value = "core",
                    .token = "core"},
                   {.controlName = "extendedLayoutButton",
                    .caption = "Extended (adaptive strength)",
                    .value = "extended",
                    .token = "extended"}},
       .flag = "layout",
       .help = "core: the folded classes, for rppq and rpm; extended: the allele counts 1..n "
               "and an adaptive strength grid, for adaptive-strength"},
      {.field = kPrecision,
       .controlName = "Precision",
       .caption = "Precision",
       .group = "Precision",
       .kind = OptionKind::Choice,
       .defaultText = "specified",
       .choices = {{.controlName = "specifiedPrecisionButton",
                    .caption = "Default scheme",
                    .value = "specified",
                    .token = "specified"},
                   {.controlName = "highPrecisionButton",
                    .caption = "High",
                    .value = "high",
                    .token = "high"}},
       .flag = "precision",
       .help = "specified: the default integrands and Romberg scheme (tolerance 1e-5); high: the "
               "exact integrands, to a relative error below 1e-9"},
      {.field = kSaLower,
       .controlName = kSaLower,
       .caption = "Lower",
       .group = "Sa - limits and no of steps",
       .kind = OptionKind::Number,
       .defaultText = "0.1",
       .choices = {},
       .flag = "sa-lower",
       .help = "extended layout: the adaptive selection strength of the first adaptive column"},
      {.field = kSaUpper,
       .controlName = kSaUpper,
       .caption = "Upper",
       .group = "Sa - limits and no of steps",
       .kind = OptionKind::Number,
       .defaultText = "10000",
       .choices = {},
       .flag = "sa-upper",
       .help = "extended layout: the adaptive selection strength of the last adaptive column"},
      {.field = kSaSteps,
       .controlName = kSaSteps,
       .caption = "Steps",
       .group = "Sa - limits and no of steps",
       .kind = OptionKind::Integer,
       .defaultText = "100",
       .choices = {},
       .flag = "sa-steps",
       .help = "extended layout: number of steps between the strength limits, on the log scale"},
  };
  return record;
}

// Splits at commas, then each item at its first colon into trimmed lower and upper texts; an item
// without a colon gets an empty upper. "1:2, 3:5" gives ("1", "2") and ("3", "5"). A blank text
// gives no rows, and a trailing comma gives a last row with both texts empty.
std::vector<ClassRow> optionsFoldedWindow::classRows(const std::string& listText) {
  std::vector<ClassRow> rows;
  if (trimmed(listText).empty()) return rows;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = listText.find(',', start);
    const std::string item = trimmed(std::string_view(listText).substr(
        start, comma == std::string::npos ? std::string::npos : comma - start));
    const std::size_t colon = item.find(':');
    if (colon == std::string::npos) {
      rows.push_back({item, ""});
    } else {
      rows.push_back({trimmed(item.substr(0, colon)), trimmed(item.substr(colon + 1))});
    }
    if (comma == std::string::npos) return rows;
    start = comma + 1;
  }
}

const FileSlot& optionsFoldedWindow::tableSlot() {
  static const FileSlot slot =
      FileSlot::save("out", "Save the lookup table", "lookupTable.txt", "plain/text", "out",
                     "the lookup table to write (replaced when complete)");
  return slot;
}

Checked<TablePlan> optionsFoldedWindow::plan(const OptionValues& values) {
  // A refusal names the field of the first setting that cannot be used.
  const std::string& sizeText = values.text(kSampleSize);
  const double size = leadingNumber(sizeText);
  // The text is checked as well as its leading number, and the size is capped at 10^7.
  if (!isWhole(size) || size < 2 || size > 1e7 || !isWholeNumberText(sizeText)) {
    return Refusal::ofField(
        "The sample size must be a whole number of at least 2, not " + quoted(sizeText) + ".",
        kSampleSize);
  }
  // The size is at most 10^7 here, so it fits an int32_t.
  const auto n = static_cast<std::int32_t>(size);

  TablePlan plan;
  LookupTable& table = plan.table;
  table.sampleSize = n;
  // Any layout other than "extended" is Core, and any precision other than "high" is Standard.
  plan.layout = values.is(kLayout, "extended") ? Layout::Extended : Layout::Core;
  plan.precision = values.is(kPrecision, "high") ? Precision::High : Precision::Standard;
  if (plan.layout == Layout::Extended) {
    // The classes of the extended layout are the unfolded allele counts 1..n.
    if (!values.is(kAllFrequencies, "yes")) {
      return Refusal::ofField(
          "The extended layout has one class per allele count 1 to n: it takes no class list.",
          kClassList);
    }
    // Each extended class holds a single count f, from 1 to n, with the count's text as both its
    // texts.
    for (std::int32_t f = 1; f <= n; ++f) {
      const std::string text = std::to_string(f);
      table.classes.push_back({f, f, text, text});
    }
  } else if (values.is(kAllFrequencies, "yes")) {
    // Integer division: n = 5 gives the folded classes 1 and 2.
    for (std::int32_t f = 1; f <= n / 2; ++f) {
      const std::string text = std::to_string(f);
      table.classes.push_back({f, f, text, text});
    }
  } else {
    const auto rows = classRows(values.text(kClassList));
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const ClassRow& row = rows[r];
      // A note is added only when some row after this one still has text, so a trailing comma
      // passes silently.
      if (row.lower.empty()) {  // an empty "Lower" cell ends the list
        bool more = false;
        for (std::size_t later = r + 1; later < rows.size(); ++later)
          more = more || !rows[later].lower.empty() || !rows[later].upper.empty();
        if (more) {
          plan.notes.push_back("The class list ends at row " + std::to_string(r + 1) +
                               ", whose lower bound is empty; the classes after it were ignored.");
        }
        break;
      }
      const std::string name =
          "Class " + std::to_string(r + 1) + " of the list, (" + row.lower + "," + row.upper + "),";
      if (row.upper.empty())
        return Refusal::ofField(name + " has no upper bound: write each class as LOWER:UPPER.",
                                kClassList);
      const double lower = leadingNumber(row.lower);
      const double upper = leadingNumber(row.upper);
      // Both texts must be whole-number text, and both bounds must lie in 1..n - 1; for n = 10, a
      // class 3:12 is refused.
      if (!isWholeNumberText(row.lower) || !isWholeNumberText(row.upper) || !isWhole(lower) ||
          !isWhole(upper) || lower < 1 || upper < 1 || lower > n - 1 || upper > n - 1) {
        return Refusal::ofField(name + " must have whole-number bounds from 1 to " +
                                    std::to_string(n - 1) + " for a sample of " +
                                    std::to_string(n) + ".",
                                kClassList);
      }
      if (lower > upper)
        return Refusal::ofField(name + " has its lower bound above its upper bound.", kClassList);
      // The bound texts as typed are kept beside the numbers.
      table.classes.push_back({static_cast<std::int32_t>(lower), static_cast<std::int32_t>(upper),
                               row.lower, row.upper});
    }
    // Also reached when the first row's lower bound is empty.
    if (table.classes.empty()) {
      return Refusal::ofField(
          "The class list is empty: give at least one class as LOWER:UPPER, or generate all "
          "frequencies.",
          kClassList);
    }
  }

  AxisSettings mean;
  AxisSettings beta;
  // meanS is stepped on the log scale and so needs positive limits; beta is linear and may start
  // at 0.
  if (auto refusal = checkAxis(values, kMeanLower, kMeanUpper, kMeanSteps, "meanS", true, mean))
    return *refusal;
  if (auto refusal = checkAxis(values, kBetaLower, kBetaUpper, kBetaSteps, "beta", false, beta))
    return *refusal;
  // The stepping gives about steps + 1 values per axis; check the size before stepping.
  const double estimated = (mean.steps + 2) * (beta.steps + 2) * (table.classCount() + 2);
  if (estimated > kMostValues) {
    return Refusal::ofField(
        "The table would hold about " + formatReportNumber(std::round(estimated)) +
            " values, more than the 500000000 that fit in memory: use fewer steps or "
            "fewer classes.",
        kMeanSteps);
  }

  if (plan.layout == Layout::Extended) {
    AxisSettings sa;
    if (auto refusal = checkAxis(values, kSaLower, kSaUpper, kSaSteps, "Sa", true, sa))
      return *refusal;
    // The Sa axis has its own cap, since its columns are not part of the estimate above.
    if (sa.steps > 1e6) {
      return Refusal::ofField("The number of Sa steps must be at most 1000000, not " +
                                  quoted(values.text(kSaSteps)) + ".",
                              kSaSteps);
    }
    // Column a of the grid stands for ln Sa = logSaMin + a step: column 1 is the lower
    // limit and column steps + 1 the upper one.
    tables::AdaptiveGrid& adaptive = plan.adaptive;
    adaptive.logSaStepSize = (std::log(sa.upper) - std::log(sa.lower)) / sa.steps;
    // Also catches limits so close that the difference of their logs, divided by the step count,
    // is 0.
    if (!(adaptive.logSaStepSize > 0)) {
      return Refusal::ofField("The Sa limits " + quoted(values.text(kSaLower)) + " and " +
                                  quoted(values.text(kSaUpper)) +
                                  " are too close together to be divided into " +
                                  std::to_string(static_cast<long long>(sa.steps)) + " steps.",
                              kSaLower);
    }
    // Set one step below the lower limit, so that column 1 falls on it; with the defaults 0.1 to
    // 10000 in 100 steps, the step is ln(10^5)/100, about 0.1151, and there are 101 columns.
    adaptive.logSaMin = std::log(sa.lower) - adaptive.logSaStepSize;
    adaptive.logSaMax = std::log(sa.upper);
    adaptive.columns = static_cast<std::int32_t>(sa.steps) + 1;
    adaptive.logSaSteps = adaptive.columns;
    // The neutral expectation of the unfolded count f is 1/f.
    for (const auto& c : table.classes) table.neutral.push_back(1.0 / c.lower);
  } else {
    for (const auto& c : table.classes)
      table.neutral.push_back(neutralExpectation(n, c.lower, c.upper));
  }
  // Repeated addition gives steps + 1 values, or steps when rounding carries the last sum
  // past the upper limit. More means the step is too small to move the value in double
  // precision (the limits are too close together for the number of steps).
  auto step = [&](const char* name, const char* lowerField, const char* upperField, double first,
                  double upper, double steps, GridAxis& axis,
                  std::vector<double>& grid) -> std::optional<Refusal> {
    axis.first = first;
    axis.step = (upper - first) / steps;
    // steps + 2 is the cap passed to gridValues: reaching it means the values did not pass the
    // upper limit in time.
    const auto most = static_cast<std::size_t>(steps) + 2;
    grid = gridValues(first, axis.step, upper, most);
    // A step of 0, when the limits differ by too little for the division, is refused as too close
    // as well.
    if (!(axis.step > 0) || grid.size() >= most) {
      return Refusal::ofField(
          std::string("The ") + name + " limits " + quoted(values.text(lowerField)) + " and " +
              quoted(values.text(upperField)) + " are too close together to be divided into " +
              std::to_string(static_cast<long long>(steps)) + " steps.",
          lowerField);
    }
    // The count is the grid's actual size: steps + 1, or steps when rounding ends the grid one
    // short.
    axis.count = static_cast<std::int32_t>(grid.size());
    return std::nullopt;
  };
  if (auto refusal = step("beta", kBetaLower, kBetaUpper, beta.lower, beta.upper, beta.steps,
                          table.beta, plan.grid.betas))
    return *refusal;
  // The meanS axis is stepped between the logs of its limits.
  if (auto refusal = step("meanS", kMeanLower, kMeanUpper, std::log(mean.lower),
                          std::log(mean.upper), mean.steps, table.logMeanS, plan.grid.logMeans))
    return *refusal;
  // A grid of steps values (one short) is kept, with a note on where it ends and how to keep the
  // last step.
  if (plan.grid.logMeans.size() <= static_cast<std::size_t>(mean.steps))
    plan.notes.push_back(shortMeanAxisNote(mean, values.text(kMeanUpper), plan.grid.logMeans));
  return plan;
}

optionsFoldedWindow::Outcome optionsFoldedWindow::run(const OptionValues& values,
                                                      Platform& platform, const CancelState& cancel,
                                                      int threads, GenerationProgress* progress) {
  Checked<TablePlan> planned = plan(values);
  // A refusal shows its message and returns before any file is chosen.
  if (!planned) {
    platform.showMessage(planned.refusal().message);
    return Outcome::Refused;
  }
  // Notes are shown before the target is asked for.
  for (const auto& note : planned->notes) platform.showMessage(note);
  const auto target = platform.chooseFile(tableSlot());
  // A target that was not chosen counts as cancelled, not refused.
  if (!target) return Outcome::Cancelled;

  // Only a regular file is replaced: a folder, a named pipe or a device under the target name
  // (or a link to one) is refused before any work.
  if (const auto refusal = unusableTarget(*target)) {
    platform.showMessage(*refusal);
    return Outcome::Refused;
  }
  // A table that cannot fit in the memory available is refused before any work: its values
  // (every class, the divergence and the heterozygosity of each grid cell, and the adaptive
  // grid's columns) are held until the file is written.
  {
    const TablePlan& sized = *planned;
    const double cells = static_cast<double>(sized.table.cells());
    // Each cell holds classCount + 2 doubles, and extended tables add columns * (n + 1) doubles;
    // 10201 cells with 10 classes need 10201 * 12 * 8 = 979296 bytes.
    double bytes = cells * (sized.table.classCount() + 2.0) * sizeof(double);
    if (sized.layout == Layout::Extended)
      bytes += static_cast<double>(sized.adaptive.columns) * (sized.table.sampleSize + 1.0) *
               sizeof(double);
    // When availableMemory returns nothing, the check is skipped.
    if (const auto available = availableMemory(); available && bytes > double(*available)) {
      platform.showMessage("This table would need about " + bytesText(bytes) + " of memory for " +
                           std::to_string(sized.table.cells()) + " grid cells and " +
                           std::to_string(sized.table.classCount()) + " classes, but only " +
                           bytesText(static_cast<double>(*available)) +
                           " is available: use fewer steps or fewer classes.");
      return Outcome::Refused;
    }
  }
  // The table goes to a temporary file beside the target, renamed into place once complete.
  auto created = AtomicFile::create(*target, "the lookup table");
  // A file that cannot be created is reported before any computation starts.
  if (!created) {
    platform.showMessage("cannot create a file beside " + target->string() +
                         ": is the folder there and writable?");
    return Outcome::Refused;
  }
  AtomicFile& out = *created;
  // Every failure after the file is created calls this before returning.
  auto discard = [&] { out.discard(); };

  TablePlan& work = *planned;
  // The same settings serve the main table and the adaptive columns.
  GenerationSettings settings{.threads = threads,
                              .accuracy = kTableAccuracy,
                              .stopStages = nullptr,
                              .precision = work.precision,
                              .layout = work.layout};
  const bool extended = work.layout == Layout::Extended;
  bool completed = false;
  // Memory that runs out on any thread (an allocation, or the stack of a thread) refuses the
  // run here.
  const auto outOfMemory = [&] {
    discard();
    std::string message = "There is not enough memory for a table of " +
                          std::to_string(work.table.cells()) + " grid cells and " +
                          std::to_string(work.table.classCount()) + " classes";
    if (extended) message += " with " + std::to_string(work.adaptive.columns) + " Sa columns";
    platform.showMessage(message + ": use fewer steps or fewer classes" +
                         (extended ? ", or a smaller sample size." : "."));
    return Outcome::Refused;
  };
  try {
    completed = generateTable(work.table, work.grid, settings, platform, cancel, progress);
    // The adaptive columns are generated only after the main table completes.
    if (completed && extended)
      completed = generateAdaptiveColumns(work.adaptive, work.table.sampleSize, settings, platform,
                                          cancel, progress);
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  } catch (const std::system_error&) {
    return outOfMemory();
  }
  // A generation that did not complete is taken as cancelled, and its file is discarded.
  if (!completed) {
    discard();
    return Outcome::Cancelled;
  }
  if (progress != nullptr) progress->writing();
  if (extended) {
    // The table and the adaptive grid are moved into the ExtendedTable; work is not read after
    // this.
    const tables::ExtendedTable table{std::move(work.table), std::move(work.adaptive)};
    tables::writeExtendedLookupTable(out.stream(), table);
  } else {
    writeLookupTable(out.stream(), work.table);
  }
  // Something other than a regular file may have taken the name while the table was computed.
  if (const auto refusal = unusableTarget(*target)) {
    discard();
    platform.showMessage(*refusal);
    return Outcome::Refused;
  }
  // Every write, the sync, the close and the rename are checked; on failure the temporary file
  // is removed and an earlier table stays as it was.
  if (auto committed = out.commit(); !committed) {
    platform.showMessage(committed.refusal().message);
    return Outcome::Refused;
  }
  platform.showMessage(kFinished);
  return Outcome::Completed;
}

}  // namespace zelk::tablegen
