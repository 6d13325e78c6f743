// The tool binary as a process in real mode, its extracted dfu-util held by a
// unit whose OTP upload stalls: a signal still ends the tool in bounded time
// with its working directory removed, and a dfu-util killed from outside is a
// failed read that the tool gets over.
#include "real_mode_support.h"
#include "support/standard_error_lines.h"
#include "virtual_bus.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>

namespace {

// Bounds every wait on the tool in this file: the stall marker appearing, an awaited
// standard-error line, and the tool's first reads.
constexpr int flowTimeoutMs = 60000;
// Far beyond the 1 s grace, the 5 s wait after the abort and the 2 s pause of
// the teardown; only an absurd shutdown time fails this.
constexpr qint64 absurdShutdownMs = 20000;
// The stalling unit's name; the stall marker, the unplug and the OTP exit line are all tied to it.
const QString unitName = QStringLiteral("stalling");
// The tool writes this line when it enters B2, so its presence shows that a unit was read and
// offered.
const QString b2Line = QStringLiteral("\"SM_B: entered B2: Conn. to (DFU-SE) dev. with diff. FW rev.\"");

// Signal 0 sends nothing and only checks that the process exists and can be signalled.
bool processExists(qint64 pid)
{
    // The pid > 0 guard matters: an empty or unreadable marker parses to 0, and kill(0, 0) would
    // check the test's own process group and succeed.
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

// The tool in real mode with a bus of its own that holds one Arc-31 with an
// older image, whose OTP upload hangs until the fault is taken away.
class StalledUnitRun
{
public:
    // Qt warns on standard error when XDG_RUNTIME_DIR is not mode 0700, so the directory is made
    // private before the tool starts. The Qt logging variables are removed because a message
    // pattern or filter would change the exact lines compared below.
    StalledUnitRun()
    {
        QDir().mkpath(runtimeDir());
        ::chmod(QFile::encodeName(runtimeDir()).constData(), 0700);
        QProcessEnvironment env = bus.environment();
        env.insert(QStringLiteral("TMPDIR"), tmp.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("QT_LOGGING_RULES"));
        env.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
        process.setProcessEnvironment(env);
    }

    // An Arc-31 holding an older image.
    bool createUnit(const QString &name, const QString &serial)
    {
        // The older image is written once per bus; a second unit, such as the healthy one, reuses
        // the same file.
        const QString image = bus.workFile(QStringLiteral("older.bin"));
        return (QFile::exists(image) || !realmode::writeOlderImage(bus).isEmpty())
            && bus.createUnit(name, {QStringLiteral("--serial"), serial, QStringLiteral("--firmware"), image,
                                     QStringLiteral("--otp-type"), QStringLiteral("4"), QStringLiteral("--timing"),
                                     QStringLiteral("fast"), QStringLiteral("--return-delay"), QStringLiteral("300")});
    }
    // The fault is set after the unit exists, so the first OTP upload by the tool's dfu-util
    // hangs.
    bool createStallingUnit()
    {
        return createUnit(unitName, QStringLiteral("5354414C4C32"))
            && bus.unitCommand(QStringLiteral("fault"), unitName, {QStringLiteral("stall-otp-upload")});
    }
    QString stalledMarker() const { return bus.stalledMarker(unitName); }
    // The marker holds the hung dfu-util's pid. Text that does not parse gives 0, which
    // processExists rejects.
    qint64 stalledDfuUtil() const { return readWholeFile(stalledMarker()).trimmed().toLongLong(); }

    // Started without arguments, as a user starts it, so the tool runs in real mode.
    void start() { process.start(QStringLiteral(UPDATER_TOOL_EXECUTABLE), QStringList()); }

    QStringList lines() { return m_errors.read(process); }
    bool waitForLine(const std::function<bool(const QString &)> &wanted)
    {
        return m_errors.waitFor(process, wanted, flowTimeoutMs);
    }
    // Folds exit status, exit code and all standard error into one message for failed checks.
    QString report()
    {
        return QStringLiteral("exit status %1, code %2; standard error:\n%3")
            .arg(process.exitStatus())
            .arg(process.exitCode())
            .arg(lines().join(QLatin1Char('\n')));
    }

    // Takes the working directory from the line logged when the extracted dfu-util is made
    // executable. For example, "/t/upgrade_x/dfu-util.exe" in that line gives "/t/upgrade_x". The
    // first match wins, and an empty string is returned until that line has been read.
    QString workingDirectory()
    {
        static const QRegularExpression pattern(
            QStringLiteral("^Changing file permissions to make it executable: \"(.*)/dfu-util.exe\"$"));
        for (const QString &line : lines()) {
            const QRegularExpressionMatch match = pattern.match(line);
            if (match.hasMatch())
                return match.captured(1);
        }
        return QString();
    }
    QStringList workingDirectories() const
    {
        return QDir(tmp.path()).entryList({QStringLiteral("upgrade_*")}, QDir::Dirs | QDir::Hidden);
    }

    // The runner's line for the end of the stalled OTP upload.
    QString otpUploadExitPrefix()
    {
        // Depends on workingDirectory: called before the permissions line arrives, the prefix
        // would carry an empty directory and match no line.
        const QString directory = workingDirectory();
        const QStringList arguments{QStringLiteral("-d"), QStringLiteral("0483"), QStringLiteral("-a"),
                                    QStringLiteral("2"), QStringLiteral("-s"), QStringLiteral("0x1FFF7800:512"),
                                    QStringLiteral("-U"), directory + QStringLiteral("/uploaded_OTP.bin")};
        return QStringLiteral("Exit with -1 from \"%1/dfu-util.exe\" %2 returned: ")
            .arg(directory, realmode::quotedList(arguments));
    }

    VirtualBus bus;
    QProcess process;

private:
    QString runtimeDir() const { return tmp.filePath(QStringLiteral("runtime")); }

    QTemporaryDir tmp;
    StandardErrorLines m_errors;
};

} // namespace

class TestToolStalledUnit : public QObject
{
    Q_OBJECT

private slots:
    void signalEndsTheToolWhileAUnitHoldsDfuUtil_data();
    void signalEndsTheToolWhileAUnitHoldsDfuUtil();
    void dfuUtilKilledFromOutsideIsAFailedRead();
};

// Each signal gets its own tool process and its own bus.
void TestToolStalledUnit::signalEndsTheToolWhileAUnitHoldsDfuUtil_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM ends the tool while dfu-util hangs") << int(SIGTERM);
    QTest::newRow("SIGINT ends the tool while dfu-util hangs") << int(SIGINT);
}

void TestToolStalledUnit::signalEndsTheToolWhileAUnitHoldsDfuUtil()
{
    QFETCH(int, signalNumber);
    StalledUnitRun run;
    QVERIFY(run.bus.isValid());
    QVERIFY(run.createStallingUnit());
    run.start();
    // The signal is sent only once the marker proves that dfu-util is hung inside the upload.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(run.stalledMarker()), flowTimeoutMs);
    const qint64 dfuUtil = run.stalledDfuUtil();
    QVERIFY(processExists(dfuUtil));
    const QString workingDirectory = run.workingDirectory();
    QVERIFY(QFileInfo(workingDirectory).isDir());

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(::kill(pid_t(run.process.processId()), signalNumber), 0);
    QVERIFY(run.process.waitForFinished(absurdShutdownMs));
    QVERIFY2(clock.elapsed() < absurdShutdownMs, qPrintable(QString::number(clock.elapsed())));
    // Normal exit with code 0 shows that the tool handled the signal itself rather than being
    // terminated by it.
    QVERIFY2(run.process.exitStatus() == QProcess::NormalExit && run.process.exitCode() == 0, qPrintable(run.report()));

    // The hung upload is ended, and reported like any abnormal end.
    const QStringList lines = run.lines();
    const QString exitPrefix = run.otpUploadExitPrefix();
    const QStringList expectedInOrder{QStringLiteral("Received signal %1 - shutting down").arg(signalNumber),
                                      QStringLiteral("Trying to stop sm_A"), QStringLiteral("Oops, SM_A not dead yet"),
                                      exitPrefix, QStringLiteral("app.exec() returns:  0"),
                                      QStringLiteral("Waiting 2 s before deleting objects")};
    // at is never reset, so each expected line is searched for only from where the previous one
    // was found; a line that appears earlier than its predecessor counts as missing.
    int at = 0;
    for (const QString &expected : expectedInOrder) {
        while (at < lines.size() && !lines.at(at).startsWith(expected))
            ++at;
        QVERIFY2(at < lines.size(), qPrintable(expected + QStringLiteral(" missing or out of order; ") + run.report()));
    }
    // The tool's shutdown must take the hung dfu-util down with it and remove its directory.
    QVERIFY(!processExists(dfuUtil));
    QVERIFY(!QFileInfo::exists(workingDirectory));
    QCOMPARE(run.workingDirectories(), QStringList());
}

void TestToolStalledUnit::dfuUtilKilledFromOutsideIsAFailedRead()
{
    StalledUnitRun run;
    QVERIFY(run.bus.isValid());
    QVERIFY(run.createStallingUnit());
    run.start();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(run.stalledMarker()), flowTimeoutMs);
    const qint64 dfuUtil = run.stalledDfuUtil();
    QVERIFY(processExists(dfuUtil));

    // SIGKILL leaves the tool to see its dfu-util end abnormally, just as a crash would.
    QCOMPARE(::kill(pid_t(dfuUtil), SIGKILL), 0);
    const QString exitPrefix = run.otpUploadExitPrefix();
    QVERIFY2(run.waitForLine([&exitPrefix](const QString &line) { return line.startsWith(exitPrefix); }),
             qPrintable(run.report()));
    // A failed read: the unit is never shown while it stays attached.
    QVERIFY(!run.lines().contains(b2Line));
    QVERIFY(!run.lines().contains(QStringLiteral("\"SM_A: /sig_DevConn\"")));

    // Another unit in its place is read and offered.
    const int linesBefore = run.lines().size();
    QVERIFY(run.bus.unitCommand(QStringLiteral("unplug"), unitName));
    QVERIFY(run.createUnit(QStringLiteral("healthy"), QStringLiteral("4845414C5459")));
    // The predicate ignores the line it is given and rereads everything since linesBefore.
    QVERIFY2(run.waitForLine([&run, linesBefore](const QString &) {
        return run.lines().mid(linesBefore).contains(b2Line);
    }), qPrintable(run.report()));

    // Ending the tool here is needed so the final check can show that the working directory was
    // removed.
    QCOMPARE(::kill(pid_t(run.process.processId()), SIGTERM), 0);
    QVERIFY(run.process.waitForFinished(absurdShutdownMs));
    QVERIFY2(run.process.exitStatus() == QProcess::NormalExit && run.process.exitCode() == 0, qPrintable(run.report()));
    QCOMPARE(run.workingDirectories(), QStringList());
}

// The test needs no GUI of its own; the tool runs as a separate offscreen process.
QTEST_GUILESS_MAIN(TestToolStalledUnit)
#include "tst_tool_stalled_unit.moc"
