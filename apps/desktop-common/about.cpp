/*
 * Finds the documentation beside the running program and builds the About box from it.
 * documentationFolder tries the installed place relative to the program's folder, then the source
 * tree, accepting a folder only where readmePath finds README.md. aboutText lists the program, its
 * purpose and the README and licence paths, and aboutBox shows that text in a message box the
 * caller owns.
 */
#include "about.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

namespace zelk::desktop_common {

QString installedDocumentation() {
  return QStringLiteral(ZELK_DOC_FROM_BIN);
}

QString documentationFolder(const QString& programFolder) {
  const QDir installed(QDir(programFolder).filePath(installedDocumentation()));
  // The canonical path drops the ".." segments, so the paths shown later read as plain folders.
  if (!readmePath(installed.path()).isEmpty()) return installed.canonicalPath();
  const QString source = QStringLiteral(ZELK_SOURCE_DIR);
  if (!readmePath(source).isEmpty()) return source;
  return {};
}

QString readmePath(const QString& folder) {
  if (folder.isEmpty()) return {};
  const QFileInfo readme(QDir(folder).filePath(QStringLiteral("README.md")));
  return readme.isFile() ? readme.absoluteFilePath() : QString();
}

QString licencePath(const QString& folder) {
  if (folder.isEmpty()) return {};
  // The first of these names that is a regular file wins, checked in this order.
  for (const char* name : {"LICENSE", "LICENSE.md", "LICENSE.txt", "LICENCE", "COPYING"}) {
    const QFileInfo licence(QDir(folder).filePath(QString::fromLatin1(name)));
    if (licence.isFile()) return licence.absoluteFilePath();
  }
  return {};
}

QString aboutText(const QString& program, const QString& version, const QString& purpose,
                  const QString& documentation) {
  // The empty string becomes a blank line between the purpose and the paths once the lines are
  // joined.
  QStringList lines{QStringLiteral("%1 %2").arg(program, version), purpose, QString()};
  const QString readme = readmePath(documentation);
  lines << (readme.isEmpty() ? QStringLiteral("The README was not installed with the program.")
                             : QStringLiteral("The guide to both programs is the README:\n%1")
                                   .arg(QDir::toNativeSeparators(readme)));
  if (const QString licence = licencePath(documentation); !licence.isEmpty())
    lines << QStringLiteral("Licence: %1").arg(QDir::toNativeSeparators(licence));
  return lines.join(QLatin1Char('\n'));
}

std::unique_ptr<QMessageBox> aboutBox(QWidget* parent, const QString& program,
                                      const QString& version, const QString& purpose) {
  auto box = std::make_unique<QMessageBox>(
      QMessageBox::Information, QStringLiteral("About %1").arg(program),
      aboutText(program, version, purpose,
                documentationFolder(QCoreApplication::applicationDirPath())),
      QMessageBox::Ok, parent);
  box->setObjectName(QStringLiteral("aboutBox"));
  if (const QIcon icon = QApplication::windowIcon(); !icon.isNull())
    box->setIconPixmap(icon.pixmap(64, 64));
  // Selectable text lets a user copy the README and licence paths.
  box->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return box;
}

}  // namespace zelk::desktop_common
