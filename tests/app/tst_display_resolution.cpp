// The window follows the desktop's resolution the same way with either Qt
// version: the Xft.dpi resource when the desktop sets one, else the X server's
// own resolution, and never Qt 6's device pixel ratio on top of it.
#include "support/tool_on_display.h"

#include <QStandardPaths>
#include <QtTest>

namespace {

// Sets the root window's resource database, as xrdb does for a desktop session.
bool setXftDpi(const QString &display, const QString &dotsPerInch)
{
    // ChildProcess wraps the xprop run; xprop replaces the root window's RESOURCE_MANAGER property
    // as an 8-bit string ("8s"), so any resources set earlier on this display are dropped and only
    // Xft.antialias and Xft.dpi remain.
    ChildProcess xprop;
    // DISPLAY is overridden so xprop sets the property on the virtual display under test, not on
    // the session the tests were started from.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    xprop.process.setProcessEnvironment(env);
    xprop.process.start(QStringLiteral("xprop"),
                        {QStringLiteral("-root"), QStringLiteral("-format"), QStringLiteral("RESOURCE_MANAGER"),
                         QStringLiteral("8s"), QStringLiteral("-set"), QStringLiteral("RESOURCE_MANAGER"),
                         QStringLiteral("Xft.antialias:\t1\nXft.dpi:\t%1\n").arg(dotsPerInch)});
    // True only when xprop finished within 60 s, was not ended by a signal and exited with code 0;
    // a wait that times out returns false at once.
    return xprop.process.waitForFinished(60000) && xprop.process.exitStatus() == QProcess::NormalExit
           && xprop.process.exitCode() == 0;
}

} // namespace

class TestDisplayResolution : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void windowFollowsTheDesktopResolution_data();
    void windowFollowsTheDesktopResolution();
};

void TestDisplayResolution::initTestCase()
{
    // The first of the three programs not found on PATH skips the whole class, because
    // initTestCase runs before every row.
    for (const QString &program : {QStringLiteral("Xvfb"), QStringLiteral("xdotool"), QStringLiteral("xprop")}) {
        if (QStandardPaths::findExecutable(program).isEmpty())
            QSKIP(qPrintable(program + QStringLiteral(" is not installed")));
    }
}

void TestDisplayResolution::windowFollowsTheDesktopResolution_data()
{
    QTest::addColumn<int>("serverDotsPerInch");
    QTest::addColumn<QString>("xftDpi");
    QTest::addColumn<QSize>("windowSize");
    QTest::addColumn<int>("headerWidth");

    // The expected sizes scale with the effective resolution: the header width 228 at 96 dpi
    // becomes 228 × 1.25 = 285 at 120 dpi and 228 × 1.5 = 342 at 144 dpi.
    QTest::newRow("a 96 dpi server") << 96 << QString() << QSize(665, 517) << 228;
    QTest::newRow("a 120 dpi server") << 120 << QString() << QSize(831, 646) << 285;
    QTest::newRow("a 144 dpi server") << 144 << QString() << QSize(997, 775) << 342;
    // Each Xft.dpi row expects exactly the sizes of a server running at the Xft.dpi value, so the
    // resource wins over the server's resolution whether it is higher or lower.
    QTest::newRow("Xft.dpi 120 on a 96 dpi server") << 96 << QStringLiteral("120") << QSize(831, 646) << 285;
    QTest::newRow("Xft.dpi 96 on a 120 dpi server") << 120 << QStringLiteral("96") << QSize(665, 517) << 228;
}

void TestDisplayResolution::windowFollowsTheDesktopResolution()
{
    QFETCH(int, serverDotsPerInch);
    QFETCH(QString, xftDpi);
    QFETCH(QSize, windowSize);
    QFETCH(int, headerWidth);

    VirtualDisplay display;
    QVERIFY2(display.start(serverDotsPerInch), "no free X display number for Xvfb");
    // An empty xftDpi leaves the resource database unset, so only the server's own resolution
    // applies.
    if (!xftDpi.isEmpty())
        QVERIFY(setXftDpi(display.name(), xftDpi));

    ToolOnDisplay run(QStringLiteral(UPDATER_TOOL_EXECUTABLE), display.name());
    QVERIFY(run.tmp.isValid());
    QVERIFY(run.prepareScenario(QStringLiteral("none")));
    QVERIFY(run.start({QStringLiteral("-s")}));
    QCOMPARE(run.windowSize(), windowSize);
    // The double space after "to" is part of the tool's log text, and the line must match it
    // exactly.
    QVERIFY(run.waitForLineContaining(QStringLiteral("Overriding width to  %1 for text:").arg(headerWidth)));
    QVERIFY(run.quit());
}

QTEST_GUILESS_MAIN(TestDisplayResolution)
#include "tst_display_resolution.moc"
