#pragma once
// Renders every window and dialog of the program to PNG files, for the documentation.

#include <QString>

namespace zelk::desktop {

// Writes the pictures into `directory` (made if missing); returns the process's exit status.
int renderScreenshots(const QString& directory);

}  // namespace zelk::desktop
