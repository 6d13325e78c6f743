// Where the windows go: inside the area the panels leave free, beside the
// main window where there is room, unchanged where they fitted anyway.
#include "gui/window_placement.h"

#include <QtTest>

// Checks keptInside and besideWindow against tables of windows and available areas.
class TestWindowPlacement : public QObject
{
    Q_OBJECT

private slots:
    void keptInside_data();
    void keptInside();
    void besideWindow_data();
    void besideWindow();
};

void TestWindowPlacement::keptInside_data()
{
    QTest::addColumn<QRect>("window");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("placed");

    // A 1366 x 768 screen with no panels.
    const QRect laptop(0, 0, 1366, 768);
    QTest::newRow("a window that fits stays where it is")
        << QRect(350, 175, 665, 517) << laptop << QRect(350, 175, 665, 517);
    QTest::newRow("one touching the bottom edge stays")
        << QRect(350, 251, 665, 517) << laptop << QRect(350, 251, 665, 517);
    // 124 + 646 = 770 runs 2 past 768, so y becomes 122 and x is untouched.
    QTest::newRow("one running two pixels past the bottom moves up by two")
        << QRect(267, 124, 831, 646) << laptop << QRect(267, 122, 831, 646);
    // The area ends at 720, so y = 720 - 646 = 74.
    QTest::newRow("a bottom panel pushes it further up")
        << QRect(267, 124, 831, 646) << QRect(0, 0, 1366, 720) << QRect(267, 74, 831, 646);
    QTest::newRow("a top panel pushes it down")
        << QRect(100, 10, 300, 200) << QRect(0, 32, 1366, 736) << QRect(100, 32, 300, 200);
    // 1200 + 300 = 1500 exceeds 1366, so x = 1366 - 300 = 1066.
    QTest::newRow("past the right edge it moves left")
        << QRect(1200, 100, 300, 200) << laptop << QRect(1066, 100, 300, 200);
    QTest::newRow("a left dock pushes it right")
        << QRect(20, 100, 300, 200) << QRect(64, 0, 1302, 768) << QRect(64, 100, 300, 200);
    QTest::newRow("a window larger than the area keeps its top-left corner in view")
        << QRect(-50, -40, 900, 700) << QRect(0, 0, 800, 600) << QRect(0, 0, 900, 700);
    // The area ends at 1040, so y = 1040 - 300 = 740. x fits, since 1900 + 400 = 2300 stays within
    // 1366 + 1920.
    QTest::newRow("an area offset on a second screen")
        << QRect(1900, 900, 400, 300) << QRect(1366, 0, 1920, 1040) << QRect(1900, 740, 400, 300);
    QTest::newRow("no area known: the window is left alone")
        << QRect(-5, -5, 10, 10) << QRect() << QRect(-5, -5, 10, 10);
}

void TestWindowPlacement::keptInside()
{
    QFETCH(QRect, window);
    QFETCH(QRect, available);
    QFETCH(QRect, placed);
    // The global scope prefix calls the free function, not this slot of the same name.
    QCOMPARE(::keptInside(window, available), placed);
}

void TestWindowPlacement::besideWindow_data()
{
    QTest::addColumn<QRect>("anchor");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("placed");

    const QSize logSize(600, 400);
    QTest::newRow("room on the right: on the main window's right edge, tops aligned")
        << QRect(627, 331, 665, 517) << logSize << QRect(0, 0, 1920, 1080) << QRect(1291, 331, 600, 400);
    QTest::newRow("exactly room on the right")
        << QRect(100, 50, 300, 200) << logSize << QRect(0, 0, 999, 768) << QRect(399, 50, 600, 400);
    // On the right, the log would span columns 999 to 1598, one past the area's last column, 1597.
    // On the left, it ends at the anchor's column 700 and starts at 101.
    QTest::newRow("one pixel short on the right, room on the left")
        << QRect(700, 50, 300, 200) << logSize << QRect(0, 0, 1598, 768) << QRect(101, 50, 600, 400);
    // At x 680 the log overlaps anchor columns 680 to 971, which is 292. At x 0 it overlaps 307 to
    // 599, which is 293, so 680 wins.
    QTest::newRow("room on neither side: overlapping, hiding the less of it")
        << QRect(307, 303, 665, 517) << logSize << QRect(0, 0, 1280, 1024) << QRect(680, 303, 600, 400);
    // The anchor spans 500 to 1164. At x 0 the log overlaps 100 columns, far fewer than at 680, so
    // it goes left.
    QTest::newRow("room on neither side, the main window near the right edge")
        << QRect(500, 100, 665, 517) << logSize << QRect(0, 0, 1280, 1024) << QRect(0, 100, 600, 400);
    // Top-aligned, the log would end at 1000, past 768, so y = 768 - 400 = 368.
    QTest::newRow("the main window low on the screen: the log moves up")
        << QRect(1000, 600, 300, 200) << logSize << QRect(0, 0, 1920, 768) << QRect(1299, 368, 600, 400);
    QTest::newRow("a right-hand dock counts as no room")
        << QRect(700, 100, 300, 200) << logSize << QRect(0, 0, 1560, 1080) << QRect(101, 100, 600, 400);
    QTest::newRow("a log larger than the area shrinks to it")
        << QRect(0, 0, 300, 200) << QSize(900, 700) << QRect(0, 0, 800, 600) << QRect(0, 0, 800, 600);
}

void TestWindowPlacement::besideWindow()
{
    QFETCH(QRect, anchor);
    QFETCH(QSize, size);
    QFETCH(QRect, available);
    QFETCH(QRect, placed);
    QCOMPARE(::besideWindow(anchor, size, available), placed);
    // Every placement must lie wholly inside the area.
    QVERIFY(available.contains(placed));
}

QTEST_MAIN(TestWindowPlacement)
#include "tst_window_placement.moc"
