/*
 * Turns a file of another program's format into datasets laid out the way an analysis reads them.
 * formatOf picks the format from a given name, or detects it from the file's name and text. layOut
 * converts a parsed source into the requested layout and gathers a note on what was read.
 * LaidOut::dataset rebuilds one converted table as a TextTable, so it travels the same path as a
 * dataset read from a file. zelkTables goes the other way, turning each dataset of a DatasetFile
 * into a table of numbers.
 */
#include "shell/foreign_datasets.h"

#include <utility>

#include "formats/format.h"
#include "formats/text.h"

namespace zelk {

// If either bound is changed on one side only, the build fails, so both readers refuse exactly the
// same numbers.
static_assert(formats::kLargestNumber == kLargestDatasetNumber &&
                  formats::kSmallestNumber == kSmallestDatasetNumber,
              "the formats' readers keep the data window's bounds");

Checked<formats::Format> formatOf(const std::string& named, std::string_view fileName,
                                  std::string_view text) {
  // An empty name means no format was chosen: the file's name and content decide.
  if (named.empty()) return formats::detectFormat(fileName, text);
  if (const auto format = formats::formatByName(named)) return *format;
  // An unknown name is refused with every known format listed, joined by ", ".
  std::string names;
  for (const auto format : formats::allFormats())
    names += (names.empty() ? "" : ", ") + std::string(formats::formatName(format));
  return Refusal::ofField("there is no format called \"" + named + "\"; the formats are " + names,
                          "format");
}

formats::Target targetOf(DatasetLayout layout) {
  switch (layout) {
    case DatasetLayout::EightColumn:
      return formats::Target::EightColumn;
    case DatasetLayout::FoldedClasses:
      return formats::Target::FoldedClasses;
    case DatasetLayout::FoldedClassesWithDivergence:
      return formats::Target::FoldedClassesWithDivergence;
    case DatasetLayout::UnfoldedClassesWithDivergence:
      return formats::Target::UnfoldedClassesWithDivergence;
    // Own never reaches the conversion, because layOut refuses it first; AsHeld keeps the file's
    // own layout.
    case DatasetLayout::Own:
    case DatasetLayout::AsHeld:
      break;
  }
  return formats::Target::AsHeld;
}

Checked<LaidOut> layOut(const formats::Source& source, DatasetLayout layout,
                        const std::string& reader) {
  if (layout == DatasetLayout::Own) {
    // When no command name is given, the message says "this analysis" instead.
    return Refusal::inFile(source.file + ": is " + formats::formatText(source.format) +
                               ", which holds spectra or MK counts; " +
                               (reader.empty() ? std::string("this analysis") : reader) +
                               " reads its own layout only",
                           source.file);
  }
  auto data = formats::toZelk(source, targetOf(layout), reader);
  if (!data) return data.refusal();
  LaidOut out;
  // The note is the prefix followed by the source's notes and then the conversion's notes, joined
  // by "; ". With no notes at all, it ends in ": ".
  out.note = source.file + ": read as " + formats::formatText(source.format) + ": ";
  bool first = true;
  const std::vector<std::string>* lists[] = {&source.notes, &data->notes};
  for (const auto* notes : lists) {
    for (const auto& note : *notes) {
      out.note += (first ? "" : "; ") + note;
      first = false;
    }
  }
  out.data = std::move(*data);
  return out;
}

DatasetRead LaidOut::dataset(std::size_t index) const {
  const formats::ZelkTable& table = data.tables[index];
  DatasetRead read;
  read.status = ReadStatus::Loaded;
  read.headerLine = formats::headerLine(data, index);
  TextTable& text = read.table;
  // One more column than the table holds, for the gene's name; the header is padded or cut to that
  // width.
  const std::size_t width = table.columns.size() + 1;
  std::vector<std::string> header;
  for (const auto field : formats::tabFields(read.headerLine)) header.emplace_back(field);
  header.resize(width);
  text.rows.reserve(table.rows.size() + 1);
  text.lines.reserve(table.rows.size() + 1);
  text.rows.push_back(std::move(header));
  text.lines.push_back(static_cast<std::size_t>(table.line));
  for (const auto& row : table.rows) {
    std::vector<std::string> fields;
    fields.reserve(width);
    fields.push_back(row.name);
    for (const double value : row.values) {
      std::string number;
      // Values are written back as text, so the handed-out dataset is parsed like a file's own.
      formats::appendNumber(number, value);
      fields.push_back(std::move(number));
    }
    // Pads a short row with empty cells, or cuts a long one, to the header's width.
    fields.resize(width);
    text.rows.push_back(std::move(fields));
    text.lines.push_back(static_cast<std::size_t>(row.line));
  }
  return read;
}

// Reads on from the file's current position until it is exhausted. The first refused dataset or
// cell ends the whole read, and no tables are returned.
Checked<std::vector<formats::ZelkTable>> zelkTables(DatasetFile& file) {
  std::vector<formats::ZelkTable> tables;
  while (true) {
    DatasetRead read = file.readDataset();
    if (read.status == ReadStatus::Exhausted) break;
    if (read.status == ReadStatus::Refused) return read.refusal;
    const TextTable& text = read.table;
    formats::ZelkTable table;
    table.name = file.multiDataset() ? read.headerLine : file.name();
    table.line = static_cast<std::int64_t>(text.lines.front());
    const auto& header = text.rows.front();
    // Column 0 holds the names, so only the headings after it become columns.
    table.columns.assign(header.begin() + 1, header.end());
    for (std::size_t r = 1; r < text.rows.size(); ++r) {
      const auto& cells = text.rows[r];
      formats::ZelkRow row;
      row.name = cells.front();
      row.line = static_cast<std::int64_t>(text.lines[r]);
      row.values.reserve(cells.size() - 1);
      for (std::size_t j = 1; j < cells.size(); ++j) {
        // An empty cell counts as 0, as everywhere in Zelk's layouts.
        if (formats::trimmed(cells[j]).empty()) {
          row.values.push_back(0);
          continue;
        }
        // Fields are counted from 1 at the gene's name, so the first value is field 2.
        auto value = formats::countField(cells[j], file.name(), row.line, static_cast<int>(j) + 1,
                                         header[j]);
        if (!value) return value.refusal();
        row.values.push_back(*value);
      }
      table.rows.push_back(std::move(row));
    }
    tables.push_back(std::move(table));
  }
  return tables;
}

}  // namespace zelk
