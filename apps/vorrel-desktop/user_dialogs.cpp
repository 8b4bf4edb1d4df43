/*
 * Builds the program's save dialog and message box unshown and owned by the caller, so the
 * screenshot mode can show and grab them while QtDialogs runs them modally with exec.
 */
#include "user_dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace zelk::vorrel_desktop {

std::unique_ptr<QFileDialog> saveDialog(QWidget* parent, const FileSlot& slot,
                                        const QString& folder) {
  auto dialog =
      std::make_unique<QFileDialog>(parent, QString::fromStdString(slot.saveTitle), folder);
  dialog->setObjectName("saveTableDialog");
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  // The slot's file type is plain text: offer text files first, any file second.
  dialog->setNameFilters({QObject::tr("Text files (*.txt)"), QObject::tr("All files (*)")});
  // Pre-fills the name field with the slot's suggested file name.
  dialog->selectFile(QString::fromStdString(slot.dialog));
  return dialog;
}

std::optional<std::filesystem::path> QtDialogs::saveFile(QWidget* parent, const FileSlot& slot) {
  // The first dialog opens in the working directory; after a save it opens in the folder of the
  // file last chosen.
  const auto dialog = saveDialog(parent, slot, folder_.isEmpty() ? QDir::currentPath() : folder_);
  // On cancel or an empty selection nothing is returned and folder_ keeps its old value.
  if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return std::nullopt;
  const QString chosen = dialog->selectedFiles().constFirst();
  folder_ = QFileInfo(chosen).absolutePath();
  return std::filesystem::path(chosen.toStdString());
}

std::unique_ptr<QMessageBox> messageBox(QWidget* parent, const QString& text,
                                        UserDialogs::Kind kind) {
  auto box = std::make_unique<QMessageBox>(
      kind == UserDialogs::Kind::Warning ? QMessageBox::Warning : QMessageBox::Information,
      QStringLiteral("Vorrel"), text, QMessageBox::Ok, parent);
  box->setObjectName("vorrelMessageBox");
  // A short message makes a narrow box, whose title bar would cut "Vorrel" to "…".
  box->setStyleSheet(QStringLiteral("QLabel#qt_msgbox_label { min-width: 16em; }"));
  box->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return box;
}

void QtDialogs::message(QWidget* parent, const QString& text, Kind kind) {
  // The box is destroyed as soon as exec returns, because the unique_ptr is a temporary.
  messageBox(parent, text, kind)->exec();
}

}  // namespace zelk::vorrel_desktop
