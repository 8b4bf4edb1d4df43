// The declarations every front end is built from: the catalogue of analyses, their options
// records and their file slots.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "analyses.h"
#include "common/numbers.h"
#include "shell/results_window.h"

namespace zelk {
namespace {

// Flags the command line gives every analysis besides its own.
const std::set<std::string> kCommonFlags = {
    "seed", "json", "tsv", "quiet", "format", "help", "version", resultsWindow::mirrorSlot().flag};

TEST(Catalogue, CommandsMenuItemsAndDialogsAreDeclaredOnce) {
  std::set<std::string> commands;
  std::set<std::string> menuItems;
  for (const auto& analysis : allAnalyses()) {
    SCOPED_TRACE(analysis.command);
    EXPECT_TRUE(commands.insert(analysis.command).second) << "command declared twice";
    EXPECT_TRUE(menuItems.insert(analysis.menuItem).second) << "menu item declared twice";
    EXPECT_FALSE(analysis.menu.empty());
    EXPECT_FALSE(analysis.caption.empty());
    EXPECT_FALSE(analysis.summary.empty());
    EXPECT_TRUE(analysis.run);
    EXPECT_EQ(findAnalysis(analysis.command), &analysis);
    // An analysis with options shows a dialog; one without runs at once.
    EXPECT_EQ(analysis.dialog.empty(), analysis.options.empty());
  }
  EXPECT_EQ(findAnalysis("no-such-analysis"), nullptr);
}

TEST(Catalogue, TheSamplersAreMarkedAsSuch) {
  std::set<std::string> samplers;
  for (const auto& analysis : allAnalyses())
    if (analysis.samples) samplers.insert(analysis.command);
  EXPECT_EQ(samplers,
            (std::set<std::string>{"adaptive-strength", "citation", "ne", "rpm", "rppq"}));
}

TEST(Catalogue, OptionsAndFileSlotsOfEachAnalysisAreConsistent) {
  for (const auto& analysis : allAnalyses()) {
    SCOPED_TRACE(analysis.command);
    std::set<std::string> fields;
    std::set<std::string> controls;
    std::set<std::string> flags = kCommonFlags;
    // The run settings of a sampler's chains are flags of their own, not options.
    if (analysis.samples) flags.insert({"chains", "diagnostics"});
    for (const auto& option : analysis.options) {
      SCOPED_TRACE(option.field);
      EXPECT_TRUE(fields.insert(option.field).second) << "field declared twice";
      EXPECT_TRUE(controls.insert(option.controlName).second) << "control name used twice";
      EXPECT_FALSE(option.flag.empty());
      EXPECT_TRUE(flags.insert(option.flag).second) << "flag --" << option.flag << " clashes";
      EXPECT_FALSE(option.caption.empty());
      EXPECT_FALSE(option.group.empty());
      switch (option.kind) {
        case OptionKind::Choice: {
          EXPECT_NE(option.choiceByValue(option.defaultText), nullptr) << "default not a choice";
          std::set<std::string> tokens;
          for (const auto& choice : option.choices) {
            EXPECT_TRUE(controls.insert(choice.controlName).second)
                << "control name " << choice.controlName << " used twice";
            EXPECT_TRUE(tokens.insert(choice.token).second) << "token " << choice.token;
          }
          break;
        }
        case OptionKind::Integer:
        case OptionKind::Number:
          EXPECT_TRUE(isWholeNumberText(option.defaultText)) << option.defaultText;
          break;
        case OptionKind::Text:
          break;
      }
    }
    std::set<std::string> slots;
    for (const auto& slot : analysis.files) {
      SCOPED_TRACE(slot.id);
      EXPECT_TRUE(slots.insert(slot.id).second) << "slot declared twice";
      EXPECT_FALSE(slot.flag.empty());
      EXPECT_TRUE(flags.insert(slot.flag).second) << "flag --" << slot.flag << " clashes";
      EXPECT_FALSE(slot.dialog.empty());
      EXPECT_EQ(slot.saves(), !slot.fileType.empty()) << "a save dialog offers a file type";
      // A save dialog's title says what it saves ("Save the MCMC samples"), as its suggested
      // name ("resultsFile.txt") does not.
      EXPECT_EQ(slot.saves(), slot.saveTitle.starts_with("Save the ")) << slot.saveTitle;
    }
  }
}

}  // namespace
}  // namespace zelk
