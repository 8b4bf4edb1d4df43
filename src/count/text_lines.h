#pragma once
// Lines of a text file that may be plain, gzip- or bgzip-compressed (annotations, masks and
// sample lists are often kept compressed), one at a time, with the line number for messages.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/refusal.h"

namespace zelk::count {

class TextLines {
 public:
  // Opens the file; a refusal naming it and `flag` (the option that named it) when it cannot
  // be opened or read.
  static Checked<std::unique_ptr<TextLines>> open(const std::filesystem::path& path,
                                                  const std::string& flag);
  ~TextLines();
  TextLines(const TextLines&) = delete;
  TextLines& operator=(const TextLines&) = delete;

  // The next line without its line end ("\n" or "\r\n"): true, or false at the end of the file.
  // A read error or a NUL byte (the file is not text) is a refusal naming the line.
  Checked<bool> next();
  std::string_view line() const { return line_; }
  std::int64_t number() const { return number_; }
  // The file's name as messages give it.
  const std::string& name() const { return name_; }

 private:
  TextLines() = default;
  struct Handle;
  std::unique_ptr<Handle> handle_;
  std::string name_;
  std::string_view line_;
  std::int64_t number_ = 0;
};

}  // namespace zelk::count
