/*
 * Opens a FASTA reference through htslib's faidx. An existing index is loaded when it is at least
 * as new as the file; otherwise one is built, beside the file or in a temporary folder. Reference
 * owns a Handle holding the faidx_t, that temporary folder and a lazily filled name-to-order map.
 * Destroying the Handle frees the index and deletes the folder, also on open's early returns after
 * the folder was made. checkFastaLayout runs only after a failed build, to name the line at fault.
 * bases converts 1-based closed ranges to faidx's 0-based ones and upper-cases the result.
 */
#include "count/reference.h"

#include <htslib/bgzf.h>
#include <htslib/faidx.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>

#include "count/text_lines.h"

namespace zelk::count {

struct Reference::Handle {
  faidx_t* index = nullptr;
  std::filesystem::path temporary;             // the folder of an index built elsewhere, or empty
  std::unordered_map<std::string, int> order;  // filled when first asked
  // The index is destroyed before the folder holding its files is removed; errors from the removal
  // are ignored.
  ~Handle() {
    if (index != nullptr) fai_destroy(index);
    if (!temporary.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(temporary, ignored);
    }
  }
};

namespace {

bool writableFolder(const std::filesystem::path& folder) {
  // A file in the current folder has an empty parent path, which is checked as ".".
  return ::access(folder.empty() ? "." : folder.c_str(), W_OK) == 0;
}

std::filesystem::file_time_type modified(const std::filesystem::path& path) {
  std::error_code error;
  const auto time = std::filesystem::last_write_time(path, error);
  // An unreadable time becomes the earliest possible one. For the source, this lets an existing
  // index count as current; for an index, it makes the index count as older.
  return error ? std::filesystem::file_time_type::min() : time;
}

Checked<std::filesystem::path> temporaryFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zelk-index-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so pattern ends up holding the name of the folder it
  // created.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return Refusal{"cannot make a temporary folder for the reference's index in " +
                       std::filesystem::temp_directory_path().string(),
                   {},
                   0,
                   {}};
  }
  return std::filesystem::path(pattern);
}

}  // namespace

Checked<void> checkFastaLayout(const std::filesystem::path& path, const std::string& flag) {
  auto opened = TextLines::open(path, flag);
  if (!opened) return opened.refusal();
  TextLines& lines = **opened;
  const std::string& file = lines.name();
  const auto refuse = [&](const std::string& message) {
    return Refusal::inFile(file + " line " + std::to_string(lines.number()) + ": " + message, file,
                           lines.number());
  };
  std::unordered_set<std::string> names;
  bool inSequence = false;
  std::size_t width = 0;   // the first line's length in this sequence
  bool shortSeen = false;  // a line shorter than the first, which must be the last
  bool emptySeen = false;  // an empty line, after which only a new sequence may come
  while (true) {
    auto more = lines.next();
    if (!more) return more.refusal();
    if (!*more) break;
    const std::string_view line = lines.line();
    if (!line.empty() && line.front() == '>') {
      // The name runs from after '>' to the first blank, or to the end of the line when there is
      // none.
      std::string name(line.substr(1, line.find_first_of(" \t") - 1));
      if (name.empty()) return refuse("a sequence without a name (\">\" alone)");
      if (!names.insert(name).second) return refuse("the sequence name " + name + " comes twice");
      inSequence = true;
      width = 0;
      shortSeen = false;
      emptySeen = false;
      continue;
    }
    // An empty line is refused only when a sequence line follows it; a new header resets the flag.
    if (line.empty()) {
      emptySeen = true;
      continue;
    }
    if (!inSequence) return refuse("text before the first sequence name (a line beginning with >)");
    if (emptySeen) return refuse("an empty line inside a sequence");
    // Each later line is compared with the first. With a first line of 60, lines of 60, 60, 40
    // pass. Lines of 60, 40, 60 are refused at the third, because a short line was already seen.
    if (width == 0) {
      width = line.size();
    } else if (shortSeen || line.size() > width) {
      return refuse("a line of " + std::to_string(line.size()) + " bases in a sequence whose " +
                    "lines hold " + std::to_string(width) +
                    " (every line of a sequence but its last must be as long as the first)");
    } else if (line.size() < width) {
      shortSeen = true;
    }
  }
  if (names.empty()) {
    return Refusal::inFile(file + ": holds no sequence (no line beginning with >)", file);
  }
  return {};
}

Checked<std::unique_ptr<Reference>> Reference::open(const std::filesystem::path& path,
                                                    const std::string& flag) {
  std::unique_ptr<Reference> reference(new Reference());
  reference->handle_ = std::make_unique<Handle>();
  const std::string name = path.string();
  reference->name_ = name;
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    return Refusal::inFile(
        flag + " " + name + ": " +
            (std::filesystem::exists(path, error) ? "is not a regular file" : "does not exist"),
        name);
  }
  int compression = 0;
  // bgzf_compression reports 0 for a plain file, 1 for gzip and 2 for bgzip; only plain and bgzip
  // files can be indexed.
  if (BGZF* file = bgzf_open(name.c_str(), "r")) {
    compression = bgzf_compression(file);
    bgzf_close(file);
  } else {
    return Refusal::inFile(flag + " " + name + ": cannot be opened", name);
  }
  if (compression == 1) {
    return Refusal::inFile(flag + " " + name +
                               ": is gzip-compressed, and an index can be built only for a plain "
                               "or a bgzip-compressed FASTA file; decompress it or compress it "
                               "again with bgzip",
                           name);
  }
  const bool blocked = compression == 2;
  const std::filesystem::path fai = name + ".fai";
  const std::filesystem::path gzi = name + ".gzi";
  const auto source = modified(path);
  const bool faiThere = std::filesystem::exists(fai, error);
  // A plain file needs no .gzi, so it counts as present.
  const bool gziThere = !blocked || std::filesystem::exists(gzi, error);
  // The index is used only when every file it needs exists and is at least as new as the FASTA
  // file.
  const bool current =
      faiThere && gziThere && modified(fai) >= source && (!blocked || modified(gzi) >= source);
  if (current) {
    // With flags 0 the load does not build an index, so a failed load falls through to the build
    // below.
    reference->handle_->index =
        fai_load3(name.c_str(), fai.c_str(), blocked ? gzi.c_str() : nullptr, 0);
  }
  if (reference->handle_->index == nullptr) {
    // Built beside the file when nothing is there and the folder takes it; otherwise in a
    // temporary folder, leaving the files that are there alone.
    std::filesystem::path builtFai = fai;
    std::filesystem::path builtGzi = gzi;
    // The index is built beside the file only when no .fai is there (nor, for bgzip, a .gzi) and
    // the folder is writable. Index files already present are therefore never overwritten.
    const bool beside = !faiThere && (!blocked || !std::filesystem::exists(gzi, error)) &&
                        writableFolder(path.parent_path());
    if (!beside) {
      auto folder = temporaryFolder();
      if (!folder) return folder.refusal();
      // Stored before the build, so the folder is removed with the handle if any later step is
      // refused.
      reference->handle_->temporary = *folder;
      builtFai = *folder / (path.filename().string() + ".fai");
      builtGzi = *folder / (path.filename().string() + ".gzi");
    }
    if (fai_build3(name.c_str(), builtFai.c_str(), blocked ? builtGzi.c_str() : nullptr) != 0) {
      // A layout refusal names the offending line; the generic message is given only when the
      // layout passes.
      if (auto layout = checkFastaLayout(path, flag); !layout) return layout.refusal();
      return Refusal::inFile(flag + " " + name +
                                 ": the FASTA index cannot be built (is it a "
                                 "FASTA file, and is there room in " +
                                 builtFai.parent_path().string() + "?)",
                             name);
    }
    reference->handle_->index =
        fai_load3(name.c_str(), builtFai.c_str(), blocked ? builtGzi.c_str() : nullptr, 0);
    if (reference->handle_->index == nullptr) {
      return Refusal::inFile(flag + " " + name + ": its FASTA index cannot be read", name);
    }
    if (beside) {
      reference->note_ = "indexed " + name + " (wrote " + builtFai.string() +
                         (blocked ? " and " + builtGzi.string() : std::string()) + ")";
    } else if (faiThere) {
      reference->note_ = fai.string() + " is older than " + name +
                         ", so a fresh index was built in a temporary folder for this run "
                         "(remove the old one to have it built beside the file)";
    } else {
      reference->note_ = "the folder of " + name +
                         " cannot be written, so its index was built in a temporary folder "
                         "for this run";
    }
  }
  return reference;
}

// Defined here, where Handle is complete, so the unique_ptr can destroy it.
Reference::~Reference() = default;

bool Reference::has(const std::string& sequence) const {
  return faidx_has_seq(handle_->index, sequence.c_str()) != 0;
}

int Reference::order(const std::string& sequence) const {
  // Checking has first means the map lookup runs only for names the index holds. The map is filled
  // on the first call from the index's own sequence list.
  if (!has(sequence)) return -1;
  if (handle_->order.empty()) {
    const int count = faidx_nseq(handle_->index);
    for (int i = 0; i < count; ++i) handle_->order.emplace(faidx_iseq(handle_->index, i), i);
  }
  const auto found = handle_->order.find(sequence);
  return found == handle_->order.end() ? -1 : found->second;
}

Checked<std::string> Reference::bases(const std::string& sequence, std::int64_t start,
                                      std::int64_t end) const {
  if (!has(sequence)) {
    return Refusal::inFile(name_ + " has no sequence named " + sequence, name_);
  }
  hts_pos_t length = 0;
  // faidx takes 0-based inclusive bounds: positions 1..3 are fetched as 0..2, giving 3 bases. A
  // sequence that ends early yields fewer than end - start + 1 bases, which is refused.
  char* fetched = faidx_fetch_seq64(handle_->index, sequence.c_str(), start - 1, end - 1, &length);
  if (fetched == nullptr || length < end - start + 1) {
    std::free(fetched);
    return Refusal::inFile(
        "sequence " + sequence + " of " + name_ + " ends before position " + std::to_string(end),
        name_);
  }
  std::string text(fetched, static_cast<std::size_t>(length));
  std::free(fetched);
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace zelk::count
