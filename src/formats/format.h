#pragma once
// The formats by name, and which one a file is in, told by its extension and its content.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/model.h"

namespace zelk::formats {

// The name a format goes by on the command line: "zelk", "dofe", "polydfe", "fastdfe",
// "dadi", "mk-table", "mk-snp".
std::string_view formatName(Format format);
// The format of a name, letter case aside; nothing for a name of none.
std::optional<Format> formatByName(std::string_view name);
// Every format, in the order of the names above.
const std::vector<Format>& allFormats();
// The format in words, for messages: "a .dofe file (pooled spectra, one dataset a line)".
std::string formatText(Format format);

// The format of a file from its name and text. `.dofe` and `.fs` (or `.sfs`) files are told
// by their extension; otherwise by their content:
// - a line "#unfolded" as line 2: .dofe;
// - after "#" comments, a line of three whole numbers and then a line of n or n + 2 numbers:
//   polyDFE;
// - after "#" comments, a line of dimensions and then a line of that many numbers: dadi;
// - a comma-separated header whose names all end in "neutral" or "selected": fastDFE;
// - tab-separated lines of 7 or 9 fields whose third and fifth fields are comma-separated
//   lists of frequencies: per-SNP MK lines;
// - a header naming Dn, Ds, Pn and Ps in an order other than the one Zelk's own layouts read
//   by position: a per-gene MK table.
// Anything else is Zelk's own layout.
Format detectFormat(std::string_view fileName, std::string_view text);

}  // namespace zelk::formats
