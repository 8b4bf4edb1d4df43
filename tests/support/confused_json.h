#pragma once
// Damage at the level of a JSON document's structure, for the readers of results documents: a
// value somewhere in the document replaced by one of another type or at the edge of its
// type, a member or an element removed, or one added. Text-level damage (bytes, truncation)
// breaks the syntax; this keeps the syntax and breaks the layout.

#include <cstdint>
#include <iterator>
#include <random>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelk::testing {

class JsonConfuser {
 public:
  explicit JsonConfuser(std::uint64_t seed) : random_(seed) {}

  // The document with 1 to 3 changes.
  nlohmann::json confused(nlohmann::json document) {
    const std::size_t changes = 1 + below(3);
    for (std::size_t c = 0; c < changes; ++c) change(document);
    return document;
  }

 private:
  std::size_t below(std::size_t bound) {
    return bound == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, bound - 1)(random_);
  }

  nlohmann::json oddValue() {
    using nlohmann::json;
    static const std::vector<json> values = {
        5,
        -1,
        0,
        7.5,
        1e308,
        -1e308,
        64,
        65,
        0.5,
        2147483648LL,
        std::uint64_t{18446744073709551615ULL},
        "one",
        "",
        "Chain",
        "Step",
        "analysed",
        "samples",
        "zelk-results",
        nullptr,
        true,
        false,
        json::array(),
        json::object(),
        json::array({1, 2}),
        json::array({json::array({1.0})}),
        json::object({{"name", 7}}),
        json::object({{"name", "samples"},
                      {"columns", json::array({"Chain"})},
                      {"rows", json::array({json::array({1e9})})}})};
    return values[below(values.size())];
  }

  void change(nlohmann::json& document) {
    // A random walk from the root to the value to change.
    nlohmann::json* node = &document;
    for (int depth = 0; depth < 10; ++depth) {
      if (node->empty() || below(4) == 0) break;
      if (node->is_object()) {
        auto member = node->begin();
        std::advance(member, static_cast<std::ptrdiff_t>(below(node->size())));
        node = &member.value();
      } else if (node->is_array()) {
        node = &(*node)[below(node->size())];
      } else {
        break;
      }
    }
    static const char* const kNames[] = {"name",     "status",   "dataset",    "columns",
                                         "rows",     "tables",   "schema",     "options",
                                         "estimate", "datasets", "quantities", "description"};
    switch (below(4)) {
      case 0:  // another value in its place
        *node = oddValue();
        break;
      case 1:  // a member or element removed
        if (node->is_object() && !node->empty()) {
          auto member = node->begin();
          std::advance(member, static_cast<std::ptrdiff_t>(below(node->size())));
          node->erase(member);
        } else if (node->is_array() && !node->empty()) {
          node->erase(below(node->size()));
        } else {
          *node = oddValue();
        }
        break;
      case 2:  // a member or element added
        if (node->is_object()) {
          (*node)[kNames[below(std::size(kNames))]] = oddValue();
        } else if (node->is_array()) {
          node->push_back(oddValue());
        } else {
          *node = oddValue();
        }
        break;
      default:  // a number at the edge of what its place holds
        *node = below(2) == 0 ? nlohmann::json(1e300) : nlohmann::json(-0.0);
        break;
    }
  }

  std::mt19937_64 random_;
};

}  // namespace zelk::testing
