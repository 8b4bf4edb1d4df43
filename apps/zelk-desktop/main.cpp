// zelk-desktop: the analysis program's windows, menus and dialogs over the same analyses as
// the command line.

#include <QApplication>
#include <QCommandLineParser>

#include "desktop_app.h"
#include "screenshots.h"

// Starts the Qt application and names it, which sets where its settings are kept and what
// --version prints, then reads the command line: help, version, --screenshots DIR and an optional
// dataset path. With --screenshots it only renders the pictures and returns their status.
// Otherwise it starts the desktop, opens the first positional argument if one is given, and runs
// the event loop.
int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName("Zelk");
  QApplication::setOrganizationName("Zelk");
  QApplication::setApplicationVersion(ZELK_VERSION);

  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Zelk: estimates of adaptive substitution, neutrality and "
      "selection from per-gene counts");
  parser.addHelpOption();
  parser.addVersionOption();
  const QCommandLineOption screenshots(
      "screenshots", "render every window and dialog to PNG files in DIR, then exit", "DIR");
  parser.addOption(screenshots);
  parser.addPositionalArgument("DATASET", "a dataset file to open", "[DATASET]");
  parser.process(application);

  if (parser.isSet(screenshots)) return zelk::desktop::renderScreenshots(parser.value(screenshots));

  zelk::desktop::DesktopApp app;
  app.start();
  if (!parser.positionalArguments().isEmpty())
    app.openDataset(parser.positionalArguments().front());
  return QApplication::exec();
}
