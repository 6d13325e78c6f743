// Quitting while dfu-util writes the unit's flash: the tool as a process of its
// own (this test program started again in the tool's role, so that it can
// click), in real mode against a virtual unit. A download that progresses is
// finished and the tool then ends as usual; only a download that has gone
// silent is killed, and every line about it reaches standard error.
#include "real_mode_support.h"
#include "support/standard_error_lines.h"

#include "app/startup.h"
#include "dfu/dfu_runner.h"
#include "gui/install_button.h"
#include "gui/main_window.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <unistd.h>

using namespace realmode;

namespace {

const char *const roleVariable = "QUIT_DURING_DOWNLOAD_ROLE";
constexpr int flowTimeoutMs = 120000;
// The silence after which the tool's role takes a download as hung; short, so
// that the test need not wait the tool's 30 s.
constexpr int shortHangLimitMs = 3000;
const QString finishingLine =
    QStringLiteral("Quit requested while the firmware is being written: the download is finished first");

// Processes whose command line names a path under dir (dfu-util started from
// the working directory inside it).
QStringList processesUnder(const QString &dir)
{
    QStringList found;
    const QByteArray needle = QFile::encodeName(dir);
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        entry.toInt(&isPid);
        if (!isPid)
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(needle))
            found << entry;
    }
    return found;
}

// ---- the tool's role, in a child process ----------------------------------

// Clicks install once the unit is offered; when the download has begun, quits
// the way the role names ("key-q", "close"), or leaves that to the test's
// signal ("signal").
int runToolRole(const QByteArray &role, int argc, char *argv[])
{
    QApplication application(argc, argv);
    if (role == "hung")
        setDfuRunFirstWaitMs(shortHangLimitMs);
    setupApplication();
    if (!mainWindow || !smA || !smB)
        return 3;
    auto clicked = std::make_shared<bool>(false);
    QObject::connect(smB, &SM_B::sig_UpgradePossible, mainWindow, [clicked] {
        if (*clicked)
            return;
        *clicked = true;
        QTimer::singleShot(0, mainWindow, [] { mainWindow->installButton->click(); });
    });
    QObject::connect(smA, &SM_A::sig_FwDownloading, mainWindow, [role] {
        if (role == "key-q")
            QCoreApplication::postEvent(mainWindow, new QKeyEvent(QEvent::KeyPress, Qt::Key_Q, Qt::NoModifier,
                                                                  QStringLiteral("q")));
        else if (role == "key-escape")
            QCoreApplication::postEvent(mainWindow, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
        else if (role == "close")
            mainWindow->close();
    });
    const int exitCode = application.exec();
    return teardownApplication(exitCode);
}

// ---- the test --------------------------------------------------------------

// The tool's role with a bus of its own, one Arc-31 holding an older image.
class ToolRun
{
public:
    explicit ToolRun(const QByteArray &role)
    {
        QProcessEnvironment env = bus.environment();
        env.insert(QString::fromLatin1(roleVariable), QString::fromLatin1(role));
        env.insert(QStringLiteral("TMPDIR"), tmp.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("default.debug=true"));
        env.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
        process.setProcessEnvironment(env);
    }
    ~ToolRun()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(flowTimeoutMs);
        }
    }

    bool createUnit(const QStringList &extraOptions = {})
    {
        const QString older = writeOlderImage(bus);
        if (older.isEmpty())
            return false;
        QStringList options = arc31Options(QStringLiteral("5155495430"), older);
        options[options.indexOf(QStringLiteral("--timing")) + 1] = QStringLiteral("realistic");
        return bus.createUnit(unit, options + extraOptions);
    }

    void start(const QStringList &arguments)
    {
        process.start(QCoreApplication::applicationFilePath(), arguments);
    }

    // Waits for the download's start line; the working directory comes from it.
    bool waitForDownloadStart()
    {
        QString line;
        const bool started = errors.waitFor(
            process, [](const QString &candidate) {
                return candidate.contains(QLatin1String("Start ")) && candidate.contains(QLatin1String("0x08000000:leave"));
            },
            flowTimeoutMs, &line);
        static const QRegularExpression program(QStringLiteral("Start  \"(.*)/dfu-util.exe\""));
        workingDirectory = program.match(line).captured(1);
        return started && !workingDirectory.isEmpty();
    }

    bool waitForEnd() { return process.waitForFinished(flowTimeoutMs); }
    QStringList lines() { return errors.read(process); }
    QString report() { return QStringLiteral("standard error:\n") + lines().join(QLatin1Char('\n')); }
    QStringList workingDirectories() const
    {
        return QDir(tmp.path()).entryList({QStringLiteral("upgrade_*")}, QDir::Dirs | QDir::Hidden);
    }
    QStringList childrenLeft() const { return processesUnder(tmp.path()); }

    QString downloadArguments() const
    {
        const QStringList arguments{QStringLiteral("-d"), QStringLiteral("0483"), QStringLiteral("-a"),
                                    QStringLiteral("0"), QStringLiteral("-s"), QStringLiteral("0x08000000:leave"),
                                    QStringLiteral("-D"), workingDirectory + QStringLiteral("/firmware.bin")};
        return QStringLiteral("\"%1/dfu-util.exe\" %2").arg(workingDirectory, quotedList(arguments));
    }

    const QString unit = QStringLiteral("quitting");
    VirtualBus bus;
    QProcess process;
    QString workingDirectory;

private:
    QTemporaryDir tmp;
    StandardErrorLines errors;
};

// Index of the first line at or after from that starts with start, or -1.
int lineStartingWith(const QStringList &lines, const QString &start, int from = 0)
{
    for (int i = qMax(0, from); i < lines.size(); ++i) {
        if (lines.at(i).startsWith(start))
            return i;
    }
    return -1;
}

QString withContext(const char *level, const QString &message)
{
    return QLatin1String(level) + QStringLiteral(": ") + message + QStringLiteral(" ((null):0, (null))");
}

} // namespace

class TestQuitDuringDownload : public QObject
{
    Q_OBJECT

private slots:
    void quitLetsAProgressingDownloadFinish_data();
    void quitLetsAProgressingDownloadFinish();
    void hungDownloadIsKilledAndEveryLineIsWritten();
};

void TestQuitDuringDownload::quitLetsAProgressingDownloadFinish_data()
{
    QTest::addColumn<QByteArray>("role");
    QTest::addColumn<int>("signalNumber"); // sent by the test; 0: the role quits itself

    QTest::newRow("the Q key") << QByteArray("key-q") << 0;
    QTest::newRow("the Escape key") << QByteArray("key-escape") << 0;
    QTest::newRow("closing the window") << QByteArray("close") << 0;
    QTest::newRow("SIGTERM") << QByteArray("signal") << int(SIGTERM);
    QTest::newRow("SIGHUP") << QByteArray("signal") << int(SIGHUP);
}

// The unit ends holding the whole image, the tool ends with code 0, its working
// directory removed and no dfu-util left behind.
void TestQuitDuringDownload::quitLetsAProgressingDownloadFinish()
{
    QFETCH(QByteArray, role);
    QFETCH(int, signalNumber);

    ToolRun run(role);
    QVERIFY(run.bus.isValid());
    QVERIFY(run.createUnit());
    run.start({});
    QVERIFY2(run.waitForDownloadStart(), qPrintable(run.report()));
    if (signalNumber != 0)
        QCOMPARE(::kill(pid_t(run.process.processId()), signalNumber), 0);
    QVERIFY2(run.waitForEnd(), qPrintable(run.report()));

    QVERIFY2(run.process.exitStatus() == QProcess::NormalExit && run.process.exitCode() == 0, qPrintable(run.report()));
    QCOMPARE(run.bus.flash(run.unit).left(firmwareImage().size()), firmwareImage());
    QCOMPARE(run.workingDirectories(), QStringList());
    QCOMPARE(run.childrenLeft(), QStringList());
    const QStringList lines = run.lines();
    QVERIFY2(lines.contains(finishingLine), qPrintable(run.report()));
    QVERIFY2(lineStartingWith(lines, QStringLiteral("Exit with")) < 0, qPrintable(run.report()));
    QVERIFY2(lineStartingWith(lines, QStringLiteral("Oops, SM_A not dead yet")) < 0, qPrintable(run.report()));
}

// With -l, a quit while the download hangs: the tool waits until the download
// has been silent for the hang limit, kills it, and the lines of SM_A's thread
// about it are on standard error in order, although the shutdown follows at once.
void TestQuitDuringDownload::hungDownloadIsKilledAndEveryLineIsWritten()
{
    ToolRun run("hung");
    QVERIFY(run.bus.isValid());
    QVERIFY(run.createUnit());
    QVERIFY(run.bus.unitCommand(QStringLiteral("fault"), run.unit,
                                {QStringLiteral("stall-download-after"), QStringLiteral("100000")}));
    run.start({QStringLiteral("-l")});
    QVERIFY2(run.waitForDownloadStart(), qPrintable(run.report()));
    QCOMPARE(::kill(pid_t(run.process.processId()), SIGTERM), 0);
    QVERIFY2(run.waitForEnd(), qPrintable(run.report()));

    QVERIFY2(run.process.exitStatus() == QProcess::NormalExit && run.process.exitCode() == 0, qPrintable(run.report()));
    QCOMPARE(run.workingDirectories(), QStringList());
    QCOMPARE(run.childrenLeft(), QStringList());

    const QStringList lines = run.lines();
    const QString download = run.downloadArguments();
    const int quit = lines.indexOf(withContext("Info", finishingLine));
    const int killed = lines.indexOf(withContext("Warning", QStringLiteral("No output for 3 s, killed as hung: ") + download));
    const int exited = lineStartingWith(lines, QStringLiteral("Info: Exit with -1 from ") + download + QStringLiteral(" returned: "));
    const int reported = lines.indexOf(withContext("Debug", QStringLiteral("\"SM_A: /sig_FwDownloaded\"")));
    const int handlerReset = lines.indexOf(QStringLiteral("Msg-handler reset"));
    QVERIFY2(quit >= 0 && killed > quit && exited > killed && reported > exited && handlerReset > reported,
             qPrintable(QStringLiteral("%1 %2 %3 %4 %5; ").arg(quit).arg(killed).arg(exited).arg(reported).arg(handlerReset)
                        + run.report()));
    QVERIFY(lines.at(exited).endsWith(QLatin1String(" ((null):0, (null))")));
}

int main(int argc, char *argv[])
{
    const QByteArray role = qgetenv(roleVariable);
    if (!role.isEmpty())
        return runToolRole(role, argc, argv);
    QCoreApplication application(argc, argv);
    TestQuitDuringDownload test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_quit_during_download.moc"
