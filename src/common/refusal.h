#pragma once
// The one shape of refused input, everywhere in both programs: a message for the user that
// names the place itself, and the place again as data (file, line, field) for front ends
// that record it apart, such as the JSON results. Checked<T> is a value or the refusal that
// took its place; Checked<void> is a check that passed or a refusal.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace zelk {

struct Refusal {
  std::string message;    // the whole text shown to the user
  std::string file;       // the file's name, when a file was refused
  std::int64_t line = 0;  // the line in that file (1-based), 0 when none applies
  std::string field;      // the field, option or column, when one applies

  // A refusal of a file, at a line of it when one applies.
  static Refusal inFile(std::string message, std::string file, std::int64_t line = 0) {
    return {std::move(message), std::move(file), line, {}};
  }
  // A refusal of a setting, naming its field.
  static Refusal ofField(std::string message, std::string field) {
    return {std::move(message), {}, 0, std::move(field)};
  }

  bool operator==(const Refusal&) const = default;
};

template <class T>
class Checked {
 public:
  Checked(T value) : state_(std::in_place_index<0>, std::move(value)) {}            // NOLINT
  Checked(Refusal refusal) : state_(std::in_place_index<1>, std::move(refusal)) {}  // NOLINT

  explicit operator bool() const { return state_.index() == 0; }
  T& operator*() { return std::get<0>(state_); }
  const T& operator*() const { return std::get<0>(state_); }
  T* operator->() { return &std::get<0>(state_); }
  const T* operator->() const { return &std::get<0>(state_); }
  // The refusal of a check that did not pass.
  const Refusal& refusal() const { return std::get<1>(state_); }

 private:
  std::variant<T, Refusal> state_;
};

template <>
class Checked<void> {
 public:
  Checked() = default;
  Checked(Refusal refusal) : refusal_(std::move(refusal)) {}  // NOLINT
  static Checked passed() { return {}; }

  explicit operator bool() const { return !refusal_.has_value(); }
  const Refusal& refusal() const { return *refusal_; }

 private:
  std::optional<Refusal> refusal_;
};

}  // namespace zelk
