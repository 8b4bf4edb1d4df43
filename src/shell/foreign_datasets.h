#pragma once
// Files of the field's other formats as datasets of Zelk's layouts: the data window reads them
// through these, and the command line's conversions read Zelk's own files into spectra.

#include <string>
#include <string_view>
#include <vector>

#include "common/refusal.h"
#include "formats/model.h"
#include "formats/zelk_layout.h"
#include "shell/data_window.h"
#include "shell/dataset_reader.h"

namespace zelk {

// The format a file is in: the one named (a name of formats::formatByName), or the one its
// name and text tell (formats::detectFormat) when the name is empty.
Checked<formats::Format> formatOf(const std::string& named, std::string_view fileName,
                                  std::string_view text);

// What the analysis layout asks of a file of another format.
formats::Target targetOf(DatasetLayout layout);

// The datasets of a source laid out for an analysis (`reader` its command, empty when none has
// asked), and the note that says what was read and how it was laid out. The datasets are kept
// as numbers and made into text tables one at a time, as they are handed out.
struct LaidOut {
  formats::ZelkData data;
  std::string note;

  std::size_t datasets() const { return data.tables.size(); }
  // Dataset `index` as the dataset reader would read it from what `zelk convert --to zelk`
  // writes, with the lines of the source file.
  DatasetRead dataset(std::size_t index) const;
};
Checked<LaidOut> layOut(const formats::Source& source, DatasetLayout layout,
                        const std::string& reader);

// The datasets of a file of Zelk's own layout as tables of numbers, every cell read strictly
// (a number of the bounds the analyses compute with, a refusal naming its line and field
// otherwise).
Checked<std::vector<formats::ZelkTable>> zelkTables(DatasetFile& file);

}  // namespace zelk
