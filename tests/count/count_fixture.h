#pragma once
// A hand-made genome for the tests of `zelk count`: a reference of three chromosomes, an
// annotation of five genes and the calls of three diploid ingroup samples (s1, s2, s3) and an
// outgroup sample (out). Every count the tests expect is worked out here, by hand, from the
// codons and the genotypes.
//
// The genes (positions 1-based):
//
//   gA, chr1, plus strand. Two mRNAs: tA1 with CDS 11-20 (phase 0) and 31-38 (phase 2: the
//   two bases that complete the codon begun at 20), 18 bases; tA2 with CDS 11-19, 9 bases.
//   tA1 is the longer and is counted. Its codons, the fourth split across the intron:
//       ATG 11-13, GCT 14-16, GGA 17-19, G|CA 20,31,32, GGC 33-35, TAA 36-38 (the stop).
//   ATG is 0-fold at all three positions (every change alters Met). GCN, GGN are 0-fold at
//   the first two positions and 4-fold at the third. The stop codon is not counted.
//       non-synonymous sites (0-fold): 11 12 13 14 15 17 18 20 31 33 34      = 11
//       synonymous sites (4-fold):     16 19 32 35                           = 4
//
//   gB, chr1, minus strand. CDS 60-70 (phase 1: base 70 is before the first whole codon) and
//   45-52 (phase 2), read in transcript order 70..60 then 52..45, reverse-complemented. The
//   plus strand holds 60-70 = CACCCCAGGCT and 45-52 = CTATCCCG, so the transcript reads
//   A | GCC TGG GGT G|CG GGA TAG: codons GCC 69-67, TGG 66-64, GGT 63-61, GCG 60,52,51 (split),
//   GGA 50-48, TAG 47-45 (the stop). TGG is 0-fold at every position.
//       non-synonymous: 69 68 66 65 64 63 62 60 52 50 49                     = 11
//       synonymous:     67 61 51 48                                          = 4
//
//   gC, chr1 80-86: a CDS of 7 bases, not a multiple of 3: skipped with that reason.
//
//   gD, chr2, plus strand, CDS 5-15 with phase 2: 5 and 6 come before the first whole codon;
//   codons GGG 7-9, ACC 10-12, TGA 13-15 (the stop).
//       non-synonymous: 7 8 10 11 = 4;  synonymous: 9 12 = 2
//
//   gE, chr3: the calls have no record on chr3, so it is not counted.
//
// The records, with what each does (n = 6 unless said; "folded class" is min(k, 6 - k) for k
// copies of the alternative allele):
//
//   chr1 12  T>C  ingroup 1/1 1/1 1/1, out 0/0   gA N: the ingroup is fixed for C, the
//                                                 outgroup has T: a divergence, Dn + 1.
//   chr1 14  G>A  ingroup 1/1 1/1 1/1, out 1/1   gA N: ingroup and outgroup share A: no
//                                                 divergence.
//   chr1 16  T>C  0/1 0/0 0/0, out 0/0           gA S: polymorphism, C once: folded class
//                                                 1; derived C (out T) once: unfolded class 1.
//   chr1 17  G>A,C  0/1 0/2 0/0                   gA N: three bases called: multi-allelic;
//                                                 17 leaves the site counts.
//   chr1 18  G>T  0/0 0/1 1/1, out 0/0           gA N: T three times: folded class 3,
//                                                 unfolded class 3 (derived T).
//   chr1 19  A>G  0/1 1/1 0/0, out 0/1           gA S: G three times: folded class 3; the
//                                                 heterozygous outgroup is not usable: 19
//                                                 leaves the divergence sites (and, unfolded,
//                                                 the polymorphism sites: unpolarised).
//   chr1 25  intron                               outside the coding sequences.
//   chr1 31  REF G, reference C                   gA N: REF differs from the reference: 31
//                                                 leaves the site counts.
//   chr1 32  A>T  ./. 0/1 0/0, out 0/0           gA S: 4 calls of 6: too few calls; 32
//                                                 leaves the site counts. With n = 4: T once
//                                                 in 4: class 1, derived.
//   chr1 33  GGC>G                                an indel: 34 (N) and 35 (S), deleted in s1,
//                                                 leave the site counts.
//   chr1 35  C>T                                  inside that deletion: not counted.
//   chr1 37  A>G                                  the stop codon: coding, neither 0- nor 4-fold.
//   chr1 48  T>C  0/1 0/0 0/0, out ./.           gB S: C once: folded class 1; the missing
//                                                 outgroup is not usable: 48 leaves the
//                                                 divergence sites (unfolded, both).
//   chr1 51  C>T,A  0/1 0/1 0/0, out 2/2         gB S: the ingroup has C and T only: a
//                                                 polymorphism, T twice: folded class 2; the
//                                                 outgroup's A is neither allele: unpolarised
//                                                 (unfolded: 51 leaves the polymorphism sites).
//   chr1 52  G>A  1/1 1/1 1/1, out 0/0           gB N: the ingroup is fixed for A: Dn + 1.
//   chr1 61  A>G  1/1 1/1 1/1, out 0/1           gB S: heterozygous outgroup: no divergence,
//                                                 61 leaves the divergence sites (unfolded,
//                                                 both).
//   chr1 63  C>T and C>G, two records            gB N: several records at one position: 63
//                                                 leaves the site counts.
//   chr1 65  C>T  0/0 0/0 0/0, out 1/1           gB N: the outgroup differs: Dn + 1.
//   chr1 67  G>A  0/0 0/1 0/1, out 1/1           gB S: A twice: folded class 2; the outgroup
//                                                 has A, so G is derived, 4 times: unfolded
//                                                 class 4.
//   chr2 6   T>C                                  gD's phase base: coding, not counted.
//   chr2 9   G>A  1/1 1/1 1/1, out 0/0           gD S: Ds + 1.
//   chr2 10  A>G  0/1 0/0 0/0, out 0/0           gD N: G once: folded and unfolded class 1.
//   chr2 12  C>A  0/1 0/1 0/1, out 0/0           gD S: A three times: class 3 both ways.
//
// Projected to n = 4 (--sample-size 4), a position with k copies among 6 calls adds to class
// j the probability C(k, j) C(6 - k, 4 - j) / C(6, 4), C(6, 4) = 15:
//   k = 1: j = 1: 10/15 = 2/3 (j = 0: 1/3 is not a polymorphism)
//   k = 2: j = 1: 8/15, j = 2: 6/15 (j = 0: 1/15)
//   k = 3: j = 1: 3/15, j = 2: 9/15, j = 3: 3/15
//   k = 4: j = 2: 6/15, j = 3: 8/15 (j = 4: 1/15)
// and folded to n = 4 classes 1 (j = 1 or 3) and 2 (j = 2).

#include <string>

namespace zelk::testing {

// chr1: 100 bases, written over two lines of 60 and 40; chr2: 30; chr3: 10.
inline std::string countReference() {
  std::string chr1(100, 'A');
  const auto put = [&](std::size_t position, const std::string& bases) {
    chr1.replace(position - 1, bases.size(), bases);
  };
  put(11, "ATGGCTGGAG");
  put(21, "ACGTACGTAC");
  put(31, "CAGGCTAA");
  put(45, "CTATCCCG");
  put(60, "CACCCCAGGCT");
  put(80, "ATGAAAT");
  return ">chr1 a made-up chromosome\n" + chr1.substr(0, 60) + "\n" + chr1.substr(60) +
         "\n>chr2\nAAAACTGGGACCTGAAAAAAAAAAAAAAAA\n>chr3\nATGTAAACGT\n";
}

inline std::string countAnnotation() {
  return "##gff-version 3\n"
         "# five genes\n"
         "chr1\tmade\tgene\t11\t38\t.\t+\t.\tID=gA;Name=alpha\n"
         "chr1\tmade\tmRNA\t11\t38\t.\t+\t.\tID=tA1;Parent=gA\n"
         "chr1\tmade\texon\t11\t20\t.\t+\t.\tID=eA1;Parent=tA1\n"
         "chr1\tmade\tCDS\t11\t20\t.\t+\t0\tID=cdsA1;Parent=tA1\n"
         "chr1\tmade\tCDS\t31\t38\t.\t+\t2\tID=cdsA1;Parent=tA1\n"
         "chr1\tmade\tmRNA\t11\t19\t.\t+\t.\tID=tA2;Parent=gA\n"
         "chr1\tmade\tCDS\t11\t19\t.\t+\t0\tParent=tA2\n"
         "chr1\tmade\tgene\t45\t70\t.\t-\t.\tID=gB\n"
         "chr1\tmade\tmRNA\t45\t70\t.\t-\t.\tID=tB;Parent=gB\n"
         "chr1\tmade\tCDS\t60\t70\t.\t-\t1\tParent=tB\n"
         "chr1\tmade\tCDS\t45\t52\t.\t-\t2\tParent=tB\n"
         "chr1\tmade\tgene\t80\t86\t.\t+\t.\tID=gC\n"
         "chr1\tmade\tmRNA\t80\t86\t.\t+\t.\tID=tC;Parent=gC\n"
         "chr1\tmade\tCDS\t80\t86\t.\t+\t0\tParent=tC\n"
         "chr2\tmade\tgene\t5\t15\t.\t+\t.\tID=gD\n"
         "chr2\tmade\tmRNA\t5\t15\t.\t+\t.\tID=tD;Parent=gD\n"
         "chr2\tmade\tCDS\t5\t15\t.\t+\t2\tParent=tD\n"
         "chr3\tmade\tgene\t1\t6\t.\t+\t.\tID=gE\n"
         "chr3\tmade\tmRNA\t1\t6\t.\t+\t.\tID=tE;Parent=gE\n"
         "chr3\tmade\tCDS\t1\t6\t.\t+\t0\tParent=tE\n";
}

// One record: chromosome, position, REF, ALT, the genotypes of s1, s2, s3 and out, and INFO.
inline std::string countRecord(const std::string& chromosome, int position,
                               const std::string& reference, const std::string& alternative,
                               const std::string& genotypes, const std::string& info = ".") {
  std::string fields = genotypes;
  for (char& c : fields)
    if (c == ' ') c = '\t';
  return chromosome + "\t" + std::to_string(position) + "\t.\t" + reference + "\t" + alternative +
         "\t.\tPASS\t" + info + "\tGT\t" + fields + "\n";
}

inline std::string countVcfHeader(const std::string& samples = "s1\ts2\ts3\tout") {
  return "##fileformat=VCFv4.2\n"
         "##contig=<ID=chr1,length=100>\n"
         "##contig=<ID=chr2,length=30>\n"
         "##contig=<ID=chr3,length=10>\n"
         "##INFO=<ID=AA,Number=1,Type=String,Description=\"Ancestral allele\">\n"
         "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
         "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t" +
         samples + "\n";
}

// The records, in order. With `ancestral`, INFO holds AA: the outgroup's base where its call
// is homozygous, "." where it is not usable.
inline std::string countRecords(bool ancestral = false) {
  const auto r = [&](const std::string& chromosome, int position, const std::string& reference,
                     const std::string& alternative, const std::string& genotypes,
                     const std::string& aa) {
    return countRecord(chromosome, position, reference, alternative, genotypes,
                       ancestral ? "AA=" + aa : ".");
  };
  return r("chr1", 12, "T", "C", "1/1 1/1 1/1 0/0", "T") +
         r("chr1", 14, "G", "A", "1/1 1/1 1/1 1/1", "A") +
         r("chr1", 16, "T", "C", "0/1 0/0 0/0 0/0", "T") +
         r("chr1", 17, "G", "A,C", "0/1 0/2 0/0 0/0", "G") +
         r("chr1", 18, "G", "T", "0/0 0/1 1/1 0/0", "G") +
         r("chr1", 19, "A", "G", "0/1 1/1 0/0 0/1", ".") +
         r("chr1", 25, "A", "G", "0/1 0/0 0/0 0/0", "A") +
         r("chr1", 31, "G", "A", "0/1 0/0 0/0 0/0", "G") +
         r("chr1", 32, "A", "T", "./. 0/1 0/0 0/0", "A") +
         r("chr1", 33, "GGC", "G", "0/1 0/0 0/0 0/0", "GGC") +
         r("chr1", 35, "C", "T", "0/1 0/0 0/0 0/0", "C") +
         r("chr1", 37, "A", "G", "0/1 0/0 0/0 0/0", "A") +
         r("chr1", 48, "T", "C", "0/1 0/0 0/0 ./.", ".") +
         r("chr1", 51, "C", "T,A", "0/1 0/1 0/0 2/2", "A") +
         r("chr1", 52, "G", "A", "1/1 1/1 1/1 0/0", "G") +
         r("chr1", 61, "A", "G", "1/1 1/1 1/1 0/1", ".") +
         r("chr1", 63, "C", "T", "0/1 0/0 0/0 0/0", "C") +
         r("chr1", 63, "C", "G", "0/0 0/1 0/0 0/0", "C") +
         r("chr1", 65, "C", "T", "0/0 0/0 0/0 1/1", "T") +
         r("chr1", 67, "G", "A", "0/0 0/1 0/1 1/1", "A") +
         r("chr2", 6, "T", "C", "0/1 0/0 0/0 0/0", "T") +
         r("chr2", 9, "G", "A", "1/1 1/1 1/1 0/0", "G") +
         r("chr2", 10, "A", "G", "0/1 0/0 0/0 0/0", "A") +
         r("chr2", 12, "C", "A", "0/1 0/1 0/1 0/0", "C");
}

inline std::string countCalls(bool ancestral = false) {
  return countVcfHeader() + countRecords(ancestral);
}

// The outgroup alone, as a VCF of its variant sites against the reference: the records where
// its call is not homozygous for the reference, and one more, chr2 11 C>T (1/1), a position
// where the calls have no record: the ingroup is taken as fixed for the reference's C there,
// so with this file gD has one more divergence (Dn 1).
inline std::string countOutgroupCalls() {
  const auto r = [](const std::string& chromosome, int position, const std::string& reference,
                    const std::string& alternative, const std::string& genotype) {
    return chromosome + "\t" + std::to_string(position) + "\t.\t" + reference + "\t" + alternative +
           "\t.\tPASS\t.\tGT\t" + genotype + "\n";
  };
  return countVcfHeader("out") + r("chr1", 14, "G", "A", "1/1") + r("chr1", 19, "A", "G", "0/1") +
         r("chr1", 48, "T", "C", "./.") + r("chr1", 51, "C", "A", "1/1") +
         r("chr1", 61, "A", "G", "0/1") + r("chr1", 65, "C", "T", "1/1") +
         r("chr1", 67, "G", "A", "1/1") + r("chr2", 11, "C", "T", "1/1");
}

}  // namespace zelk::testing
