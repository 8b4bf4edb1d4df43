/*
 * Tests the data window's reading of dataset files from start to finish. Each test writes text
 * into a temporary file and answers the open dialog with its path. It then pulls datasets with
 * getData until it returns false, checking descriptions, matrices, the shown table and the
 * messages the recording platform collected. Expected matrices come from matrixOf, which fills
 * from index 1. A refused dataset is reported through the platform's messages and refusals(), and
 * reading goes on with the next one.
 */
#include "shell/data_window.h"

#include <gtest/gtest.h>

#include <random>

#include "support/recording_platform.h"
#include "support/temp_dir.h"

namespace zelk {
namespace {

// Opens a file through the data window, as File > Open does.
struct Loaded {
  // Members are built in declaration order and destroyed in reverse, so the directory and the file
  // written into it outlive the window that opened it.
  testing::TempDir dir;
  testing::RecordingPlatform platform;
  testing::RecordingDataDisplay view;
  // Built after platform and view because its initializer takes both; moving this member above
  // them would hand it members not yet constructed.
  Zelk window{platform, &view};

  // The written path becomes the answer to the open dialog that openDataFile raises, so the window
  // loads it at once, as after File > Open.
  explicit Loaded(const std::string& content, const std::string& name = "genes.tsv") {
    platform.openAnswers.push_back(dir.write(name, content));
    window.openDataFile();
  }

  // Runs the loop an analysis runs and returns every dataset handed out.
  std::vector<std::pair<std::string, Matrix>> all() {
    std::vector<std::pair<std::string, Matrix>> datasets;
    // Set as an analysis sets it before asking for data, so each call of getData below behaves as
    // during a run.
    window.startAnalysis = true;
    std::string description;
    Matrix matrix;
    while (window.getData(description, matrix)) datasets.emplace_back(description, matrix);
    return datasets;
  }
};

// Builds the expected matrix with 1-based indices, as the window's matrices use: {{1, 2.5}, {3,
// 0}} sets m(1,1)=1, m(1,2)=2.5, m(2,1)=3 and m(2,2)=0.
Matrix matrixOf(std::initializer_list<std::initializer_list<double>> genes) {
  // The first gene's width fixes the column count, mirroring how the reader takes its width from
  // the first gene line.
  const int columns = static_cast<int>(genes.begin()->size());
  Matrix m(static_cast<int>(genes.size()), columns);
  int i = 1;
  for (const auto& gene : genes) {
    int j = 1;
    for (const double value : gene) m(i, j++) = value;
    ++i;
  }
  return m;
}

TEST(DataWindow, SingleDatasetIsDescribedByTheFileName) {
  // The header names the columns, and each later line starts with a gene name. This gives two
  // genes of two numbers each, and "abc" is read as 0.
  Loaded file("name\tx\ty\ng1\t1\t2.5\ng2\t3\tabc\n");
  ASSERT_TRUE(file.window.dataExists);
  EXPECT_FALSE(file.window.multiDataFile);
  EXPECT_EQ(file.window.title(), "genes.tsv");
  EXPECT_EQ(file.view.titles, std::vector<std::string>{"genes.tsv"});
  const auto datasets = file.all();
  ASSERT_EQ(datasets.size(), 1u);  // a second getData returns false
  EXPECT_EQ(datasets[0].first, "genes.tsv");
  // Row 0 and column 0 stay 0; a cell without a number becomes 0.
  EXPECT_EQ(datasets[0].second, matrixOf({{1, 2.5}, {3, 0}}));
  EXPECT_TRUE(file.platform.messages.empty());
}

// A line holding "#" ends a dataset. Each dataset is described by its own header line with its tab
// kept, so the file name no longer describes it.
TEST(DataWindow, HandsOutTheDatasetsOfAMultiDatasetFileInTurn) {
  Loaded file("A\tc\ng1\t1\n#\nB\tc\ng2\t2\ng3\t3\n");
  EXPECT_TRUE(file.window.multiDataFile);
  const auto datasets = file.all();
  ASSERT_EQ(datasets.size(), 2u);
  EXPECT_EQ(datasets[0].first, "A\tc");
  EXPECT_EQ(datasets[0].second, matrixOf({{1}}));
  EXPECT_EQ(datasets[1].first, "B\tc");
  EXPECT_EQ(datasets[1].second, matrixOf({{2}, {3}}));
  // Every dataset read is shown at once.
  ASSERT_EQ(file.view.shown.size(), 2u);
  // The second table shown holds g2 and g3.
  EXPECT_EQ(file.view.shown[1].genes(), 2);
  // The stream is not rewound: a second analysis receives only the last dataset.
  const auto again = file.all();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].first, "B\tc");
}

// Each content must read like the expected table: CRLF ends, bare CR ends with no end after the
// last line, and a byte order mark followed by empty, whitespace-only and CR-only lines.
TEST(DataWindow, ReadsEveryLineEndAndIgnoresBlankLinesAndAByteOrderMark) {
  const std::string expected = "h\tv\ng1\t1\ng2\t2\n";
  for (const std::string& content :
       {std::string("h\tv\r\ng1\t1\r\ng2\t2\r\n"), std::string("h\tv\rg1\t1\rg2\t2"),
        std::string("\xEF\xBB\xBFh\tv\n\n  \t\ng1\t1\n\r\ng2\t2\n\n")}) {
    Loaded file(content);
    const auto datasets = file.all();
    ASSERT_EQ(datasets.size(), 1u);
    EXPECT_EQ(datasets[0].second, matrixOf({{1}, {2}}));
    // The header row keeps its text cells; "h" as its first cell shows the byte order mark was
    // dropped rather than kept in the cell.
    EXPECT_EQ(file.window.data().rows[0], (std::vector<std::string>{"h", "v"}));
  }
}

// In the first file the header has 5 fields and g1 only 4, and field 5 holds text, so the dataset
// is refused. g2's empty extra fields alone would have been dropped.
TEST(DataWindow, TheFirstGeneRowFixesTheWidth) {
  // A shorter row gets empty cells; empty extra fields (trailing tabs) are ignored.
  Loaded file("h\ta\tb\tc\tdropped\ng1\t1\t2\t3\ng2\t4\t\t\t\t\ng3\t5\n");
  const auto datasets = file.all();
  EXPECT_TRUE(datasets.empty()) << "the header's extra field holds text, so it is refused";
  ASSERT_EQ(file.platform.messages.size(), 1u);
  EXPECT_EQ(file.platform.messages[0],
            "genes.tsv: line 1 has 5 fields, but the first gene line (line 2) has 4; "
            "field 5 holds \"dropped\"");

  // Here header and g1 both have 4 fields. g2's empty trailing fields are ignored, and g3's two
  // missing numbers become 0.
  Loaded ragged("h\ta\tb\tc\ng1\t1\t2\t3\ng2\t4\t\t\t\t\ng3\t5\n");
  const auto read = ragged.all();
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].second, matrixOf({{1, 2, 3}, {4, 0, 0}, {5, 0, 0}}));
  EXPECT_TRUE(ragged.platform.messages.empty());

  // Trailing tabs on every line, the first gene line's included, add no column; a column the
  // header names stays even when the first gene leaves it empty.
  Loaded exported("h\ta\tb\t\ng1\t1\t2\t\t\ng2\t3\t4\t\n");
  EXPECT_EQ(exported.all().at(0).second, matrixOf({{1, 2}, {3, 4}}));
  // Column c is named by the header, so it stays although g1 leaves it empty; g1 reads 0 there.
  Loaded named("h\ta\tb\tc\ng1\t1\t2\t\ng2\t3\t4\t5\n");
  EXPECT_EQ(named.all().at(0).second, matrixOf({{1, 2, 0}, {3, 4, 5}}));
}

TEST(DataWindow, ARefusedDatasetIsReportedAndTheNextOneIsRead) {
  Loaded file("A\tc\ng1\t1\n#\nB\tc\ng2\t2\ng2b\t2\t7\n#\nC\tc\ng3\t1e999\n#\nD\tc\ng4\t4\n");
  const auto datasets = file.all();
  ASSERT_EQ(datasets.size(), 2u);
  EXPECT_EQ(datasets[0].first, "A\tc");
  EXPECT_EQ(datasets[1].first, "D\tc");
  EXPECT_EQ(file.platform.messages,
            (std::vector<std::string>{
                "genes.tsv: line 6 has 3 fields, but the first gene line (line 5) has 2; field 3 "
                "holds \"7\"",
                "genes.tsv: line 9, field 2 (c): the number 1e999 is too large to compute with: "
                "counts, numbers of sites and sample sizes go up to 1e15"}));
  EXPECT_EQ(file.window.refusalCount(), 2);
}

TEST(DataWindow, NumbersBeyondWhatTheAnalysesCanComputeWithAreRefused) {
  // 0 and every number from 1e-15 to 1e15 are read; anything else other than 0, also a
  // number too small for a double to hold, is refused naming the place and the bound.
  const struct {
    std::string cell;
    double read;      // the value handed out
    std::string why;  // the refusal's reason; empty when the cell is read
  } cases[] = {
      {"1e15", 1e15, ""},
      {"1e-15", 1e-15, ""},
      {"0.5", 0.5, ""},
      {"0e-400", 0, ""},
      {"0.000", 0, ""},
      {"1.0000001e15", 0,
       "too large to compute with: counts, numbers of sites and sample sizes "
       "go up to 1e15"},
      {"1e200", 0, "too large"},
      {"9e-16", 0,
       "too small to compute with: a count or number of sites other than 0 is at "
       "least 1e-15"},
      {"4.9e-324", 0, "too small"},
      {"1e-400", 0, "too small"},
  };
  for (const auto& c : cases) {
    // The header names the columns so the message can name field 3 as Pn.
    Loaded file("h\tDn\tPn\ng1\t3\t" + c.cell + "\n");
    const auto datasets = file.all();
    if (c.why.empty()) {
      ASSERT_EQ(datasets.size(), 1u) << c.cell;
      EXPECT_EQ(datasets[0].second, matrixOf({{3, c.read}})) << c.cell;
      EXPECT_TRUE(file.platform.messages.empty()) << c.cell;
      // A read cell needs no refusal checks.
      continue;
    }
    EXPECT_TRUE(datasets.empty()) << c.cell;
    ASSERT_EQ(file.platform.messages.size(), 1u) << c.cell;
    // starts_with lets the short reasons such as "too large" match the start of the full message.
    EXPECT_TRUE(file.platform.messages[0].starts_with(
        "genes.tsv: line 2, field 3 (Pn): the number " + c.cell + " is " + c.why))
        << file.platform.messages[0];
    ASSERT_EQ(file.window.refusals().size(), 1u);
    EXPECT_EQ(file.window.refusals()[0].line, 2);
    // The field is recorded as text, "3", not as a number.
    EXPECT_EQ(file.window.refusals()[0].field, "3");
  }
}

TEST(DataWindow, FilesThatHoldNoDatasetAreRefusedWithAReason) {
  const struct {
    std::string content;
    std::string message;
  } cases[] = {
      {"", "genes.tsv: holds no dataset; the file is empty or has only blank lines"},
      {"\n \n\t\n", "genes.tsv: holds no dataset; the file is empty or has only blank lines"},
      {"header\ta\tb\n",
       "genes.tsv: the dataset starting on line 1 has a header line but no gene lines; a "
       "dataset needs a header line and at least one gene line"},
      {"#\n#\n#\n",
       "genes.tsv: line 1 contains \"#\", which ends a dataset, but no dataset stands before it"},
      {"\nx#y\th\ng\t1\n",
       "genes.tsv: line 2 contains \"#\", which ends a dataset, but no dataset stands before it"},
      {std::string("h\tv\ng\t1\0\n", 9),
       "genes.tsv: not a text file (a NUL byte on line 2); a dataset is a tab-separated text "
       "table"},
  };
  for (const auto& c : cases) {
    Loaded file(c.content);
    EXPECT_FALSE(file.window.dataExists);
    EXPECT_EQ(file.platform.messages, std::vector<std::string>{c.message});
  }
}

// "g#2" contains "#" and so ends the first dataset after g1. The next line, "g3\t3", becomes the
// second dataset's header, with g4 as its only gene.
TEST(DataWindow, AGeneNameContainingTheSeparatorEndsTheDataset) {
  Loaded file("h\tv\ng1\t1\ng#2\t2\ng3\t3\ng4\t4\n");
  const auto datasets = file.all();
  ASSERT_EQ(datasets.size(), 2u);
  EXPECT_EQ(datasets[0].second, matrixOf({{1}}));
  EXPECT_EQ(datasets[1].first, "g3\t3");  // the next dataset's header
  EXPECT_EQ(datasets[1].second, matrixOf({{4}}));
}

// Nothing between two "#" lines, or after the last dataset, is reported. A "#" before any dataset
// is refused (see the no-dataset test).
TEST(DataWindow, DoubledAndTrailingSeparatorsHoldNoDataset) {
  Loaded file("A\tc\ng1\t1\n#\n\n#\nB\tc\ng2\t2\n#\n#\n");
  const auto datasets = file.all();
  ASSERT_EQ(datasets.size(), 2u);
  EXPECT_EQ(datasets[1].first, "B\tc");
  EXPECT_TRUE(file.platform.messages.empty());
}

// nullopt answers the dialog as cancelled.
TEST(DataWindow, MissingFileAndCancelledDialog) {
  testing::RecordingPlatform platform;
  Zelk window(platform);
  platform.openAnswers.push_back(std::nullopt);
  window.openDataFile();
  EXPECT_FALSE(window.dataExists);
  EXPECT_TRUE(platform.messages.empty());  // cancelling is not an error

  platform.openAnswers.push_back("/no/such/file.tsv");
  window.openDataFile();
  EXPECT_FALSE(window.dataExists);
  EXPECT_EQ(platform.messages,
            std::vector<std::string>{"cannot open /no/such/file.tsv: No such file or directory"});
}

// With nothing loaded, getData raises the open dialog itself, once. It hands out the file's single
// dataset described by its name, then returns false.
TEST(DataWindow, AnAnalysisWithNoDatasetLoadedAsksForAFile) {
  testing::TempDir dir;
  testing::RecordingPlatform platform;
  Zelk window(platform);
  platform.openAnswers.push_back(dir.write("d.tsv", "h\tv\ng\t9\n"));
  window.startAnalysis = true;
  std::string description;
  Matrix matrix;
  ASSERT_TRUE(window.getData(description, matrix));
  EXPECT_EQ(platform.openTitles.size(), 1u);
  EXPECT_EQ(description, "d.tsv");
  EXPECT_EQ(matrix, matrixOf({{9}}));
  EXPECT_FALSE(window.getData(description, matrix));

  // With the dialog cancelled, the analysis gets nothing.
  Zelk empty(platform);
  EXPECT_FALSE(empty.getData(description, matrix));
}

// Random bytes, and random mixtures of the characters that matter to the reader, never crash
// or hang it, and whatever it hands out has the shape of the table it shows.
TEST(DataWindow, SurvivesArbitraryBytes) {
  // A fixed seed makes a failing round repeat on every run.
  std::mt19937_64 generator(2024);
  const std::string alphabet =
      "\t\n\r#0123456789.-e \xEF\xBB\xBF"
      "ab";
  for (int round = 0; round < 400; ++round) {
    std::uniform_int_distribution<int> length(0, 600);
    std::string content(static_cast<std::size_t>(length(generator)), '\0');
    // Even rounds use any byte. Odd rounds use only tab, line ends, "#", digits, number signs,
    // space, the byte order mark's bytes and two letters.
    const bool raw = round % 2 == 0;
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    for (char& c : content)
      c = raw ? static_cast<char>(byte(generator)) : alphabet[pick(generator)];
    Loaded file(content);
    file.window.startAnalysis = true;
    std::string description;
    Matrix matrix;
    while (file.window.getData(description, matrix)) {
      // Every matrix handed out must match the shown table's gene and column counts and hold at
      // least one gene.
      ASSERT_EQ(matrix.rows(), file.window.data().genes());
      ASSERT_EQ(matrix.cols(), file.window.data().columns());
      ASSERT_GE(matrix.rows(), 1);
    }
  }
}

}  // namespace
}  // namespace zelk
