#pragma once
// How long something takes, as progress lines show it: "42s", "3m05s", "2h10m"; "?" when
// the time is not known (negative, not a number, or beyond a few months).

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

}  // namespace zelk::cli
