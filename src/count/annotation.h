#pragma once
// Genes and their coding sequences from a GFF3 annotation.
//
// A CDS line belongs to the features its Parent attribute names (its transcripts); a
// transcript belongs to the first feature its own Parent names (its gene), or stands for a
// gene of its own when it has no Parent. A CDS whose Parent is the gene itself (annotations
// without transcripts) makes the gene its own transcript. Of a gene's transcripts, the one
// with the longest CDS (the sum of its parts; the first in the file on a tie) is the gene's
// coding sequence: its CDS parts joined in transcript order, ascending on the plus strand and
// descending on the minus strand, where each part is read reverse-complemented. The phase of
// the first part (0, 1 or 2) is the number of bases before its first whole codon; a codon may
// be split across two parts.
//
// A line the format does not allow is refused naming the file and line; a gene whose chosen
// transcript cannot be read as codons keeps the reason in `skipped`.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/refusal.h"

namespace zelk::count {

// One CDS part: positions start..end (1-based, both included) of the chromosome.
struct CdsPart {
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::int64_t line = 0;  // its line in the annotation
  std::int64_t length() const { return end - start + 1; }
};

struct GeneModel {
  std::string name;        // the gene's ID
  std::string chromosome;  // the sequence it lies on (column 1)
  std::int64_t line = 0;   // the gene's line (or its transcript's, for a gene of its own)
  std::string transcript;  // the ID of the transcript chosen
  char strand = '+';
  std::vector<CdsPart> parts;  // in transcript order
  int phase = 0;               // of the first part in transcript order
  std::int64_t length = 0;     // the sum of the parts' lengths
  std::string skipped;         // why it has no codons to count; empty when it has
};

struct Annotation {
  std::string file;              // the file's name, for messages
  std::vector<GeneModel> genes;  // genes with a CDS, in the order of their lines
  // Gene indices by chromosome, in the order of their lines.
  std::map<std::string, std::vector<std::size_t>> byChromosome;
  std::int64_t features = 0;     // feature lines read
  std::int64_t cdsLines = 0;     // CDS lines among them
  std::int64_t transcripts = 0;  // transcripts with at least one CDS part
};

// Reads a GFF3 file (plain, gzip or bgzip); `flag` names the option that gave it.
Checked<Annotation> readAnnotation(const std::filesystem::path& path,
                                   const std::string& flag = "--annotation");

}  // namespace zelk::count
