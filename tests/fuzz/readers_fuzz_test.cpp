// Random bytes and randomly damaged valid inputs, a fixed number of each from fixed seeds,
// through every reader of outside input: the dataset reader and the data window's numbers
// (each 0 or within the bounds the analyses compute with), the readers of the other programs'
// formats with their layouts, reshapings and writers, both lookup-table readers, the reader of
// results documents that draws the figures, and the option parsers of both programs. Whatever
// the input,
// a reader gives a value or a refusal with a message: no crash, no sanitizer report, no
// exception, no loop without end. The sanitizer build runs this test too.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "analyses.h"
#include "common/numbers.h"
#include "common/options.h"
#include "dfe/adaptive_strength.h"
#include "dfe/dfe_fixtures.h"
#include "dfe/dfe_methods.h"
#include "formats/format.h"
#include "formats/readers.h"
#include "formats/reshape.h"
#include "formats/writers.h"
#include "formats/zelk_layout.h"
#include "shell/data_window.h"
#include "shell/dataset_reader.h"
#include "support/platform_double.h"
#include "support/recording_platform.h"
#include "support/temp_dir.h"
#include "tablegen/options_folded_window.h"
#include "tablegen/table_generator.h"
#include "tables/lookup_table.h"
#ifdef ZELK_FUZZ_OPTION_FLAGS
#include "option_flags.h"
#endif
#ifdef ZELK_FUZZ_RESULTS_DOCUMENT
#include "results_document.h"
#include "support/confused_json.h"
#endif

namespace zelk {
namespace {

using tablegen::optionsFoldedWindow;
using testing::TempDir;

// How many inputs each reader gets: half random bytes, half damaged valid inputs. The same
// every run; ZELK_FUZZ_INPUTS asks for another number, for a longer search by hand.
const int kInputs = [] {
  const char* text = std::getenv("ZELK_FUZZ_INPUTS");
  const int asked = text == nullptr ? 0 : std::atoi(text);
  return asked > 0 ? asked : 10000;
}();

// The input as C++ source text, so that a failing case can be copied into a test.
std::string escaped(const std::string& bytes) {
  std::string out = "\"";
  for (const unsigned char c : bytes) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c >= 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x\"\"", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Makes the inputs: random bytes, or a seed input damaged by a few random edits of the kinds
// that break readers (a flipped bit, an inserted or deleted byte or run, a duplicated or
// dropped line, and separators, signs, digits and huge exponents put anywhere).
class Mutator {
 public:
  explicit Mutator(std::uint64_t seed) : random_(seed) {}

  std::size_t below(std::size_t bound) {
    return bound == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, bound - 1)(random_);
  }
  bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }

  std::string bytes(std::size_t most) {
    std::string text(below(most + 1), '\0');
    // Mostly the bytes that matter to a text reader, sometimes any byte.
    static const std::string kCommon = "0123456789\t\n\r#-+.eE :,()abcnNaAiI";
    for (auto& c : text)
      c = chance(70) ? kCommon[below(kCommon.size())] : static_cast<char>(below(256));
    return text;
  }

  std::string damaged(std::string text) {
    static const std::vector<std::string> kTokens = {"\t",
                                                     "#",
                                                     "\r",
                                                     "\n",
                                                     "-",
                                                     "e999",
                                                     "0",
                                                     "1",
                                                     "9",
                                                     "-1",
                                                     ".",
                                                     "e",
                                                     "nan",
                                                     "inf",
                                                     "-inf",
                                                     "1e308",
                                                     "4294967296",
                                                     "99999999999999999999",
                                                     "\t\t\t",
                                                     "\r\n",
                                                     " ",
                                                     "(",
                                                     ")",
                                                     ",",
                                                     ":",
                                                     "\xef\xbb\xbf",
                                                     std::string(1, '\0')};
    const std::size_t edits = 1 + below(6);
    for (std::size_t e = 0; e < edits; ++e) {
      const std::size_t at = below(text.size() + 1);
      switch (below(8)) {
        case 0:  // flip a bit
          if (!text.empty()) text[below(text.size())] ^= static_cast<char>(1 << below(8));
          break;
        case 1:  // insert a random byte
          text.insert(at, 1, static_cast<char>(below(256)));
          break;
        case 2:  // delete a run
          if (at < text.size()) text.erase(at, 1 + below(std::min<std::size_t>(16, text.size())));
          break;
        case 3:
        case 4:  // insert a token
          text.insert(at, kTokens[below(kTokens.size())]);
          break;
        case 5: {  // duplicate a line
          const auto [begin, end] = lineAround(text, at);
          text.insert(end, text.substr(begin, end - begin));
          break;
        }
        case 6: {  // drop a line
          const auto [begin, end] = lineAround(text, at);
          text.erase(begin, end - begin);
          break;
        }
        default:  // replace a byte by a digit or a sign
          if (!text.empty()) text[below(text.size())] = "0123456789-+"[below(12)];
          break;
      }
    }
    return text;
  }

  // An input of the round: random bytes on even rounds, a damaged seed on odd ones.
  std::string input(int round, const std::vector<std::string>& seeds, std::size_t most) {
    if (round % 2 == 0 || seeds.empty()) return bytes(most);
    return damaged(seeds[below(seeds.size())]);
  }

 private:
  // The line holding `at`, with its line end: [begin, end).
  static std::pair<std::size_t, std::size_t> lineAround(const std::string& text, std::size_t at) {
    if (text.empty()) return {0, 0};
    at = std::min(at, text.size() - 1);
    const std::size_t newline = at == 0 ? std::string::npos : text.rfind('\n', at - 1);
    const std::size_t begin = newline == std::string::npos ? 0 : newline + 1;
    const std::size_t next = text.find('\n', at);
    return {begin, next == std::string::npos ? text.size() : next + 1};
  }

  std::mt19937_64 random_;
};

// Runs one reader on one input; a thrown exception is a failure naming the input. Returns
// false once a reader has failed often enough that the rest would only repeat it.
class Harness {
 public:
  explicit Harness(std::string reader) : reader_(std::move(reader)) {}

  void check(const std::string& input, const std::function<void()>& read) {
    if (failures_ >= kMostFailures) return;
    const int before =
        ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    try {
      read();
    } catch (const std::exception& error) {
      ADD_FAILURE() << reader_ << " threw \"" << error.what() << "\" on " << escaped(input);
    } catch (...) {
      ADD_FAILURE() << reader_ << " threw on " << escaped(input);
    }
    if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() !=
        before) {
      ++failures_;
      ADD_FAILURE() << reader_ << " failed on the input " << escaped(input);
    }
  }

 private:
  static constexpr int kMostFailures = 3;
  std::string reader_;
  int failures_ = 0;
};

// Writes each input to a file of its own and removes it after use: rewriting one file in
// place is hundreds of times slower on some file systems.
class InputFile {
 public:
  InputFile(const TempDir& dir, int round, const std::string& text)
      : path_(dir.write("input-" + std::to_string(round), text)) {}
  ~InputFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> exampleDatasets() {
  std::vector<std::string> texts;
  for (const char* name : {"four_column.tsv", "multi_dataset.tsv", "dfe_rppq.tsv", "dfe_rpm.tsv"}) {
    texts.push_back(fileText(std::filesystem::path(ZELK_EXAMPLES_DIR) / name));
    EXPECT_FALSE(texts.back().empty()) << name;
  }
  // The eight-column layout, a blank line, Windows line ends and a byte-order mark.
  texts.push_back(
      "\xef\xbb\xbfgene\tLn\tPn\tDn\tLs\tPs\tDs\tx\r\ng1\t100\t3\t4\t50\t2\t1\t0\r\n\r\ng2\t80\t1\t"
      "0"
      "\t40\t5\t2\t9\r\n");
  // Files of other programs' formats that the data window tells by their content.
  texts.push_back("c\n#unfolded\nx\t4\t100\t3\t2\t1\t50\t4\t1\t1\n");
  texts.push_back("# p\n1 1 4\n1 2 3 100 5 90\n4 5 6 110 7 100\n");
  texts.push_back("g1\t2\t,0.25,0.5,\t1\t,0.5,\t5\t10\t900\t300\n");
  texts.push_back("gene\tPs\tDn\tPn\tDs\ng1\t8\t5\t3\t10\n");
  return texts;
}

// How often a reader gave a value and a refusal: inputs that only ever reach one of them
// would test little.
struct Outcomes {
  int values = 0;
  int refusals = 0;
  void expectBoth(const std::string& reader) const {
    EXPECT_GT(values, 0) << reader << " never gave a value";
    EXPECT_GT(refusals, 0) << reader << " never refused";
  }
};

void checkRefusal(const Refusal& refusal) {
  EXPECT_FALSE(refusal.message.empty());
  EXPECT_GE(refusal.line, 0);
}

TEST(Fuzz, TheDatasetReaderReadsOrRefusesEveryInput) {
  const auto seeds = exampleDatasets();
  Mutator mutator(0x5eed0001);
  Harness harness("DatasetFile");
  Outcomes outcomes;
  for (int round = 0; round < kInputs; ++round) {
    const std::string input = mutator.input(round, seeds, 400);
    harness.check(input, [&] {
      auto file = DatasetFile::fromText(input, "fuzz.tsv");
      if (!file) return checkRefusal(file.refusal());
      // Every read consumes at least one line or ends the file, so this many reads suffice.
      const std::size_t most = input.size() + 2;
      std::size_t reads = 0;
      for (; reads < most; ++reads) {
        const DatasetRead read = file->readDataset();
        if (read.status == ReadStatus::Exhausted) break;
        if (read.status == ReadStatus::Refused) {
          ++outcomes.refusals;
          checkRefusal(read.refusal);
          continue;
        }
        ++outcomes.values;
        const TextTable& table = read.table;
        ASSERT_FALSE(table.rows.empty());
        ASSERT_EQ(table.lines.size(), table.rows.size());
        for (const auto& row : table.rows) EXPECT_EQ(row.size(), table.rows[0].size());
      }
      EXPECT_LT(reads, most) << "the reader did not come to the end of the file";
    });
  }
  outcomes.expectBoth("the dataset reader");
}

TEST(Fuzz, TheDataWindowHandsOutFiniteNumbersOrRefusals) {
  const auto seeds = exampleDatasets();
  Mutator mutator(0x5eed0002);
  Harness harness("Zelk::getData");
  Outcomes outcomes;
  TempDir dir;
  for (int round = 0; round < kInputs; ++round) {
    const std::string input = mutator.input(round, seeds, 400);
    const InputFile file(dir, round, input);
    const auto& path = file.path();
    harness.check(input, [&] {
      testing::RecordingPlatform platform;
      platform.openAnswers.push_back(path);
      Zelk window(platform);
      window.startAnalysis = true;
      std::string description;
      Matrix matrix;
      const std::size_t most = input.size() + 2;
      std::size_t datasets = 0;
      while (datasets < most && window.getData(description, matrix)) {
        ++datasets;
        ++outcomes.values;
        ASSERT_GE(matrix.rows(), 1);  // at least one gene
        ASSERT_GE(matrix.cols(), 0);
        // Every number is 0 or within the bounds the analyses compute with.
        for (int i = 0; i <= matrix.rows(); ++i) {
          for (int j = 0; j <= matrix.cols(); ++j) {
            const double value = matrix(i, j);
            ASSERT_TRUE(value == 0 ||
                        (value >= kSmallestDatasetNumber && value <= kLargestDatasetNumber))
                << "gene " << i << " column " << j << ": " << value;
          }
        }
      }
      EXPECT_LT(datasets, most) << "the data window did not come to the end of the file";
      for (const auto& refusal : window.refusals()) checkRefusal(refusal);
      outcomes.refusals += window.refusalCount();
      for (const auto& message : platform.messages) EXPECT_FALSE(message.empty());
    });
  }
  outcomes.expectBoth("the data window");
}

// Files of the other programs' formats, written by hand from their layouts.
const std::vector<std::pair<formats::Format, std::string>>& formatSeeds() {
  using formats::Format;
  static const std::vector<std::pair<Format, std::string>> seeds = {
      {Format::Dofe,
       "comment\na\t6\t1000\t20\t10\t5\t300\t30\t15\t10\t1000\t40\t300\t35\n"
       "b\t6\t800.5\t12.5\t6\t3\t250\t22\t11\t7\n"},
      {Format::Dofe, "c\n#unfolded\nx\t4\t100\t3\t2\t1\t50\t4\t1\t1\n"},
      {Format::PolyDfe,
       "# p\n2 2 4\n1 2 3 100 5 90\n4 5 6 110 7 100\n1 1 1 300 9 290\n"
       "2 2 2 320 8 300\n"},
      {Format::PolyDfe, "1 1 3\n4 2 100\n3 1 300\n"},
      {Format::FastDfe,
       "A.neutral,A.selected,B.neutral,B.selected\n900,2000,800,1500\n"
       "30,20,25,10\n12,6,10,5.5\n40,25,0,0\n"},
      {Format::FastDfe, ",neutral,selected\n0,5,9\n1,3,2\n2,1,1\n"},
      {Format::MkTable, "gene\tPs\tDn\tNI\tPn\tDs\tLs\tLn\ng1\t8\t5\tNA\t3\t10\t300\t900\n"},
      {Format::MkTable, "Dn Ds Pn Ps\n1 2 3 4\n"},
      {Format::MkSnp,
       "g1\t3\t,0.25,0.5,0.75,\t2\t,0.25,0.5,\t5\t10\t900\t300\n"
       "g2\t0\t,\t1\t0.75\t7\t12\t1000\t310\n"},
  };
  return seeds;
}

TEST(Fuzz, TheFormatReadersReadOrRefuseEveryInputAndLayOutWhatTheyRead) {
  using namespace formats;
  std::vector<std::string> texts;
  for (const auto& [format, text] : formatSeeds()) texts.push_back(text);
  const std::vector<std::string> dadiSeeds = {"# s\n7 folded\n0 20 11 8 0 0 0\n1 0 0 0 1 1 1\n",
                                              "5 unfolded \"p\"\n0 10 6 4 0\n"};
  Mutator mutator(0x5eed0007);
  Harness harness("the format readers");
  Outcomes outcomes;
  const Target targets[] = {Target::AsHeld, Target::EightColumn, Target::FoldedClasses,
                            Target::FoldedClassesWithDivergence,
                            Target::UnfoldedClassesWithDivergence};
  for (int round = 0; round < kInputs; ++round) {
    const std::string input = mutator.input(round, texts, 400);
    const auto format = formatSeeds()[mutator.below(formatSeeds().size())].first;
    harness.check(input, [&] {
      // Telling the format never fails; reading gives a source or a refusal.
      (void)detectFormat("input", input);
      auto source = readSource(format, input, "fuzz");
      ++(source ? outcomes.values : outcomes.refusals);
      if (!source) return checkRefusal(source.refusal());
      for (const Target target : targets) {
        const auto data = toZelk(*source, target, "fuzz");
        if (!data) {
          checkRefusal(data.refusal());
          continue;
        }
        for (const auto& table : data->tables) {
          ASSERT_FALSE(table.rows.empty());
          for (const auto& row : table.rows) ASSERT_EQ(row.values.size(), table.columns.size());
        }
        (void)zelkText(*data);
      }
      if (source->holdsSpectra()) {
        std::vector<std::string> notes;
        (void)dofeText(source->spectra(), "c", notes);
        (void)polyDfeText(source->spectra(), "c", notes);
        (void)fastDfeText(source->spectra(), notes);
        (void)dadiTexts(source->spectra(), "c", notes);
        const int n = source->spectra().sampleSize;
        if (n <= 200) (void)projectedSpectra(source->spectra(), std::max(2, n - 1), "fuzz");
      } else if (source->table().frequencies) {
        const auto binned = binnedFrequencies(*source, 4, 4, {.neutral = 10, .selected = 30});
        if (!binned) checkRefusal(binned.refusal());
      }
    });
    const std::string neutral = mutator.input(round, dadiSeeds, 200);
    const std::string selected = mutator.input(round + 1, dadiSeeds, 200);
    harness.check(neutral + " | " + selected, [&] {
      const auto pair =
          readDadiPair(neutral, "s.fs", selected, "n.fs", {.neutral = 100, .selected = 300});
      if (!pair) return checkRefusal(pair.refusal());
      ASSERT_EQ(pair->spectra().datasets.size(), 1u);
      EXPECT_EQ(pair->spectra().datasets[0].genes[0].selected.size(),
                static_cast<std::size_t>(pair->spectra().classes()));
    });
  }
  outcomes.expectBoth("the format readers");
}

// A table of the core layout as the generator writes it, small enough to damage quickly.
std::string generatedTable() {
  OptionValues values(optionsFoldedWindow::options());
  values.set(optionsFoldedWindow::kSampleSize, "6");
  values.set(optionsFoldedWindow::kMeanSteps, "2");
  values.set(optionsFoldedWindow::kBetaSteps, "2");
  auto plan = optionsFoldedWindow::plan(values);
  EXPECT_TRUE(plan) << plan.refusal().message;
  if (!plan) return {};
  plan->table.allocate();
  tablegen::generateTableOneByOne(plan->table, plan->grid, tablegen::kTableAccuracy);
  std::ostringstream out;
  tables::writeLookupTable(out, plan->table);
  return out.str();
}

void checkTable(const tables::LookupTable& table) {
  const std::size_t cells = table.cells();
  EXPECT_EQ(table.neutral.size(), table.classes.size());
  EXPECT_EQ(table.polymorphism.size(), table.classes.size() * cells);
  EXPECT_EQ(table.divergence.size(), cells);
}

TEST(Fuzz, TheLookupTableReadersReadOrRefuseEveryInput) {
  std::vector<std::string> seeds = {generatedTable()};
  {
    std::ostringstream out;
    tables::writeLookupTable(out, testing::madeUpLookupTable(3, 7, 3, 4));
    seeds.push_back(out.str());
  }
  const std::string extended = testing::extendedTableText(3, 3, 4, 5);  // 4 classes
  seeds.push_back(extended);
  Mutator mutator(0x5eed0003);
  Harness core("readLookupTable");
  Harness wide("readExtendedLookupTable");
  Outcomes coreOutcomes;
  Outcomes wideOutcomes;
  TempDir dir;
  for (int round = 0; round < kInputs; ++round) {
    const std::string input = mutator.input(round, seeds, 600);
    const InputFile file(dir, round, input);
    const auto& path = file.path();
    core.check(input, [&] {
      const auto read = tables::readLookupTable(path);
      ++(read ? coreOutcomes.values : coreOutcomes.refusals);
      if (!read) return checkRefusal(read.refusal());
      checkTable(*read);
      EXPECT_EQ(read->heterozygosity.size(), read->cells());
    });
    // The class count comes from the dataset: mostly the seed's, sometimes any.
    const auto classes = static_cast<std::int32_t>(mutator.chance(70) ? 4 : mutator.below(9)) -
                         (mutator.chance(5) ? 10 : 0);
    wide.check(input + " (" + std::to_string(classes) + " classes)", [&] {
      const auto read = tables::readExtendedLookupTable(path, classes);
      ++(read ? wideOutcomes.values : wideOutcomes.refusals);
      if (!read) return checkRefusal(read.refusal());
      checkTable(read->table);
      const auto& adaptive = read->adaptive;
      EXPECT_GE(adaptive.columns, 1);
      EXPECT_EQ(adaptive.polymorphism.size(),
                read->table.classes.size() * static_cast<std::size_t>(adaptive.columns));
      EXPECT_EQ(adaptive.divergence.size(), static_cast<std::size_t>(adaptive.columns));
    });
  }
  coreOutcomes.expectBoth("readLookupTable");
  wideOutcomes.expectBoth("readExtendedLookupTable");
}

// Texts for option fields: numbers of every form, the edges of the whole numbers, and the
// choice tokens and defaults of the records.
std::vector<std::string> optionTexts(const std::vector<OptionSpec>& record) {
  std::vector<std::string> texts = {"0",    "1",   "-1",       "7",    "0.5",   "1e3", "1e999",
                                    "-0",   "nan", "inf",      " 12 ", "12abc", "",    "2147483648",
                                    "1e-9", "0x1", "1.5e+300", "+3",   ".",     "-"};
  for (const auto& option : record) {
    texts.push_back(option.defaultText);
    for (const auto& choice : option.choices) texts.push_back(choice.token);
  }
  return texts;
}

TEST(Fuzz, TheOptionParsersAcceptOrRefuseEveryText) {
  Mutator mutator(0x5eed0004);
  Harness harness("option parsing");
  for (const auto& analysis : allAnalyses()) {
    const auto seeds = optionTexts(analysis.options);
    for (int round = 0; round < kInputs / 4; ++round) {
      OptionValues values(analysis.options);
      std::string changed;
      for (const auto& option : analysis.options) {
        if (!mutator.chance(50)) continue;
        std::string text = mutator.input(round, seeds, 24);
        changed += option.field + "=" + text + " ";
        harness.check(analysis.command + " " + changed, [&] {
#ifdef ZELK_FUZZ_OPTION_FLAGS
          // The flag's check: a message for a refused text, nothing for an accepted one.
          std::string checked = text;
          const std::string message = cli::validatorFor(option)(checked);
          if (message.empty() && option.kind == OptionKind::Choice) {
            EXPECT_NE(option.choiceByToken(text), nullptr);
          }
          if (message.empty() &&
              (option.kind == OptionKind::Integer || option.kind == OptionKind::Number)) {
            EXPECT_TRUE(isWholeNumberText(text));
          }
#endif
          values.set(option.field, text);
          EXPECT_EQ(values.text(option.field), text);
        });
      }
      // The settings check of the analyses that read their options before any dataset.
      harness.check(analysis.command + " " + changed, [&] {
        Checked<void> read;
        if (analysis.command == "rppq" || analysis.command == "rpm") {
          dfe::DFEmethods method(analysis.command == "rppq" ? "RPPQ" : "RPM");
          read = method.readSettings(values);
        } else if (analysis.command == "adaptive-strength") {
          dfe::AdaptiveStrength method;
          read = method.readSettings(values);
        }
        if (!read) {
          checkRefusal(read.refusal());
          EXPECT_FALSE(read.refusal().field.empty());
        }
      });
    }
  }
}

#ifdef ZELK_FUZZ_OPTION_FLAGS
TEST(Fuzz, TheSeedParserAcceptsOnlyWholeNumbersInRange) {
  const std::vector<std::string> seeds = {
      "0", "42", "18446744073709551615", "18446744073709551616", "-1", " 7\t", "1e3", "007"};
  Mutator mutator(0x5eed0005);
  Harness harness("cli::parseSeed");
  for (int round = 0; round < kInputs; ++round) {
    const std::string input = mutator.input(round, seeds, 30);
    harness.check(input, [&] {
      const auto seed = cli::parseSeed(input);
      if (!seed) return;
      // Accepted: digits with blanks around them, read to the same number.
      const auto first = input.find_first_not_of(" \t");
      const auto last = input.find_last_not_of(" \t");
      ASSERT_NE(first, std::string::npos);
      const std::string digits = input.substr(first, last - first + 1);
      EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos);
      const auto significant = digits.find_first_not_of('0');
      EXPECT_EQ(significant == std::string::npos ? "0" : digits.substr(significant),
                std::to_string(*seed));
    });
  }
}
#endif

#ifdef ZELK_FUZZ_RESULTS_DOCUMENT
// The results documents the figures are drawn from: the fixtures of the figures' tests, as
// zelk writes them.
std::vector<std::string> resultsDocuments() {
  std::vector<std::string> texts;
  for (const auto& entry : std::filesystem::directory_iterator(ZELK_PLOT_FIXTURES)) {
    if (entry.path().extension() != ".json") continue;
    texts.push_back(fileText(entry.path()));
  }
  EXPECT_GE(texts.size(), 7u);
  return texts;
}

// What the figures index in an accepted document is there: every figure listed has its table
// and column, and every value the figures read has the type they read it as.
void checkFigures(const nlohmann::json& document) {
  using namespace plot;
  for (const Figure& figure : figuresOf(document)) {
    EXPECT_FALSE(figure.name.empty());
    const nlohmann::json& datasets = document["datasets"];
    if (figure.kind == FigureKind::DfeShares || figure.kind == FigureKind::Bootstrap) {
      for (const auto& dataset : datasets) {
        EXPECT_FALSE(datasetLabel(dataset).empty());
        if (hasDfeShares(dataset)) {
          for (const auto& [quantity, column] : nsClasses())
            EXPECT_TRUE(number(*quantityOf(dataset, quantity), "estimate"));
        }
      }
      continue;
    }
    ASSERT_LT(figure.dataset, datasets.size());
    const nlohmann::json& dataset = datasets[figure.dataset];
    EXPECT_TRUE(analysed(dataset));
    const char* table = figure.kind == FigureKind::Chains      ? "samples"
                        : figure.kind == FigureKind::Profile   ? "likelihood surface"
                        : figure.kind == FigureKind::NeFactors ? "Ne factors"
                        : figure.kind == FigureKind::Spectra   ? "expected spectra"
                                                               : "merits";
    const nlohmann::json* found = tableOf(dataset, table);
    ASSERT_NE(found, nullptr) << figure.name;
    if (figure.kind == FigureKind::Chains) {
      ASSERT_TRUE(columnOf(*found, figure.column)) << figure.name;
      if (const auto chain = columnOf(*found, "Chain")) {
        for (const auto& row : (*found)["rows"]) {
          const auto value = number(row[*chain]);
          ASSERT_TRUE(value);
          EXPECT_TRUE(*value >= 1 && *value <= kMostChains);
        }
      }
    }
    for (const auto& row : (*found)["rows"]) {
      ASSERT_EQ(row.size(), (*found)["columns"].size());
      for (const auto& cell : row) EXPECT_TRUE(cell.is_null() || std::isfinite(cell.get<double>()));
    }
  }
}

TEST(Fuzz, TheResultsDocumentReaderReadsOrRefusesEveryDocument) {
  const auto seeds = resultsDocuments();
  Mutator mutator(0x5eed0007);
  testing::JsonConfuser confuser(0x5eed0008);
  Harness harness("plot::readResultsText");
  Outcomes outcomes;
  int laidOut = 0;
  for (int round = 0; round < kInputs; ++round) {
    const std::string& seed = seeds[mutator.below(seeds.size())];
    std::string input;
    switch (round % 4) {
      case 0:  // a value of another type somewhere, a member removed or added
        input = confuser.confused(nlohmann::json::parse(seed)).dump(mutator.chance(50) ? 1 : -1);
        break;
      case 1:  // cut short
        input = seed.substr(0, mutator.below(seed.size() + 1));
        break;
      case 2:  // damaged bytes
        input = mutator.damaged(seed);
        break;
      default:  // random bytes, or a document of another kind
        input = mutator.chance(50) ? mutator.bytes(200) : R"({"schema": "other", "datasets": []})";
        break;
    }
    harness.check(input, [&] {
      std::string error;
      const auto document = plot::readResultsText(input, "fuzz.json", error);
      if (!document) {
        ++outcomes.refusals;
        EXPECT_TRUE(error.starts_with("fuzz.json ")) << error;
        if (error.find("not laid out") != std::string::npos) ++laidOut;
        return;
      }
      ++outcomes.values;
      EXPECT_TRUE(error.empty());
      checkFigures(*document);
    });
  }
  outcomes.expectBoth("the results document reader");
  EXPECT_GT(laidOut, 0) << "no document of the right kind was refused for its layout";
}
#endif

TEST(Fuzz, TheGeneratorPlansOrRefusesEverySetting) {
  const auto& record = optionsFoldedWindow::options();
  // Usable settings to damage, and the texts of optionTexts.
  const std::vector<std::pair<std::string, std::string>> base = {
      {optionsFoldedWindow::kSampleSize, "7"},  {optionsFoldedWindow::kClassList, "1:1,2:3,:,4:6"},
      {optionsFoldedWindow::kMeanLower, "10"},  {optionsFoldedWindow::kMeanUpper, "100000"},
      {optionsFoldedWindow::kMeanSteps, "4"},   {optionsFoldedWindow::kBetaLower, "0"},
      {optionsFoldedWindow::kBetaUpper, "0.5"}, {optionsFoldedWindow::kBetaSteps, "3"},
  };
  auto seeds = optionTexts(record);
  for (const auto& [field, text] : base) seeds.push_back(text);
  Mutator mutator(0x5eed0006);
  Harness harness("optionsFoldedWindow::plan");
  Outcomes outcomes;
  for (int round = 0; round < kInputs; ++round) {
    OptionValues values(record);
    std::string settings;
    for (const auto& [field, text] : base) {
      std::string value = text;
      if (mutator.chance(30))
        value = mutator.chance(50) ? mutator.damaged(text) : mutator.input(round, seeds, 16);
      values.set(field, value);
      settings += field + "=" + value + " ";
#ifdef ZELK_FUZZ_OPTION_FLAGS
      // vorrel checks the numeric flags as numbers before the plan checks them as settings;
      // the plan also sees what that check refuses (the desktop dialog has no such check).
      for (const auto& option : record) {
        if (option.field != field ||
            (option.kind != OptionKind::Integer && option.kind != OptionKind::Number))
          continue;
        OptionSpec asNumber = option;
        asNumber.kind = OptionKind::Number;
        harness.check(value, [&] {
          std::string checked = value;
          const std::string message = cli::validatorFor(asNumber)(checked);
          EXPECT_EQ(message.empty(), isWholeNumberText(value)) << message;
        });
      }
#endif
    }
    const bool all = mutator.chance(50);
    values.set(optionsFoldedWindow::kAllFrequencies, all ? "yes" : "no");
    settings += all ? "all frequencies" : "the class list";
    harness.check(settings, [&] {
      const auto plan = optionsFoldedWindow::plan(values);
      ++(plan ? outcomes.values : outcomes.refusals);
      if (!plan) {
        checkRefusal(plan.refusal());
        EXPECT_FALSE(plan.refusal().field.empty());
        return;
      }
      const auto& table = plan->table;
      EXPECT_GE(table.sampleSize, 2);
      EXPECT_FALSE(table.classes.empty());
      EXPECT_EQ(table.neutral.size(), table.classes.size());
      EXPECT_EQ(plan->grid.betas.size(), static_cast<std::size_t>(table.beta.count));
      EXPECT_EQ(plan->grid.logMeans.size(), static_cast<std::size_t>(table.logMeanS.count));
      EXPECT_GE(table.beta.count, 1);
      EXPECT_GE(table.logMeanS.count, 1);
      for (const double beta : plan->grid.betas) EXPECT_GE(beta, 0.0);
      for (const auto& note : plan->notes) EXPECT_FALSE(note.empty());
    });
  }
  outcomes.expectBoth("the generator's plan");
}

}  // namespace
}  // namespace zelk
