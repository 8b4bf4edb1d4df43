// Writes a synthetic genome for timing `zelk count`: a reference of 4 chromosomes (FASTA), an
// annotation of a gene every 20 kb on alternating strands, each 5 CDS parts of 150 bases
// (GFF3), and variant calls of diploid samples and an outgroup as plain VCF, bgzip-compressed
// VCF and BCF: one set with records anywhere on the chromosomes (most outside the genes, as
// in a genome's calls), one with records at coding positions only (every record read whole).
// The same arguments give the same files.
//
// Usage: bench_count_data FOLDER RECORDS SAMPLES CHROMOSOME_LENGTH

#include <htslib/hts.h>
#include <htslib/vcf.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// Bases between neighbouring gene starts; with a 1000-base lead-in, genes start at 1000, 21000,
// 41000 and so on.
constexpr int kChromosomes = 4;
constexpr std::int64_t kGeneSpacing = 20000;
constexpr int kParts = 5;
constexpr std::int64_t kPartLength = 150;
// The gap between successive CDS parts, so a gene spans 5 × 150 + 4 × 1000 = 4750 bases.
constexpr std::int64_t kIntron = 1000;

// Only ever given A, C, G or T, so the default branch maps T to A.
char complement(char base) {
  switch (base) {
    case 'A':
      return 'T';
    case 'C':
      return 'G';
    case 'G':
      return 'C';
    default:
      return 'A';
  }
}

// Drawn codons that are stops are rejected, so the only stop in a CDS is the one appended at its
// end.
bool stop(const std::string& codon) {
  return codon == "TAA" || codon == "TAG" || codon == "TGA";
}

struct Genome {
  std::vector<std::string> sequences;
  std::vector<std::vector<std::int64_t>> coding;  // coding positions (1-based) per chromosome
};

// Random draws come in a fixed order (sequence, then each gene's codons), which is what makes the
// output depend only on the seed and length. The gene counter runs across chromosomes, so strands
// keep alternating from one chromosome to the next.
Genome writeGenome(const std::filesystem::path& folder, std::int64_t length,
                   std::mt19937_64& random) {
  static const char kBases[] = "ACGT";
  Genome genome;
  std::ofstream gff(folder / "genes.gff3");
  gff << "##gff-version 3\n";
  int gene = 0;
  for (int c = 0; c < kChromosomes; ++c) {
    std::string sequence(static_cast<std::size_t>(length), 'A');
    for (char& base : sequence) base = kBases[random() % 4];
    const std::string name = "chr" + std::to_string(c + 1);
    std::vector<std::int64_t> coding;
    const std::int64_t span = kParts * kPartLength + (kParts - 1) * kIntron;
    // A gene is placed only if it ends before the chromosome does; for length 100000 the starts
    // are 1000, 21000, 41000, 61000 and 81000 (ending at 85749), giving five genes.
    for (std::int64_t start = 1000; start + span < length; start += kGeneSpacing) {
      const bool plus = gene % 2 == 0;
      // The coding sequence: sense codons, then a stop.
      std::string cds;
      // The loop stops at 747 bases (249 codons), and the appended TAA brings the CDS to exactly
      // 750 = kParts × kPartLength.
      while (cds.size() < static_cast<std::size_t>(kParts * kPartLength - 3)) {
        std::string codon = {kBases[random() % 4], kBases[random() % 4], kBases[random() % 4]};
        if (!stop(codon)) cds += codon;
      }
      cds += "TAA";
      // On the minus strand the reverse complement is written into the reference, so reading that
      // strand gives sense codons and then the stop; the stop lands at the start of the first
      // part.
      if (!plus) {
        std::reverse(cds.begin(), cds.end());
        for (char& base : cds) base = complement(base);
      }
      const std::string id = "gene" + std::to_string(++gene);
      const char strand = plus ? '+' : '-';
      gff << name << "\tbench\tgene\t" << start << '\t' << start + span - 1 << "\t.\t" << strand
          << "\t.\tID=" << id << '\n';
      gff << name << "\tbench\tmRNA\t" << start << '\t' << start + span - 1 << "\t.\t" << strand
          << "\t.\tID=" << id << ".t;Parent=" << id << '\n';
      for (int p = 0; p < kParts; ++p) {
        // Parts are 1150 bases apart; for start 1000 they begin at 1000, 2150, 3300, 4450 and
        // 5600, and the last ends at 5749 = start + span − 1.
        const std::int64_t first = start + p * (kPartLength + kIntron);
        // Positions are 1-based, hence first − 1 as the string offset.
        sequence.replace(static_cast<std::size_t>(first - 1), kPartLength,
                         cds.substr(static_cast<std::size_t>(p * kPartLength), kPartLength));
        // Every part is 150 bases, a whole number of codons, so phase 0 holds for each part on
        // either strand.
        gff << name << "\tbench\tCDS\t" << first << '\t' << first + kPartLength - 1 << "\t.\t"
            << strand << "\t0\tParent=" << id << ".t\n";
        // Genes are visited in increasing start, so each chromosome's coding list is ascending.
        for (std::int64_t q = first; q < first + kPartLength; ++q) coding.push_back(q);
      }
    }
    genome.sequences.push_back(std::move(sequence));
    genome.coding.push_back(std::move(coding));
  }
  std::ofstream fasta(folder / "reference.fa");
  for (int c = 0; c < kChromosomes; ++c) {
    fasta << ">chr" << c + 1 << '\n';
    const std::string& s = genome.sequences[static_cast<std::size_t>(c)];
    for (std::size_t i = 0; i < s.size(); i += 60) fasta << s.substr(i, 60) << '\n';
  }
  return genome;
}

// Records at the given positions of each chromosome: mostly biallelic SNPs with a U-shaped
// allele frequency, a few indels and multi-allelic sites, 1% missing calls, an outgroup that
// differs from the reference at one site in ten.
void writeCalls(const std::filesystem::path& path, const Genome& genome,
                const std::vector<std::vector<std::int64_t>>& positions, int samples,
                std::mt19937_64& random) {
  std::ofstream out(path);
  out << "##fileformat=VCFv4.2\n";
  for (int c = 0; c < kChromosomes; ++c)
    out << "##contig=<ID=chr" << c + 1
        << ",length=" << genome.sequences[static_cast<std::size_t>(c)].size() << ">\n";
  out << "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
         "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
  for (int s = 0; s < samples; ++s) out << "\ts" << s + 1;
  out << "\tout\n";
  std::uniform_real_distribution<double> uniform(0, 1);
  std::string line;
  for (int c = 0; c < kChromosomes; ++c) {
    const std::string& sequence = genome.sequences[static_cast<std::size_t>(c)];
    for (const std::int64_t position : positions[static_cast<std::size_t>(c)]) {
      // The REF allele is the reference base itself, so every record agrees with reference.fa.
      const char reference = sequence[static_cast<std::size_t>(position - 1)];
      char alternative = "ACGT"[random() % 4];
      // Complementing a base always yields a different base, so ALT never equals REF.
      if (alternative == reference) alternative = complement(reference);
      const double kind = uniform(random);
      line = "chr" + std::to_string(c + 1) + '\t' + std::to_string(position) + "\t.\t";
      int alleles = 2;
      // About 1% of records are insertions, 1% are triallelic SNPs, and the rest are biallelic
      // SNPs.
      if (kind < 0.01) {
        line += std::string(1, reference) + '\t' + reference + alternative;  // an insertion
      } else if (kind < 0.02) {
        char third = "ACGT"[random() % 4];
        while (third == reference || third == alternative) third = "ACGT"[random() % 4];
        line += std::string(1, reference) + '\t' + alternative + ',' + third;
        alleles = 3;
      } else {
        line += std::string(1, reference) + '\t' + alternative;
      }
      line += "\t50\tPASS\t.\tGT";
      const double u = uniform(random);
      // Cubing a uniform draw pushes most frequencies towards zero; for example, u = 0.5 gives
      // 0.125.
      const double frequency = u * u * u;
      for (int s = 0; s < samples; ++s) {
        line += '\t';
        if (uniform(random) < 0.01) {
          line += "./.";
          continue;
        }
        for (int k = 0; k < 2; ++k) {
          if (k == 1) line += '/';
          int allele = uniform(random) < frequency ? 1 : 0;
          // At triallelic sites, 30% of non-reference alleles are turned into the second ALT.
          if (allele == 1 && alleles == 3 && uniform(random) < 0.3) allele = 2;
          line += static_cast<char>('0' + allele);
        }
      }
      // The last column is the outgroup: homozygous ALT in one record in ten, otherwise homozygous
      // REF.
      line += uniform(random) < 0.1 ? "\t1/1\n" : "\t0/0\n";
      out << line;
    }
  }
}

// Reads a plain VCF with htslib and writes it again in the given mode: "wz" for bgzip-compressed
// VCF, "wb" for BCF. A failure to open or write exits with status 1.
void convert(const std::filesystem::path& from, const std::filesystem::path& to, const char* mode) {
  htsFile* in = hts_open(from.c_str(), "r");
  bcf_hdr_t* header = in != nullptr ? bcf_hdr_read(in) : nullptr;
  htsFile* out = hts_open(to.c_str(), mode);
  if (header == nullptr || out == nullptr || bcf_hdr_write(out, header) != 0) {
    std::fprintf(stderr, "bench_count_data: cannot write %s\n", to.c_str());
    std::exit(1);
  }
  bcf1_t* record = bcf_init();
  while (bcf_read(in, header, record) == 0) {
    if (bcf_write(out, header, record) != 0) std::exit(1);
  }
  bcf_destroy(record);
  bcf_hdr_destroy(header);
  hts_close(out);
  hts_close(in);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: bench_count_data FOLDER RECORDS SAMPLES CHROMOSOME_LENGTH\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const std::int64_t records = std::atoll(argv[2]);
  const int samples = std::atoi(argv[3]);
  const std::int64_t length = std::atoll(argv[4]);
  std::filesystem::create_directories(folder);
  // A fixed seed, with every later draw taken in a fixed order, is what gives identical files for
  // identical arguments.
  std::mt19937_64 random(20240611);
  const Genome genome = writeGenome(folder, length, random);

  // Anywhere: distinct random positions, records / 4 per chromosome.
  std::vector<std::vector<std::int64_t>> anywhere(kChromosomes);
  std::vector<std::vector<std::int64_t>> coding(kChromosomes);
  for (int c = 0; c < kChromosomes; ++c) {
    auto& list = anywhere[static_cast<std::size_t>(c)];
    // The cap at half the length leaves enough free positions for repeated draws to reach the
    // wanted count of distinct ones.
    const std::int64_t wanted = std::min<std::int64_t>(records / kChromosomes, length / 2);
    while (static_cast<std::int64_t>(list.size()) < wanted) {
      list.push_back(1 + static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(length)));
      // Each time the list fills up, it is sorted and duplicates are dropped; if anything was
      // dropped, drawing continues until a deduplicated list is full, leaving it sorted and
      // distinct.
      if (static_cast<std::int64_t>(list.size()) == wanted) {
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
      }
    }
    const auto& positions = genome.coding[static_cast<std::size_t>(c)];
    auto& chosen = coding[static_cast<std::size_t>(c)];
    const std::int64_t inCoding =
        std::min<std::int64_t>(records / kChromosomes, static_cast<std::int64_t>(positions.size()));
    // std::sample over vector iterators keeps the input order, so the chosen coding positions stay
    // ascending as VCF records need.
    std::sample(positions.begin(), positions.end(), std::back_inserter(chosen), inCoding, random);
  }
  // The second set draws from the same generator after the first, so the order of these calls is
  // part of the output.
  writeCalls(folder / "calls.vcf", genome, anywhere, samples, random);
  writeCalls(folder / "coding.vcf", genome, coding, samples, random);
  // Only the anywhere set is converted; coding.vcf stays plain VCF.
  convert(folder / "calls.vcf", folder / "calls.vcf.gz", "wz");
  convert(folder / "calls.vcf", folder / "calls.bcf", "wb");
  // The gene count is chromosome 1's coding positions divided by 750 and then multiplied by four,
  // which holds because all chromosomes share one length and so the same gene starts.
  std::printf("%s: %d chromosomes of %lld bases, %zu genes; calls.vcf (.gz, .bcf) and coding.vcf\n",
              folder.c_str(), kChromosomes, static_cast<long long>(length),
              genome.coding[0].size() / (kParts * kPartLength) * kChromosomes);
  return 0;
}
