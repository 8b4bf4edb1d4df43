/*
 * Tests resultsWindow, the sink analyses write results into. Values become text, are padded into
 * columns while autoTabulate is on, and are added to text(). They are passed to an optional view
 * while displayResults is set, and copied to a mirror file between startMirrorToFile and
 * stopMirrorToFile. The mirror's chosen file is replaced only when mirroring stops.
 */
#include "shell/results_window.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/recording_platform.h"
#include "support/temp_dir.h"

namespace zelk {
namespace {

// With tabLength 10, each value takes a tab plus tabLength - length - 1 spaces: "a" gets 8 and
// "12" gets 7. The "\r" from writeLn takes none.
TEST(ResultsWindow, PadsEachValueIntoAColumn) {
  resultsWindow sink;  // autoTabulate on, tabLength 10
  sink.writeLn("a", 12);
  EXPECT_EQ(sink.text(), "a\t" + std::string(8, ' ') + "12\t" + std::string(7, ' ') + "\r");
}

// Cases trace the padding count. "a\r" at tabLength 4 gets 4-2-1=1 space, and "123456789" at 10
// gets 0. "x" at 60 would get 58 but stops at 40. With autoTabulate off, values are written bare.
TEST(ResultsWindow, PaddingRules) {
  const struct {
    bool autoTabulate;
    int tabLength;
    ResultValue value;
    std::string text;
  } cases[] = {
      {true, 10, std::string_view("\r"), "\r"},  // a line end is never padded
      {true, 10, std::string_view("\n"), "\n"},
      {true, 4, std::string_view("a\r"), "a\r\t "},              // other text is
      {true, 10, std::string_view("123456789"), "123456789\t"},  // no room left: tab only
      {true, 5, std::string_view("1234567"), "1234567\t"},
      {true, 60, std::string_view("x"), "x\t" + std::string(40, ' ')},  // at most 40 spaces
      {true, 10, std::monostate{}, "\t" + std::string(9, ' ')},         // other kinds: empty text
      {false, 10, std::int32_t{-25}, "-25"},
      {false, 10, 1.000004, "1."},
      {false, 10, std::monostate{}, ""},
  };
  for (const auto& c : cases) {
    resultsWindow sink;
    sink.autoTabulate = c.autoTabulate;
    sink.tabLength = c.tabLength;
    sink.writer(c.value);
    EXPECT_EQ(sink.text(), c.text);
  }
}

// write adds no line end; writeLn with no value adds only "\r".
TEST(ResultsWindow, LineStyleWritesValuesBackToBack) {
  resultsWindow sink;
  sink.autoTabulate = false;
  sink.write("n = ", 25);
  EXPECT_EQ(sink.text(), "n = 25");
  sink.writeLn();
  EXPECT_EQ(sink.text(), "n = 25\r");
}

// The view receives each piece separately and counts line ends. Once displayResults is false,
// nothing more reaches it.
TEST(ResultsWindow, TellsTheViewAboutTextAndLineEnds) {
  testing::RecordingResultsDisplay view;
  resultsWindow sink(&view);
  sink.autoTabulate = false;
  sink.writeLn("x", 1);
  sink.writeLn();
  EXPECT_EQ(view.pieces, (std::vector<std::string>{"x", "1", "\r", "\r"}));
  EXPECT_EQ(view.lineEnds, 2);
  sink.displayResults = false;
  sink.writeLn("hidden");
  EXPECT_EQ(view.pieces.size(), 4u);
  EXPECT_EQ(view.lineEnds, 2);
}

// The file gets only the line written between start and stop, padded as on screen: "after" takes
// 10-5-1=4 spaces and "2.5" takes 6.
TEST(ResultsWindow, MirrorHoldsExactlyWhatWasWrittenAfterItStarted) {
  testing::TempDir dir;
  testing::RecordingPlatform platform;
  platform.saveAnswers.push_back(dir.path() / "results.txt");
  resultsWindow sink;
  sink.autoTabulate = false;
  sink.writeLn("before");
  ASSERT_TRUE(sink.startMirrorToFile(platform));
  EXPECT_EQ(platform.saveRequests, std::vector<std::string>{"results.txt|text"});
  sink.autoTabulate = true;
  sink.writeLn("after", 2.5);
  sink.stopMirrorToFile();
  sink.writeLn("later");
  EXPECT_EQ(dir.read("results.txt"),
            "after\t" + std::string(4, ' ') + "2.5\t" + std::string(6, ' ') + "\r");
  EXPECT_FALSE(sink.mirrorToFile());
}

// The mirror replaces the chosen file only when mirroring stops; until then, and when it is
// abandoned, an earlier file of that name is as it was, and nothing is left beside it.
TEST(ResultsWindow, MirrorReplacesTheChosenFileOnlyWhenItStops) {
  testing::TempDir dir;
  const auto target = dir.write("results.txt", "an earlier report\r");
  testing::RecordingPlatform platform;
  platform.saveAnswers.push_back(target);
  platform.saveAnswers.push_back(target);
  resultsWindow sink;
  sink.autoTabulate = false;
  // The first pass abandons the mirror and the second keeps it. Before stopping, the earlier
  // report must be unchanged; afterwards the directory must hold that one file only.
  for (const bool kept : {false, true}) {
    ASSERT_TRUE(sink.startMirrorToFile(platform));
    sink.writeLn(kept ? "kept" : "abandoned");
    EXPECT_EQ(dir.read("results.txt"), "an earlier report\r");
    if (kept) {
      EXPECT_TRUE(sink.stopMirrorToFile());
    } else {
      sink.abandonMirrorToFile();
    }
    EXPECT_FALSE(sink.mirrorToFile());
    EXPECT_EQ(dir.read("results.txt"), kept ? "kept\r" : "an earlier report\r");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
  }
}

// A cancelled save dialog counts as success but leaves mirroring off. A path in a missing folder
// is refused with a message naming it, and writing still reaches text().
TEST(ResultsWindow, MirrorStaysOffWhenCancelledOrUncreatable) {
  testing::TempDir dir;
  testing::RecordingPlatform platform;
  platform.saveAnswers.push_back(std::nullopt);
  platform.saveAnswers.push_back(dir.path() / "no-such-folder" / "results.txt");
  resultsWindow sink;
  EXPECT_TRUE(sink.startMirrorToFile(platform));  // cancelled: nothing to refuse
  EXPECT_FALSE(sink.mirrorToFile());
  const auto uncreatable = sink.startMirrorToFile(platform);
  ASSERT_FALSE(uncreatable);
  EXPECT_TRUE(uncreatable.refusal().message.starts_with(
      "cannot create the mirror file " + (dir.path() / "no-such-folder" / "results.txt").string()));
  EXPECT_FALSE(sink.mirrorToFile());
  sink.writeLn("still shown");
  EXPECT_NE(sink.text().find("still shown"), std::string::npos);
}

}  // namespace
}  // namespace zelk
