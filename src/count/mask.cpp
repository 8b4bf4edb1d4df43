/*
 * Reads a BED mask into ranges of 1-based positions per sequence, keeping only what the
 * annotation's coding spans reach. read first builds one merged span per sequence from each gene's
 * CDS parts. It then streams the BED lines, turns each into a closed range, and keeps it only when
 * it overlaps a span. Finally it merges what was kept, so ranges() hands out sorted, disjoint
 * lists. mergeRanges serves both the spans and the kept ranges.
 */
#include "count/mask.h"

#include <algorithm>
#include <charconv>

#include "count/text_lines.h"

namespace zelk::count {
namespace {

bool wholeNumber(std::string_view text, std::int64_t& value) {
  // More than 18 digits is refused before parsing, so the value fits in int64. The whole field
  // must be consumed, and a negative value is refused.
  if (text.empty() || text.size() > 18) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= 0;
}

// The next field of a line separated by tabs or spaces.
std::string_view nextField(std::string_view& rest) {
  // Leading separators are skipped and the field ends at the next tab or space. rest is left
  // starting at that separator, so repeated calls walk the line. A blank rest yields an empty
  // field.
  const std::size_t begin = rest.find_first_not_of(" \t");
  if (begin == std::string_view::npos) {
    rest = {};
    return {};
  }
  rest.remove_prefix(begin);
  const std::size_t end = std::min(rest.find_first_of(" \t"), rest.size());
  const std::string_view field = rest.substr(0, end);
  rest.remove_prefix(end);
  return field;
}

}  // namespace

void mergeRanges(std::vector<Range>& ranges) {
  std::sort(ranges.begin(), ranges.end(),
            [](const Range& a, const Range& b) { return a.first < b.first; });
  std::size_t kept = 0;
  for (const Range& range : ranges) {
    // Ranges that only touch also merge: {1,5} then {6,9} become {1,9}, while {1,5} then {7,9}
    // stay apart. Writing back at kept never overtakes the range being read, since kept is at most
    // its index.
    if (kept > 0 && range.first <= ranges[kept - 1].last + 1) {
      ranges[kept - 1].last = std::max(ranges[kept - 1].last, range.last);
    } else {
      ranges[kept++] = range;
    }
  }
  ranges.resize(kept);
}

Checked<Mask> Mask::read(const std::filesystem::path& path, const Annotation& annotation,
                         const std::string& flag) {
  // The genes' coding spans per sequence, merged: the ranges worth keeping.
  std::map<std::string, std::vector<Range>> spans;
  for (const GeneModel& gene : annotation.genes) {
    if (gene.parts.empty()) continue;
    // A gene's span runs from its lowest CDS start to its highest end, so the gaps between its
    // parts lie inside it.
    Range span{gene.parts.front().start, gene.parts.front().end};
    for (const CdsPart& part : gene.parts) {
      span.first = std::min(span.first, part.start);
      span.last = std::max(span.last, part.end);
    }
    spans[gene.chromosome].push_back(span);
  }
  for (auto& [name, list] : spans) mergeRanges(list);

  auto opened = TextLines::open(path, flag);
  if (!opened) return opened.refusal();
  TextLines& lines = **opened;
  const std::string& file = lines.name();
  Mask mask;
  while (true) {
    auto more = lines.next();
    if (!more) return more.refusal();
    if (!*more) break;
    ++mask.lines_;
    std::string_view rest = lines.line();
    const std::string_view sequence = nextField(rest);
    if (sequence.empty() || sequence.front() == '#' || sequence == "track" ||
        sequence == "browser") {
      continue;
    }
    const std::string_view startText = nextField(rest);
    const std::string_view endText = nextField(rest);
    std::int64_t start = 0;
    std::int64_t end = 0;
    const auto refuse = [&](const std::string& message) {
      return Refusal::inFile(file + " line " + std::to_string(lines.number()) + ": " + message,
                             file, lines.number());
    };
    if (!wholeNumber(startText, start) || !wholeNumber(endText, end)) {
      return refuse(
          "a BED line holds a sequence name, a start and an end (whole numbers from 0); this one "
          "has \"" +
          std::string(startText.substr(0, 20)) + "\" and \"" + std::string(endText.substr(0, 20)) +
          "\"");
    }
    if (start > end) {
      return refuse("the start (" + std::to_string(start) + ") is after the end (" +
                    std::to_string(end) + ")");
    }
    if (start == end) continue;
    const auto found = spans.find(std::string(sequence));
    if (found == spans.end()) continue;
    // BED starts are 0-based with the end excluded, so start 0 and end 10 become 1..10. A line
    // whose start equals its end covers nothing and was skipped above.
    const Range range{start + 1, end};
    // Kept when it reaches a coding span.
    const auto& list = found->second;
    // after is the first span starting beyond range.last. Since spans are sorted and merged, only
    // the span before it can overlap. With spans {100,200},{300,400}, range {250,310} meets
    // {300,400} and is kept whole. Range {210,290} finds {100,200} ending before 210 and is
    // dropped.
    const auto after = std::upper_bound(list.begin(), list.end(), range.last,
                                        [](std::int64_t p, const Range& r) { return p < r.first; });
    if (after == list.begin() || std::prev(after)->last < range.first) continue;
    mask.ranges_[found->first].push_back(range);
  }
  for (auto& [name, list] : mask.ranges_) mergeRanges(list);
  return mask;
}

const std::vector<Range>& Mask::ranges(const std::string& sequence) const {
  // A static empty list lets a sequence without kept ranges be returned by reference.
  static const std::vector<Range> kNone;
  const auto found = ranges_.find(sequence);
  return found == ranges_.end() ? kNone : found->second;
}

}  // namespace zelk::count
