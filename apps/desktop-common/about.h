#pragma once
// Help > About of the desktop programs: the program, its version, where its documentation
// is, and its licence when the documentation folder holds a licence file.

#include <QString>
#include <memory>

class QMessageBox;
class QWidget;

namespace zelk::desktop_common {

// The folder of the documentation that `cmake --install` puts beside the programs
// (PREFIX/share/doc/zelk for programs in PREFIX/bin), found from `programFolder`; for a
// program that runs from its build folder, the source tree. Empty when neither holds the
// README.
QString documentationFolder(const QString& programFolder);
// Where the documentation is installed relative to the programs' folder ("../share/doc/zelk").
QString installedDocumentation();

// The README and the licence file of a documentation folder; empty when it has none.
QString readmePath(const QString& folder);
QString licencePath(const QString& folder);

// The text of the About box: the program and its version, what it does, the README's place
// and, when there is a licence file, the licence's.
QString aboutText(const QString& program, const QString& version, const QString& purpose,
                  const QString& documentation);

// The About box of a program, titled "About PROGRAM", with the documentation found beside the
// running program.
std::unique_ptr<QMessageBox> aboutBox(QWidget* parent, const QString& program,
                                      const QString& version, const QString& purpose);

}  // namespace zelk::desktop_common
