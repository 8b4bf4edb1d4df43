// vorrel-desktop: the lookup-table generator's options window. Without arguments it opens the
// window; --screenshots DIR renders its windows to PNG files in DIR and exits.

#include <QApplication>
#include <QCommandLineParser>
#include <QCursor>
#include <QIcon>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "options_window.h"
#include "screenshots.h"
#include "user_dialogs.h"
#include "window_placement.h"

namespace {

// The window icon: the installed icon (share/icons/.../vorrel-desktop.svg) drawn with QPainter,
// since the platform may have no SVG image plugin.
QIcon drawnIcon() {
  QIcon icon;
  // One pixmap is added per listed size, so the icon holds a drawn image at each of these sizes
  // and QIcon can pick the closest one.
  for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The figure is drawn in a 128-unit square and scaled to the pixmap: at 32 pixels every
    // coordinate is multiplied by 0.25, so the 116-unit rounded square becomes 29 pixels wide.
    painter.scale(size / 128.0, size / 128.0);
    QLinearGradient back(0, 6, 0, 122);
    back.setColorAt(0, QColor(0x1c, 0x8a, 0x8c));
    back.setColorAt(1, QColor(0x0e, 0x4f, 0x5e));
    painter.setPen(Qt::NoPen);
    painter.setBrush(back);
    painter.drawRoundedRect(QRectF(6, 6, 116, 116), 24, 24);
    painter.setBrush(Qt::white);
    for (int row = 0; row < 3; ++row) {
      for (int col = 0; col < 3; ++col) {
        // The nine cells fade toward the lower right: opacity falls by 0.15 per row or column,
        // from 0.95 at the top left to 0.35 at the bottom right.
        painter.setOpacity(0.95 - 0.15 * (row + col));
        painter.drawRoundedRect(QRectF(22 + 30 * col, 30 + 22 * row, 24, 16), 3, 3);
      }
    }
    painter.setOpacity(1);
    QPainterPath curve(QPointF(18, 104));
    curve.cubicTo(26, 104, 30, 40, 42, 40);
    curve.cubicTo(54, 40, 66, 92, 110, 100);
    painter.setPen(QPen(QColor(0xf5, 0xa6, 0x23), 7, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(curve);
    // Painting is ended before the pixmap is added, since the painter would otherwise hold the
    // pixmap until it is destroyed at the end of the loop body.
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Vorrel"));
  QApplication::setApplicationVersion(QStringLiteral(ZELK_VERSION));
  QApplication::setOrganizationName(QStringLiteral("Zelk"));
  QGuiApplication::setDesktopFileName(QStringLiteral("vorrel-desktop"));
  QApplication::setWindowIcon(drawnIcon());

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "The options window of vorrel, the lookup-table generator for the DFE analyses of zelk."));
  parser.addHelpOption();
  parser.addVersionOption();
  const QCommandLineOption screenshots(
      QStringLiteral("screenshots"),
      QStringLiteral("Render the windows to PNG files in DIR and exit."), QStringLiteral("DIR"));
  parser.addOption(screenshots);
  // process() handles --help and --version itself and exits the program for them or for an unknown
  // option.
  parser.process(app);

  // In screenshot mode no options window is shown, and the exit status comes from takeScreenshots.
  if (parser.isSet(screenshots))
    return zelk::vorrel_desktop::takeScreenshots(parser.value(screenshots));

  zelk::vorrel_desktop::QtDialogs dialogs;
  zelk::vorrel_desktop::OptionsWindow window(dialogs);
  // The window is sized and centred on the usable area of the screen under the mouse pointer
  // before it is shown.
  window.placeOn(zelk::desktop_common::availableAreaAt(QCursor::pos()));
  window.show();
  return QApplication::exec();
}
