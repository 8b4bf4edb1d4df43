/*
 * Reads a GFF3 annotation in three passes and turns it into gene models. The first pass checks
 * each feature line, stores sequence names as indices, keeps the first line of each ID as a
 * Feature, and sets CDS lines aside, since a Parent may be declared after a CDS that names it. The
 * second pass groups the CDS lines into transcripts in file order and checks that each Parent
 * exists on the same sequence. The third picks each gene's longest transcript, and chooseParts
 * orders its parts and checks overlaps, phases and codon length. The genes are then sorted by line
 * and indexed by chromosome.
 */
#include "count/annotation.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <unordered_map>
#include <utility>

#include "count/text_lines.h"

namespace zelk::count {
namespace {

// A feature that other lines may name as their Parent.
struct Feature {
  // Compared with every later line that reuses the ID; a CDS without a Parent registers "CDS"
  // here.
  std::string type;
  int sequence = 0;  // index into the names of the sequences
  char strand = '.';
  std::string parent;  // its first Parent, or empty
  // The first line that gave this ID, used in messages and as a transcript's or gene's line.
  std::int64_t line = 0;
};

// One CDS line as read. Its phase is 0 to 2, since a CDS with phase "." is refused. A CDS without
// a Parent but with an ID gets its own ID as its one parent.
struct CdsLine {
  int sequence = 0;
  CdsPart part;
  char strand = '.';
  int phase = 0;
  std::vector<std::string> parents;  // the transcripts it belongs to
};

// A CDS line's parent, gathered from every CDS line that names it. Parts and phases are parallel
// vectors in file order, length is the sum of the part lengths, and skipped holds the first strand
// disagreement.
struct Transcript {
  int sequence = 0;
  char strand = '.';
  std::int64_t line = 0;
  // The first Parent of the transcript's own feature, or the transcript's name when that feature
  // has none.
  std::string gene;
  std::vector<CdsPart> parts;
  std::vector<int> phases;
  std::int64_t length = 0;
  std::string skipped;
};

// Types whose lines are never the Parent of a CDS or of a transcript; they are not kept.
bool neverParent(std::string_view type) {
  // A line of these types is not stored as a feature even when it has an ID. A Parent naming it is
  // therefore refused later as naming no feature, and its ID may be reused by another line without
  // a clash.
  static constexpr std::array<std::string_view, 10> kTypes = {"exon",
                                                              "five_prime_UTR",
                                                              "three_prime_UTR",
                                                              "UTR",
                                                              "start_codon",
                                                              "stop_codon",
                                                              "intron",
                                                              "polyA_site",
                                                              "polyA_signal",
                                                              "transcription_start_site"};
  return std::find(kTypes.begin(), kTypes.end(), type) != kTypes.end();
}

// The value of an attribute with its %XX escapes decoded.
std::string decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Needs two characters after the '%'. A '%' near the end, or one not followed by two hex
    // digits, is copied as it is: "%2C" becomes a comma and "%G1" stays as written.
    if (text[i] == '%' && i + 2 < text.size()) {
      unsigned value = 0;
      const auto [end, error] =
          std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
      // from_chars may stop after one digit (as in "%4G"), so the end must land right after the
      // second digit.
      if (error == std::errc() && end == text.data() + i + 3) {
        out += static_cast<char>(value);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// The ID and the Parent values of column 9.
void readAttributes(std::string_view text, std::string& id, std::vector<std::string>& parents) {
  // Both outputs are reused from line to line, so they are emptied first; a line without an ID
  // leaves id empty.
  id.clear();
  parents.clear();
  while (!text.empty()) {
    // A pair runs to the next ';' or to the end. min turns npos into the text's size, so the last
    // pair is taken whole and the prefix removal never runs past the end.
    const std::size_t end = std::min(text.find(';'), text.size());
    std::string_view pair = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    const std::size_t equals = pair.find('=');
    // Text without '=' is ignored. Keys match exactly, a repeated ID keeps the last value, and
    // repeated Parent keys add to one list.
    if (equals == std::string_view::npos) continue;
    const std::string_view key = pair.substr(0, equals);
    std::string_view value = pair.substr(equals + 1);
    if (key == "ID") {
      id = decoded(value);
    } else if (key == "Parent") {
      while (!value.empty()) {
        const std::size_t comma = std::min(value.find(','), value.size());
        // Values are split on literal commas before decoding, so an escaped comma (%2C) stays
        // inside one name. Empty entries, such as the middle of "a,,b", are dropped.
        if (comma > 0) parents.push_back(decoded(value.substr(0, comma)));
        value.remove_prefix(std::min(comma + 1, value.size()));
      }
    }
  }
}

// At most 18 characters keeps the value well below the int64 limit, so later sums such as end -
// start + 1 cannot overflow. A leading '+', trailing text, a negative number and zero all fail;
// positions start at 1.
bool positiveNumber(std::string_view text, std::int64_t& value) {
  if (text.empty() || text.size() > 18) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value > 0;
}

// Quotes at most the first 40 characters of a field for messages, adding "..." when the field was
// cut.
std::string shownText(std::string_view text) {
  constexpr std::size_t kShown = 40;
  std::string out = "\"" + std::string(text.substr(0, kShown));
  if (text.size() > kShown) out += "...";
  return out + "\"";
}

// Checks the chosen transcript's parts and fills the gene's coding sequence, or says why it
// cannot be read as codons.
void chooseParts(GeneModel& gene, Transcript& transcript) {
  // Strand, length and any strand disagreement come from the transcript before any check, so a
  // skipped gene still reports them; on such an early return its parts stay empty.
  gene.strand = transcript.strand;
  gene.length = transcript.length;
  gene.skipped = transcript.skipped;
  if (!gene.skipped.empty()) return;
  if (gene.strand != '+' && gene.strand != '-') {
    gene.skipped = "its CDS has no strand (+ or -)";
    return;
  }
  // Indices are sorted rather than parts, so each part's phase can still be found in
  // transcript.phases by its file index. stable_sort leaves parts with equal starts in file order;
  // those overlap and are refused below.
  std::vector<std::size_t> order(transcript.parts.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const bool plus = gene.strand == '+';
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return plus ? transcript.parts[a].start < transcript.parts[b].start
                : transcript.parts[a].start > transcript.parts[b].start;
  });
  gene.parts.clear();
  for (const std::size_t i : order) gene.parts.push_back(transcript.parts[i]);
  for (std::size_t i = 1; i < gene.parts.size(); ++i) {
    // a is the part lower on the chromosome on either strand: on the minus strand gene.parts
    // descends, so gene.parts[i] lies below gene.parts[i-1]. A shared base (a.end == b.start)
    // counts as an overlap, while touching parts such as 100..200 and 201..300 pass.
    const CdsPart& a = plus ? gene.parts[i - 1] : gene.parts[i];
    const CdsPart& b = plus ? gene.parts[i] : gene.parts[i - 1];
    if (a.end >= b.start) {
      gene.skipped = "CDS parts overlap (lines " + std::to_string(gene.parts[i - 1].line) +
                     " and " + std::to_string(gene.parts[i].line) + ")";
      return;
    }
  }
  gene.phase = transcript.phases[order.front()];
  // Each later part's phase is the number of bases that complete the codon begun before it.
  std::int64_t before = 0;
  for (std::size_t k = 0; k < order.size(); ++k) {
    // The bases of the parts before k, less the first phase, leave part of a codon unfinished;
    // expected is the number of bases that complete it. With phase 0 and a first part of 100
    // bases, 100 % 3 = 1, so expected is 2. Adding 3 keeps the remainder non-negative when before
    // is below the phase, because C++ % keeps the sign. For example, phase 2 after a 1-base part
    // gives (-1 % 3 + 3) % 3 = 2, so expected is 1.
    const int expected = static_cast<int>((3 - ((before - gene.phase) % 3 + 3) % 3) % 3);
    const int phase = transcript.phases[order[k]];
    // The first part sets the phase, so only the parts after it are compared.
    if (k > 0 && phase != expected) {
      gene.skipped = "the phase of the CDS at line " + std::to_string(gene.parts[k].line) + " is " +
                     std::to_string(phase) + " where the parts before it give " +
                     std::to_string(expected) + " (a shift of the reading frame)";
      return;
    }
    before += gene.parts[k].length();
  }
  // Example: 301 bases with phase 1 leave 300, a whole number of codons; 302 bases would be
  // refused.
  if ((gene.length - gene.phase) % 3 != 0) {
    gene.skipped = "its CDS length (" + std::to_string(gene.length) + ", less the phase " +
                   std::to_string(gene.phase) + " of its first part) is not a multiple of 3";
  }
}

}  // namespace

Checked<Annotation> readAnnotation(const std::filesystem::path& path, const std::string& flag) {
  // flag names the option in messages, such as the FASTA hint below.
  auto opened = TextLines::open(path, flag);
  if (!opened) return opened.refusal();
  TextLines& lines = **opened;
  const std::string& file = lines.name();
  const auto refuse = [&](std::int64_t line, const std::string& message) {
    return Refusal::inFile(file + " line " + std::to_string(line) + ": " + message, file, line);
  };

  Annotation annotation;
  annotation.file = file;
  // Each sequence name is stored once, in order of first appearance; features and CDS lines keep
  // its index.
  std::vector<std::string> sequences;
  std::unordered_map<std::string, int> sequenceIndex;
  std::unordered_map<std::string, Feature> features;
  std::vector<CdsLine> cds;
  // Has room for a tenth field, which takes the rest of the line, so a line with more than 9
  // columns is seen as such.
  std::array<std::string_view, 10> fields;
  std::string id;
  std::vector<std::string> parents;
  bool seenFeature = false;

  while (true) {
    auto more = lines.next();
    if (!more) return more.refusal();
    if (!*more) break;
    const std::string_view line = lines.line();
    const std::int64_t number = lines.number();
    // Blank and whitespace-only lines are skipped. Any other line beginning with '#' is skipped
    // too, except ##FASTA, which ends reading.
    if (line.empty() || line.find_first_not_of(" \t") == std::string_view::npos) continue;
    if (line.front() == '#') {
      if (line.starts_with("##FASTA")) break;  // sequences follow; the features have ended
      continue;
    }
    // Only the file's first line is checked for a FASTA header.
    if (!seenFeature && number == 1 && line.starts_with(">")) {
      return refuse(number, "begins like a FASTA file, not a GFF3 annotation (give the " +
                                std::string("reference with --reference and the annotation "
                                            "with " +
                                            flag + ")"));
    }
    seenFeature = true;
    std::size_t count = 0;
    std::string_view rest = line;
    // Example: a line with 8 tabs gives 9 fields and ends at the break; 9 or more tabs fill all 10
    // fields and count stays 10.
    while (count < fields.size()) {
      const std::size_t tab = rest.find('\t');
      fields[count++] = rest.substr(0, tab);
      if (tab == std::string_view::npos) break;
      rest.remove_prefix(tab + 1);
    }
    if (count != 9) {
      std::string message = "a feature line has 9 tab-separated columns; this one has " +
                            (count == fields.size() ? "more than 9" : std::to_string(count));
      if (count < 9 && line.find(' ') != std::string_view::npos)
        message += " (are the columns separated by spaces instead of tabs?)";
      return refuse(number, message);
    }
    // Counted once the column count is right; any later refusal ends the read anyway.
    ++annotation.features;
    const std::string_view type = fields[2];
    std::int64_t start = 0;
    std::int64_t end = 0;
    if (!positiveNumber(fields[3], start))
      return refuse(number, "the start (column 4) " + shownText(fields[3]) +
                                " is not a position (a whole number from 1)");
    if (!positiveNumber(fields[4], end))
      return refuse(number, "the end (column 5) " + shownText(fields[4]) +
                                " is not a position (a whole number from 1)");
    if (start > end)
      return refuse(number, "the start (" + std::to_string(start) + ") is after the end (" +
                                std::to_string(end) + ")");
    const std::string_view strandText = fields[6];
    if (strandText.size() != 1 ||
        std::string_view("+-.?").find(strandText[0]) == std::string_view::npos)
      return refuse(number,
                    "the strand (column 7) " + shownText(strandText) + " is not +, -, . or ?");
    const char strand = strandText[0];
    const std::string_view phaseText = fields[7];
    // -1 stands for "."; only CDS lines need a phase.
    int phase = -1;
    if (phaseText == "0" || phaseText == "1" || phaseText == "2") {
      phase = phaseText[0] - '0';
    } else if (phaseText != ".") {
      return refuse(number,
                    "the phase (column 8) " + shownText(phaseText) + " is not 0, 1, 2 or .");
    }
    if (fields[0].empty()) return refuse(number, "the sequence name (column 1) is empty");
    const std::string sequenceName(fields[0]);
    // A new name gets the next index, which is the count of names so far.
    auto [known, added] =
        sequenceIndex.try_emplace(sequenceName, static_cast<int>(sequences.size()));
    if (added) sequences.push_back(sequenceName);
    const int sequence = known->second;
    readAttributes(fields[8], id, parents);

    if (type == "CDS") {
      if (phase < 0)
        return refuse(number, "a CDS needs its phase (column 8: 0, 1 or 2), and this one has .");
      // Counted even when the CDS has neither Parent nor ID and is dropped on the next lines.
      ++annotation.cdsLines;
      CdsLine entry{sequence, {start, end, number}, strand, phase, parents};
      if (entry.parents.empty()) {
        // A CDS without a Parent is a transcript and a gene of its own, named by its ID.
        if (id.empty()) continue;
        // Several CDS lines without a Parent but with one ID join a single transcript. Their
        // sequences are compared with the first line's when the transcripts are built.
        auto [feature, fresh] =
            features.try_emplace(id, Feature{"CDS", sequence, strand, {}, number});
        if (!fresh && feature->second.type != "CDS") {
          return refuse(number, "the ID " + shownText(id) + " is also the ID of the " +
                                    feature->second.type + " at line " +
                                    std::to_string(feature->second.line));
        }
        entry.parents.push_back(id);
      }
      cds.push_back(std::move(entry));
      continue;
    }
    // Lines without an ID, and lines of the types above, become no feature.
    if (id.empty() || neverParent(type)) continue;
    auto [feature, fresh] =
        features.try_emplace(id, Feature{std::string(type), sequence, strand,
                                         parents.empty() ? std::string() : parents[0], number});
    // A repeated ID is accepted when type and sequence match, as for a feature split over several
    // lines; the first line's strand, Parent and line are kept.
    if (!fresh && (feature->second.type != type || feature->second.sequence != sequence)) {
      return refuse(number, "the ID " + shownText(id) + " is also the ID of the " +
                                feature->second.type + " at line " +
                                std::to_string(feature->second.line) +
                                " (an ID names one feature)");
    }
  }

  // The transcripts, from the CDS lines in the order of the file.
  std::unordered_map<std::string, Transcript> transcripts;
  std::vector<std::string> transcriptOrder;
  // A CDS with several Parents adds its part to each of those transcripts.
  for (const CdsLine& line : cds) {
    for (const std::string& parent : line.parents) {
      const auto feature = features.find(parent);
      if (feature == features.end()) {
        return refuse(line.part.line, "Parent=" + shownText(parent) +
                                          " names no feature of the annotation (no line has ID=" +
                                          shownText(parent) + ")");
      }
      if (feature->second.sequence != line.sequence) {
        return refuse(line.part.line,
                      "the CDS lies on " + sequences[static_cast<std::size_t>(line.sequence)] +
                          " and its parent " + shownText(parent) + " (line " +
                          std::to_string(feature->second.line) + ") on " +
                          sequences[static_cast<std::size_t>(feature->second.sequence)]);
      }
      auto [entry, fresh] = transcripts.try_emplace(parent);
      Transcript& transcript = entry->second;
      // Transcripts are recorded in the order of their first CDS line. The choice below follows
      // this order, not the hash map's.
      if (fresh) {
        transcriptOrder.push_back(parent);
        transcript.sequence = feature->second.sequence;
        transcript.strand = feature->second.strand;
        transcript.line = feature->second.line;
        // A Parent feature without a Parent of its own, such as a gene named directly by CDS
        // lines, is its own gene.
        transcript.gene = feature->second.parent.empty() ? parent : feature->second.parent;
      }
      // A parent on strand "." or "?" takes the strand of its first CDS line. Later CDS lines must
      // match that strand, and only the first disagreement is kept.
      if (transcript.strand != '+' && transcript.strand != '-') transcript.strand = line.strand;
      if (line.strand != transcript.strand && transcript.skipped.empty()) {
        transcript.skipped = "the CDS at line " + std::to_string(line.part.line) +
                             " is on strand " + std::string(1, line.strand) +
                             " and its transcript on " + std::string(1, transcript.strand);
      }
      transcript.parts.push_back(line.part);
      transcript.phases.push_back(line.phase);
      // The length grows even for a skipped transcript, so it still competes in the choice of the
      // longest.
      transcript.length += line.part.length();
    }
  }
  annotation.transcripts = static_cast<std::int64_t>(transcripts.size());

  // Each gene's longest transcript.
  std::unordered_map<std::string, std::string> chosen;  // gene -> transcript
  // Iterating transcriptOrder rather than the map ties the "first in the file" rule to file order.
  for (const std::string& name : transcriptOrder) {
    const Transcript& transcript = transcripts.at(name);
    // A transcript that is not its own gene needs its gene feature, on the same sequence.
    if (transcript.gene != name) {
      const auto gene = features.find(transcript.gene);
      if (gene == features.end()) {
        return refuse(transcript.line, "Parent=" + shownText(transcript.gene) +
                                           " names no feature of the annotation (no line has ID=" +
                                           shownText(transcript.gene) + ")");
      }
      if (gene->second.sequence != transcript.sequence) {
        return refuse(transcript.line,
                      "the transcript " + shownText(name) + " lies on " +
                          sequences[static_cast<std::size_t>(transcript.sequence)] +
                          " and its gene " + shownText(transcript.gene) + " (line " +
                          std::to_string(gene->second.line) + ") on " +
                          sequences[static_cast<std::size_t>(gene->second.sequence)]);
      }
    }
    auto [entry, fresh] = chosen.try_emplace(transcript.gene, name);
    if (fresh) continue;
    const Transcript& best = transcripts.at(entry->second);
    if (transcript.length > best.length ||
        (transcript.length == best.length && transcript.line < best.line)) {
      entry->second = name;
    }
  }

  // chosen is a hash map, so genes are built in no fixed order and sorted by line afterwards.
  for (auto& [geneName, transcriptName] : chosen) {
    Transcript& transcript = transcripts.at(transcriptName);
    GeneModel gene;
    gene.name = geneName;
    gene.chromosome = sequences[static_cast<std::size_t>(transcript.sequence)];
    const auto feature = features.find(geneName);
    gene.line = feature != features.end() ? feature->second.line : transcript.line;
    gene.transcript = transcriptName;
    chooseParts(gene, transcript);
    annotation.genes.push_back(std::move(gene));
  }
  std::sort(annotation.genes.begin(), annotation.genes.end(),
            [](const GeneModel& a, const GeneModel& b) { return a.line < b.line; });
  // The indices point into the sorted genes, so each chromosome's list ascends by line. Genes with
  // a skipped reason are included.
  for (std::size_t g = 0; g < annotation.genes.size(); ++g)
    annotation.byChromosome[annotation.genes[g].chromosome].push_back(g);
  return annotation;
}

}  // namespace zelk::count
