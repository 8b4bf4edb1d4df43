// Files of other programs' formats through the data window: laid out for the analysis about to
// run, said once how, handed out with the lines of the source file, and laid out again when the
// next analysis reads another layout.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/data_window.h"
#include "support/recording_platform.h"
#include "support/temp_dir.h"

namespace zelk {
namespace {

// Three .dofe lines of n = 4 (two folded classes), the last without divergence.
const std::string kDofe =
    "three samples\n"
    "a\t4\t100\t3\t2\t50\t4\t1\t100\t6\t50\t9\n"
    "b\t4\t200\t5\t1\t70\t6\t2\t200\t8\t70\t11\n"
    "c\t4\t300\t7\t0.5\t90\t8\t3\n";

struct Opened {
  testing::TempDir dir;
  testing::RecordingPlatform platform;
  testing::RecordingDataDisplay view;
  Zelk window{platform, &view};

  Opened(const std::string& content, const std::string& name, DatasetLayout layout,
         const std::string& reader, const std::string& format = "") {
    platform.openAnswers.push_back(dir.write(name, content));
    window.setFormat(format);
    window.setReader(layout, reader);
    window.openDataFile();
  }

  std::vector<std::pair<std::string, Matrix>> all() {
    std::vector<std::pair<std::string, Matrix>> datasets;
    window.startAnalysis = true;
    std::string description;
    Matrix matrix;
    while (window.getData(description, matrix)) datasets.emplace_back(description, matrix);
    return datasets;
  }
};

TEST(ForeignDatasets, ADofeFileIsADatasetPerLineSaidOnce) {
  Opened file(kDofe, "three.dofe", DatasetLayout::FoldedClasses, "rppq");
  ASSERT_TRUE(file.window.dataExists);
  EXPECT_TRUE(file.window.multiDataFile);
  const auto datasets = file.all();
  ASSERT_EQ(datasets.size(), 3u);
  EXPECT_EQ(datasets[1].first, "b");
  // rppq reads no divergence: n, Ln, Pn1, Pn2, Ls, Ps1, Ps2.
  const Matrix& b = datasets[1].second;
  ASSERT_EQ(b.rows(), 1);
  ASSERT_EQ(b.cols(), 7);
  EXPECT_EQ(std::vector<double>(b.row(1) + 1, b.row(1) + 8),
            (std::vector<double>{4, 200, 5, 1, 70, 6, 2}));
  // The table shows the source's line for messages.
  EXPECT_EQ(file.window.data().lines, (std::vector<std::size_t>{4, 4}));
  ASSERT_EQ(file.platform.notes.size(), 1u);
  EXPECT_EQ(file.platform.notes[0].rfind("three.dofe: read as a .dofe file: 3 lines of folded "
                                         "spectra of n = 4",
                                         0),
            0u)
      << file.platform.notes[0];
  EXPECT_NE(file.platform.notes[0].find("the divergence was left out, as rppq reads none"),
            std::string::npos);
  EXPECT_TRUE(file.platform.messages.empty());
}

TEST(ForeignDatasets, AFileLackingWhatTheAnalysisReadsIsRefusedNamingTheColumns) {
  Opened rpm(kDofe, "three.dofe", DatasetLayout::FoldedClassesWithDivergence, "rpm");
  EXPECT_FALSE(rpm.window.dataExists);
  ASSERT_EQ(rpm.window.refusalCount(), 1);
  EXPECT_EQ(rpm.window.refusals()[0].message,
            "three.dofe: line 4 (dataset \"c\"): rpm needs the divergence columns Lnd, Dn, Lsd, "
            "Ds, and a .dofe file gives no divergence there");
  EXPECT_EQ(rpm.window.refusals()[0].line, 4);
  EXPECT_TRUE(rpm.platform.notes.empty());

  Opened ne(kDofe, "three.dofe", DatasetLayout::Own, "ne");
  EXPECT_FALSE(ne.window.dataExists);
  ASSERT_EQ(ne.window.refusalCount(), 1);
  EXPECT_EQ(ne.window.refusals()[0].message,
            "three.dofe: is a .dofe file, which holds spectra or MK counts; ne reads its own "
            "layout only");

  Opened broken("c\na\t4\t100\t3\n", "broken.dofe", DatasetLayout::FoldedClasses, "rppq");
  EXPECT_FALSE(broken.window.dataExists);
  ASSERT_EQ(broken.window.refusalCount(), 1);
  EXPECT_EQ(broken.window.refusals()[0].line, 2);
}

TEST(ForeignDatasets, TheNextAnalysisGetsTheFileLaidOutAgainFromItsFirstDataset) {
  // Opened before any analysis (as File > Open does): laid out as held.
  Opened file(kDofe, "three.dofe", DatasetLayout::AsHeld, "");
  ASSERT_TRUE(file.window.dataExists);
  EXPECT_EQ(file.window.data().rows[0].size(), 12u);  // name + 11: the first line's divergence
  file.window.setReader(DatasetLayout::FoldedClasses, "rppq");
  ASSERT_TRUE(file.window.dataExists);
  const auto datasets = file.all();
  ASSERT_EQ(datasets.size(), 3u);
  EXPECT_EQ(datasets[0].first, "a");
  EXPECT_EQ(datasets[0].second.cols(), 7);
  ASSERT_EQ(file.platform.notes.size(), 1u);
}

TEST(ForeignDatasets, TheFormatCanBeNamedWhereTheFileDoesNotTellIt) {
  // A .dofe file under another name, read for the MK analyses.
  const std::string text = "c\nsolo\t4\t90\t4\t1\t30\t6\t2\t90\t5\t30\t7\n";
  Opened named(text, "pooled.txt", DatasetLayout::EightColumn, "fww", "dofe");
  ASSERT_TRUE(named.window.dataExists) << named.platform.messages.at(0);
  const auto datasets = named.all();
  ASSERT_EQ(datasets.size(), 1u);
  EXPECT_EQ(datasets[0].first, "pooled.txt");
  EXPECT_EQ(std::vector<double>(datasets[0].second.row(1) + 1, datasets[0].second.row(1) + 9),
            (std::vector<double>{5, 90, 4 + 1, 90, 7, 30, 6 + 2, 30}));
  // Read as Zelk's own layout, the same file is a dataset whose numbers say nothing more.
  Opened own(text, "pooled.txt", DatasetLayout::EightColumn, "fww");
  EXPECT_TRUE(own.platform.notes.empty());
}

}  // namespace
}  // namespace zelk
