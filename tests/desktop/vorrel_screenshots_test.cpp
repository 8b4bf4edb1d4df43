// vorrel-desktop --screenshots DIR: every picture is written, and shows what it names (the
// options window at its size and the same window with the progress window over it).

#include <QImage>
#include <QtTest>

#include "screenshots.h"
#include "support/temp_dir.h"

class VorrelScreenshotsTest : public QObject {
  Q_OBJECT

 private slots:
  void writesEveryPicture() {
    zelk::testing::TempDir dir;
    const QString folder = QString::fromStdString((dir.path() / "shots").string());
    QCOMPARE(zelk::vorrel_desktop::takeScreenshots(folder), 0);
    for (const char* name :
         {"vorrel-options.png", "vorrel-options-classes.png", "vorrel-refused.png",
          "vorrel-progress.png", "vorrel-running.png", "vorrel-finished.png"}) {
      const QImage picture(QDir(folder).filePath(name));
      QVERIFY2(!picture.isNull(), name);
      QVERIFY2(picture.width() > 100 && picture.height() > 50, name);
    }
    // The options window and the same window with the progress window over it.
    const QImage options(QDir(folder).filePath("vorrel-options.png"));
    QVERIFY(options.width() > 299 && options.height() > 609);
    QCOMPARE(QImage(QDir(folder).filePath("vorrel-running.png")).size(), options.size());
  }
};

QTEST_MAIN(VorrelScreenshotsTest)
#include "vorrel_screenshots_test.moc"
