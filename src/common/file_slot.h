#pragma once
// The files a computation may ask for, declared ahead: each has an id, the dialog that asks
// for it (an open dialog's title, or a save dialog's suggested name and file type), and the
// command-line flag that answers it. A front end resolves a slot its own way: a command line
// from its flags before the run, a desktop by asking the user when the computation asks.
// Nothing compares dialog titles: a slot is known by its id.

#include <string>
#include <utility>

namespace zelk {

struct FileSlot {
  enum class Direction { Open, Save };

  std::string id;  // unique within a program, e.g. "table"
  Direction direction = Direction::Open;
  std::string dialog;     // the open dialog's title, or the save dialog's suggested name
  std::string fileType;   // the save dialog's file type (empty for an open dialog)
  std::string flag;       // the command-line flag, without its dashes
  std::string help;       // one line for --help
  std::string saveTitle;  // the save dialog's title, which says what is saved

  bool saves() const { return direction == Direction::Save; }

  // An open dialog with its title, and a save dialog with its title, suggested name and file
  // type.
  static FileSlot open(std::string id, std::string title, std::string flag, std::string help) {
    return {
        std::move(id), Direction::Open, std::move(title), "", std::move(flag), std::move(help), ""};
  }
  static FileSlot save(std::string id, std::string title, std::string suggestedName,
                       std::string fileType, std::string flag, std::string help) {
    return {std::move(id),   Direction::Save, std::move(suggestedName), std::move(fileType),
            std::move(flag), std::move(help), std::move(title)};
  }
};

}  // namespace zelk
