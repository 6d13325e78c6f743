/*
 * Test fixtures for SM_A. LogCapture diverts Qt messages into a mutex-guarded list while it
 * exists. StdoutCapture points file descriptor 1 at a temporary file. SmASignalLog records SM_A's
 * signals by name as queued calls in the test's thread. installSimulatorForTests must run before
 * any dfu command starts: it points every dfuCommandTable entry at a wrapper script that appends
 * each operation name to calls.log beside the state directory, then runs the simulator.
 * SimulatedUnits gives each test its own state directory and builds scenarios in scratch
 * directories, moving whole unit directories in or out by rename so a unit appears or vanishes in
 * one step.
 */
#include "control_fixtures.h"

#include "control/sm_a.h"
#include "dfu/dfu_command.h"
#include "dfu/simulator.h"
#include "device/fw_info.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTextStream>

#include <unistd.h>

// ---------------------------------------------------------------- LogCapture

std::atomic<LogCapture *> LogCapture::active{nullptr};

// The capture is published in active before the handler is installed, so a message arriving
// straight away is already collected; the most recently constructed capture is the one handle
// uses.
LogCapture::LogCapture()
{
    active = this;
    previous = qInstallMessageHandler(&LogCapture::handle);
}

LogCapture::~LogCapture()
{
    // Puts back whichever handler was installed when this capture was made, then stops collecting.
    qInstallMessageHandler(previous);
    active = nullptr;
}

// Static Qt handler that never forwards to the previous handler, so captured messages do not reach
// the console. The hook is copied under the mutex and called after the lock is released, so a hook
// that logs again re-enters handle without blocking on the same mutex.
void LogCapture::handle(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    // A single load of the atomic pointer; null means no capture exists and the message is
    // dropped.
    LogCapture *capture = active;
    if (capture == nullptr)
        return;
    std::function<void(const QString &)> hook;
    {
        std::lock_guard<std::mutex> locker(capture->mutex);
        capture->captured.append({type, text});
        hook = capture->hook;
    }
    if (hook)
        hook(text);
}

// Returns a copy taken under the lock, so texts, textsStartingWith and count iterate a snapshot
// while other threads keep logging.
QList<LogCapture::Entry> LogCapture::entries() const
{
    std::lock_guard<std::mutex> locker(mutex);
    return captured;
}

QStringList LogCapture::texts() const
{
    QStringList result;
    for (const Entry &entry : entries())
        result << entry.text;
    return result;
}

QStringList LogCapture::textsStartingWith(const QString &prefix) const
{
    QStringList result;
    for (const Entry &entry : entries()) {
        if (entry.text.startsWith(prefix))
            result << entry.text;
    }
    return result;
}

// Counts whole messages equal to text, not messages that contain it.
int LogCapture::count(const QString &text) const
{
    return texts().count(text);
}

void LogCapture::setHook(std::function<void(const QString &)> newHook)
{
    // Guarded by the same mutex handle uses to copy the hook, so a message in flight sees either
    // the old or the new hook.
    std::lock_guard<std::mutex> locker(mutex);
    hook = std::move(newHook);
}

// ---------------------------------------------------------------- StdoutCapture

StdoutCapture::StdoutCapture()
{
    // Stdio output buffered before the capture is flushed to the real stdout first, so it does not
    // end up in the file.
    std::fflush(stdout);
    file = std::tmpfile();
    // Without a temporary file nothing is redirected, and finish returns an empty string.
    if (file == nullptr)
        return;
    // A duplicate of the original descriptor, kept so finish can put it back on fd 1.
    savedFd = ::dup(STDOUT_FILENO);
    ::dup2(::fileno(file), STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture()
{
    finish();
}

// The first call restores fd 1 and returns everything written meanwhile; later calls, including
// the destructor's, find file null and return an empty string.
QString StdoutCapture::finish()
{
    if (file == nullptr)
        return {};
    // Flushes again so text still sitting in stdio's buffer lands in the file before fd 1 is
    // switched back.
    std::fflush(stdout);
    ::dup2(savedFd, STDOUT_FILENO);
    ::close(savedFd);
    savedFd = -1;
    // The write position is at the end of the file; reading starts from the beginning.
    std::rewind(file);
    QByteArray bytes;
    char buffer[4096];
    size_t got;
    // Reads in 4096-byte chunks until fread returns 0 at end of file.
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.append(buffer, int(got));
    std::fclose(file);
    file = nullptr;
    return QString::fromUtf8(bytes);
}

// Splits on '\n' only, so a carriage return stays at the end of its line; an empty prefix returns
// every line, including the empty one after a final newline.
QStringList linesStartingWith(const QString &text, const QString &prefix)
{
    QStringList result;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line.startsWith(prefix))
            result << line;
    }
    return result;
}

// ---------------------------------------------------------------- SmASignalLog

SmASignalLog::SmASignalLog(SM_A *smA)
{
    // The context is this object, in the test's thread: every connection is
    // queued when SM_A's thread emits, like the ones SM_B gets.
    const auto record = [this, smA](void (SM_A::*signal)(), const char *name) {
        const QString text = QString::fromLatin1(name);
        // One connection per signal, with this as receiver, so the call is queued into the test's
        // thread and each lambda keeps its own copy of the name.
        connect(smA, signal, this, [this, text] { add(text); });
    };
    record(&SM_A::sig_NoDevConn, "NoDevConn");
    record(&SM_A::sig_DevConn, "DevConn");
    record(&SM_A::sig_scanning, "scanning");
    record(&SM_A::sig_readingInfo, "readingInfo");
    record(&SM_A::sig_FwDownloading, "FwDownloading");
    record(&SM_A::sig_FwDownloaded, "FwDownloaded");
    record(&SM_A::sig_FwUploading, "FwUploading");
    record(&SM_A::sig_FwUploadedDiffers, "FwUploadedDiffers");
    record(&SM_A::sig_FwUploadedMatches, "FwUploadedMatches");
    record(&SM_A::sig_A0_entered, "A0");
    record(&SM_A::sig_A1_entered, "A1");
    record(&SM_A::sig_A2_entered, "A2");
    record(&SM_A::sig_A3_entered, "A3");
    record(&SM_A::sig_A4_entered, "A4");
    record(&SM_A::sig_A5_entered, "A5");
    record(&SM_A::sig_A6_entered, "A6");
    record(&SM_A::sig_A7_entered, "A7");
    // The message is stored before add emits recorded, so a slot that sees "DeviceError" can
    // already read errorMessages.
    connect(smA, &SM_A::sig_DeviceError, this, [this](const QString &message) {
        errorMessages << message;
        add(QStringLiteral("DeviceError"));
    });
    // Both lists grow together here, so index i of readNumbers belongs to reportedInfos[i].
    connect(smA, &SM_A::sig_DevConnInfo, this, [this](const DeviceInfo &info, quint64 readNumber) {
        reportedInfos << info;
        readNumbers << readNumber;
        add(QStringLiteral("DevConnInfo"));
    });
}

// Each round searches from just past the previous hit: for names A0, A1, A0 and occurrence 2, the
// first round finds 0 and the second finds 2. An occurrence of 0 or less returns -1.
int SmASignalLog::indexOf(const QString &name, int occurrence) const
{
    int index = -1;
    for (int seen = 0; seen < occurrence; ++seen) {
        index = names.indexOf(name, index + 1);
        if (index < 0)
            return -1;
    }
    return index;
}

// The name is appended before recorded is emitted, so a slot connected to recorded already finds
// it in names.
void SmASignalLog::add(const QString &name)
{
    names << name;
    emit recorded(name);
}

// ---------------------------------------------------------------- SimulatedUnits

namespace {

// A function-local static: the directory is created on first use and lasts for the whole process,
// shared by every test.
QTemporaryDir &wrapperDirectory()
{
    static QTemporaryDir directory;
    return directory;
}

// The parent of the state directory is the test's own root, the same place the wrapper script
// appends to.
QString callLogPath(const QString &statePath)
{
    return statePath + QStringLiteral("/../calls.log");
}

QString scriptPath()
{
    return simulatorScriptPath(QStringLiteral("dfu-util_simulator.sh"));
}

} // namespace

void installSimulatorForTests()
{
    // A static flag makes later calls return at once, so every SimulatedUnits can call this.
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    simulator::use = true;
    // Set in this process's environment, which the simulator's child processes inherit.
    qputenv("DFU_SIMULATOR_FIRMWARE_IMAGE", QFile::encodeName(firmwareImagePath()));
    setupSimulator(true);

    // Logs the operation (the argument after --dfu-util-command) beside the
    // test's state directory, then becomes the simulator.
    const QString wrapper = wrapperDirectory().filePath(QStringLiteral("logging_simulator.sh"));
    // The wrapper lives in the shared directory, not in any test's root, so it outlives each
    // SimulatedUnits.
    QFile file(wrapper);
    // qFatal ends the process, because no test can run without the wrapper.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write the simulator wrapper");
    // Logs its second argument only when DFU_SIMULATOR_STATE_DIR is set and non-empty, then execs
    // the simulator with all arguments unchanged. The script path is wrapped in single quotes, so
    // it must not contain one.
    QTextStream(&file) << "#!/bin/sh\n"
                       << "[ -n \"${DFU_SIMULATOR_STATE_DIR:-}\" ] && "
                          "printf '%s\\n' \"$2\" >>\"$DFU_SIMULATOR_STATE_DIR/../calls.log\"\n"
                       << "exec '" << scriptPath() << "' \"$@\"\n";
    file.close();
    // The execute bit lets the wrapper be started directly as a program.
    file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    // Every command now starts the wrapper instead of its own program.
    for (DfuCommandEntry &entry : dfuCommandTable())
        entry.program = wrapper;
}

QString firmwareImagePath()
{
    return QStringLiteral(UPDATER_FIRMWARE_BIN_FILE);
}

DesiredFirmware firmwareOfImage()
{
    // The desired firmware is derived from the information block of the built image, the same file
    // firmwareImagePath names.
    return desiredFirmwareFrom(readFwInfoFile(firmwareImagePath()));
}

// If the temporary root cannot be made, valid stays false and the environment is left untouched.
SimulatedUnits::SimulatedUnits()
{
    installSimulatorForTests();
    if (!root.isValid())
        return;
    // The state directory is restricted to its owner, and valid is true only if both creating it
    // and setting its permissions succeed.
    statePath = root.filePath(QStringLiteral("state"));
    // The simulator keeps its state only in a private directory.
    valid = QDir().mkpath(statePath)
        && QFile::setPermissions(statePath, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Child processes inherit this variable. With two SimulatedUnits alive, the second overwrites
    // it and the first's destructor unsets it for both.
    qputenv("DFU_SIMULATOR_STATE_DIR", QFile::encodeName(statePath));
}

SimulatedUnits::~SimulatedUnits()
{
    qunsetenv("DFU_SIMULATOR_STATE_DIR");
}

bool SimulatedUnits::select(const QString &scenario)
{
    // Succeeds only when setupSimulationConfig returns 0.
    return setupSimulationConfig(scenario) == 0;
}

// Runs the script directly, not through the wrapper, so preparing a scenario never shows up in
// calls.log. Each call gets a new scratchN directory, so leftovers from an earlier preparation are
// never reused.
bool SimulatedUnits::prepareScratch(const QString &scenario, QString &scratchState)
{
    scratchState = root.filePath(QStringLiteral("scratch%1").arg(++scratchCount));
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DFU_SIMULATOR_STATE_DIR"), scratchState);
    process.setProcessEnvironment(environment);
    process.start(scriptPath(),
                  {QStringLiteral("--dfu-util-command"), QStringLiteral("setup_prepared_config"), scenario});
    // Fails if the script takes more than 60 s, crashes, or exits with a nonzero code.
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

// Moves each unit directory into a fresh unpluggedN directory under root, so each unit disappears
// in a single rename. With no units it returns true; at the first failed rename it stops and
// leaves the remaining units attached.
bool SimulatedUnits::unplug()
{
    const QString units = statePath + QStringLiteral("/units");
    const QStringList present = QDir(units).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &unit : present) {
        const QString away = root.filePath(QStringLiteral("unplugged%1").arg(++scratchCount));
        if (!QDir().rename(units + QLatin1Char('/') + unit, away))
            return false;
    }
    return true;
}

bool SimulatedUnits::plugIn(const QString &scenario)
{
    QString scratch;
    if (!prepareScratch(scenario, scratch))
        return false;
    // Failures first: while no unit is attached nothing reads them.
    QDir faults(statePath + QStringLiteral("/faults"));
    // Creates the faults directory if it is missing, so clearFaults and the marker files have
    // somewhere to work.
    faults.mkpath(QStringLiteral("."));
    if (!clearFaults())
        return false;
    // The fault markers are recreated as empty files; only their names are copied, not their
    // contents.
    for (const QString &fault : QDir(scratch + QStringLiteral("/faults")).entryList(QDir::Files)) {
        QFile marker(faults.filePath(fault));
        if (!marker.open(QIODevice::WriteOnly))
            return false;
    }
    const QString units = statePath + QStringLiteral("/units");
    QDir().mkpath(units);
    // The prepared units are renamed into place one by one, after the faults are set.
    const QStringList prepared = QDir(scratch + QStringLiteral("/units")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &unit : prepared) {
        if (!QDir().rename(scratch + QStringLiteral("/units/") + unit, units + QLatin1Char('/') + unit))
            return false;
    }
    // Returns false when the scenario prepared no unit, even though nothing failed.
    return !prepared.isEmpty();
}

// Copies to target.new and renames it over target, so a reader sees either the old file or the
// complete new one. A leftover .new is removed first because QFile::copy does not overwrite an
// existing file.
bool SimulatedUnits::replaceFile(const QString &source, const QString &target)
{
    const QString temporary = target + QStringLiteral(".new");
    QFile::remove(temporary);
    if (!QFile::copy(source, temporary))
        return false;
    return ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) == 0;
}

// Only unit 1 is changed, and its serial file is left alone. OTP is replaced before flash, and if
// the flash replacement fails the new OTP stays in place.
bool SimulatedUnits::replaceContents(const QString &scenario)
{
    QString scratch;
    if (!prepareScratch(scenario, scratch))
        return false;
    const QString from = scratch + QStringLiteral("/units/1/");
    const QString to = statePath + QStringLiteral("/units/1/");
    return replaceFile(from + QStringLiteral("otp.bin"), to + QStringLiteral("otp.bin"))
        && replaceFile(from + QStringLiteral("flash.bin"), to + QStringLiteral("flash.bin"));
}

bool SimulatedUnits::setSerial(const QString &serial)
{
    // Each serial gets its own numbered source file under root, so an earlier source is never
    // rewritten.
    const QString source = root.filePath(QStringLiteral("serial%1").arg(++scratchCount));
    QFile file(source);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Written as Latin-1 followed by a newline.
    file.write(serial.toLatin1() + '\n');
    file.close();
    return replaceFile(source, statePath + QStringLiteral("/units/1/serial"));
}

// Removes every regular file in faults. A missing directory lists nothing, and the result is true.
bool SimulatedUnits::clearFaults()
{
    QDir faults(statePath + QStringLiteral("/faults"));
    for (const QString &fault : faults.entryList(QDir::Files)) {
        if (!faults.remove(fault))
            return false;
    }
    return true;
}

// Reads the wrapper's log of operation names. A missing log gives an empty list, and empty lines
// are skipped.
QStringList SimulatedUnits::calls() const
{
    QFile file(callLogPath(statePath));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
