#pragma once
// The questions a table run puts to the user: the save dialog of the table and the message
// boxes. The window asks through this interface, so that tests and the screenshot mode can
// answer without a person at the screen; QtDialogs shows the real dialogs.

#include <QString>
#include <filesystem>
#include <memory>
#include <optional>

#include "common/file_slot.h"

class QFileDialog;
class QMessageBox;
class QWidget;

namespace zelk::vorrel_desktop {

class UserDialogs {
 public:
  enum class Kind { Information, Warning };

  virtual ~UserDialogs() = default;
  // The file to save for the slot (its suggested name and file type); empty when cancelled.
  virtual std::optional<std::filesystem::path> saveFile(QWidget* parent, const FileSlot& slot) = 0;
  // A modal message box; returns when the user has dismissed it.
  virtual void message(QWidget* parent, const QString& text, Kind kind) = 0;
};

// The save dialog of a slot, ready to show: titled as the slot says, its suggested name in
// `folder`, text files offered first.
std::unique_ptr<QFileDialog> saveDialog(QWidget* parent, const FileSlot& slot,
                                        const QString& folder);

// A message box of the program, ready to show: titled "Vorrel", with the icon of its kind.
std::unique_ptr<QMessageBox> messageBox(QWidget* parent, const QString& text,
                                        UserDialogs::Kind kind);

// The real dialogs: a save dialog offering the slot's suggested name in the folder last
// saved to, and a message box titled "Vorrel".
class QtDialogs final : public UserDialogs {
 public:
  std::optional<std::filesystem::path> saveFile(QWidget* parent, const FileSlot& slot) override;
  void message(QWidget* parent, const QString& text, Kind kind) override;

 private:
  QString folder_;
};

}  // namespace zelk::vorrel_desktop
