// vorrel-desktop: the lookup-table generator's options window. Without arguments it opens the
// window; --screenshots DIR renders its windows to PNG files in DIR and exits.

#include <QApplication>
#include <QCommandLineParser>

#include "options_window.h"
#include "screenshots.h"
#include "user_dialogs.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Vorrel"));
  QApplication::setApplicationVersion(QStringLiteral(ZELK_VERSION));
  QApplication::setOrganizationName(QStringLiteral("Zelk"));
  QGuiApplication::setDesktopFileName(QStringLiteral("vorrel-desktop"));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "The options window of vorrel, the lookup-table generator for the DFE analyses of zelk."));
  parser.addHelpOption();
  parser.addVersionOption();
  const QCommandLineOption screenshots(
      QStringLiteral("screenshots"),
      QStringLiteral("Render the windows to PNG files in DIR and exit."), QStringLiteral("DIR"));
  parser.addOption(screenshots);
  parser.process(app);

  if (parser.isSet(screenshots))
    return zelk::vorrel_desktop::takeScreenshots(parser.value(screenshots));

  zelk::vorrel_desktop::QtDialogs dialogs;
  zelk::vorrel_desktop::OptionsWindow window(dialogs);
  window.show();
  return QApplication::exec();
}
