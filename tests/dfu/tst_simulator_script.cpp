// The simulator script, started with the tool's own simulator command lines:
// every prepared scenario, the unit's absence after a download and its state.
#include "dfu_test_support.h"
#include "support/log_capture.h"

#include "device/fw_info.h"
#include "device/otp_info.h"
#include "dfu/dfu_runner.h"
#include "dfu/dfu_scan.h"
#include "dfu/firmware_transfer.h"
#include "dfu/simulator.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// Drives the simulator shell script through the same DFU command table the tool uses, plus a
// direct QProcess runner for bare environments, and checks its answers against dfu-util's text.
// Each test builds a SimulatorFixture, prepares a scenario (optionally joined with failures by
// '+'), then lists, uploads or downloads and compares exit codes, output and the files written.
// Several tests prove a refusal changed nothing by comparing sorted snapshots of a directory taken
// before and after. Environment variables set before a call steer the script: the firmware image,
// the state directory and how long a downloaded unit stays away.
Q_DECLARE_METATYPE(DfuDeviceStatus)

namespace {

// Serials the scenarios report; the "two" scenario lists both, in this order, and every one-unit
// scenario lists only the first.
const QString firstSerial = QStringLiteral("336F38723430");
const QString secondSerial = QStringLiteral("2057356B4E31");

// Passes the target as the only extra argument, so the command entry's own arguments decide which
// memory is read.
DfuResult upload(DfuCommand command, const QString &target)
{
    return runDfuCommand(command, {target});
}

// Adds an explicit "-s address:length" so the flash read-back is exactly the given length; address
// 0x08000000 is the start of the Internal Flash segment the list shows.
DfuResult uploadFlashBytes(int length, const QString &target)
{
    return runDfuCommand(DfuCommand::UploadFw,
                         {"-s", QStringLiteral("0x08000000:%1").arg(length), "-U", target});
}

// What can be in the way of an upload target or of the state directory.
enum class Planted { File, SymbolicLink, Directory, OpenDirectory, OtherUsersDirectory };

// Plants the thing at the path; a link points to a private directory of this
// user beside it, so that only being a link is wrong with it.
bool plant(const QString &path, Planted kind)
{
    // The link's target lies next to the path, so it also falls inside the snapshot of the
    // enclosing directory.
    const QString beside = path + QStringLiteral(" target");
    switch (kind) {
    case Planted::File:
        return writeFileBytes(path, "old contents");
    case Planted::SymbolicLink:
        return QDir().mkpath(beside) && ::chmod(QFile::encodeName(beside).constData(), 0700) == 0
            && QFile::link(beside, path);
    case Planted::Directory:
        return QDir().mkpath(path) && ::chmod(QFile::encodeName(path).constData(), 0700) == 0;
    case Planted::OpenDirectory:
        return QDir().mkpath(path) && ::chmod(QFile::encodeName(path).constData(), 0755) == 0;
    case Planted::OtherUsersDirectory:
        // Builds a private directory first, then hands it to uid and gid 65534; without the
        // privilege to chown this returns false, and the caller skips the row.
        return plant(path, Planted::Directory) && ::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0;
    }
    // Reached only if a new enumerator is added without a case.
    return false;
}

// Every entry below the directory with its type, mode, owner and contents.
QStringList snapshot(const QString &directory)
{
    QStringList entries;
    // Hidden and system entries are included and subdirectories are descended into, so a stray
    // file anywhere below changes the snapshot.
    QDirIterator it(directory, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // lstat describes a symbolic link itself rather than what it points to, so a link and its
        // target give different lines.
        struct stat status{};
        ::lstat(QFile::encodeName(path).constData(), &status);
        // The mode is printed in octal (for example 40700 for a private directory), so a chmod
        // shows up as a changed line; the two-argument arg fills %4 with the link target and %5
        // with the hex contents.
        entries << QStringLiteral("%1 %2 %3 %4 %5")
                       .arg(path)
                       .arg(status.st_mode, 0, 8)
                       .arg(status.st_uid)
                       .arg(it.fileInfo().symLinkTarget(), QString::fromLatin1(readFileBytes(path).toHex()));
    }
    // QDirIterator gives no fixed order, so sorting makes two snapshots of the same tree compare
    // equal.
    entries.sort();
    return entries;
}

// exitCode keeps -1 when the script times out or does not end normally, so such runs never match
// an expected code.
struct ScriptRun {
    int exitCode = -1;
    QByteArray output;
    QByteArray error;
};

// Runs the script with the tool's argument forms in the environment given.
ScriptRun runScript(const QProcessEnvironment &environment, const QStringList &arguments)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    // The script is started directly, not through runDfuCommand, so the caller's environment alone
    // decides where the state directory is looked for.
    process.start(simulatorScriptPath(QStringLiteral("dfu-util_simulator.sh")), arguments);
    ScriptRun run;
    // After 60 seconds the run is given up and output and error stay empty.
    if (!process.waitForFinished(60000))
        return run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = process.readAllStandardOutput();
    run.error = process.readAllStandardError();
    return run;
}

} // namespace

Q_DECLARE_METATYPE(Planted)
Q_DECLARE_METATYPE(DfuCommand)

class TestSimulatorScript : public QObject
{
    Q_OBJECT

private slots:
    // Only the version command is run, with no scenario prepared; its output must equal the
    // reference text byte for byte.
    void versionPrintsDfuUtil09sText()
    {
        SimulatorFixture simulator;
        const DfuResult result = runDfuCommand(DfuCommand::Version);
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.output.toUtf8(), referenceVersionText());
        QVERIFY(testDfuUtilExecution());
    }

    // One row per scenario name; every scenario except "none" and "two" shows a single unit with
    // the first serial.
    void listShowsTheScenariosUnits_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<DfuDeviceStatus>("status");
        QTest::addColumn<QStringList>("serials");
        const QStringList one{firstSerial};
        QTest::newRow("default: one unit") << "default" << one_dfu_device << one;
        QTest::newRow("none: no unit") << "none" << no_dfu_device << QStringList();
        QTest::newRow("two: two units with two serials")
            << "two" << multiple_dfu_devices << QStringList{firstSerial, secondSerial};
        QTest::newRow("other_product: one unit") << "other_product" << one_dfu_device << one;
        QTest::newRow("blank_otp: one unit") << "blank_otp" << one_dfu_device << one;
        QTest::newRow("blank_device: one unit") << "blank_device" << one_dfu_device << one;
        QTest::newRow("unknown_type: one unit") << "unknown_type" << one_dfu_device << one;
        QTest::newRow("subtype_mismatch: one unit") << "subtype_mismatch" << one_dfu_device << one;
        QTest::newRow("otp_upload_fails: one unit") << "otp_upload_fails" << one_dfu_device << one;
        QTest::newRow("flash_upload_fails: one unit") << "flash_upload_fails" << one_dfu_device << one;
        QTest::newRow("download_fails: one unit") << "download_fails" << one_dfu_device << one;
        QTest::newRow("verify_fails: one unit") << "verify_fails" << one_dfu_device << one;
        QTest::newRow("current: one unit") << "current" << one_dfu_device << one;
    }
    void listShowsTheScenariosUnits()
    {
        QFETCH(QString, scenario);
        QFETCH(DfuDeviceStatus, status);
        QFETCH(QStringList, serials);
        SimulatorFixture simulator;
        // Set before prepare because the "current" scenario needs an image to start from; bad
        // scenarios test shows it is refused without one.
        qputenv("DFU_SIMULATOR_FIRMWARE_IMAGE", embeddedImagePath().toLocal8Bit());
        QVERIFY(simulator.prepare(scenario));

        const DfuResult list = runDfuCommand(DfuCommand::List);
        QCOMPARE(list.exitCode, 0);
        QVERIFY(list.output.startsWith(QString::fromUtf8(referenceVersionText())));
        const DfuListParse parse = parseDfuList(list.output);
        // Comparing status names rather than enum values makes a mismatch print as readable text.
        QCOMPARE(dfuDeviceStatusName(parse.status), dfuDeviceStatusName(status));
        QCOMPARE(parse.serials, serials);
    }

    void listLinesLookLikeDfuUtils()
    {
        SimulatorFixture simulator;
        QVERIFY(simulator.prepare("default"));
        // Each unit shows four alternate settings, printed from alt 3 down to alt 0, each line
        // ending with the unit's serial.
        const QString prefix =
            QStringLiteral("Found DFU: [0483:df11] ver=2200, devnum=5, cfg=1, intf=0, path=\"1-1\", alt=");
        const QString serial = QStringLiteral(", serial=\"336F38723430\"");
        QCOMPARE(runDfuCommand(DfuCommand::List).output,
                 QString::fromUtf8(referenceVersionText()) + prefix + "3, name=\"@Device Feature/0xFFFF0000/01*004 e\""
                     + serial + "\n" + prefix + "2, name=\"@OTP Memory /0x1FFF7800/01*512 e,01*016 e\"" + serial
                     + "\n" + prefix + "1, name=\"@Option Bytes  /0x1FFFC000/01*016 e\"" + serial + "\n" + prefix
                     + "0, name=\"@Internal Flash  /0x08000000/04*016Kg,01*064Kg,07*128Kg\"" + serial + "\n");
        // With no unit the list output is the version text alone, with no device lines.
        QVERIFY(simulator.prepare("none"));
        QCOMPARE(runDfuCommand(DfuCommand::List).output.toUtf8(), referenceVersionText());
    }

    void uploadsGiveTheScenariosContents_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<int>("otpExit");
        // Bytes 8 to 15 are not checked; bytes 16 onward must all be 0xFF.
        QTest::addColumn<QByteArray>("otpStart"); // hex of the first eight OTP bytes
        QTest::addColumn<int>("blockExit");
        QTest::addColumn<bool>("blockValid");
        QTest::addColumn<QString>("blockProduct");
        QTest::addColumn<QString>("blockRevision");

        const QString arc31 = QStringLiteral("ProductInfo: BRVA (4)");
        QTest::newRow("default: an Arc-31 with firmware 2.3.1")
            << "default" << 0 << QByteArray("1147230104ffffff") << 0 << true << arc31 << "2.3.1";
        QTest::newRow("current: an Arc-31 holding the embedded image")
            << "current" << 0 << QByteArray("1147230104ffffff") << 0 << true << arc31 << "2.4.0";
        QTest::newRow("other_product: an Arc-30 with its own firmware")
            << "other_product" << 0 << QByteArray("1147230103ffffff") << 0 << true << "ProductInfo: HLCN (3)"
            << "1.8.2";
        QTest::newRow("blank_otp: an OTP never programmed")
            << "blank_otp" << 0 << QByteArray("ffffffffffffffff") << 0 << true << arc31 << "2.3.1";
        QTest::newRow("blank_device: OTP and flash erased")
            << "blank_device" << 0 << QByteArray("ffffffffffffffff") << 0 << false << "ProductInfo: invalid (0)"
            << "";
        QTest::newRow("unknown_type: OTP type byte 7")
            << "unknown_type" << 0 << QByteArray("1147230107ffffff") << 0 << true << arc31 << "2.3.1";
        QTest::newRow("subtype_mismatch: OTP subtype 01 FF FF")
            << "subtype_mismatch" << 0 << QByteArray("114723010401ffff") << 0 << true << arc31 << "2.3.1";
        // Exit 74 rows leave the upload file unchecked, because the comparison only runs when the
        // expected exit is 0.
        QTest::newRow("otp_upload_fails: only the OTP upload fails")
            << "otp_upload_fails" << 74 << QByteArray() << 0 << true << arc31 << "2.3.1";
        QTest::newRow("flash_upload_fails: only the flash upload fails")
            << "flash_upload_fails" << 0 << QByteArray("1147230104ffffff") << 74 << false << QString() << "";
        QTest::newRow("download_fails: uploads work") << "download_fails" << 0 << QByteArray("1147230104ffffff") << 0
                                                      << true << arc31 << "2.3.1";
        QTest::newRow("verify_fails: uploads work")
            << "verify_fails" << 0 << QByteArray("1147230104ffffff") << 0 << true << arc31 << "2.3.1";
        QTest::newRow("none: nothing to upload from")
            << "none" << 74 << QByteArray() << 74 << false << QString() << "";
        // With two units dfu-util cannot pick one, so both uploads fail just as with none.
        QTest::newRow("two: dfu-util refuses to choose")
            << "two" << 74 << QByteArray() << 74 << false << QString() << "";
    }
    void uploadsGiveTheScenariosContents()
    {
        QFETCH(QString, scenario);
        QFETCH(int, otpExit);
        QFETCH(QByteArray, otpStart);
        QFETCH(int, blockExit);
        QFETCH(bool, blockValid);
        QFETCH(QString, blockProduct);
        QFETCH(QString, blockRevision);
        SimulatorFixture simulator;
        qputenv("DFU_SIMULATOR_FIRMWARE_IMAGE", embeddedImagePath().toLocal8Bit());
        QVERIFY(simulator.prepare(scenario));
        const QString otpPath = simulator.scratchPath("uploaded OTP.bin");
        const QString blockPath = simulator.scratchPath("uploaded FW info.bin");

        const DfuResult otp = upload(DfuCommand::UploadOtp, otpPath);
        QCOMPARE(otp.exitCode, otpExit);
        if (otpExit == 0) {
            const QByteArray dump = readFileBytes(otpPath);
            QCOMPARE(dump.size(), 512);
            QCOMPARE(dump.left(8).toHex(), otpStart);
            // 512 bytes minus the first 16 leaves 496, all expected to be erased 0xFF.
            QCOMPARE(dump.mid(16), QByteArray(496, '\xFF'));
            // The byte count is right-aligned to 12 characters, so 512 follows ten spaces after
            // "100%".
            QVERIFY(otp.output.endsWith(QStringLiteral("Upload\t[=========================] 100%          512 "
                                                       "bytes\nUpload done.\n")));
        }

        // Runs after the OTP upload whatever its outcome, so a failing OTP scenario still has its
        // flash read checked.
        const DfuResult block = upload(DfuCommand::UploadFwInfo, blockPath);
        QCOMPARE(block.exitCode, blockExit);
        if (blockExit == 0) {
            // The FW info upload writes a fixed 2048-byte block, which readFwInfoFile then parses
            // for validity, product and revision.
            QCOMPARE(::fileSize(blockPath), 2048);
            const FwInfo info = readFwInfoFile(blockPath);
            QCOMPARE(info.valid, blockValid);
            QCOMPARE(info.product.toString(), blockProduct);
            QCOMPARE(info.revision, blockRevision);
        }
    }

    void uploadsWriteExactlyTheRequestedBytes_data()
    {
        QTest::addColumn<int>("requested");
        QTest::addColumn<int>("written");
        QTest::newRow("one byte") << 1 << 1;
        QTest::newRow("the length of the embedded image") << 788000 << 788000;
        // The flash segments listed add up to 4×16K + 64K + 7×128K = 1024K = 1048576 bytes.
        QTest::newRow("the whole flash") << 1048576 << 1048576;
        // Asking one byte past that makes the script cap at 1048576 and print the "Limiting
        // upload" line.
        QTest::newRow("beyond the flash the read-back ends with the flash") << 1048577 << 1048576;
    }
    void uploadsWriteExactlyTheRequestedBytes()
    {
        QFETCH(int, requested);
        QFETCH(int, written);
        SimulatorFixture simulator;
        QVERIFY(simulator.prepare("default"));
        const QString target = simulator.scratchPath("read back.bin");

        const DfuResult result = uploadFlashBytes(requested, target);
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(::fileSize(target), written);
        // The limiting message must appear exactly when the file came out shorter than requested,
        // and never otherwise.
        QCOMPARE(result.output.contains(QStringLiteral("Limiting upload to end of memory segment")),
                 written < requested);
        // The count is padded to width 12, for example "] 100%            1 bytes" for one byte.
        QVERIFY(result.output.endsWith(QStringLiteral("] 100% %1 bytes\nUpload done.\n").arg(written, 12)));
    }

    void anExistingUploadTargetIsRefused_data()
    {
        QTest::addColumn<DfuCommand>("command");
        QTest::addColumn<Planted>("planted");
        QTest::newRow("an OTP upload onto an old file") << DfuCommand::UploadOtp << Planted::File;
        QTest::newRow("an OTP upload onto a symbolic link") << DfuCommand::UploadOtp << Planted::SymbolicLink;
        QTest::newRow("a flash upload onto an old file") << DfuCommand::UploadFw << Planted::File;
        QTest::newRow("a flash upload onto a directory") << DfuCommand::UploadFw << Planted::Directory;
    }
    // Both the OTP form and the flash form of upload must refuse a target that already exists,
    // whether it is a file, a link or a directory.
    void anExistingUploadTargetIsRefused()
    {
        QFETCH(DfuCommand, command);
        QFETCH(Planted, planted);
        SimulatorFixture simulator;
        QVERIFY(simulator.prepare("default"));
        const QString target = simulator.scratchPath("taken.bin");
        QVERIFY(plant(target, planted));
        // Taken after planting, so the comparison checks that the refused upload touched neither
        // the planted entry nor, for a link, its target.
        const QStringList before = snapshot(simulator.scratchPath(QString()));

        const DfuResult result = command == DfuCommand::UploadOtp ? upload(command, target)
                                                                  : uploadFlashBytes(2048, target);
        QCOMPARE(result.exitCode, 73);
        QCOMPARE(result.errorOutput, "dfu-util: Cannot open file " + target + " for writing: File exists\n");
        QCOMPARE(snapshot(simulator.scratchPath(QString())), before);
    }

    // The List command is reused to send any operation name with any arguments, so these rows
    // check the script's own parsing rather than the tool's command table.
    void queryArgumentsAreCheckedAsDfuUtilDoes_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<int>("deviceLines");
        QTest::addColumn<QString>("errorOutput");
        const QString usage = QStringLiteral("Usage: dfu-util [options] ...\n");
        const QString noMode = "You need to specify one of -D or -U\n" + usage;
        QTest::newRow("list: the tool's own arguments") << "list" << QStringList{"-d", "0483", "-l"} << 0 << 4 << "";
        QTest::newRow("list: long options") << "list" << QStringList{"--device=0483:df11", "--list"} << 0 << 4 << "";
        QTest::newRow("list: another vendor shows no unit") << "list" << QStringList{"-d", "0484", "-l"} << 0 << 0 << "";
        QTest::newRow("list: another product shows no unit")
            << "list" << QStringList{"-d", "0483:df12", "-l"} << 0 << 0 << "";
        // A list without -l has neither a download nor an upload mode, which the script reports as
        // a usage error with exit 64.
        QTest::newRow("list: without -l") << "list" << QStringList{"-d", "0483"} << 64 << 0 << noMode;
        QTest::newRow("list: a stray argument")
            << "list" << QStringList{"-d", "0483", "-l", "0483"} << 64 << 0
            << "Error: Unexpected argument: 0483\n" + usage;
        QTest::newRow("list: an unknown option")
            << "list" << QStringList{"-l", "-x"} << 64 << 0 << "dfu-util: invalid option -- 'x'\n" + usage;
        QTest::newRow("list: -d without its value")
            << "list" << QStringList{"-l", "-d"} << 64 << 0
            << "dfu-util: option requires an argument -- 'd'\n" + usage;
        // Operation and arguments must agree; a version query's -V under the list operation is
        // refused by the script with its own message.
        QTest::newRow("list: the arguments of a version query")
            << "list" << QStringList{"-V"} << 64 << 0
            << "dfu-util_simulator.sh: operation list was given the arguments of a dfu-util version\n";
        QTest::newRow("version: the tool's own argument") << "version" << QStringList{"-V"} << 0 << 0 << "";
        QTest::newRow("version: without -V") << "version" << QStringList() << 64 << 0 << noMode;
        QTest::newRow("version: a stray argument")
            << "version" << QStringList{"-V", "0.9"} << 64 << 0 << "Error: Unexpected argument: 0.9\n" + usage;
        QTest::newRow("version: the arguments of a list")
            << "version" << QStringList{"-d", "0483", "-l"} << 64 << 0
            << "dfu-util_simulator.sh: operation version was given the arguments of a dfu-util list\n";
    }
    void queryArgumentsAreCheckedAsDfuUtilDoes()
    {
        QFETCH(QString, operation);
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(int, deviceLines);
        QFETCH(QString, errorOutput);
        SimulatorFixture simulator;
        QVERIFY(simulator.prepare("default"));
        // Replacing the List entry's arguments means runDfuCommand below sends
        // "--dfu-util-command", the operation and exactly the row's arguments.
        dfuCommandEntry(DfuCommand::List).arguments = QStringList{"--dfu-util-command", operation} + arguments;

        const DfuResult result = runDfuCommand(DfuCommand::List);
        QCOMPARE(result.exitCode, exitCode);
        QCOMPARE(result.errorOutput, errorOutput);
        // Four lines mean the one unit was shown with its four alternate settings; zero means it
        // was filtered out or the run was refused.
        QCOMPARE(result.output.count(QStringLiteral("Found DFU: [0483:df11]")), deviceLines);
        if (exitCode == 0)
            QVERIFY(result.output.startsWith(QString::fromUtf8(referenceVersionText())));
    }

    void aStateDirectoryNotOfItsOwnIsRefused_data()
    {
        QTest::addColumn<Planted>("planted");
        QTest::addColumn<bool>("atTheDefaultPath");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("reason");
        // Uses the effective uid, the same value the default state path is built from below.
        const QString other = QStringLiteral("it belongs to another user, not to user %1").arg(::geteuid());
        QTest::newRow("a symbolic link, at the default path under TMPDIR")
            << Planted::SymbolicLink << true << "list" << "it is a symbolic link";
        QTest::newRow("another user's directory, at the default path under TMPDIR")
            << Planted::OtherUsersDirectory << true << "list" << other;
        QTest::newRow("another user's directory, named by DFU_SIMULATOR_STATE_DIR, for a scenario")
            << Planted::OtherUsersDirectory << false << "setup_prepared_config" << other;
        QTest::newRow("a directory others may read")
            << Planted::OpenDirectory << false << "list" << "it has mode 755, not 700";
        QTest::newRow("a symbolic link, for a scenario")
            << Planted::SymbolicLink << false << "setup_prepared_config" << "it is a symbolic link";
        QTest::newRow("a file") << Planted::File << false << "list" << "it is not a directory";
    }
    void aStateDirectoryNotOfItsOwnIsRefused()
    {
        QFETCH(Planted, planted);
        QFETCH(bool, atTheDefaultPath);
        QFETCH(QString, operation);
        QFETCH(QString, reason);
        // A private temporary directory stands in for TMPDIR or holds the named state directory,
        // so nothing outside it is touched.
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        // At the default path the directory is named dfu-util-simulator-<euid> inside TMPDIR;
        // otherwise it is named by DFU_SIMULATOR_STATE_DIR.
        const QString state = atTheDefaultPath
            ? scratch.filePath(QStringLiteral("dfu-util-simulator-%1").arg(::geteuid()))
            : scratch.filePath(QStringLiteral("simulator state"));
        // Planting another user's directory needs chown, so without root those rows are skipped
        // rather than failed.
        if (!plant(state, planted))
            QSKIP("cannot plant this here (another user's directory needs root)");
        const QStringList before = snapshot(scratch.path());

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Both variables are removed so the state location comes only from TMPDIR or from the
        // value inserted just below.
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        environment.remove(QStringLiteral("DFU_SIMULATOR_STATE_DIR"));
        if (atTheDefaultPath)
            environment.insert(QStringLiteral("TMPDIR"), scratch.path());
        else
            environment.insert(QStringLiteral("DFU_SIMULATOR_STATE_DIR"), state);
        const QStringList arguments = operation == "list"
            ? QStringList{"--dfu-util-command", "list", "-d", "0483", "-l"}
            : QStringList{"--dfu-util-command", "setup_prepared_config", "two"};

        const ScriptRun run = runScript(environment, arguments);
        // Exit 2 with empty standard output and the two-line message; the snapshot then shows the
        // planted entry and its surroundings were left as they were.
        QCOMPARE(run.exitCode, 2);
        QCOMPARE(run.output, QByteArray());
        QCOMPARE(QString::fromUtf8(run.error),
                 "dfu-util_simulator.sh: refusing state directory \"" + state + "\": " + reason
                     + "\ndfu-util_simulator.sh: remove it or name another one with DFU_SIMULATOR_STATE_DIR\n");
        QCOMPARE(snapshot(scratch.path()), before);
    }

    void aDownloadedUnitIsAwayUntilItComesBack()
    {
        SimulatorFixture simulator;
        QVERIFY(simulator.prepare("default"));
        // 600000 ms keeps the unit away for ten minutes, far longer than the checks below take.
        qputenv("DFU_SIMULATOR_LEAVE_MS", "600000");
        const DfuResult download = runDfuCommand(DfuCommand::DownloadFw, {embeddedImagePath()});
        // Unset before the checks, so the absence they see comes from the state the download left
        // behind, not from the environment.
        qunsetenv("DFU_SIMULATOR_LEAVE_MS");
        QCOMPARE(download.exitCode, 0);
        // The leave request right after the download is what sends the unit away.
        QVERIFY(download.output.contains(QStringLiteral("File downloaded successfully\nSubmitting leave request...\n")));

        QCOMPARE(parseDfuList(runDfuCommand(DfuCommand::List).output).status, no_dfu_device);
        QCOMPARE(upload(DfuCommand::UploadOtp, simulator.scratchPath("otp.bin")).exitCode, 74);
        // While the unit is away, a list shows none and both an upload and another download fail
        // with 74.
        QCOMPARE(runDfuCommand(DfuCommand::DownloadFw, {embeddedImagePath()}).exitCode, 74);
    }

    void aDownloadedUnitReturnsWithTheNewImage()
    {
        SimulatorFixture simulator;
        QVERIFY(simulator.prepare("default"));
        QCOMPARE(runDfuCommand(DfuCommand::DownloadFw, {embeddedImagePath()}).exitCode, 0);
        // With the default leave time the unit comes back on its own; the list is polled for up to
        // 30 seconds until it shows one unit again.
        QTRY_VERIFY_WITH_TIMEOUT(parseDfuList(runDfuCommand(DfuCommand::List).output).status == one_dfu_device,
                                 30000);
        QCOMPARE(parseDfuList(runDfuCommand(DfuCommand::List).output).serials, QStringList{firstSerial});

        const QString readBack = simulator.scratchPath("read back.bin");
        // 788000 bytes is the length of the embedded image, so the read-back must equal the image
        // file exactly.
        QCOMPARE(uploadFlashBytes(788000, readBack).exitCode, 0);
        QCOMPARE(readFileBytes(readBack), readFileBytes(embeddedImagePath()));
    }

    void aFailingDownloadLeavesTheFlashAndTheUnit()
    {
        SimulatorFixture simulator;
        QVERIFY(simulator.prepare("download_fails"));
        const QString before = simulator.scratchPath("before.bin");
        const QString after = simulator.scratchPath("after.bin");
        // Read before the download so the flash can be compared afterwards.
        QCOMPARE(uploadFlashBytes(788000, before).exitCode, 0);

        const DfuResult download = runDfuCommand(DfuCommand::DownloadFw, {embeddedImagePath()});
        QCOMPARE(download.exitCode, 74);
        QVERIFY(!download.output.contains(QStringLiteral("leave")));
        // No leave request: the unit is still there, with the old flash.
        QCOMPARE(parseDfuList(runDfuCommand(DfuCommand::List).output).status, one_dfu_device);
        QCOMPARE(uploadFlashBytes(788000, after).exitCode, 0);
        // Equal reads show the failing download wrote nothing; the next check shows the image
        // differs from the old flash, so equality is not trivially true.
        QVERIFY(filesEqual(before, after));
        QVERIFY(readFileBytes(after) != readFileBytes(embeddedImagePath()));
    }

    void verifyFailsChangesOneByteOfTheImage()
    {
        SimulatorFixture simulator;
        QVERIFY(simulator.prepare("verify_fails"));
        // The download itself reports success; the damage shows only when the flash is read back.
        QCOMPARE(runDfuCommand(DfuCommand::DownloadFw, {embeddedImagePath()}).exitCode, 0);
        QTRY_VERIFY_WITH_TIMEOUT(parseDfuList(runDfuCommand(DfuCommand::List).output).status == one_dfu_device,
                                 30000);
        const QString block = simulator.scratchPath("block.bin");
        QCOMPARE(upload(DfuCommand::UploadFwInfo, block).exitCode, 0);
        // The FW info block still reports the new revision, so only a full comparison of the flash
        // finds the change.
        QCOMPARE(readFwInfoFile(block).revision, QStringLiteral("2.4.0"));

        const QString readBack = simulator.scratchPath("read back.bin");
        QCOMPARE(uploadFlashBytes(788000, readBack).exitCode, 0);
        const QByteArray flash = readFileBytes(readBack);
        const QByteArray image = readFileBytes(embeddedImagePath());
        QCOMPARE(flash.size(), image.size());
        QList<int> differing;
        for (int i = 0; i < image.size(); ++i) {
            if (flash[i] != image[i])
                differing << i;
        }
        // Exactly one byte differs, at index 787999, the last byte of the 788000-byte image.
        QCOMPARE(differing, QList<int>{787999});
    }

    void badScenariosAreRefusedAndKeepTheState_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QByteArray>("image");
        QTest::newRow("an unknown name") << "factory_reset" << QByteArray("unused");
        QTest::newRow("an unknown failure added to a scenario") << "default+flat_battery" << QByteArray("unused");
        QTest::newRow("current without an image") << "current" << QByteArray();
        QTest::newRow("current with a missing image") << "current" << QByteArray("/nonexistent/firmware.bin");
    }
    void badScenariosAreRefusedAndKeepTheState()
    {
        QFETCH(QString, scenario);
        QFETCH(QByteArray, image);
        SimulatorFixture simulator;
        // Starting from "two" makes an unchanged state recognisable: afterwards the list must
        // still show both serials.
        QVERIFY(simulator.prepare("two"));
        // An empty row value leaves the variable as it was, so "current" is tried without any
        // image set by this row.
        if (!image.isEmpty())
            qputenv("DFU_SIMULATOR_FIRMWARE_IMAGE", image);

        LogCapture log;
        QCOMPARE(setupSimulationConfig(scenario), 2);
        // The log line's wording, including its double space, must match exactly.
        QVERIFY(log.texts().contains("Failed to setup simulation config  \"" + scenario + "\" with code 2"));
        QCOMPARE(parseDfuList(runDfuCommand(DfuCommand::List).output).serials,
                 QStringList({firstSerial, secondSerial}));
    }

    void aNewStateDirectoryStartsInTheDefaultScenario()
    {
        SimulatorFixture simulator;
        // A path two levels below existing directories, to check that the script creates all
        // missing levels.
        const QString fresh = simulator.stateDirectory() + "/not yet made/state";
        qputenv("DFU_SIMULATOR_STATE_DIR", fresh.toLocal8Bit());
        QVERIFY(!QDir(fresh).exists());

        // The first list and upload find no state yet and must answer as the default scenario: one
        // unit with firmware 2.3.1.
        QCOMPARE(scanDfuDevices().serials, QStringList{firstSerial});
        const QString block = simulator.scratchPath("block.bin");
        QCOMPARE(upload(DfuCommand::UploadFwInfo, block).exitCode, 0);
        QCOMPARE(readFwInfoFile(block).revision, QStringLiteral("2.3.1"));
        QVERIFY(QDir(fresh).exists());
        struct stat status{};
        QCOMPARE(::lstat(QFile::encodeName(fresh).constData(), &status), 0);
        // The mask 07777 drops the file type bits, leaving the permission bits, which must be
        // owner-only 0700.
        QCOMPARE(status.st_mode & 07777, mode_t(0700));
    }

    void scenariosCombineWithFailures()
    {
        SimulatorFixture simulator;
        // The product scenario combines with two failures: the OTP upload fails, while
        // verify_fails alters only a download, so the FW info upload still returns the other
        // product's 1.8.2.
        QVERIFY(simulator.prepare("other_product+otp_upload_fails+verify_fails"));
        QCOMPARE(upload(DfuCommand::UploadOtp, simulator.scratchPath("otp.bin")).exitCode, 74);
        const QString block = simulator.scratchPath("block.bin");
        QCOMPARE(upload(DfuCommand::UploadFwInfo, block).exitCode, 0);
        QCOMPARE(readFwInfoFile(block).revision, QStringLiteral("1.8.2"));
    }

    void withoutFastProgressTheScriptAnswersTheSame()
    {
        // With the fixture built from false, the upload command still starts with the same
        // operation arguments, and the answers must match those of the default fixture.
        SimulatorFixture simulator(false);
        QCOMPARE(dfuCommandEntry(DfuCommand::UploadOtp).arguments.mid(0, 3),
                 QStringList({"--dfu-util-command", "upload_OTP", "-d"}));
        QVERIFY(simulator.prepare("subtype_mismatch"));
        QCOMPARE(scanDfuDevices().serials, QStringList{firstSerial});
        const QString otpPath = simulator.scratchPath("otp.bin");
        QCOMPARE(upload(DfuCommand::UploadOtp, otpPath).exitCode, 0);
        QCOMPARE(readFileBytes(otpPath).left(8).toHex(), QByteArray("114723010401ffff"));
    }
};

QTEST_GUILESS_MAIN(TestSimulatorScript)
#include "tst_simulator_script.moc"
