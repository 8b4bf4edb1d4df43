#pragma once
// Splitting a line of tab-separated text into its fields.

#include <string>
#include <string_view>
#include <vector>

namespace zelk {

// The fields of a line, split at every tab: n tabs give n + 1 fields, empty ones included.
// The views point into the line.
std::vector<std::string_view> splitAtTabs(std::string_view line);

// The text in lower case (ASCII letters).
std::string lowerCase(std::string_view text);
// A column's name as the readers compare names: in lower case, without blanks, "_", "-", ".",
// "/", brackets and quotes, so "L_P" and "lp", "Sample size" and "samplesize", "Gene_ID" and
// "geneid" are one name.
std::string columnKey(std::string_view name);

}  // namespace zelk
