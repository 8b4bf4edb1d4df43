// Damaged and random annotations, calls and references through the readers of `zelk count`
// and the whole count, a fixed number from fixed seeds: whatever the input, the count gives
// tables or a refusal with a message and a line of 0 or more; no crash, no sanitizer report,
// no exception, no loop without end. The sanitizer build runs this test too.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "count/annotation.h"
#include "count/count.h"
#include "count/count_fixture.h"
#include "count/reference.h"
#include "count/sites.h"
#include "support/temp_dir.h"

namespace zelk::count {
namespace {

using testing::TempDir;

// How many inputs each reader gets; ZELK_FUZZ_INPUTS asks for more (or fewer).
int inputs(int usual) {
  // A value `atoi` cannot read gives 0, so an unset, non-numeric, zero or negative
  // ZELK_FUZZ_INPUTS falls back to `usual`; for example "abc" or "-5" both give `usual`.
  const char* text = std::getenv("ZELK_FUZZ_INPUTS");
  const int asked = text == nullptr ? 0 : std::atoi(text);
  return asked > 0 ? asked : usual;
}

// Random bytes, or a seed text with a few edits of the kinds that break readers of
// tab-separated text: a byte flipped, inserted or deleted, a token put in, a line doubled or
// dropped, a field emptied.
class Damage {
 public:
  explicit Damage(std::uint64_t seed) : random_(seed) {}

  // Returns a uniform draw from 0 to bound - 1; a bound of 0 returns 0 rather than asking for the
  // range 0 to bound - 1, which would wrap around for an unsigned size.
  std::size_t below(std::size_t bound) {
    return bound == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, bound - 1)(random_);
  }

  // Rounds 0, 4, 8 and so on give up to 299 random bytes; every other round damages a seed.
  // `seeds` must hold at least one text.
  std::string input(int round, const std::vector<std::string>& seeds) {
    if (round % 4 == 0) {
      std::string text(below(300), '\0');
      static const std::string kCommon = "0123456789\t\n#.;=,:/|ACGTN+-IDParentCDSchr";
      // About 8 bytes in 10 come from `kCommon` and the rest are any byte value, so the reader
      // still meets digits and separators.
      for (char& c : text)
        c = below(10) < 8 ? kCommon[below(kCommon.size())] : static_cast<char>(below(256));
      return text;
    }
    std::string text = seeds[below(seeds.size())];
    static const std::vector<std::string> kTokens = {"\t",    "\n",
                                                     "#",     ".",
                                                     "-",     "0",
                                                     "1",     "9",
                                                     "-1",    "99999999999999999999",
                                                     "./.",   "0/1",
                                                     "1|2",   "A,C",
                                                     "<DEL>", "*",
                                                     "N",     "Parent=",
                                                     "ID=",   ";",
                                                     "=",     "%",
                                                     "%zz",   "CDS",
                                                     "\r\n",  std::string(1, '\0'),
                                                     ">",     "END=1000"};
    // Between 1 and 5 edits, each at a fresh position.
    const std::size_t edits = 1 + below(5);
    for (std::size_t e = 0; e < edits; ++e) {
      // `at` may equal the size, so an insertion can append to the end.
      const std::size_t at = below(text.size() + 1);
      // Kinds 3 and 4 both insert a token, so tokens are put in twice as often as any other edit.
      switch (below(7)) {
        case 0:
          if (!text.empty()) text[below(text.size())] ^= static_cast<char>(1 << below(8));
          break;
        case 1:
          text.insert(at, 1, static_cast<char>(below(256)));
          break;
        case 2:
          // `erase` clips a count that runs past the end, so a deletion near the end removes only
          // what is there.
          if (at < text.size()) text.erase(at, 1 + below(12));
          break;
        case 3:
        case 4:
          text.insert(at, kTokens[below(kTokens.size())]);
          break;
        case 5: {  // double or drop the line holding `at`
          // Finds the bounds of the line holding `at`. For "ab\ncd" with `at` 4, the search back
          // from 3 finds the newline at 2, so `from` is 3. No newline follows, so `to` is 5 and
          // the line is "cd".
          const std::size_t begin = text.rfind('\n', at == 0 ? 0 : at - 1);
          const std::size_t from = begin == std::string::npos ? 0 : begin + 1;
          const std::size_t next = text.find('\n', at);
          const std::size_t to = next == std::string::npos ? text.size() : next + 1;
          if (below(2) == 0) {
            // Inserting at `to` puts the copy right after the line, so the line appears twice in a
            // row.
            text.insert(to, text.substr(from, to - from));
          } else {
            text.erase(from, to - from);
          }
          break;
        }
        default: {  // empty a field
          // Clears the text between the first tab at or after `at` and the next tab or newline,
          // keeping both separators. For "a\tbc\td" with `at` 0 the result is "a\t\td". A field on
          // a last line with no line end is left alone.
          const std::size_t tab = text.find('\t', at);
          const std::size_t end =
              tab == std::string::npos ? std::string::npos : text.find_first_of("\t\n", tab + 1);
          if (tab != std::string::npos && end != std::string::npos)
            text.erase(tab + 1, end - tab - 1);
          break;
        }
      }
    }
    return text;
  }

 private:
  // Seeded from a fixed constant, so each run damages the inputs the same way.
  std::mt19937_64 random_;
};

// Runs one input; an exception is a failure naming the input's round.
template <class Read>
void check(const char* reader, int round, Read read) {
  // A failed gtest assertion inside `read` only returns from the lambda; only exceptions reach the
  // handlers below.
  try {
    read();
  } catch (const std::exception& error) {
    ADD_FAILURE() << reader << " threw \"" << error.what() << "\" on round " << round;
  } catch (...) {
    ADD_FAILURE() << reader << " threw on round " << round;
  }
}

// A file of its own for each input, removed after use: rewriting one file in place is hundreds
// of times slower on some file systems.
class InputFile {
 public:
  // The round number in the name gives each input a distinct file.
  InputFile(const TempDir& dir, const std::string& name, int round, const std::string& text)
      : path_(dir.write(std::to_string(round) + "-" + name, text)) {}
  ~InputFile() {
    // The `error_code` overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Every refusal must carry a message and a line of 0 or more.
void checkRefusal(const Refusal& refusal) {
  EXPECT_FALSE(refusal.message.empty());
  EXPECT_GE(refusal.line, 0);
}

TEST(CountFuzz, DamagedAnnotationsAreReadOrRefused) {
  TempDir dir;
  const std::string reference = "ATGGCTGGAGACGTACGTACCAGGCTAAAAAAAACTATCCCGAAAAAAACACCCCAGGCT";
  const GeneticCode code = *GeneticCode::table(1);
  // Serves 1-based, inclusive ranges of `reference` for any chromosome name. For start 1 and end 3
  // it returns substr(0, 3), which is "ATG"; a range outside 1 to 60 is refused.
  const FetchBases fetch = [&](const std::string&, std::int64_t start, std::int64_t end) {
    if (start < 1 || end > static_cast<std::int64_t>(reference.size()))
      return Checked<std::string>(Refusal{"beyond the sequence", {}, 0, {}});
    return Checked<std::string>(reference.substr(static_cast<std::size_t>(start - 1),
                                                 static_cast<std::size_t>(end - start + 1)));
  };
  const std::vector<std::string> seeds = {testing::countAnnotation()};
  Damage damage(0x5eedc001);
  int values = 0;
  int refusals = 0;
  // `inputs` reads the environment on each pass, so the bound stays fixed for the whole loop.
  for (int round = 0; round < inputs(10000); ++round) {
    const std::string text = damage.input(round, seeds);
    const InputFile file(dir, "genes.gff3", round, text);
    const auto& path = file.path();
    check("readAnnotation", round, [&] {
      const auto annotation = readAnnotation(path);
      if (!annotation) {
        ++refusals;
        // Returning here ends only this round's lambda.
        return checkRefusal(annotation.refusal());
      }
      ++values;
      // `byChromosome` holds indices into `genes`, and each index must point back at a gene on the
      // same chromosome.
      for (const auto& [chromosome, genes] : annotation->byChromosome) {
        for (const std::size_t g : genes) {
          const GeneModel& gene = annotation->genes[g];
          ASSERT_EQ(gene.chromosome, chromosome);
          // A gene with skip reasons need not have parts or a whole number of codons.
          if (!gene.skipped.empty()) continue;
          ASSERT_FALSE(gene.parts.empty());
          // After the phase is removed, the coding length must be a whole number of codons.
          EXPECT_EQ((gene.length - gene.phase) % 3, 0);
        }
        const auto sites = codingSites(*annotation, genes, code, {}, fetch);
        if (!sites) {
          checkRefusal(sites.refusal());
          continue;
        }
        // Sites must come in strictly rising position, with no duplicates.
        for (std::size_t i = 1; i < sites->sites.size(); ++i)
          ASSERT_LT(sites->sites[i - 1].position, sites->sites[i].position);
      }
    });
  }
  // Both outcomes must occur, or the damage is too mild or too harsh to test both paths.
  EXPECT_GT(values, 0);
  EXPECT_GT(refusals, 0);
}

TEST(CountFuzz, DamagedCallsGiveTablesOrRefusals) {
  TempDir dir;
  CountSettings settings;
  settings.reference = dir.write("reference.fa", testing::countReference());
  settings.annotation = dir.write("genes.gff3", testing::countAnnotation());
  const std::vector<std::string> seeds = {testing::countCalls(), testing::countCalls(true),
                                          testing::countOutgroupCalls()};
  Damage damage(0x5eedc002);
  int values = 0;
  int refusals = 0;
  for (int round = 0; round < inputs(10000); ++round) {
    // Because the outgroup input is drawn for `round + 1`, it is random bytes on rounds 3, 7 and
    // so on, while the calls are random bytes on rounds 0, 4 and so on.
    const InputFile calls(dir, "calls.vcf", round, damage.input(round, seeds));
    const InputFile outgroup(dir, "outgroup.vcf", round, damage.input(round + 1, seeds));
    settings.vcf = calls.path();
    // The outgroup three ways, and a sample size or none.
    settings.outgroupSample = round % 3 == 0 ? "out" : "";
    settings.ancestralTag = round % 3 == 1 ? "AA" : "";
    settings.outgroupVcf.clear();
    if (round % 3 == 2) settings.outgroupVcf = outgroup.path();
    settings.sampleSize.reset();
    // Even rounds ask for a sample size from 2 to 7; odd rounds leave it unset.
    if (round % 2 == 0) settings.sampleSize = 2 + static_cast<int>(damage.below(6));
    settings.unfolded = round % 5 == 0;
    check("countGenes", round, [&] {
      std::int64_t genes = 0;
      // Called once per gene; returning an empty `Checked<void>` lets the count go on.
      const auto summary = countGenes(settings, [&](const GeneResult& gene) -> Checked<void> {
        ++genes;
        for (const SiteCounts* kind : {&gene.nonsynonymous, &gene.synonymous}) {
          EXPECT_LE(kind->polymorphismSites, kind->sites);
          EXPECT_LE(kind->divergenceSites, kind->sites);
          EXPECT_GE(kind->tally.polymorphisms, 0.0);
          // The small tolerance allows for rounding when the polarised share equals the whole.
          EXPECT_LE(kind->tally.polarised, kind->tally.polymorphisms + 1e-9);
        }
        return {};
      });
      if (!summary) {
        ++refusals;
        return checkRefusal(summary.refusal());
      }
      ++values;
      // An accepted count over the fixture annotation reports exactly five genes.
      EXPECT_EQ(genes, 5);
      EXPECT_GE(summary->records, summary->used);
    });
  }
  EXPECT_GT(values, 0);
  EXPECT_GT(refusals, 0);
}

TEST(CountFuzz, DamagedReferencesAreIndexedOrRefused) {
  TempDir dir;
  const std::vector<std::string> seeds = {testing::countReference()};
  Damage damage(0x5eedc003);
  int values = 0;
  int refusals = 0;
  // Fewer rounds by default than the other two tests.
  for (int round = 0; round < inputs(600); ++round) {
    const InputFile file(dir, "reference.fa", round, damage.input(round, seeds));
    const auto& path = file.path();
    check("Reference::open", round, [&] {
      const auto reference = Reference::open(path);
      if (!reference) {
        ++refusals;
        return checkRefusal(reference.refusal());
      }
      ++values;
      for (const char* name : {"chr1", "chr2", "chr3"}) {
        // Only names present in the index are queried, and a range of 1 to 10 that is given must
        // be ten bases long.
        if (!(*reference)->has(name)) continue;
        const auto bases = (*reference)->bases(name, 1, 10);
        if (bases) {
          EXPECT_EQ(bases->size(), 10u);
        }
      }
    });
    // Any "<input>.fai" file beside this round's input is removed, with errors ignored, just as
    // InputFile removes the input.
    std::error_code ignored;
    std::filesystem::remove(path.string() + ".fai", ignored);
  }
  EXPECT_GT(values, 0);
  EXPECT_GT(refusals, 0);
}

}  // namespace
}  // namespace zelk::count
