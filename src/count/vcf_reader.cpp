/*
 * Reads VCF or BCF records through htslib in two steps: next() moves to a record and learns only
 * its chromosome, position and REF length, and parse() reads its alleles and genotypes when asked.
 * For a text VCF, open reads the header line by line, so line numbers count every line of the
 * file; a BCF header goes to htslib, and line_ counts records. Every htslib object and reusable
 * buffer lives in Handle. placeChecked applies the same order check to both formats, and each
 * refusal names the place through refuse().
 */
#include "count/vcf_reader.h"

#include <htslib/hfile.h>
#include <htslib/hts.h>
#include <htslib/hts_log.h>
#include <htslib/kseq.h>
#include <htslib/kstring.h>
#include <htslib/vcf.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace zelk::count {

struct VcfReader::Handle {
  // Kept so that bytesRead can ask for the offset. Once hts_hopen takes it, hts_close closes it,
  // which is why the destructor closes raw only when file is null.
  hFILE* raw = nullptr;  // the file under the reader, for the bytes read so far
  htsFile* file = nullptr;
  bcf_hdr_t* header = nullptr;
  bcf1_t* record = nullptr;
  kstring_t text = KS_INITIALIZE;
  // Reused from record to record; htslib grows it and updates genotypeCapacity.
  int32_t* genotypes = nullptr;
  int genotypeCapacity = 0;
  int genotypeCount = 0;  // values in `genotypes`; 0 when the record has no GT
  // Mutable because the const info() fills this buffer.
  mutable char* info = nullptr;
  mutable int infoCapacity = 0;
  ~Handle() {
    if (record != nullptr) bcf_destroy(record);
    if (header != nullptr) bcf_hdr_destroy(header);
    if (file != nullptr) {
      hts_close(file);
    } else if (raw != nullptr) {
      hclose_abruptly(raw);
    }
    ks_free(&text);
    std::free(genotypes);
    std::free(info);
  }
};

namespace {

// Quotes at most 30 characters and adds "..." when the text is longer.
std::string shown(std::string_view text) {
  constexpr std::size_t kShown = 30;
  std::string out = "\"" + std::string(text.substr(0, kShown));
  if (text.size() > kShown) out += "...";
  return out + "\"";
}

}  // namespace

Refusal VcfReader::refuse(const std::string& message) const {
  return Refusal::inFile(place() + ": " + message, name_, line_);
}

std::string VcfReader::place() const {
  // A BCF file has no text lines, so its place counts records.
  return name_ + (binary_ ? " record " : " line ") + std::to_string(line_);
}

Checked<std::unique_ptr<VcfReader>> VcfReader::open(const std::filesystem::path& path,
                                                    const std::string& flag) {
  // The reader says what is wrong in its own words; the library's messages would repeat them.
  hts_set_log_level(HTS_LOG_OFF);
  std::unique_ptr<VcfReader> reader(new VcfReader());
  reader->name_ = path.string();
  reader->flag_ = flag;
  reader->handle_ = std::make_unique<Handle>();
  Handle& h = *reader->handle_;
  const std::string& name = reader->name_;
  std::error_code error;
  // Checked before opening, to tell a missing path apart from one that is not a regular file.
  if (!std::filesystem::is_regular_file(path, error)) {
    return Refusal::inFile(
        flag + " " + name + ": " +
            (std::filesystem::exists(path, error) ? "is not a regular file" : "does not exist"),
        name);
  }
  reader->size_ = std::filesystem::file_size(path, error);
  h.raw = hopen(name.c_str(), "r");
  if (h.raw == nullptr) {
    return Refusal::inFile(flag + " " + name + ": cannot be opened (" + std::strerror(errno) + ")",
                           name);
  }
  // From here on, the htsFile owns raw.
  h.file = hts_hopen(h.raw, name.c_str(), "r");
  if (h.file == nullptr) {
    return Refusal::inFile(flag + " " + name + ": cannot be read as a VCF or BCF file", name);
  }
  const htsFormat* format = hts_get_format(h.file);
  if (format->format == bcf) {
    reader->binary_ = true;
    h.header = bcf_hdr_read(h.file);
    if (h.header == nullptr) {
      return Refusal::inFile(flag + " " + name + ": its BCF header cannot be read", name);
    }
  } else if (format->format == vcf) {
    // The header read here, line by line, so that every line number is known.
    kstring_t headerText = KS_INITIALIZE;
    bool chromLine = false;
    int read = 0;
    // Blank lines are counted and skipped. A line without "#" ends the header; without a #CHROM
    // line before it, the file is refused below.
    while ((read = hts_getline(h.file, KS_SEP_LINE, &h.text)) >= 0) {
      ++reader->line_;
      if (h.text.l == 0) continue;
      if (h.text.s[0] != '#') {
        reader->pending_ = true;
        break;
      }
      kputsn(h.text.s, h.text.l, &headerText);
      kputc('\n', &headerText);
      // #CHROM is the last header line; the records are read by nextText.
      if (std::strncmp(h.text.s, "#CHROM", 6) == 0) {
        chromLine = true;
        break;
      }
    }
    // A value below -1 is a read error, and -1 is the end of the file.
    if (read < -1) {
      ks_free(&headerText);
      return reader->refuse("cannot be read (a damaged compressed file?)");
    }
    if (!chromLine) {
      ks_free(&headerText);
      return reader->refuse(
          "the header has no #CHROM line before the records (every VCF file has one, naming the "
          "columns and the samples)");
    }
    h.header = bcf_hdr_init("r");
    // htslib parses the collected header only once the whole of it is read.
    const int parsed = h.header == nullptr ? -1 : bcf_hdr_parse(h.header, headerText.s);
    ks_free(&headerText);
    if (parsed < 0) {
      return Refusal::inFile(flag + " " + name +
                                 ": its header cannot be read (a malformed ## line, or a sample "
                                 "named twice on the #CHROM line?)",
                             name);
    }
  } else {
    return Refusal::inFile(flag + " " + name +
                               ": is not a VCF or BCF file (a VCF file begins with "
                               "##fileformat=VCF)",
                           name);
  }
  // A single record object is reused for every record.
  h.record = bcf_init();
  for (int s = 0; s < bcf_hdr_nsamples(h.header); ++s)
    reader->samples_.emplace_back(h.header->samples[s]);
  return reader;
}

VcfReader::~VcfReader() = default;

Checked<void> VcfReader::keepSamples(const std::vector<std::string>& names) {
  Handle& h = *handle_;
  // The same count as the file is taken to mean all samples, in the file's order, so nothing is
  // selected.
  if (names.size() == samples_.size()) return {};  // all of them, in the file's order
  std::string list;
  for (const auto& name : names) {
    // A name holding a comma cannot be given in the list; every sample is then read.
    if (name.find(',') != std::string::npos) return {};
    list += (list.empty() ? "" : ",") + name;
  }
  // "-" asks htslib for no samples.
  if (list.empty()) list = "-";  // no sample at all
  if (bcf_hdr_set_samples(h.header, list.c_str(), 0) != 0) {
    return Refusal::inFile(name_ + ": cannot select the samples " + list, name_);
  }
  samples_.clear();
  // Reread from the header, so the places that genotype() uses follow the header's order.
  for (int s = 0; s < bcf_hdr_nsamples(h.header); ++s) samples_.emplace_back(h.header->samples[s]);
  return {};
}

Checked<void> VcfReader::placeChecked(std::string_view chromosome, std::int64_t position) {
  // On the same chromosome an equal position passes, and only a smaller one is refused.
  if (started_ && chromosome == chromosome_) {
    if (position < position_) {
      return refuse("position " + std::to_string(position) + " of " + chromosome_ +
                    " comes after position " + std::to_string(position_) +
                    "; the records must be sorted by position within each chromosome (sort the "
                    "file, and compress and index it, with the usual VCF tools)");
    }
    position_ = position;
    return {};
  }
  const std::string name(chromosome);
  // A new chromosome: the one left behind is recorded, so chr1, chr2, chr1 is refused at the
  // second chr1.
  if (started_) {
    if (finished_.contains(name)) {
      return refuse("chromosome " + name + " comes again after " + chromosome_ +
                    "; the records of each chromosome must come together, sorted by position "
                    "(sort the file with the usual VCF tools)");
    }
    finished_.insert(chromosome_);
  }
  started_ = true;
  chromosome_ = name;
  position_ = position;
  return {};
}

Checked<bool> VcfReader::next() {
  // Reset so that parse() reads the new record and genotype() gives nothing until it has.
  parsed_ = false;
  handle_->genotypeCount = 0;
  return binary_ ? nextBinary() : nextText();
}

Checked<bool> VcfReader::nextText() {
  Handle& h = *handle_;
  while (true) {
    // A line already read with the header is used first.
    if (pending_) {
      pending_ = false;
    } else {
      const int read = hts_getline(h.file, KS_SEP_LINE, &h.text);
      if (read == -1) return false;
      ++line_;
      if (read < -1) return refuse("cannot be read (a damaged compressed file?)");
    }
    if (h.text.l > 0) break;
  }
  const char* text = h.text.s;
  const std::size_t length = h.text.l;
  if (text[0] == '#') return refuse("a header line among the records");
  // The first four columns: CHROM, POS, ID, REF; the file needs at least eight.
  std::size_t tabs[7];
  std::size_t found = 0;
  // Only the first seven tabs are looked for; INFO and the columns after it are left to vcf_parse.
  // With 4 tabs, the message reports 5 columns.
  for (std::size_t at = 0; found < 7;) {
    const void* tab = std::memchr(text + at, '\t', length - at);
    if (tab == nullptr) break;
    tabs[found] = static_cast<std::size_t>(static_cast<const char*>(tab) - text);
    at = tabs[found++] + 1;
  }
  if (found < 7) {
    return refuse("a record has at least 8 tab-separated columns (CHROM to INFO); this one has " +
                  std::to_string(found + 1));
  }
  const std::string_view chromosome(text, tabs[0]);
  const std::string_view positionText(text + tabs[0] + 1, tabs[1] - tabs[0] - 1);
  const std::string_view reference(text + tabs[2] + 1, tabs[3] - tabs[2] - 1);
  if (chromosome.empty()) return refuse("the chromosome (CHROM) is empty");
  std::int64_t position = 0;
  const auto [end, error] =
      std::from_chars(positionText.data(), positionText.data() + positionText.size(), position);
  // The whole text must be a number from 1 to 2^40.
  if (error != std::errc() || end != positionText.data() + positionText.size() || position < 1 ||
      position > (std::int64_t{1} << 40)) {
    return refuse("the position (POS) " + shown(positionText) +
                  " is not a position (a whole number from 1)");
  }
  // IUPAC codes are accepted in either case.
  if (reference.empty() ||
      reference.find_first_not_of("ACGTNacgtnRYSWKMBDHVryswkmbdhv") != std::string_view::npos) {
    return refuse("REF " + shown(reference) + " is not a sequence of bases");
  }
  // The order check comes after the syntax checks, so a malformed line is refused for its syntax
  // first.
  if (auto placed = placeChecked(chromosome, position); !placed) return placed.refusal();
  referenceLength_ = static_cast<std::int64_t>(reference.size());
  ++records_;
  return true;
}

Checked<bool> VcfReader::nextBinary() {
  Handle& h = *handle_;
  const int read = bcf_read(h.file, h.header, h.record);
  if (read == -1) return false;
  ++line_;
  ++records_;
  if (read < -1 || h.record->errcode != 0) {
    return refuse(
        "cannot be read (a damaged BCF file, or a record that names a chromosome or "
        "field its header does not declare)");
  }
  const char* chromosome = bcf_hdr_id2name(h.header, h.record->rid);
  if (chromosome == nullptr) return refuse("names a chromosome its header does not declare");
  if (bcf_unpack(h.record, BCF_UN_STR) < 0 || h.record->n_allele < 1) {
    return refuse("its alleles cannot be read");
  }
  // BCF positions start at 0; adding 1 matches VCF's POS.
  if (auto placed = placeChecked(chromosome, h.record->pos + 1); !placed) return placed.refusal();
  referenceLength_ = static_cast<std::int64_t>(std::strlen(h.record->d.allele[0]));
  return true;
}

Checked<void> VcfReader::parse() {
  if (parsed_) return {};
  Handle& h = *handle_;
  if (!binary_) {
    // The text is parsed only now, and parsed_ keeps it to once per record.
    if (vcf_parse(&h.text, h.header, h.record) < 0 || h.record->errcode != 0) {
      return refuse(
          "the record cannot be read (a column that does not fit the VCF format: an ALT, QUAL, "
          "FILTER, INFO or genotype field that cannot be parsed, or fewer genotype columns than "
          "the header names samples)");
    }
  }
  if (bcf_unpack(h.record, BCF_UN_ALL) < 0) return refuse("the record's fields cannot be read");
  const int count = bcf_get_genotypes(h.header, h.record, &h.genotypes, &h.genotypeCapacity);
  // A negative count, as when the record has no GT, is stored as 0.
  h.genotypeCount = count > 0 ? count : 0;
  for (int i = 0; i < h.genotypeCount; ++i) {
    const int32_t value = h.genotypes[i];
    if (value == bcf_int32_vector_end || bcf_gt_is_missing(value)) continue;
    // An allele index beyond the record's alleles is refused.
    if (bcf_gt_allele(value) >= h.record->n_allele) {
      return refuse("a genotype names allele " + std::to_string(bcf_gt_allele(value)) +
                    ", where the record has " + std::to_string(h.record->n_allele - 1) +
                    " alternative allele(s)");
    }
  }
  parsed_ = true;
  return {};
}

int VcfReader::alleleCount() const {
  return handle_->record->n_allele;
}

std::string_view VcfReader::allele(int index) const {
  return handle_->record->d.allele[index];
}

std::int64_t VcfReader::span() const {
  // rlen reaches INFO/END; the larger value is taken.
  return std::max<std::int64_t>(handle_->record->rlen, referenceLength_);
}

void VcfReader::genotype(int sample, std::vector<int>& alleles) const {
  alleles.clear();
  const Handle& h = *handle_;
  const int samples = bcf_hdr_nsamples(h.header);
  if (h.genotypeCount == 0 || samples == 0 || sample < 0 || sample >= samples) return;
  // For example, 20 values for 10 samples give a ploidy of 2.
  const int ploidy = h.genotypeCount / samples;
  const int32_t* values = h.genotypes + static_cast<std::ptrdiff_t>(sample) * ploidy;
  for (int k = 0; k < ploidy; ++k) {
    // A sample with fewer copies than the ploidy is padded with the vector-end value.
    if (values[k] == bcf_int32_vector_end) break;
    if (bcf_gt_is_missing(values[k])) {
      alleles.push_back(-1);
      continue;
    }
    const int allele = bcf_gt_allele(values[k]);
    alleles.push_back(allele >= 0 && allele < h.record->n_allele ? allele : -1);
  }
}

std::optional<std::string> VcfReader::info(const std::string& tag) const {
  const Handle& h = *handle_;
  const int read = bcf_get_info_string(h.header, h.record, tag.c_str(), &h.info, &h.infoCapacity);
  // A count of 0 or less means the field is absent.
  if (read <= 0 || h.info == nullptr) return std::nullopt;
  std::string value(h.info, static_cast<std::size_t>(read));
  // Cuts the value at its first NUL.
  value.resize(std::min(value.size(), value.find('\0')));
  return value;
}

std::uint64_t VcfReader::bytesRead() const {
  const off_t at = htell(handle_->raw);
  // A negative offset is reported as 0.
  return at > 0 ? static_cast<std::uint64_t>(at) : 0;
}

}  // namespace zelk::count
