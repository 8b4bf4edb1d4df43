#include "shell/dataset_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "common/memory.h"

namespace zelk {
namespace {

// The least memory a line and a cell of a dataset take once read (see readDataset).
constexpr double kTableBytesPerLine = sizeof(std::vector<std::string>) + sizeof(std::size_t);
constexpr double kTableBytesPerCell = sizeof(std::string) + sizeof(double);

bool isBlankLine(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

// The fields of a line as strings of their own, for a table that outlives the line: the
// fields between tabs, made in place (a dataset of millions of genes reads one line a gene).
std::vector<std::string> ownedFields(std::string_view line) {
  std::vector<std::string> fields;
  fields.reserve(static_cast<std::size_t>(std::count(line.begin(), line.end(), '\t')) + 1);
  std::size_t start = 0;
  for (std::size_t tab = line.find('\t'); tab != std::string_view::npos;
       tab = line.find('\t', start)) {
    fields.emplace_back(line.substr(start, tab - start));
    start = tab + 1;
  }
  fields.emplace_back(line.substr(start));
  return fields;
}

std::string quotedField(std::string_view text) {
  constexpr std::size_t kShown = 40;
  std::string q = "\"";
  q += text.substr(0, kShown);
  if (text.size() > kShown) q += "...";
  q += "\"";
  return q;
}

}  // namespace

DatasetFile::DatasetFile(std::string text, std::string name)
    : text_(std::move(text)), name_(std::move(name)) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (std::string_view(text_).starts_with(kByteOrderMark)) position_ = kByteOrderMark.size();
  multiDataset_ = text_.find('#') != std::string::npos;
}

Checked<DatasetFile> DatasetFile::fromText(std::string text, std::string name) {
  const std::size_t nul = text.find('\0');
  if (nul != std::string::npos) {
    const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<long>(nul), '\n');
    return Refusal::inFile(name + ": not a text file (a NUL byte on line " + std::to_string(line) +
                               "); a dataset is a tab-separated text table",
                           name, line);
  }
  return DatasetFile(std::move(text), std::move(name));
}

Checked<DatasetFile> DatasetFile::open(const std::filesystem::path& path) {
  if (path == "-") {
    std::ostringstream content;
    content << std::cin.rdbuf();
    if (std::cin.bad()) return Refusal::inFile("cannot read standard input", kStandardInputName);
    return fromText(std::move(content).str(), kStandardInputName);
  }
  const std::string name = path.filename().string();
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec))
    return Refusal::inFile(path.string() + ": is a folder, not a file", name);
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return Refusal::inFile("cannot open " + path.string() + ": " + std::strerror(errno), name);
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return Refusal::inFile("cannot read " + path.string(), name);
  return fromText(std::move(content).str(), name);
}

std::string_view DatasetFile::nextLine() {
  const std::size_t start = position_;
  std::size_t end = start;
  while (end < text_.size() && text_[end] != '\n' && text_[end] != '\r') ++end;
  position_ = end;
  if (position_ < text_.size()) {
    // "\r\n" is one line end; a lone "\r" or "\n" is one too.
    if (text_[position_] == '\r' && position_ + 1 < text_.size() && text_[position_ + 1] == '\n') {
      position_ += 2;
    } else {
      position_ += 1;
    }
  }
  ++lineNumber_;
  return std::string_view(text_).substr(start, end - start);
}

DatasetRead DatasetFile::readDataset() {
  DatasetRead result;
  std::vector<std::string_view> stored;
  std::vector<std::size_t> storedLines;
  std::size_t separatorLine = 0;
  bool endedBySeparator = false;
  while (!atEnd()) {
    const std::string_view line = nextLine();
    if (line.find('#') != std::string_view::npos) {
      separatorLine = lineNumber_;
      // A separator is usually a line of its own ("#", "# next dataset"). A line of fields
      // with "#" inside one (a gene named "gene#3") ends the dataset just the same; say so,
      // since the genes after it are then read as a dataset of their own.
      const std::size_t first = line.find_first_not_of(" \t");
      if (line[first] != '#' && line.find('\t') != std::string_view::npos) {
        std::string shown = quotedField(line);
        std::replace(shown.begin(), shown.end(), '\t', ' ');
        result.warnings.push_back(
            name_ + ": line " + std::to_string(lineNumber_) + " " + shown +
            " contains \"#\", so it was read as a line that ends a dataset, not as a gene; the "
            "lines after it are read as the next dataset. Rename what holds the \"#\" if it is "
            "a gene.");
      }
      // Separators with nothing between them after the first dataset (a doubled separator,
      // a trailing one) hold no dataset; read on instead of ending the file there.
      if (stored.empty() && readBefore_) continue;
      endedBySeparator = true;
      break;
    }
    if (isBlankLine(line)) continue;
    if (static_cast<std::size_t>(std::count(line.begin(), line.end(), '\t')) >=
        kMostDatasetFields) {
      ++datasetsRead_;
      readBefore_ = true;
      result.status = ReadStatus::Refused;
      result.refusal = Refusal::inFile(
          name_ + ": line " + std::to_string(lineNumber_) + " has more than " +
              std::to_string(kMostDatasetFields) +
              " fields, more than any analysis reads; a dataset has one line per gene, its "
              "fields separated by tabs",
          name_, static_cast<std::int64_t>(lineNumber_));
      // The rest of the dataset goes with the line: read on from the next separator.
      while (!atEnd() && nextLine().find('#') == std::string_view::npos) {
      }
      return result;
    }
    stored.push_back(line);
    storedLines.push_back(lineNumber_);
  }
  readBefore_ = true;
  if (stored.empty() && !endedBySeparator) return result;  // nothing but blank lines was left
  ++datasetsRead_;
  const auto refuse = [&](std::size_t line, std::string message) {
    result.status = ReadStatus::Refused;
    result.refusal = Refusal::inFile(std::move(message), name_, static_cast<std::int64_t>(line));
  };

  if (stored.size() < 2) {
    if (stored.empty()) {
      refuse(separatorLine, name_ + ": line " + std::to_string(separatorLine) +
                                " contains \"#\", which ends a dataset, but no dataset stands "
                                "before it");
    } else {
      refuse(storedLines[0], name_ + ": the dataset starting on line " +
                                 std::to_string(storedLines[0]) +
                                 " has a header line but no gene lines; a dataset needs a "
                                 "header line and at least one gene line");
    }
    return result;
  }

  // A spreadsheet's comma- or semicolon-separated export has no tabs at all: every line would
  // be one field, a gene name without numbers. Say what the file looks like and what to do.
  const bool tabs = std::any_of(stored.begin(), stored.end(), [](std::string_view line) {
    return line.find('\t') != std::string_view::npos;
  });
  if (!tabs) {
    const std::string_view gene = stored[1];
    const bool semicolons =
        gene.find(';') != std::string_view::npos &&
        (stored[0].find(';') != std::string_view::npos || gene.find(',') == std::string_view::npos);
    if (semicolons || gene.find(',') != std::string_view::npos) {
      const char* kind = semicolons ? "semicolon" : "comma";
      refuse(storedLines[1], name_ + ": the dataset starting on line " +
                                 std::to_string(storedLines[0]) +
                                 " has no tabs, and its lines hold " + kind + "s (line " +
                                 std::to_string(storedLines[1]) + " " + quotedField(gene) +
                                 "): the file looks " + kind +
                                 "-separated, as a spreadsheet exports it. A dataset is "
                                 "tab-separated text: save the file as tab-delimited text and "
                                 "run again");
      return result;
    }
  }

  // The first gene row fixes the width of the table. Empty fields at its end (the trailing
  // tabs of a spreadsheet export) do not widen it, unless the header names their column.
  TextTable& table = result.table;
  const std::vector<std::string> firstGene = ownedFields(stored[1]);
  const std::vector<std::string> header = ownedFields(stored[0]);
  std::size_t width = firstGene.size();
  while (width > 1 && firstGene[width - 1].empty() &&
         (header.size() < width || header[width - 1].empty())) {
    --width;
  }
  // What the table and the matrix an analysis reads it into take at the least: for each line
  // its vector of fields and its line number, for each cell a string and a double. A dataset
  // that cannot fit in the memory available is refused before it is taken apart.
  const double needed = static_cast<double>(stored.size()) *
                        (kTableBytesPerLine + kTableBytesPerCell * static_cast<double>(width));
  if (const auto available = availableMemory(); available && needed > double(*available)) {
    refuse(storedLines[0],
           name_ + ": the dataset starting on line " + std::to_string(storedLines[0]) + " has " +
               std::to_string(stored.size()) + " lines of " + std::to_string(width) +
               " fields, which need about " + bytesText(needed) + " of memory to read, but only " +
               bytesText(static_cast<double>(*available)) +
               " is available. Split the file into smaller ones, or run where more memory is "
               "available.");
    result.refusal.field = "memory";
    return result;
  }
  table.rows.reserve(stored.size());
  table.lines = storedLines;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    std::vector<std::string> fields = ownedFields(stored[i]);
    if (fields.size() > width) {
      // Empty extra fields (a trailing tab, say) carry nothing; anything else has no column.
      for (std::size_t j = width; j < fields.size(); ++j) {
        if (!fields[j].empty()) {
          refuse(storedLines[i],
                 name_ + ": line " + std::to_string(storedLines[i]) + " has " +
                     std::to_string(fields.size()) + " fields, but the first gene line (line " +
                     std::to_string(storedLines[1]) + ") has " + std::to_string(width) +
                     "; field " + std::to_string(j + 1) + " holds " + quotedField(fields[j]));
          result.refusal.field = std::to_string(j + 1);
          result.table = {};
          return result;
        }
      }
    }
    fields.resize(width);
    table.rows.push_back(std::move(fields));
  }
  result.headerLine = std::string(stored[0]);
  result.status = ReadStatus::Loaded;
  return result;
}

}  // namespace zelk
