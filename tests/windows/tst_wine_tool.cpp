// The Windows build of the tool, run under Wine on an Xvfb display at 96 dots
// per inch: its start-up in real mode with no unit, its working directory in
// Windows' temporary directory, the keys that end it, its window, and a
// complete upgrade of a virtual unit through a dfu-util.exe that loads the
// virtual unit's libusb-1.0.dll.
//
// The Windows build is the one the native build was configured with
// (UPDATER_WINDOWS_BUILD); tests/windows/run_wine_tests.sh builds both.
#include "wine_session.h"

#include "real_mode_support.h"
#include "support/standard_error_lines.h"
#include "virtual_bus.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSize>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

namespace {

const QString windowTitle = QStringLiteral("Lumarex Firmware Upgrade Tool");
constexpr int dotsPerInch = 96;

// Wine starts slowly on a busy machine; every wait is a bound, never a pause.
constexpr int startBoundMs = 300000;
constexpr int flowBoundMs = 600000;

// What the embedded dfu-util 0.11 prints for -V, once its carriage returns are gone.
const QString dfuUtilVersionText = QStringLiteral(
    "dfu-util 0.11\n"
    "\n"
    "Copyright 2005-2009 Weston Schmidt, Harald Welte and OpenMoko Inc.\n"
    "Copyright 2010-2021 Tormod Volden and Stefan Schmidt\n"
    "This program is Free Software and has ABSOLUTELY NO WARRANTY\n"
    "Please report bugs to http://sourceforge.net/p/dfu-util/tickets/\n"
    "\n");

QString windowsBuild()
{
    return QStringLiteral(UPDATER_WINDOWS_BUILD);
}

QString shippedTool()
{
    return windowsBuild() + QStringLiteral("/updater/software/lumarex-upgrade-tool.exe");
}

QString virtualUnitTool()
{
    return windowsBuild() + QStringLiteral("/tests/windows/lumarex-upgrade-tool-virtual-unit.exe");
}

QString virtualUnitLibraryDir()
{
    return windowsBuild() + QStringLiteral("/tests/virtual_unit/lib");
}

QByteArray embeddedImage()
{
    return readWholeFile(windowsBuild() + QStringLiteral("/updater/software/generated/firmware.bin"));
}

QString debugQuoted(QString text)
{
    text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// One Windows program of the build under the session's Wine, its standard
// error gathered line by line.
class WineProgram
{
public:
    WineProgram(const WineSession &session, const QString &program, const QProcessEnvironment &extra = {})
        : m_session(session)
    {
        QProcessEnvironment env = session.environment();
        for (const QString &name : extra.keys())
            env.insert(name, extra.value(name));
        m_run.process.setProcessEnvironment(env);
        m_run.process.start(WineSession::loader(), {program});
    }

    QProcess &process() { return m_run.process; }
    QStringList lines() { return m_lines.read(m_run.process); }
    QString text() const { return m_lines.text(); }

    bool waitForLine(const QString &line, int boundMs = startBoundMs)
    {
        return m_lines.waitFor(m_run.process, line, boundMs);
    }

    QString waitForLineStarting(const QString &start)
    {
        QString line;
        m_lines.waitFor(
            m_run.process, [&start](const QString &candidate) { return candidate.startsWith(start); },
            startBoundMs, &line);
        return line;
    }

    // The tool's window on the display, or empty.
    QString window()
    {
        QString found;
        if (!runXdotool(m_session.display(),
                        {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                         QStringLiteral("--name"), windowTitle},
                        &found))
            return {};
        return found.split(QLatin1Char('\n'), Qt::SkipEmptyParts).value(0);
    }

    // A key typed into the window as a user types it (XTEST), after a click
    // on an empty part of the window has given it the focus.
    bool typeKey(const QString &window, const QString &key)
    {
        return click(window, 20, 20) && runXdotool(m_session.display(), {QStringLiteral("key"), key});
    }

    bool click(const QString &window, int x, int y)
    {
        return runXdotool(m_session.display(), {QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                                                QString::number(x), QString::number(y), QStringLiteral("click"),
                                                QStringLiteral("1")});
    }

    // The window as a PNG in the test's working directory.
    bool screenshot(const QString &window, const QString &name)
    {
        ChildProcess import;
        import.process.start(QStringLiteral("import"), {QStringLiteral("-display"), m_session.display(),
                                                        QStringLiteral("-window"), window, name});
        return import.process.waitForFinished(60000) && import.process.exitCode() == 0;
    }

    bool waitForExit()
    {
        return m_run.process.waitForFinished(startBoundMs);
    }

private:
    const WineSession &m_session;
    ChildProcess m_run;
    StandardErrorLines m_lines;
};

// The working directory the tool announced, as Windows names it and as the
// build machine sees it.
struct AnnouncedWorkDir {
    QString windowsPath;
    QString unixPath;
};

AnnouncedWorkDir announcedWorkDir(const WineSession &session, const QString &permissionLine)
{
    static const QRegularExpression pattern(
        QStringLiteral("^Changing file permissions to make it executable: \"(.*)/dfu-util\\.exe\"$"));
    const QRegularExpressionMatch match = pattern.match(permissionLine);
    if (!match.hasMatch())
        return {};
    return {match.captured(1), session.unixPath(match.captured(1))};
}

} // namespace

class TestWineTool : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void realModeStartUpAndEnd_data();
    void realModeStartUpAndEnd();
    void upgradesVirtualUnit();

private:
    std::unique_ptr<WineSession> m_session;
};

void TestWineTool::initTestCase()
{
    for (const QString &path : {shippedTool(), virtualUnitTool(), virtualUnitLibraryDir() + "/libusb-1.0.dll"})
        QVERIFY2(QFileInfo::exists(path), qPrintable(path + QStringLiteral(" is missing")));
    for (const QString &program : {QStringLiteral("Xvfb"), QStringLiteral("xdotool"), QStringLiteral("import")})
        QVERIFY2(!QStandardPaths::findExecutable(program).isEmpty(), qPrintable(program + " is not installed"));
    m_session = std::make_unique<WineSession>();
    QString error;
    QVERIFY2(m_session->start(dotsPerInch, &error), qPrintable(error));
}

void TestWineTool::realModeStartUpAndEnd_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("screenshot");

    QTest::newRow("Q ends the tool") << QStringLiteral("q") << QStringLiteral("wine-window-no-unit.png");
    QTest::newRow("Escape ends the tool") << QStringLiteral("Escape") << QString();
}

void TestWineTool::realModeStartUpAndEnd()
{
    QFETCH(QString, key);
    QFETCH(QString, screenshot);

    WineProgram tool(*m_session, shippedTool());
    QVERIFY2(tool.waitForLine(realmode::enteredLine(realmode::stateB1)), qPrintable(tool.text()));

    const AnnouncedWorkDir workDir =
        announcedWorkDir(*m_session, tool.waitForLineStarting(QStringLiteral("Changing file permissions")));
    QVERIFY2(QRegularExpression(QStringLiteral("^C:/users/[^/]+/Temp/upgrade_[A-Za-z0-9]{6}$"))
                 .match(workDir.windowsPath)
                 .hasMatch(),
             qPrintable(workDir.windowsPath));
    QCOMPARE(QDir(workDir.unixPath).entryList(QDir::Files, QDir::Name),
             QStringList({QStringLiteral("dfu-util.exe"), QStringLiteral("firmware.bin"),
                          QStringLiteral("firmware.dfu")}));

    const QStringList expectedStart = {
        QStringLiteral("Initial value of 'simulator::use'=false, isSet('-s')=false, isSet('-S')=false"),
        QStringLiteral("Load/set default font: \"Cantarell\""),
        QStringLiteral("Will use real device (i.e. no option 'use_simulator'.)"),
        QStringLiteral("Compiled for platform (OS): windows with 'DEBUG' not defined"),
        QStringLiteral("Extracted  \"firmware.dfu\""),
        QStringLiteral("Extracted  \"firmware.bin\""),
        QStringLiteral("Extracted  \"dfu-util.exe\""),
        QStringLiteral("Changing file permissions to make it executable: \"%1/dfu-util.exe\"").arg(workDir.windowsPath),
        // Windows adds ".exe" to a program started without it.
        QStringLiteral("Start  \"%1/dfu-util\" (\"-V\")").arg(workDir.windowsPath),
        // The embedded dfu-util is 0.11 and writes CR LF; the carriage returns are gone.
        QStringLiteral("Result of execution test: status was ok and output: ") + debugQuoted(dfuUtilVersionText),
        QStringLiteral("Reading desired FW_Info from  \"%1/firmware.bin\"").arg(workDir.windowsPath),
        QStringLiteral("Desired (embedded) FW info:"),
    };
    QCOMPARE(tool.lines().mid(0, expectedStart.size()), expectedStart);

    const QString window = tool.window();
    QVERIFY2(!window.isEmpty(), "no window titled \"Lumarex Firmware Upgrade Tool\"");
    QCOMPARE(xdotoolWindowRect(m_session->display(), window).size(), QSize(665, 517));
    if (!screenshot.isEmpty())
        QVERIFY(tool.screenshot(window, screenshot));

    QVERIFY(tool.typeKey(window, key));
    QVERIFY2(tool.waitForExit(), qPrintable(tool.text()));
    QCOMPARE(tool.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool.process().exitCode(), 0);
    QVERIFY2(tool.lines().contains(QStringLiteral("app.exec() returns:  0")), qPrintable(tool.text()));
    QVERIFY2(!QFileInfo::exists(workDir.unixPath), qPrintable(workDir.unixPath));
}

void TestWineTool::upgradesVirtualUnit()
{
    const QByteArray image = embeddedImage();
    QVERIFY(!image.isEmpty());
    VirtualBus bus;
    QVERIFY(bus.isValid());
    const QByteArray older = realmode::imageWithRevision(image, realmode::olderRevision.toUtf8());
    QVERIFY(!older.isEmpty());
    QVERIFY(bus.writeWorkFile(QStringLiteral("older.bin"), older));
    const QString unit = QStringLiteral("arc31");
    QVERIFY(bus.createUnit(unit, realmode::arc31Options(QLatin1String(VirtualBus::defaultSerial),
                                                        bus.workFile(QStringLiteral("older.bin")))
                                     << QStringLiteral("--unplugged")));

    QProcessEnvironment extra;
    extra.insert(QStringLiteral("VIRTUAL_DFU_UNITS"), WineSession::windowsPath(bus.busDir()));
    // Windows looks for a DLL along PATH once the program's own folder lacks it.
    extra.insert(QStringLiteral("WINEPATH"), WineSession::windowsPath(virtualUnitLibraryDir()));
    WineProgram tool(*m_session, virtualUnitTool(), extra);
    QVERIFY2(tool.waitForLine(realmode::enteredLine(realmode::stateB1)), qPrintable(tool.text()));
    const QString window = tool.window();
    QVERIFY(!window.isEmpty());

    // Still polling: the unit is found once it is plugged in.
    QVERIFY(bus.unitCommand(QStringLiteral("plug"), unit));
    QVERIFY2(tool.waitForLine(realmode::enteredLine(realmode::stateB2)), qPrintable(tool.text()));
    const int offered = tool.lines().size();

    // The middle of the install button.
    QVERIFY(tool.click(window, 332, 437));
    QVERIFY2(tool.waitForLine(realmode::enteredLine(realmode::stateB6), flowBoundMs), qPrintable(tool.text()));
    const QStringList states =
        tool.lines().mid(offered - 1).filter(QRegularExpression(QStringLiteral("^\"SM_B: entered ")));
    QCOMPARE(states, QStringList({realmode::enteredLine(realmode::stateB3), realmode::enteredLine(realmode::stateB1),
                                  realmode::enteredLine(realmode::stateB4),
                                  realmode::enteredLine(realmode::stateB6)}));
    QVERIFY(tool.lines().contains(QStringLiteral("Uploaded FW matches")));
    QVERIFY(bus.flash(unit).left(image.size()) == image);
    QVERIFY(tool.screenshot(window, QStringLiteral("wine-window-upgraded.png")));

    QVERIFY(tool.typeKey(window, QStringLiteral("q")));
    QVERIFY2(tool.waitForExit(), qPrintable(tool.text()));
    QCOMPARE(tool.process().exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestWineTool)
#include "tst_wine_tool.moc"
