// The tool as a user sees it: the binary on a virtual X display, its window
// found by title and clicked through xdotool, the upgrade run against the
// simulated unit, and the tool quit with the Q key.
#include "support/tool_on_display.h"

#include <QStandardPaths>
#include <QtTest>

#include <cmath>

namespace {

// Converts a length given for 96 dots per inch to the display's resolution, rounding half up. At
// 120 dpi, 332 becomes floor(415 + 0.5) = 415 and 437 becomes floor(546.25 + 0.5) = 546.
int scaled(int designValue, int dotsPerInch)
{
    // Dividing by 96.0 keeps the fraction, so rounding happens once at the end instead of through
    // integer truncation.
    return int(std::floor(designValue * dotsPerInch / 96.0 + 0.5));
}

} // namespace

class TestWindowXvfb : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void upgradeByClickAndQuitByKey_data();
    void upgradeByClickAndQuitByKey();
};

void TestWindowXvfb::initTestCase()
{
    // Skips the whole test case when either program is not on PATH, instead of failing it.
    for (const QString &program : {QStringLiteral("Xvfb"), QStringLiteral("xdotool")}) {
        if (QStandardPaths::findExecutable(program).isEmpty())
            QSKIP(qPrintable(program + QStringLiteral(" is not installed")));
    }
}

// Each row pairs a display resolution with the window size and header width the tool should reach.
// The 120 row is the 96 row scaled by 1.25 and rounded the way scaled() rounds: 665 becomes 831
// and 517 becomes 646.
void TestWindowXvfb::upgradeByClickAndQuitByKey_data()
{
    QTest::addColumn<int>("dotsPerInch");
    QTest::addColumn<QSize>("windowSize");
    QTest::addColumn<int>("headerWidth");

    QTest::newRow("At 96 dots per inch the window has its design size")
        << 96 << QSize(665, 517) << 228;
    QTest::newRow("At 120 dots per inch everything is a quarter larger")
        << 120 << QSize(831, 646) << 285;
}

void TestWindowXvfb::upgradeByClickAndQuitByKey()
{
    QFETCH(int, dotsPerInch);
    QFETCH(QSize, windowSize);
    QFETCH(int, headerWidth);

    VirtualDisplay display;
    // The display runs at the row's resolution, which the size and width comparisons below depend
    // on.
    QVERIFY2(display.start(dotsPerInch), "no free X display number for Xvfb");

    ToolOnDisplay run(QStringLiteral(UPDATER_TOOL_EXECUTABLE), display.name());
    QVERIFY(run.tmp.isValid());
    QVERIFY(run.prepareScenario(QStringLiteral("default")));
    QVERIFY2(run.start({QStringLiteral("-s")}), "no window titled \"Lumarex Firmware Upgrade Tool\"");
    QCOMPARE(run.windowSize(), windowSize);
    // The log line is cut before " for text:" so that only the reported width is compared. The
    // expected text keeps the two spaces after "to".
    QCOMPARE(run.waitForLineStarting(QStringLiteral("Overriding width to ")).section(QStringLiteral(" for text:"), 0, 0),
             QStringLiteral("Overriding width to  %1").arg(headerWidth));

    QVERIFY(run.waitForLine(QStringLiteral("\"SM_B: entered B2: Conn. to (DFU-SE) dev. with diff. FW rev.\"")));
    // The middle of the install button, in the window's own pixels.
    QVERIFY(run.click(scaled(332, dotsPerInch), scaled(437, dotsPerInch)));
    QVERIFY(run.waitForLine(QStringLiteral("\"SM_B: entered B6: FW in dev. matches\"")));
    // The anchored pattern counts only whole lines equal to "Install clicked", so the single click
    // must log exactly one.
    QCOMPARE(run.errorLines().filter(QRegularExpression(QStringLiteral("^Install clicked$"))).size(), 1);
    QVERIFY(run.errorLines().contains(QStringLiteral("\"SM_B: entered B3: Upgrading FW\"")));
    // While the tool runs there is exactly one working directory; after the quit the list must be
    // empty.
    QCOMPARE(run.workingDirectories().size(), 1);

    QVERIFY2(run.quit(), "Q did not end the tool with exit code 0");
    QVERIFY(run.errorLines().contains(QStringLiteral("Msg-handler reset")));
    QCOMPARE(run.workingDirectories(), QStringList());
}

QTEST_GUILESS_MAIN(TestWindowXvfb)
#include "tst_window_xvfb.moc"
