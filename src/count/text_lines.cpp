/*
 * Hands out the lines of a plain or compressed text file one at a time through htslib's BGZF
 * reader. next() reads into a buffer held by Handle, and line() views that buffer, so a view stays
 * valid only until the next call to next(). Handle closes the file and frees the buffer when the
 * TextLines is destroyed.
 */
#include "count/text_lines.h"

#include <htslib/bgzf.h>
#include <htslib/kstring.h>

#include <cstring>

namespace zelk::count {

struct TextLines::Handle {
  BGZF* file = nullptr;
  kstring_t text = KS_INITIALIZE;
  ~Handle() {
    if (file != nullptr) bgzf_close(file);
    ks_free(&text);
  }
};

Checked<std::unique_ptr<TextLines>> TextLines::open(const std::filesystem::path& path,
                                                    const std::string& flag) {
  std::unique_ptr<TextLines> lines(new TextLines());
  lines->name_ = path.string();
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) {
    return Refusal::inFile(flag + " " + lines->name_ + ": is a folder, not a file", lines->name_);
  }
  lines->handle_ = std::make_unique<Handle>();
  lines->handle_->file = bgzf_open(lines->name_.c_str(), "r");
  if (lines->handle_->file == nullptr) {
    return Refusal::inFile(
        flag + " " + lines->name_ + ": cannot be opened (" + std::strerror(errno) + ")",
        lines->name_);
  }
  return lines;
}

TextLines::~TextLines() = default;

Checked<bool> TextLines::next() {
  kstring_t& text = handle_->text;
  const int read = bgzf_getline(handle_->file, '\n', &text);
  // -1 is the end of the file, returned before the line number is raised.
  if (read == -1) return false;
  ++number_;
  // A value below -1 is a read error.
  if (read < -1) {
    return Refusal::inFile(name_ + " line " + std::to_string(number_) +
                               ": cannot be read (a damaged compressed file?)",
                           name_, number_);
  }
  std::size_t length = text.l;
  // An empty line gives an empty view.
  if (length == 0 || text.s == nullptr) {
    line_ = {};
    return true;
  }
  if (std::memchr(text.s, '\0', length) != nullptr) {
    return Refusal::inFile(
        name_ + " line " + std::to_string(number_) + ": holds a NUL byte; the file is not text",
        name_, number_);
  }
  // This drops the "\r" of a "\r\n" line end.
  if (length > 0 && text.s[length - 1] == '\r') --length;
  line_ = std::string_view(text.s, length);
  return true;
}

}  // namespace zelk::count
