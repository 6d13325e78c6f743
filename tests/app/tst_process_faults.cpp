// The tool's process under faults from outside: signals at awkward moments,
// two instances at once, odd and unusable temporary-files paths, and what it
// leaves on the machine.
//
// A complete upgrade needs a click, which a process on the offscreen platform
// cannot be given from outside. For those cases this executable starts itself
// with "--as-tool ROLE": it then is the tool, set up and run exactly as main()
// does, with a small driver that clicks install and presses Q once the unit is
// verified.
#include "support/standard_error_lines.h"

#include "app/application_wiring.h"
#include "app/startup.h"
#include "app/workdir.h"
#include "gui/install_button.h"
#include "gui/main_window.h"
#include "gui/progress_bar.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>

namespace {

// Both paths come from compile-time definitions: the tool binary, and the script that simulates
// dfu-util and its unit.
const QString toolPath = QStringLiteral(UPDATER_TOOL_EXECUTABLE);
const QString simulatorScript = QStringLiteral(UPDATER_SOURCE_DIR "/updater/simulator/dfu-util_simulator.sh");
const QString upgradeRole = QStringLiteral("upgrade");
const QString signalAtStartUpRole = QStringLiteral("signal-at-start-up");
const QString verifiedLine = QStringLiteral("Driver: upgrade verified");
// This is the default wait for a single flow step or for a process to finish; full upgrades wait
// twice as long.
constexpr int flowTimeoutMs = 60000;
// Far beyond the 1 s grace, the 5 s wait after an abort and the 2 s pause of
// the teardown; only an absurd shutdown time fails this.
constexpr qint64 absurdShutdownMs = 20000;

// ----------------------------------------------------------------- the tool's side

// Clicks install once it is offered and presses Q once the unit is verified.
class UpgradeDriver : public QObject
{
public:
    UpgradeDriver()
    {
        // Every 50 ms the driver checks the window's state; each action is guarded, so it happens
        // once however many ticks see it.
        connect(&m_timer, &QTimer::timeout, this, [this] { step(); });
        m_timer.start(50);
    }

private:
    void step()
    {
        // Until the global mainWindow is set, each tick does nothing.
        MainWindow *window = mainWindow;
        if (!window)
            return;
        // m_clicked ensures a single click, even while the button stays enabled on later ticks.
        if (!m_clicked && window->installButton->isEnabled()) {
            m_clicked = true;
            qInfo() << "Driver: install clicked";
            QTest::mouseClick(window->installButton, Qt::LeftButton);
        }
        ProgressBar *bar = window->progressBar;
        // The verified state is recognised from the progress bar's format text. m_quitting ensures
        // the verified line is logged and Q pressed only once.
        if (m_clicked && !m_quitting && bar->isVisible()
            && bar->format() == QLatin1String("Done. Disconnect USB cable.")) {
            m_quitting = true;
            // noquote() keeps the debug stream from quoting the text, so the line equals
            // verifiedLine exactly.
            qInfo().noquote() << verifiedLine;
            QTest::keyClick(window, Qt::Key_Q);
        }
    }

    QTimer m_timer;
    bool m_clicked = false;
    bool m_quitting = false;
};

// In dfu-util's place before start-up extracts it (the copy does not
// overwrite): the execution test's run sends the tool SIGTERM.
bool placeSignallingDfuUtil()
{
    QFile file(dfuUtilExecutablePath());
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // On "-V", the script sends SIGTERM to its parent, the tool, and then exits 0; any other call
    // just exits 0.
    file.write("#!/bin/sh\n[ \"$1\" = -V ] && kill -TERM $PPID\nexit 0\n");
    file.close();
    return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

int runAsTool(const QString &role)
{
    // QApplication needs a mutable argv, and it keeps argumentCount by reference, so both must
    // outlive application, as these locals do.
    char toolName[] = "lumarex-upgrade-tool";
    char simulatorOption[] = "-s";
    char *simulated[] = {toolName, simulatorOption, nullptr};
    char *real[] = {toolName, nullptr};
    const bool useSimulator = role == upgradeRole;
    int argumentCount = useSimulator ? 2 : 1;
    QApplication application(argumentCount, useSimulator ? simulated : real);
    if (role == signalAtStartUpRole && !placeSignallingDfuUtil())
        return 3;
    // Set up as main() does: setupApplication, exec, then teardownApplication, whose result
    // becomes the process's exit code.
    setupApplication();
    std::unique_ptr<UpgradeDriver> driver;
    if (useSimulator)
        driver = std::make_unique<UpgradeDriver>();
    const int exitCode = application.exec();
    return teardownApplication(exitCode);
}

// ----------------------------------------------------------------- the test's side

// A text as the debug stream quotes it, without its escapes (only '"' and
// '\\' are escaped in the paths used here).
QString unescaped(const QString &text)
{
    // Each backslash is dropped and the character after it kept, so a\"b becomes a"b and a\\b
    // becomes a\b. A backslash in last position is kept as it is.
    QString plain;
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('\\') && i + 1 < text.size())
            ++i;
        plain += text.at(i);
    }
    return plain;
}

// A run of the tool (the binary, or this executable as the tool) in a
// directory tree of its own: temporary files, runtime directory, simulator.
class ToolProcess
{
public:
    explicit ToolProcess(const QString &temporaryFiles = QString())
    {
        // The directories are made under the QTemporaryDir m_root, which is built before this body
        // runs. The runtime directory is made owner-only, as Qt expects of XDG_RUNTIME_DIR.
        QDir().mkpath(tmpDir(temporaryFiles));
        QDir().mkpath(runtimeDir());
        ::chmod(QFile::encodeName(runtimeDir()).constData(), 0700);
        m_tmp = tmpDir(temporaryFiles);
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), m_tmp);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("DFU_SIMULATOR_STATE_DIR"), simulatorDir());
        // Fast progress shortens simulated downloads; the download-signal test removes it again.
        env.insert(QStringLiteral("DFU_SIMULATOR_FAST_PROGRESS"), QStringLiteral("1"));
        // Without these, the tool's standard-error lines have the default format that the tests
        // match against.
        env.remove(QStringLiteral("QT_LOGGING_RULES"));
        env.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
    }

    QString root() const { return m_root.path(); }
    QString tmp() const { return m_tmp; }
    QString runtimeDir() const { return m_root.filePath(QStringLiteral("runtime")); }
    QString simulatorDir() const { return m_root.filePath(QStringLiteral("simulator")); }

    bool prepareScenario(const QString &name)
    {
        QProcess script;
        script.setProcessEnvironment(env);
        // The script runs with the same environment as the tool, so it writes the scenario's state
        // under simulatorDir().
        script.start(simulatorScript, {QStringLiteral("--dfu-util-command"), QStringLiteral("setup_prepared_config"),
                                       name});
        return script.waitForFinished(30000) && script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0;
    }

    void startBinary(const QStringList &arguments)
    {
        process.setProcessEnvironment(env);
        process.start(toolPath, arguments);
    }
    void startAsTool(const QString &role)
    {
        process.setProcessEnvironment(env);
        process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--as-tool"), role});
    }

    QStringList lines() { return m_errors.read(process); }
    bool waitForLine(const std::function<bool(const QString &)> &wanted, int timeoutMs = flowTimeoutMs)
    {
        return m_errors.waitFor(process, wanted, timeoutMs);
    }
    bool waitForLine(const QString &line, int timeoutMs = flowTimeoutMs)
    {
        return m_errors.waitFor(process, line, timeoutMs);
    }
    // Counts whole lines equal to the given text, not lines that merely contain it.
    int count(const QString &line) { return lines().count(line); }

    // The working directory the tool named when it made dfu-util executable.
    QString workingDirectory()
    {
        // The regular expression is compiled once. It captures the directory part of the quoted
        // path; the first matching line wins, and an empty string means no line matched.
        static const QRegularExpression pattern(
            QStringLiteral("^Changing file permissions to make it executable: \"(.*)/dfu-util.exe\"$"));
        for (const QString &line : lines()) {
            const QRegularExpressionMatch match = pattern.match(line);
            if (match.hasMatch())
                return unescaped(match.captured(1));
        }
        return QString();
    }
    QStringList workingDirectories() const
    {
        // Lists the "upgrade_*" directories, hidden ones included, in this run's temporary-files
        // directory, not in the directory the tool was given.
        return QDir(m_tmp).entryList({QStringLiteral("upgrade_*")}, QDir::Dirs | QDir::Hidden);
    }

    bool finish(int timeoutMs = flowTimeoutMs)
    {
        const bool finished = process.waitForFinished(timeoutMs);
        // Reading once more after the wait collects the lines written last; the return value tells
        // only whether the process finished in time.
        lines();
        return finished;
    }
    QString failureReport()
    {
        return QStringLiteral("exit status %1, code %2; standard error:\n%3")
            .arg(process.exitStatus())
            .arg(process.exitCode())
            .arg(lines().join(QLatin1Char('\n')));
    }

    QProcessEnvironment env;
    QProcess process;

private:
    QString tmpDir(const QString &name) const
    {
        // An empty name gives "tmp" under the root; any other name is used as a path relative to
        // the root, as the metacharacter test does.
        return m_root.filePath(name.isEmpty() ? QStringLiteral("tmp") : name);
    }

    QTemporaryDir m_root;
    QString m_tmp;
    StandardErrorLines m_errors;
};

bool isExitLineOfADownload(const QString &line)
{
    // A download_FW run that exits with -1 marks a download that was cut short.
    return line.startsWith(QStringLiteral("Exit with -1 from \"")) && line.contains(QStringLiteral("\"download_FW\""));
}

bool isStartLineOfADownload(const QString &line)
{
    return line.startsWith(QStringLiteral("Start  \"")) && line.contains(QStringLiteral("\"download_FW\""));
}

// Every path under a directory, hidden ones and links included.
QSet<QString> treeOf(const QString &directory)
{
    QSet<QString> paths;
    // Hidden covers dot files, and System lets entries such as broken links be listed too.
    QDirIterator it(directory, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths.insert(it.next());
    return paths;
}

QStringList namesStartingWith(const QString &directory, const QString &prefix)
{
    QStringList found;
    for (const QString &path : treeOf(directory))
        if (QFileInfo(path).fileName().startsWith(prefix))
            found << path;
    return found;
}

int permissionBits(const QString &path)
{
    struct stat status = {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    // The 07777 mask keeps the permission bits together with setuid, setgid and sticky; -1 means
    // stat failed, for example on a missing path.
    return int(status.st_mode & 07777);
}

} // namespace

class TestProcessFaults : public QObject
{
    Q_OBJECT

private slots:
    void signalDuringStartUpEndsTheToolCleanly();
    void signalDuringDownloadEndsTheToolCleanly_data();
    void signalDuringDownloadEndsTheToolCleanly();
    void twoInstancesWorkSideBySide();
    void temporaryPathWithShellMetacharactersWorks();
    void nothingIsWrittenOutsideTheWorkingDirectory();
    void unusableTemporaryPathTouchesNothingElse_data();
    void unusableTemporaryPathTouchesNothingElse();
};

void TestProcessFaults::signalDuringStartUpEndsTheToolCleanly()
{
    ToolProcess run;
    run.startAsTool(signalAtStartUpRole);
    QVERIFY(run.finish());
    QVERIFY2(run.process.exitStatus() == QProcess::NormalExit && run.process.exitCode() == 0,
             qPrintable(run.failureReport()));
    // Handled once the event loop runs, like any later signal.
    const QStringList lines = run.lines();
    const int received = lines.indexOf(QStringLiteral("Received signal 15 - shutting down"));
    // The contains() check is needed because indexOf returns -1 for a missing "Starting sm_A", and
    // any found signal line would then count as later.
    QVERIFY2(received > lines.indexOf(QStringLiteral("Starting sm_A")) && lines.contains("Starting sm_A"),
             qPrintable(run.failureReport()));
    QVERIFY(lines.indexOf(QStringLiteral("Trying to stop sm_A")) > received);
    QVERIFY(lines.contains(QStringLiteral("app.exec() returns:  0")));
    // No working directory may remain after this early shutdown.
    QCOMPARE(run.workingDirectories(), QStringList());
}

void TestProcessFaults::signalDuringDownloadEndsTheToolCleanly_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM during a download ends the tool cleanly") << int(SIGTERM);
    QTest::newRow("SIGINT during a download ends the tool cleanly") << int(SIGINT);
}

// The simulated download takes 6 s without fast progress: well past the 1 s
// the shutdown grants the device thread to end any other run. A download is
// finished first, never cut short.
void TestProcessFaults::signalDuringDownloadEndsTheToolCleanly()
{
    QFETCH(int, signalNumber);
    ToolProcess run;
    // Without fast progress the download takes 6 s, leaving time to send the signal in the middle
    // of it.
    run.env.remove(QStringLiteral("DFU_SIMULATOR_FAST_PROGRESS"));
    QVERIFY(run.prepareScenario(QStringLiteral("default")));
    run.startAsTool(upgradeRole);
    QVERIFY2(run.waitForLine(isStartLineOfADownload), qPrintable(run.failureReport()));
    const QString workingDirectory = run.workingDirectory();
    QVERIFY(QFileInfo(workingDirectory).isDir());

    QElapsedTimer clock;
    clock.start();
    // The signal goes straight to the child's pid, as an outside kill would.
    QCOMPARE(::kill(pid_t(run.process.processId()), signalNumber), 0);
    QVERIFY(run.finish());
    QVERIFY2(clock.elapsed() < absurdShutdownMs, qPrintable(QString::number(clock.elapsed())));
    QVERIFY2(run.process.exitStatus() == QProcess::NormalExit && run.process.exitCode() == 0,
             qPrintable(run.failureReport()));

    const QStringList lines = run.lines();
    const int received = lines.indexOf(QStringLiteral("Received signal %1 - shutting down").arg(signalNumber));
    QVERIFY(received >= 0);
    // The search starts at the signal line, so only a message written after the signal counts.
    const int finishing = lines.indexOf(
        QStringLiteral("Quit requested while the firmware is being written: the download is finished first"), received);
    QVERIFY2(finishing > received, qPrintable(run.failureReport()));
    QVERIFY2(!lines.contains(QStringLiteral("Oops, SM_A not dead yet")), qPrintable(run.failureReport()));
    // No download_FW run may exit with -1, which shows the download was not cut short.
    QVERIFY2(std::find_if(lines.begin(), lines.end(), isExitLineOfADownload) == lines.end(),
             qPrintable(run.failureReport()));
    // The tool ends before the unit is back to be verified.
    QVERIFY(!lines.contains(verifiedLine));
    QVERIFY(!QFileInfo::exists(workingDirectory));
    QCOMPARE(run.workingDirectories(), QStringList());
}

void TestProcessFaults::twoInstancesWorkSideBySide()
{
    // One temporary-files directory, one simulated unit for each instance.
    ToolProcess first;
    ToolProcess second;
    // The second instance shares the first's temporary-files directory but keeps its own root, and
    // so its own simulator state and runtime directory.
    second.env.insert(QStringLiteral("TMPDIR"), first.tmp());
    QVERIFY(first.prepareScenario(QStringLiteral("default")));
    QVERIFY(second.prepareScenario(QStringLiteral("default")));
    first.startBinary({QStringLiteral("-s")});
    second.startBinary({QStringLiteral("-s")});

    // Both instances must reach this state, in which each has read its unit.
    const QString unitRead = QStringLiteral("\"SM_B: entered B2: Conn. to (DFU-SE) dev. with diff. FW rev.\"");
    QVERIFY2(first.waitForLine(unitRead), qPrintable(first.failureReport()));
    QVERIFY2(second.waitForLine(unitRead), qPrintable(second.failureReport()));

    const QString firstDirectory = first.workingDirectory();
    const QString secondDirectory = second.workingDirectory();
    QVERIFY(!firstDirectory.isEmpty() && !secondDirectory.isEmpty());
    QVERIFY(firstDirectory != secondDirectory);
    QCOMPARE(QFileInfo(firstDirectory).path(), first.tmp());
    QCOMPARE(QFileInfo(secondDirectory).path(), first.tmp());
    // Both working directories exist side by side in the shared directory while the instances run.
    QCOMPARE(first.workingDirectories().size(), 2);
    // Each read its own unit into its own directory.
    for (const QString &directory : {firstDirectory, secondDirectory}) {
        // Each directory holds the two files read from the unit, with the sizes 512 and 2048
        // bytes.
        QCOMPARE(QFileInfo(directory + QStringLiteral("/uploaded_OTP.bin")).size(), 512);
        QCOMPARE(QFileInfo(directory + QStringLiteral("/uploaded_FW_info.bin")).size(), 2048);
    }

    QCOMPARE(::kill(pid_t(first.process.processId()), SIGTERM), 0);
    QCOMPARE(::kill(pid_t(second.process.processId()), SIGTERM), 0);
    QVERIFY(first.finish());
    QVERIFY(second.finish());
    QVERIFY2(first.process.exitStatus() == QProcess::NormalExit && first.process.exitCode() == 0,
             qPrintable(first.failureReport()));
    QVERIFY2(second.process.exitStatus() == QProcess::NormalExit && second.process.exitCode() == 0,
             qPrintable(second.failureReport()));
    // Checking the first's directory covers both instances, since they share it, and both working
    // directories must be gone.
    QCOMPARE(first.workingDirectories(), QStringList());
}

void TestProcessFaults::temporaryPathWithShellMetacharactersWorks()
{
    // Every character a shell would act on, and two commands it would run.
    ToolProcess run(QStringLiteral("x y;$(touch pwned)&'q\"`touch pwned2`|<>*?!#~\\ z"));
    // The tool runs in a directory under the root, so a file made by a shell in its working
    // directory would be found by namesStartingWith.
    const QString cwd = run.root() + QStringLiteral("/cwd");
    QVERIFY(QDir().mkpath(cwd));
    run.process.setWorkingDirectory(cwd);
    QVERIFY(run.prepareScenario(QStringLiteral("default")));
    run.startAsTool(upgradeRole);
    // A full upgrade with the click and the verification gets twice the usual timeout.
    QVERIFY(run.finish(2 * flowTimeoutMs));
    QVERIFY2(run.process.exitStatus() == QProcess::NormalExit && run.process.exitCode() == 0,
             qPrintable(run.failureReport()));

    // The unit was found, read, upgraded and verified through that path.
    QVERIFY2(run.lines().contains(verifiedLine), qPrintable(run.failureReport()));
    QCOMPARE(QFileInfo(run.workingDirectory()).path(), run.tmp());
    QVERIFY(run.lines().contains(QStringLiteral("\"SM_B: entered B6: FW in dev. matches\"")));
    QCOMPARE(run.workingDirectories(), QStringList());
    QCOMPARE(namesStartingWith(run.root(), QStringLiteral("pwned")), QStringList());
    // The test's own current directory and the simulator script's directory are searched too, as
    // places a shell might have run those commands.
    for (const QString &place : {QDir::currentPath(), QFileInfo(simulatorScript).path()})
        QCOMPARE(QDir(place).entryList({QStringLiteral("pwned*")}, QDir::AllEntries | QDir::Hidden), QStringList());
}

void TestProcessFaults::nothingIsWrittenOutsideTheWorkingDirectory()
{
    ToolProcess run;
    const QStringList places{QStringLiteral("home"), QStringLiteral("config"), QStringLiteral("cache"),
                             QStringLiteral("data"), QStringLiteral("state"), QStringLiteral("cwd")};
    for (const QString &place : places)
        QVERIFY(QDir().mkpath(run.root() + QLatin1Char('/') + place));
    run.env.insert(QStringLiteral("HOME"), run.root() + QStringLiteral("/home"));
    run.env.insert(QStringLiteral("XDG_CONFIG_HOME"), run.root() + QStringLiteral("/config"));
    run.env.insert(QStringLiteral("XDG_CACHE_HOME"), run.root() + QStringLiteral("/cache"));
    run.env.insert(QStringLiteral("XDG_DATA_HOME"), run.root() + QStringLiteral("/data"));
    run.env.insert(QStringLiteral("XDG_STATE_HOME"), run.root() + QStringLiteral("/state"));
    run.process.setWorkingDirectory(run.root() + QStringLiteral("/cwd"));
    QVERIFY(run.prepareScenario(QStringLiteral("default")));
    // Taken after the scenario is prepared, so only files made by the tool itself count as added.
    const QSet<QString> before = treeOf(run.root());

    run.startAsTool(upgradeRole);
    QTRY_VERIFY_WITH_TIMEOUT(run.workingDirectories().size() == 1, flowTimeoutMs);
    const QString workingDirectory = run.tmp() + QLatin1Char('/') + run.workingDirectories().first();
    // The working directory is checked while the tool runs; once it has ended, the directory is
    // gone.
    QCOMPARE(permissionBits(workingDirectory), 0700);
    QVERIFY(run.finish(2 * flowTimeoutMs));
    QVERIFY2(run.process.exitStatus() == QProcess::NormalExit && run.process.exitCode() == 0,
             qPrintable(run.failureReport()));
    QVERIFY2(run.lines().contains(verifiedLine), qPrintable(run.failureReport()));
    QCOMPARE(run.workingDirectory(), workingDirectory);

    // Only the simulated unit, which the simulator keeps, has changed.
    QStringList added;
    // Paths under the simulator directory are excluded because the simulator keeps the unit's
    // state there. Every other new path counts, including a working directory left behind.
    for (const QString &path : treeOf(run.root()))
        if (!before.contains(path) && !path.startsWith(run.simulatorDir() + QLatin1Char('/')))
            added << path;
    added.sort();
    QCOMPARE(added, QStringList());
    QVERIFY(!QFileInfo::exists(workingDirectory));
}

void TestProcessFaults::unusableTemporaryPathTouchesNothingElse_data()
{
    QTest::addColumn<QString>("temporaryFiles");
    QTest::addColumn<bool>("workingDirectoryMade");

    // "<root>" is replaced by this run's root before use, giving a path whose parent directory
    // does not exist.
    QTest::newRow("a temporary-files path that names no directory falls back to /tmp")
        << QStringLiteral("<root>/missing/tmp") << true;
    // No directory can be created under /proc, so the tool gets no working directory at all.
    QTest::newRow("a temporary-files path that takes no directory leaves the devices alone")
        << QStringLiteral("/proc") << false;
}

// In real mode, with a stand-in dfu-util first in PATH that records whatever
// it is asked to do.
void TestProcessFaults::unusableTemporaryPathTouchesNothingElse()
{
    QFETCH(QString, temporaryFiles);
    QFETCH(bool, workingDirectoryMade);

    ToolProcess run;
    const QString standIns = run.root() + QStringLiteral("/bin");
    const QString calls = run.root() + QStringLiteral("/calls");
    QVERIFY(QDir().mkpath(standIns));
    QFile standIn(standIns + QStringLiteral("/dfu-util"));
    QVERIFY(standIn.open(QIODevice::WriteOnly));
    standIn.write("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + QFile::encodeName(calls) + "'\nexit 0\n");
    standIn.close();
    QVERIFY(standIn.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    run.env.insert(QStringLiteral("PATH"), standIns + QLatin1Char(':') + run.env.value(QStringLiteral("PATH")));
    temporaryFiles.replace(QStringLiteral("<root>"), run.root());
    run.env.insert(QStringLiteral("TMPDIR"), temporaryFiles);
    // The snapshot shows later whether the tool made a working directory in "/" after failing in
    // the temporary-files path.
    const QStringList rootEntries = QDir(QStringLiteral("/")).entryList({QStringLiteral("upgrade_*")}, QDir::Dirs);

    run.startBinary({});
    if (workingDirectoryMade) {
        QVERIFY2(run.waitForLine(QStringLiteral("\"SM_B: entered B1: No (DFU-SE) dev. conn.\"")),
                 qPrintable(run.failureReport()));
        // When the given path names no directory, the working directory is made under /tmp
        // instead.
        QVERIFY2(run.workingDirectory().startsWith(QStringLiteral("/tmp/upgrade_")), qPrintable(run.failureReport()));
        QVERIFY(QFileInfo(run.workingDirectory()).isDir());
    } else {
        QVERIFY2(run.waitForLine([](const QString &line) {
            return line.startsWith(QStringLiteral("Failed to create temporary directory: \""));
        }), qPrintable(run.failureReport()));
        // Polling goes on, but no dfu-util of any kind is started.
        const QString refused =
            QStringLiteral("Not started, device access has been aborted: \"dfu-util\" (\"-d\", \"0483\", \"-l\")");
        // The predicate ignores the line it is given and counts matching lines among all those
        // read, so this waits for three refused polls.
        QVERIFY2(run.waitForLine([&run, &refused](const QString &) { return run.count(refused) >= 3; }),
                 qPrintable(run.failureReport()));
    }
    const QString workingDirectory = run.workingDirectory();

    QCOMPARE(::kill(pid_t(run.process.processId()), SIGTERM), 0);
    QVERIFY(run.finish());
    QVERIFY2(run.process.exitStatus() == QProcess::NormalExit && run.process.exitCode() == 0,
             qPrintable(run.failureReport()));
    QVERIFY(!QFileInfo::exists(calls));
    QCOMPARE(QDir(QStringLiteral("/")).entryList({QStringLiteral("upgrade_*")}, QDir::Dirs), rootEntries);
    if (workingDirectoryMade)
        QVERIFY(!QFileInfo::exists(workingDirectory));
}

int main(int argc, char *argv[])
{
    // This check comes before any application object is created, because runAsTool makes its own
    // QApplication.
    if (argc == 3 && qstrcmp(argv[1], "--as-tool") == 0)
        return runAsTool(QString::fromLocal8Bit(argv[2]));
    QCoreApplication application(argc, argv);
    TestProcessFaults test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_process_faults.moc"
