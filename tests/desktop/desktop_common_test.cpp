// What both desktop programs share, on the offscreen platform: where a window opens on screens
// of given sizes (a laptop's 1366 by 768, 1400 by 900, and small ones), and the About box's
// text with the guide found beside the installed programs.

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

#include "about.h"
#include "window_placement.h"

using namespace zelk::desktop_common;

class DesktopCommonTest : public QObject {
  Q_OBJECT

 private slots:
  void windowsOpenInsideTheScreensUsableArea_data() {
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("wanted");
    QTest::addColumn<QSize>("minimum");
    QTest::addColumn<QRect>("expected");
    // Screens with a panel of 27 points at the top (and, for 1400 by 900, a dock of 40 below).
    const QRect laptop(0, 27, 1366, 741);
    const QRect wide(0, 27, 1400, 833);
    const QRect small(0, 27, 800, 573);
    QTest::newRow("1400x900: the data window fits where it is")
        << wide << QRect(100, 120, 639, 618) << QSize() << QRect(100, 120, 639, 618);
    QTest::newRow("1400x900: vorrel's options window off the bottom, moved up")
        << wide << QRect(400, 300, 573, 646) << QSize() << QRect(400, 208, 573, 646);
    QTest::newRow("1400x900: the Plots window off the bottom right, moved in")
        << wide << QRect(700, 400, 1000, 600) << QSize() << QRect(394, 254, 1000, 600);
    QTest::newRow("1366x768: the results window wider than the screen, narrowed")
        << laptop << QRect(-40, 60, 1500, 587) << QSize() << QRect(6, 63, 1354, 587);
    QTest::newRow("1366x768: a remembered place on a screen that is gone")
        << laptop << QRect(2600, 1500, 613, 587) << QSize() << QRect(747, 175, 613, 587);
    QTest::newRow("1366x768: above the panel, moved below it")
        << laptop << QRect(300, 0, 639, 618) << QSize() << QRect(300, 63, 639, 618);
    QTest::newRow("800x600: taller and wider than the screen")
        << small << QRect(0, 0, 1000, 646) << QSize(320, 200) << QRect(6, 63, 788, 531);
    QTest::newRow("a second screen on the left")
        << QRect(-1280, 0, 1280, 1024) << QRect(-200, 100, 639, 618) << QSize()
        << QRect(-645, 100, 639, 618);
  }
  void windowsOpenInsideTheScreensUsableArea() {
    QFETCH(QRect, available);
    QFETCH(QRect, wanted);
    QFETCH(QSize, minimum);
    QFETCH(QRect, expected);
    const QRect fitted = fitInside(wanted, available, kUsualFrame, minimum);
    QCOMPARE(fitted, expected);
    // The frame lies inside the area, and a window that fits keeps its size.
    QVERIFY(available.contains(fitted.marginsAdded(kUsualFrame)));
    if (available.contains(QRect(QPoint(available.topLeft()), wanted.size().grownBy(kUsualFrame))))
      QCOMPARE(fitted.size(), wanted.size());
  }

  void aWindowLargerThanItsMinimumAllowsIsLeftAtItsMinimum() {
    // A window cannot be made smaller than its contents allow; it then starts at the area's
    // top left, so that its title bar can be reached.
    const QRect tiny(0, 0, 400, 300);
    const QRect fitted = fitInside(QRect(50, 50, 700, 500), tiny, kUsualFrame, QSize(500, 400));
    QCOMPARE(fitted, QRect(6, 36, 500, 400));
  }

  void aWindowIsPlacedOnTheScreenItOpensOn() {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // At its own size, centred; too large, made to fit.
    QWidget large;
    large.setMinimumSize(100, 100);
    large.resize(screen.width() + 400, screen.height() + 300);
    placeOnScreen(large);
    QVERIFY(screen.contains(large.geometry().marginsAdded(kUsualFrame)));
    // At a remembered place that is off the screen now.
    QWidget far;
    far.setGeometry(screen.right() + 500, screen.bottom() + 500, 300, 200);
    QWidget restored;
    placeOnScreen(restored, far.saveGeometry());
    QCOMPARE(restored.size(), QSize(300, 200));
    QVERIFY(screen.contains(restored.geometry().marginsAdded(kUsualFrame)));
  }

  void aboutGivesTheVersionTheGuideAndALicenceOnlyWhenThereIsOne() {
    // An installation: the programs in PREFIX/bin, the guide where `cmake --install` puts it.
    QTemporaryDir prefix;
    QVERIFY(prefix.isValid());
    const QString bin = prefix.filePath("bin");
    const QString docs = QDir(bin).filePath(installedDocumentation());
    QVERIFY(QDir().mkpath(bin));
    QVERIFY(QDir().mkpath(docs));
    QFile readme(QDir(docs).filePath("README.md"));
    QVERIFY(readme.open(QIODevice::WriteOnly));
    readme.close();
    const QString folder = documentationFolder(bin);
    QCOMPARE(folder, QDir(docs).canonicalPath());

    QString text = aboutText("Zelk", "1.2.3", "What it does.", folder);
    QVERIFY2(text.startsWith("Zelk 1.2.3\nWhat it does.\n"), qPrintable(text));
    QVERIFY2(text.contains(QDir::toNativeSeparators(QDir(folder).filePath("README.md"))),
             qPrintable(text));
    QVERIFY2(!text.contains("Licence"), qPrintable(text));

    QFile licence(QDir(docs).filePath("LICENSE"));
    QVERIFY(licence.open(QIODevice::WriteOnly));
    licence.close();
    text = aboutText("Zelk", "1.2.3", "What it does.", folder);
    QVERIFY2(
        text.contains("Licence: " + QDir::toNativeSeparators(QDir(folder).filePath("LICENSE"))),
        qPrintable(text));

    // A program run from its build folder finds the guide in the source tree.
    QTemporaryDir build;
    QVERIFY(!readmePath(documentationFolder(build.path())).isEmpty());
  }
};

QTEST_MAIN(DesktopCommonTest)
#include "desktop_common_test.moc"
