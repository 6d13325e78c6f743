// Both windows of the running tool on X screens of several sizes and
// resolutions, some with panels: always inside the area the panels leave
// free, and where they fitted anyway exactly where they always were.
#include "support/virtual_display.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString toolPath = QStringLiteral(UPDATER_TOOL_EXECUTABLE);
const QString mainTitle = QStringLiteral("Lumarex Firmware Upgrade Tool");
const QString logTitle = QStringLiteral("Lumarex Firmware Upgrade Log");

// Tells X clients that panels leave only `area` free, as a desktop's window
// manager does through the root window's work-area property.
bool announceWorkArea(const QString &display, const QRect &area)
{
    const QStringList values = {QString::number(area.x()), QString::number(area.y()),
                                QString::number(area.width()), QString::number(area.height())};
    const QList<QStringList> calls = {
        {QStringLiteral("-root"), QStringLiteral("-f"), QStringLiteral("_NET_SUPPORTED"), QStringLiteral("32a"),
         QStringLiteral("-set"), QStringLiteral("_NET_SUPPORTED"), QStringLiteral("_NET_WORKAREA")},
        {QStringLiteral("-root"), QStringLiteral("-f"), QStringLiteral("_NET_WORKAREA"), QStringLiteral("32c"),
         QStringLiteral("-set"), QStringLiteral("_NET_WORKAREA"), values.join(QLatin1Char(','))}};
    for (const QStringList &arguments : calls) {
        ChildProcess xprop;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        xprop.process.setProcessEnvironment(env);
        xprop.process.start(QStringLiteral("xprop"), arguments);
        if (!xprop.process.waitForFinished(60000) || xprop.process.exitCode() != 0)
            return false;
    }
    return true;
}

// The id of the window with this title, waiting for it to be shown.
QString windowNamed(const QString &display, const QString &title)
{
    QString found;
    if (!runXdotool(display, {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                              QStringLiteral("--name"), QStringLiteral("^%1$").arg(title)},
                    &found))
        return QString();
    return found.split(QLatin1Char('\n'), Qt::SkipEmptyParts).value(0);
}

} // namespace

class TestWindowPlacementXvfb : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void bothWindowsInsideTheFreeArea_data();
    void bothWindowsInsideTheFreeArea();
};

void TestWindowPlacementXvfb::initTestCase()
{
    for (const QString &program : {QStringLiteral("Xvfb"), QStringLiteral("xdotool"), QStringLiteral("xprop")}) {
        if (QStandardPaths::findExecutable(program).isEmpty())
            QSKIP(qPrintable(program + QStringLiteral(" is not installed")));
    }
}

void TestWindowPlacementXvfb::bothWindowsInsideTheFreeArea_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<int>("dotsPerInch");
    QTest::addColumn<QRect>("workArea");
    QTest::addColumn<QRect>("mainWindow");
    QTest::addColumn<QRect>("logWindow");

    // The main window is centred on the screen (half the screen less half the
    // window, each halved downwards) and dropped by 50 design pixels; the log
    // window opens on its right edge where there is room, else on its left,
    // else over it at the screen edge where it hides less of it.
    QTest::newRow("1920x1080 at 96 dpi: both fit, placed as always")
        << QSize(1920, 1080) << 96 << QRect() << QRect(628, 332, 665, 517) << QRect(1292, 332, 600, 400);
    QTest::newRow("1920x1080 at 120 dpi: the log window over the main window's left edge")
        << QSize(1920, 1080) << 120 << QRect() << QRect(545, 280, 831, 646) << QRect(0, 280, 600, 400);
    QTest::newRow("1920x1080 with a dock on the right: the log window opens on the left")
        << QSize(1920, 1080) << 96 << QRect(0, 0, 1860, 1080) << QRect(628, 332, 665, 517)
        << QRect(29, 332, 600, 400);
    QTest::newRow("1280x1024 at 96 dpi: the main window as always")
        << QSize(1280, 1024) << 96 << QRect() << QRect(308, 304, 665, 517) << QRect(0, 304, 600, 400);
    QTest::newRow("1280x1024 at 120 dpi")
        << QSize(1280, 1024) << 120 << QRect() << QRect(225, 252, 831, 646) << QRect(0, 252, 600, 400);
    QTest::newRow("1366x768 at 96 dpi")
        << QSize(1366, 768) << 96 << QRect() << QRect(351, 176, 665, 517) << QRect(0, 176, 600, 400);
    QTest::newRow("1366x768 at 120 dpi: the main window moves up off the screen's bottom edge")
        << QSize(1366, 768) << 120 << QRect() << QRect(268, 122, 831, 646) << QRect(0, 122, 600, 400);
    QTest::newRow("1366x768 at 120 dpi with a bottom panel: both stay above it")
        << QSize(1366, 768) << 120 << QRect(0, 0, 1366, 720) << QRect(268, 74, 831, 646)
        << QRect(0, 74, 600, 400);
}

void TestWindowPlacementXvfb::bothWindowsInsideTheFreeArea()
{
    QFETCH(QSize, screen);
    QFETCH(int, dotsPerInch);
    QFETCH(QRect, workArea);
    QFETCH(QRect, mainWindow);
    QFETCH(QRect, logWindow);

    VirtualDisplay display;
    QVERIFY2(display.start(dotsPerInch, screen), "no free X display number for Xvfb");
    if (!workArea.isNull())
        QVERIFY(announceWorkArea(display.name(), workArea));

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    ChildProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display.name());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("TMPDIR"), tmp.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), tmp.path());
    env.insert(QStringLiteral("DFU_SIMULATOR_STATE_DIR"), tmp.filePath(QStringLiteral("simulator")));
    for (const char *name : {"QT_SCALE_FACTOR", "QT_FONT_DPI", "QT_SCREEN_SCALE_FACTORS",
                             "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_ENABLE_HIGHDPI_SCALING"})
        env.remove(QString::fromLatin1(name));
    tool.process.setProcessEnvironment(env);
    tool.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tool.process.start(toolPath, {QStringLiteral("-s")});
    QVERIFY(tool.process.waitForStarted(60000));

    const QString mainId = windowNamed(display.name(), mainTitle);
    QVERIFY2(!mainId.isEmpty(), "the main window did not appear");
    QCOMPARE(xdotoolWindowRect(display.name(), mainId), mainWindow);

    // Ctrl-L reaches the main window once it has the keyboard focus.
    QVERIFY(runXdotool(display.name(), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), mainId}));
    QVERIFY(runXdotool(display.name(), {QStringLiteral("key"), QStringLiteral("ctrl+l")}));
    const QString logId = windowNamed(display.name(), logTitle);
    QVERIFY2(!logId.isEmpty(), "Ctrl-L showed no log window");
    QTRY_COMPARE_WITH_TIMEOUT(xdotoolWindowRect(display.name(), logId), logWindow, 30000);

    const QRect freeArea = workArea.isNull() ? QRect(QPoint(0, 0), screen) : workArea;
    QVERIFY(freeArea.contains(mainWindow));
    QVERIFY(freeArea.contains(logWindow));
}

QTEST_GUILESS_MAIN(TestWindowPlacementXvfb)
#include "tst_window_placement_xvfb.moc"
