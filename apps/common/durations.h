#pragma once
// How long something takes, as progress lines show it: "42s", "3m05s", "2h10m"; "?" when
// the time is not known (negative, not a number, or beyond a few months).

#include <algorithm>
#include <cstdio>
#include <string>

namespace zelk::cli {

inline std::string durationText(double seconds) {
  if (!(seconds >= 0) || seconds > 1e7) return "?";
  const auto total = static_cast<long long>(seconds + 0.5);
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%lldh%02lldm", total / 3600, total / 60 % 60);
  } else if (total >= 60) {
    std::snprintf(text, sizeof text, "%lldm%02llds", total / 60, total % 60);
  } else {
    std::snprintf(text, sizeof text, "%llds", total);
  }
  return text;
}

// How far a stage has come after `seconds`: "500 of 1000 (50%), about 42s left" when its
// length (`total`) is known, "42s so far" when it is not.
inline std::string progressText(double done, double total, double seconds) {
  if (!(total > 0)) return durationText(seconds) + " so far";
  char counts[96];
  std::snprintf(counts, sizeof counts, "%.0f of %.0f (%.0f%%)", done, total,
                std::min(100.0, 100.0 * done / total));
  std::string text = counts;
  if (done > 0 && done < total)
    text += ", about " + durationText(seconds * (total - done) / done) + " left";
  return text;
}

}  // namespace zelk::cli
