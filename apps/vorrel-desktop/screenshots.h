#pragma once
// --screenshots DIR: renders the options window, its Edit menu, the class list in use, a
// refused setting, the save dialog, the progress window during a run (alone and over the options
// window) and the "Finished" message to PNG files in DIR, then returns. Runs need no person: the
// save dialog is answered with a file in a temporary folder, and message boxes are shown, rendered
// and closed.

#include <QString>

namespace zelk::vorrel_desktop {

// 0 when every picture was written.
int takeScreenshots(const QString& folder);

}  // namespace zelk::vorrel_desktop
