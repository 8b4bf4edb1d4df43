// The hand-made genome of count_fixture.h through the whole count: every table, folded and
// unfolded, both layouts, with and without projection, as worked out by hand there; the same
// tables from BCF and bgzip-compressed files made here; the outgroup given three ways; the
// counts of what was skipped; and the refusals of damaged calls, references and annotations.

#include <gtest/gtest.h>
#include <htslib/bgzf.h>
#include <htslib/hts.h>
#include <htslib/vcf.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "count/count.h"
#include "count/count_fixture.h"
#include "count/table.h"
#include "support/temp_dir.h"

namespace zelk::count {
namespace {

using testing::TempDir;

struct Run {
  std::string table;                                         // header and rows, a line each
  std::vector<std::pair<std::string, std::string>> without;  // genes without a row, and why
  CountSummary summary;
};

// Counts and writes the table as `zelk count` does.
Checked<Run> countTable(const CountSettings& settings, TableShape shape) {
  Run run;
  bool header = false;
  auto summary = countGenes(settings, [&](const GeneResult& gene) -> Checked<void> {
    if (!header) {
      shape.sampleSize = static_cast<int>(gene.nonsynonymous.tally.unfolded.size()) - 1;
      run.table += tableHeader(shape) + "\n";
      header = true;
    }
    const std::string why = withoutRow(gene, shape);
    if (why.empty()) {
      run.table += tableRow(gene, shape) + "\n";
    } else {
      run.without.emplace_back(gene.model->name, why);
    }
    return {};
  });
  if (!summary) return summary.refusal();
  run.summary = *summary;
  return run;
}

// The fixture's files in a folder.
struct Genome {
  TempDir dir;
  CountSettings settings;
  Genome() {
    settings.vcf = dir.write("calls.vcf", testing::countCalls());
    settings.reference = dir.write("reference.fa", testing::countReference());
    settings.annotation = dir.write("genes.gff3", testing::countAnnotation());
    settings.outgroupSample = "out";
  }
};

TableShape eightColumns() {
  return {TableLayout::EightColumn, 0, false, true};
}
TableShape classes(bool unfolded, bool divergence = true) {
  return {TableLayout::FrequencyClasses, 0, unfolded, divergence};
}

std::string rows(std::initializer_list<const char*> lines) {
  std::string text;
  for (const char* line : lines) {
    text += line;
    text += "\n";
  }
  for (char& c : text)
    if (c == ' ') c = '\t';
  return text;
}

struct Case {
  const char* name;
  TableShape shape;
  int sampleSize;  // 0: the ingroup's chromosomes
  std::string expected;
};

TEST(CountFixture, EveryTableIsTheOneWorkedOutByHand) {
  const std::vector<Case> cases = {
      // gA: 3 N and 2 S positions left (17 multi-allelic, 31 REF, 34 deleted; 32 too few
      // calls, 35 deleted), 19 also out of the S divergence sites (heterozygous outgroup).
      // Dn 1 (12), Pn 1 (18), Ps 2 (16, 19). gB: 63 (two records) leaves N; 48 and 61 leave
      // the S divergence sites; Dn 2 (52, 65), Ps 3 (48, 51, 67). gD: Ds 1 (9), Pn 1, Ps 1.
      {"mk", eightColumns(), 0,
       rows({"gene Dn LnD Pn LnP Ds LsD Ps LsP", "gA 1 8 1 8 0 1 2 2", "gB 2 10 0 10 0 2 3 4",
             "gD 0 4 1 4 1 2 1 2"})},
      // Folded classes min(k, 6 - k): gA Pn 18 -> 3; Ps 16 -> 1, 19 -> 3. gB Ps 48 -> 1,
      // 51 -> 2, 67 -> 2. gD Pn 10 -> 1, Ps 12 -> 3.
      {"dfe folded", classes(false), 0,
       rows({"gene n Ln Pn1 Pn2 Pn3 Ls Ps1 Ps2 Ps3 Lnd Dn Lsd Ds", "gA 6 8 0 0 1 2 1 0 1 8 1 1 0",
             "gB 6 10 0 0 0 4 1 2 0 10 2 2 0", "gD 6 4 1 0 0 2 0 0 1 4 0 2 1"})},
      {"dfe folded without divergence", classes(false, false), 0,
       rows({"gene n Ln Pn1 Pn2 Pn3 Ls Ps1 Ps2 Ps3", "gA 6 8 0 0 1 2 1 0 1",
             "gB 6 10 0 0 0 4 1 2 0", "gD 6 4 1 0 0 2 0 0 1"})},
      // Unfolded: positions without a usable outgroup leave the polymorphism sites too (19 of
      // gA; 48 and 61 of gB), and so does the unpolarised 51 of gB. Derived counts: gA 16 ->
      // 1, 18 -> 3; gB 67 -> 4 (the outgroup has A, G is derived); gD 10 -> 1, 12 -> 3.
      {"dfe unfolded", classes(true), 0,
       rows({"gene n Ln Pn1 Pn2 Pn3 Pn4 Pn5 Ls Ps1 Ps2 Ps3 Ps4 Ps5 Lnd Dn Lsd Ds",
             "gA 6 8 0 0 1 0 0 1 1 0 0 0 0 8 1 1 0", "gB 6 10 0 0 0 0 0 1 0 0 0 1 0 10 2 2 0",
             "gD 6 4 1 0 0 0 0 2 0 0 1 0 0 4 0 2 1"})},
      // n = 4: 32 of gA now has enough calls (T once in 4: class 1) and stays a site. Pn of
      // gA: 18 (k 3) gives 3/15 + 9/15 + 3/15 = 1; Ps: 16 (k 1) 2/3, 19 (k 3) 1, 32 1 =
      // 2.666667. gB Ps: 48 (k 1) 2/3, 51 (k 2) 14/15, 67 (k 2) 14/15 = 38/15. gD Pn: 10
      // (k 1) 2/3, Ps: 12 (k 3) 1.
      {"mk n 4", eightColumns(), 4,
       rows({"gene Dn LnD Pn LnP Ds LsD Ps LsP", "gA 1 8 1 8 0 2 2.666667 3",
             "gB 2 10 0 10 0 2 2.533333 4", "gD 0 4 0.666667 4 1 2 1 2"})},
      // Folded to classes 1 (j = 1, 3) and 2 (j = 2). gA Pn: 18 -> 6/15, 9/15; Ps: 16 ->
      // 2/3, 19 -> 6/15 and 9/15, 32 -> 1: class 1 = 2/3 + 0.4 + 1 = 2.066667, class 2 = 0.6.
      // gB Ps: 48 -> 2/3; 51 and 67 -> 8/15, 6/15 each: class 1 = 26/15, class 2 = 12/15.
      {"dfe folded n 4", classes(false), 4,
       rows({"gene n Ln Pn1 Pn2 Ls Ps1 Ps2 Lnd Dn Lsd Ds", "gA 4 8 0.4 0.6 3 2.066667 0.6 8 1 2 0",
             "gB 4 10 0 0 4 1.733333 0.8 10 2 2 0", "gD 4 4 0.666667 0 2 0.4 0.6 4 0 2 1"})},
      // Unfolded, n = 4: gA Pn 18 (derived 3) -> 0.2, 0.6, 0.2; Ps 16 (derived 1) -> 2/3, 32
      // (derived 1 of 4) -> 1: class 1 = 5/3. gB Ps 67 (derived 4) -> 6/15, 8/15 in classes
      // 2 and 3. gD Pn 10 -> 2/3; Ps 12 -> 0.2, 0.6, 0.2.
      {"dfe unfolded n 4", classes(true), 4,
       rows({"gene n Ln Pn1 Pn2 Pn3 Ls Ps1 Ps2 Ps3 Lnd Dn Lsd Ds",
             "gA 4 8 0.2 0.6 0.2 2 1.666667 0 0 8 1 2 0", "gB 4 10 0 0 0 1 0 0.4 0.533333 10 2 2 0",
             "gD 4 4 0.666667 0 0 2 0.2 0.6 0.2 4 0 2 1"})},
  };
  Genome genome;
  for (const Case& c : cases) {
    CountSettings settings = genome.settings;
    settings.unfolded = c.shape.unfolded;
    if (c.sampleSize > 0) settings.sampleSize = c.sampleSize;
    const auto run = countTable(settings, c.shape);
    ASSERT_TRUE(run) << c.name << ": " << run.refusal().message;
    EXPECT_EQ(run->table, c.expected) << c.name;
    // gC's CDS is 7 bases; the calls have no record on gE's chr3.
    ASSERT_EQ(run->without.size(), 2u) << c.name;
    EXPECT_EQ(run->without[0].first, "gC");
    EXPECT_NE(run->without[0].second.find("not a multiple of 3"), std::string::npos);
    EXPECT_EQ(run->without[1].first, "gE");
    EXPECT_NE(run->without[1].second.find("chr3"), std::string::npos);
  }
}

TEST(CountFixture, EverySkippedRecordAndPositionIsCountedByReason) {
  Genome genome;
  for (const bool unfolded : {false, true}) {
    CountSettings settings = genome.settings;
    settings.unfolded = unfolded;
    const auto run = countTable(settings, classes(unfolded));
    ASSERT_TRUE(run) << run.refusal().message;
    const CountSummary& s = run->summary;
    EXPECT_EQ(s.sampleSize, 6);
    EXPECT_FALSE(s.sampleSizeGiven);
    EXPECT_EQ(s.ingroupSamples, 3);
    EXPECT_EQ(s.records, 24);
    // 24 records less the 10 skipped below.
    EXPECT_EQ(s.used, 14);
    EXPECT_EQ(s.chromosomes, 2);
    EXPECT_EQ(s.genes, 5);
    struct Expected {
      Reason reason;
      std::int64_t records;
      std::int64_t positions;
    };
    const std::vector<Expected> expected = {
        {Reason::OutsideCoding, 1, 1},      // chr1 25
        {Reason::NotZeroOrFourFold, 2, 2},  // chr1 37 (stop codon), chr2 6 (phase base)
        {Reason::Masked, 0, 0},
        {Reason::OverlappingGenes, 0, 0},
        {Reason::Indel, 1, 1},        // chr1 33
        {Reason::InsideIndel, 1, 2},  // the record at 35; positions 34 and 35
        {Reason::Block, 0, 0},
        {Reason::SeveralRecords, 2, 1},              // chr1 63
        {Reason::RefMismatch, 1, 1},                 // chr1 31
        {Reason::MultiAllelic, 1, 1},                // chr1 17
        {Reason::TooFewCalls, 1, 1},                 // chr1 32
        {Reason::OutgroupNotUsable, 0, 3},           // chr1 19, 48, 61 (records still counted)
        {Reason::Unpolarised, 0, unfolded ? 1 : 0},  // chr1 51, for the unfolded spectrum
    };
    for (const auto& e : expected) {
      const auto& got = s.reasons[static_cast<std::size_t>(e.reason)];
      EXPECT_EQ(got.records, e.records) << reasonText(e.reason);
      EXPECT_EQ(got.positions, e.positions) << reasonText(e.reason);
    }
  }
}

// Rewrites a VCF through htslib: "wb" a BCF file, "wz" a bgzip-compressed VCF.
void convertCalls(const std::filesystem::path& from, const std::filesystem::path& to,
                  const char* mode) {
  htsFile* in = hts_open(from.c_str(), "r");
  ASSERT_NE(in, nullptr);
  bcf_hdr_t* header = bcf_hdr_read(in);
  ASSERT_NE(header, nullptr);
  htsFile* out = hts_open(to.c_str(), mode);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(bcf_hdr_write(out, header), 0);
  bcf1_t* record = bcf_init();
  while (bcf_read(in, header, record) == 0) ASSERT_EQ(bcf_write(out, header, record), 0);
  bcf_destroy(record);
  bcf_hdr_destroy(header);
  hts_close(out);
  hts_close(in);
}

void bgzip(const std::filesystem::path& to, const std::string& text) {
  BGZF* out = bgzf_open(to.c_str(), "w");
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(bgzf_write(out, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ASSERT_EQ(bgzf_close(out), 0);
}

TEST(CountFixture, BcfAndCompressedFilesGiveTheSameTables) {
  Genome genome;
  const auto plain = countTable(genome.settings, classes(false));
  ASSERT_TRUE(plain) << plain.refusal().message;
  CountSettings settings = genome.settings;
  settings.vcf = genome.dir.path() / "calls.bcf";
  convertCalls(genome.settings.vcf, settings.vcf, "wb");
  const auto binary = countTable(settings, classes(false));
  ASSERT_TRUE(binary) << binary.refusal().message;
  EXPECT_EQ(binary->table, plain->table);
  EXPECT_EQ(binary->summary.reasons, plain->summary.reasons);

  // A bgzip-compressed VCF, reference and annotation.
  settings.vcf = genome.dir.path() / "calls.vcf.gz";
  convertCalls(genome.settings.vcf, settings.vcf, "wz");
  settings.reference = genome.dir.path() / "reference.fa.gz";
  bgzip(settings.reference, testing::countReference());
  settings.annotation = genome.dir.path() / "genes.gff3.gz";
  bgzip(settings.annotation, testing::countAnnotation());
  const auto compressed = countTable(settings, classes(false));
  ASSERT_TRUE(compressed) << compressed.refusal().message;
  EXPECT_EQ(compressed->table, plain->table);
  EXPECT_EQ(compressed->summary.reasons, plain->summary.reasons);
  EXPECT_TRUE(std::filesystem::exists(genome.dir.path() / "reference.fa.gz.gzi"));
}

TEST(CountFixture, TheOutgroupFromItsOwnFileOrTheAncestralTagCountsAsTheSample) {
  Genome genome;
  const std::filesystem::path ingroup =
      genome.dir.write("ingroup.txt", "# the ingroup\ns1\ns2\n\ns3\n");
  for (const bool unfolded : {false, true}) {
    CountSettings sample = genome.settings;
    sample.unfolded = unfolded;
    const auto expected = countTable(sample, classes(unfolded));
    ASSERT_TRUE(expected) << expected.refusal().message;

    CountSettings tagged = genome.settings;
    tagged.unfolded = unfolded;
    tagged.outgroupSample.clear();
    tagged.ancestralTag = "AA";
    tagged.samples = ingroup;
    tagged.vcf = genome.dir.write("tagged.vcf", testing::countCalls(true));
    const auto fromTag = countTable(tagged, classes(unfolded));
    ASSERT_TRUE(fromTag) << fromTag.refusal().message;
    EXPECT_EQ(fromTag->table, expected->table) << "unfolded " << unfolded;
    EXPECT_EQ(fromTag->summary.reasons, expected->summary.reasons);

    // The outgroup's own calls hold one more difference, at chr2 11 (C in the reference and
    // so in the ingroup, which has no record there; T in the outgroup): gD's Dn is 1.
    CountSettings own = genome.settings;
    own.unfolded = unfolded;
    own.outgroupSample.clear();
    own.outgroupVcf = genome.dir.write("outgroup.vcf", testing::countOutgroupCalls());
    own.samples = ingroup;
    const auto fromFile = countTable(own, classes(unfolded));
    ASSERT_TRUE(fromFile) << fromFile.refusal().message;
    std::string table = expected->table;
    const std::string gD = "4\t0\t2\t1\n";  // gD's Lnd, Dn, Lsd, Ds
    const auto at = table.rfind(gD);
    ASSERT_NE(at, std::string::npos);
    table.replace(at, gD.size(), "4\t1\t2\t1\n");
    EXPECT_EQ(fromFile->table, table) << "unfolded " << unfolded;
    EXPECT_EQ(fromFile->summary.outgroupRecords, 8);
  }
}

TEST(CountFixture, AnOutgroupFileInAnotherOrderOfChromosomesIsRefused) {
  Genome genome;
  // The calls list chr2 before chr1 (allowed on their own); the outgroup's file lists chr1
  // first, as the reference does. Its chr1 records would be passed over unread at chr2.
  const std::string records = testing::countRecords();
  const std::size_t chr2 = records.find("chr2\t");
  CountSettings settings = genome.settings;
  settings.outgroupSample.clear();
  settings.samples = genome.dir.write("ingroup.txt", "s1\ns2\ns3\n");
  settings.outgroupVcf = genome.dir.write("outgroup.vcf", testing::countOutgroupCalls());
  settings.vcf = genome.dir.write(
      "calls.vcf", testing::countVcfHeader() + records.substr(chr2) + records.substr(0, chr2));
  const auto refused = countTable(settings, eightColumns());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.refusal().message.find("in one order"), std::string::npos)
      << refused.refusal().message;
  // With the outgroup a sample of the calls, that order is counted, chr2's gene first.
  CountSettings sample = genome.settings;
  sample.vcf = settings.vcf;
  const auto counted = countTable(sample, eightColumns());
  ASSERT_TRUE(counted) << counted.refusal().message;
  EXPECT_EQ(counted->table, rows({"gene Dn LnD Pn LnP Ds LsD Ps LsP", "gD 0 4 1 4 1 2 1 2",
                                  "gA 1 8 1 8 0 1 2 2", "gB 2 10 0 10 0 2 3 4"}));
}

TEST(CountFixture, AMaskLeavesItsPositionsOut) {
  Genome genome;
  CountSettings settings = genome.settings;
  // BED ranges are 0-based, end excluded: "chr1 17 18" is position 18 (a non-synonymous
  // site of gA, whose polymorphism is then "masked": gA keeps 7 non-synonymous sites and
  // no Pn), "chr2 6 12" positions 7 to 12 (all of gD's sites, and the records at 9, 10, 12).
  settings.mask = genome.dir.write("mask.bed", "track name=mask\nchr1\t17\t18\nchr2 6 12\n");
  const auto run = countTable(settings, eightColumns());
  ASSERT_TRUE(run) << run.refusal().message;
  EXPECT_EQ(run->table, rows({"gene Dn LnD Pn LnP Ds LsD Ps LsP", "gA 1 7 0 7 0 1 2 2",
                              "gB 2 10 0 10 0 2 3 4"}));
  EXPECT_EQ(run->summary.reasons[static_cast<std::size_t>(Reason::Masked)].records, 4);
  ASSERT_EQ(run->without.size(), 3u);
  EXPECT_EQ(run->without[1].first, "gD");
  EXPECT_EQ(run->without[1].second, "no counted position");
}

struct Damage {
  const char* name;
  const char* file;     // which file is damaged
  std::string text;     // its text
  const char* message;  // a part of the refusal's message
  std::int64_t line;    // the line the refusal names
};

TEST(CountFixture, DamagedInputIsRefusedNamingTheFileAndLine) {
  const std::string header = testing::countVcfHeader();  // 7 lines
  const std::string records = testing::countRecords();
  const auto record = [](int position, const std::string& rest) {
    return "chr1\t" + std::to_string(position) + "\t.\t" + rest + "\n";
  };
  const std::string ok = "A\tG\t.\tPASS\t.\tGT\t0/1\t0/0\t0/0\t0/0";
  std::string reference = testing::countReference();
  // Line 3, the last of chr1, made longer than line 2, the first.
  reference.insert(reference.find('\n', reference.find('\n', reference.find('\n') + 1) + 1),
                   std::string(30, 'A'));
  const std::string gff = testing::countAnnotation();
  const auto withLine = [&](int line, const std::string& text) {
    std::string out = gff;
    std::size_t at = 0;
    for (int l = 1; l < line; ++l) at = out.find('\n', at) + 1;
    const std::size_t end = out.find('\n', at);
    return out.replace(at, end - at, text);
  };
  const std::vector<Damage> cases = {
      {"positions out of order", "vcf", header + record(20, ok) + record(19, ok),
       "comes after position 20", 9},
      {"a chromosome comes back", "vcf",
       header + record(20, ok) + "chr2\t5\t.\t" + ok + "\n" + record(30, ok),
       "chromosome chr1 comes again", 10},
      {"a position that is not a number", "vcf",
       header + record(12, ok) + "chr1\t1x\t.\t" + ok + "\n", "POS", 9},
      {"too few columns", "vcf", header + "chr1\t40\t.\tA\tG\n", "at least 8", 8},
      {"a genotype field that cannot be parsed", "vcf",
       header + record(12, "T\tC\t.\tPASS\t.\tGT\t0/x\t0/0\t0/0\t0/0"), "cannot be read", 8},
      {"fewer genotypes than samples", "vcf", header + record(12, "T\tC\t.\tPASS\t.\tGT\t0/1\t0/0"),
       "cannot be read", 8},
      {"a genotype of an allele the record lacks", "vcf",
       header + record(12, "T\tC\t.\tPASS\t.\tGT\t0/1\t0/5\t0/0\t0/0"), "allele 5", 8},
      {"no #CHROM line", "vcf", "##fileformat=VCFv4.2\n" + record(12, ok), "#CHROM", 2},
      {"a reference line longer than the first of its sequence", "fasta", reference,
       "every line of a sequence but its last", 3},
      {"text before the first sequence name", "fasta", "ACGT\n" + reference, "before the first", 1},
      {"eight columns", "gff", withLine(4, "chr1\tmade\tmRNA\t11\t38\t.\t+\tID=tA1;Parent=gA"),
       "9 tab-separated columns", 4},
      {"a start after the end", "gff", withLine(5, "chr1\tmade\texon\t20\t11\t.\t+\t.\tID=e"),
       "after the end", 5},
      {"a strand that is not one", "gff",
       withLine(6, "chr1\tmade\tCDS\t11\t20\t.\tx\t0\tParent=tA1"), "strand", 6},
      {"a CDS without its phase", "gff",
       withLine(7, "chr1\tmade\tCDS\t31\t38\t.\t+\t.\tParent=tA1"), "phase", 7},
      {"a Parent that names nothing", "gff",
       withLine(12, "chr1\tmade\tCDS\t60\t70\t.\t-\t1\tParent=tX"), "names no feature", 12},
      {"an ID of two features", "gff", withLine(9, "chr1\tmade\tmRNA\t45\t70\t.\t-\t.\tID=gA"),
       "also the ID", 9},
      {"a CDS beyond its sequence", "gff",
       withLine(19, "chr2\tmade\tCDS\t5\t45\t.\t+\t2\tParent=tD"), "ends before position 45", 19},
  };
  for (const Damage& c : cases) {
    Genome genome;
    CountSettings settings = genome.settings;
    const std::string name = std::string("damaged.") + c.file;
    const auto path = genome.dir.write(name, c.text);
    if (std::string(c.file) == "vcf") settings.vcf = path;
    if (std::string(c.file) == "fasta") settings.reference = path;
    if (std::string(c.file) == "gff") settings.annotation = path;
    const auto run = countTable(settings, eightColumns());
    ASSERT_FALSE(run) << c.name;
    const Refusal& refusal = run.refusal();
    EXPECT_NE(refusal.message.find(c.message), std::string::npos)
        << c.name << ": " << refusal.message;
    EXPECT_EQ(refusal.file, path.string()) << c.name << ": " << refusal.message;
    EXPECT_EQ(refusal.line, c.line) << c.name << ": " << refusal.message;
    EXPECT_NE(refusal.message.find(path.string() + " line " + std::to_string(c.line)),
              std::string::npos)
        << c.name << ": " << refusal.message;
  }
}

TEST(CountFixture, SettingsThatCannotBeUsedAreRefusedNamingTheFlag) {
  Genome genome;
  struct Setting {
    const char* name;
    std::function<void(CountSettings&)> change;
    const char* field;
  };
  const std::vector<Setting> cases = {
      {"two outgroups", [](CountSettings& s) { s.ancestralTag = "AA"; }, "outgroup"},
      {"unfolded without an outgroup",
       [](CountSettings& s) {
         s.outgroupSample.clear();
         s.unfolded = true;
       },
       "unfolded"},
      {"a sample size of 1", [](CountSettings& s) { s.sampleSize = 1; }, "sample-size"},
      // 3 diploid samples: no position has 100 calls.
      {"a sample size above the ingroup's", [](CountSettings& s) { s.sampleSize = 100; },
       "sample-size"},
      {"an unknown genetic code", [](CountSettings& s) { s.geneticCode = 7; }, "genetic-code"},
      {"an outgroup the calls do not hold", [](CountSettings& s) { s.outgroupSample = "x"; },
       "outgroup"},
  };
  for (const auto& c : cases) {
    CountSettings settings = genome.settings;
    c.change(settings);
    const auto run = countTable(settings, eightColumns());
    ASSERT_FALSE(run) << c.name;
    EXPECT_EQ(run.refusal().field, c.field) << c.name << ": " << run.refusal().message;
  }
  // Sample names the calls do not hold are refused naming the list's line.
  CountSettings settings = genome.settings;
  settings.samples = genome.dir.write("ingroup.txt", "s1\ns9\n");
  const auto run = countTable(settings, eightColumns());
  ASSERT_FALSE(run);
  EXPECT_EQ(run.refusal().line, 2);
  EXPECT_NE(run.refusal().message.find("s9"), std::string::npos);
}

TEST(CountFixture, AnIndexOlderThanTheReferenceIsNotTrusted) {
  Genome genome;
  // An index of another file, made to look older than the reference.
  const auto fai = genome.dir.write("reference.fa.fai", "chr1\t100\t0\t60\t61\nchr2\t5\t0\t5\t6\n");
  std::filesystem::last_write_time(
      fai, std::filesystem::last_write_time(genome.settings.reference) - std::chrono::hours(1));
  const auto run = countTable(genome.settings, eightColumns());
  ASSERT_TRUE(run) << run.refusal().message;
  EXPECT_EQ(run->table, rows({"gene Dn LnD Pn LnP Ds LsD Ps LsP", "gA 1 8 1 8 0 1 2 2",
                              "gB 2 10 0 10 0 2 3 4", "gD 0 4 1 4 1 2 1 2"}));
  ASSERT_FALSE(run->summary.notes.empty());
  EXPECT_NE(run->summary.notes[0].find("older than"), std::string::npos);
  // The old index is left as it was.
  EXPECT_EQ(genome.dir.read("reference.fa.fai"), "chr1\t100\t0\t60\t61\nchr2\t5\t0\t5\t6\n");
}

}  // namespace
}  // namespace zelk::count
