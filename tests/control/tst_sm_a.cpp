/*
 * Tests for SM_A, the polling thread, run against the simulator. They check the exact sequence of
 * its signals, the simulator operations it runs and its log lines. Each test builds an SmARun,
 * selects a scenario before start, and uses QTRY macros to wait until the recorded names show the
 * loop has reached a given point. It then changes the simulated units or sets a request, and stops
 * the thread before comparing. Signals arrive queued in the test's thread, so names grows only
 * while a QTRY macro spins the event loop or stop flushes the posted calls.
 */
#include "control/sm_a.h"
#include "control_fixtures.h"

#include <QtTest>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

const int patience = 60000; // ms; a bound for slow (sanitizer) builds, never reached when all is well
// In milliseconds, used for pauses a test does not want to wait for.
const unsigned long shortPause = 20;
// Ten minutes, far longer than patience, so a test that finishes in time proves the pause was cut
// short.
const unsigned long endlessPause = 600000;

// The leading double quote belongs to the logged line, as debugSignalLine shows.
const QString debugSignalPrefix = QStringLiteral("\"SM_A: /sig_");

QString debugSignalLine(const QString &name)
{
    return QStringLiteral("\"SM_A: /sig_%1\"").arg(name);
}

} // namespace

// One SM_A against the simulator, with its signals recorded as they arrive in
// the test's thread. The thread is stopped before anything else goes.
class SmARun
{
public:
    // units is declared before smA, so the simulator is installed and the state directory exported
    // before SM_A is built, and units.filePath is usable in smA's initializer; log is also built
    // first, so SM_A's creation message is captured.
    explicit SmARun(unsigned long noDevicePause = shortPause, unsigned long devicePause = shortPause)
        : smA(QStringLiteral(UPDATER_FIRMWARE_DFU_FILE), firmwareImagePath(),
              units.filePath(QStringLiteral("uploaded_FW.bin")))
    {
        // Set before start, so every pause the loop takes uses these values.
        smA.noDevConnSleepMs = noDevicePause;
        smA.devConnSleepMs = devicePause;
    }

    ~SmARun()
    {
        // Runs before any member is destroyed, so the thread no longer emits into signalLog or
        // logs into log when they go; this wait has no time limit.
        smA.requestStop();
        smA.wait();
    }

    void start()
    {
        // Created here rather than in the constructor, so a test can use the run before start
        // without those emissions being recorded, and the connections exist before the thread's
        // first signal.
        signalLog = std::make_unique<SmASignalLog>(&smA);
        smA.start();
    }

    bool stop()
    {
        smA.requestStop();
        // Bounded by patience, so a loop that ignores the stop fails the test instead of hanging
        // it.
        const bool ended = smA.wait(patience);
        // Delivers the queued signals the thread emitted before ending, so names is complete when
        // the test compares it.
        QCoreApplication::sendPostedEvents();
        return ended;
    }

    const QStringList &names() const { return signalLog->names; }
    // The number of the last read reported, as SM_B would name it in a request.
    quint64 lastRead() const { return signalLog->readNumbers.isEmpty() ? 0 : signalLog->readNumbers.last(); }
    int count(const QString &name) const { return signalLog->count(name); }
    // mark is a names().size() taken earlier; the result is everything recorded after it.
    QStringList since(int mark) const { return names().mid(mark); }

    SimulatedUnits units;
    LogCapture log;
    SM_A smA;
    std::unique_ptr<SmASignalLog> signalLog;
};

// The debug handlers share one process-wide flag; a non-polling signal,
// emitted here in the test's thread while the loop does not run, puts it in
// its initial state, so that the next polling signal is logged.
void resetDebugPollingFlag(SM_A &smA)
{
    // Callers emit this before start, while no SmASignalLog is connected, so it adds no name to
    // the recorded list; its debug line is the first one the tests expect.
    emit smA.sig_readingInfo();
}

QStringList debugSignalLines(const LogCapture &log)
{
    return log.textsStartingWith(debugSignalPrefix);
}

class TestSmA : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void logsItsCreationAndDebugHeader();

    void withoutUnitPollsAndLogsThePollingOnce();
    void readsAUnitOnceThenOnlyPolls();
    void readsAReplacingUnitWithoutPassingNoDevice_data();
    void readsAReplacingUnitWithoutPassingNoDevice();
    void forgetsAnUnpluggedUnitAndReadsItAgain();
    void treatsTwoUnitsAsNone();
    void waitsQuietlyBesideAnUnreadableUnit_data();
    void waitsQuietlyBesideAnUnreadableUnit();

    void downloadsOnRequestAndStartsOver_data();
    void downloadsOnRequestAndStartsOver();
    void verifiesOnRequestAndKeepsPolling_data();
    void verifiesOnRequestAndKeepsPolling();
    void requestWithoutUnit_data();
    void requestWithoutUnit();
    void downloadRequestDoesNotOutliveItsUnit_data();
    void downloadRequestDoesNotOutliveItsUnit();
    void requestForAnEarlierReadIsNotCarriedOut_data();
    void requestForAnEarlierReadIsNotCarriedOut();
    void requestEndsThePauseBesideAUnit_data();
    void requestEndsThePauseBesideAUnit();

    void stopDuringADownloadFinishesIt();
    void stopEndsAPauseAtOnce_data();
    void stopEndsAPauseAtOnce();
    void destructorEndsAPausingThread();
};

// The very first pass of the process scans at once, every later one pauses.
// Runs first of all, so the pauses of the other tests are known.
void TestSmA::initTestCase()
{
    // Endless pause without a unit, a short one beside a unit.
    SmARun run(endlessPause, shortPause);
    QVERIFY(run.units.isValid());
    QVERIFY(run.units.select(QStringLiteral("none")));
    run.start();
    // Two NoDevConn within patience are possible only if the first pass skipped its ten-minute
    // pause; the second NoDevConn starts that pause, and stop must end it.
    QTRY_VERIFY_WITH_TIMEOUT(run.count(QStringLiteral("NoDevConn")) == 2, patience);
    QVERIFY(run.stop());
    // Nothing may follow the second NoDevConn: the stop ends the pause without another scan.
    QCOMPARE(run.names(), (QStringList{"A0", "A1", "NoDevConn", "A2", "scanning", "A0", "A1", "NoDevConn"}));
}

void TestSmA::logsItsCreationAndDebugHeader()
{
    LogCapture log;
    // The files need not exist, because the thread is never started here.
    SM_A smA(QStringLiteral("a.dfu"), QStringLiteral("a.bin"), QStringLiteral("up.bin"));
    smA.addDebugConnections();
    QCOMPARE(log.texts(), (QStringList{"SM_A created",
                                       "SM_A: Adding connections to show debug output (state transitions)"}));
    QCOMPARE(log.entries().at(0).type, QtDebugMsg);
    QCOMPARE(log.entries().at(1).type, QtInfoMsg);
    QCOMPARE(smA.request(), SM_A::RequestNone);
    QCOMPARE(smA.isStopRequested(), false);
    // The pauses default to 200 ms.
    QCOMPARE(smA.noDevConnSleepMs, 200ul);
    QCOMPARE(smA.devConnSleepMs, 200ul);
    // The request and its read number are stored and can be read back without the thread running.
    smA.setRequest(SM_A::RequestUploadVerify, 7);
    QCOMPARE(smA.request(), SM_A::RequestUploadVerify);
    QCOMPARE(smA.requestedRead(), quint64(7));
    smA.requestStop();
    QCOMPARE(smA.isStopRequested(), true);
}

void TestSmA::withoutUnitPollsAndLogsThePollingOnce()
{
    SmARun run;
    QVERIFY(run.units.select(QStringLiteral("none")));
    run.smA.addDebugConnections();
    resetDebugPollingFlag(run.smA);
    run.start();
    // Four A0 guarantee at least three complete cycles in the first fifteen names.
    QTRY_VERIFY_WITH_TIMEOUT(run.count(QStringLiteral("A0")) >= 4, patience);
    QVERIFY(run.stop());

    const QStringList cycle{"A0", "A1", "NoDevConn", "A2", "scanning"};
    // Without a unit each cycle is A0, A1, NoDevConn, A2, scanning, and readingInfo never appears.
    QCOMPARE(run.names().mid(0, 15), cycle + cycle + cycle);
    QCOMPARE(run.count(QStringLiteral("readingInfo")), 0);
    QCOMPARE(run.units.calls().filter(QStringLiteral("upload")), QStringList{});
    // Only two debug lines: readingInfo from resetDebugPollingFlag, then the first NoDevConn. The
    // same signals in later cycles are not logged again.
    QCOMPARE(debugSignalLines(run.log), (QStringList{debugSignalLine("readingInfo"), debugSignalLine("NoDevConn")}));
}

void TestSmA::readsAUnitOnceThenOnlyPolls()
{
    SmARun run;
    QVERIFY(run.units.select(QStringLiteral("default")));
    run.smA.addDebugConnections();
    resetDebugPollingFlag(run.smA);
    run.start();
    // Four A4 give three polls after the read.
    QTRY_VERIFY_WITH_TIMEOUT(run.count(QStringLiteral("A4")) >= 4, patience);
    QVERIFY(run.stop());

    // The first cycle finds no unit. The second scan finds one and reads it: readingInfo,
    // NoDevConn, DevConnInfo, DevConn, A4. After that each poll is only A2, scanning, A4.
    QCOMPARE(run.names().mid(0, 16),
             (QStringList{"A0", "A1", "NoDevConn", "A2", "scanning", "readingInfo", "NoDevConn", "DevConnInfo",
                          "DevConn", "A4", "A2", "scanning", "A4", "A2", "scanning", "A4"}));
    // A single read, with one OTP upload and one FW upload, and no re-read on later polls.
    QCOMPARE(run.count(QStringLiteral("readingInfo")), 1);
    QCOMPARE(run.units.calls().filter(QStringLiteral("upload")), (QStringList{"upload_OTP", "upload_FW"}));

    QCOMPARE(run.signalLog->reportedInfos.size(), 1);
    const DeviceInfo &info = run.signalLog->reportedInfos.first();
    QCOMPARE(info.valid, true);
    // The values the "default" scenario's unit reports.
    QCOMPARE(int(info.deviceType), 4);
    QCOMPARE(info.fwRevision, QStringLiteral("2.3.1"));

    // Only the first of each run of polling signals is logged.
    QCOMPARE(debugSignalLines(run.log),
             (QStringList{debugSignalLine("readingInfo"), debugSignalLine("NoDevConn"),
                          debugSignalLine("readingInfo"), debugSignalLine("NoDevConn"), debugSignalLine("DevConn"),
                          debugSignalLine("scanning")}));
}

void TestSmA::readsAReplacingUnitWithoutPassingNoDevice_data()
{
    QTest::addColumn<QString>("newContents");
    QTest::addColumn<int>("expectedType");
    QTest::addColumn<QString>("expectedRevision");

    // An empty newContents means only the serial number changes.
    QTest::newRow("a unit of the same kind with another serial number is read") << QString() << 4 << "2.3.1";
    QTest::newRow("a unit of another product is read") << "other_product" << 3 << "1.8.2";
    QTest::newRow("a unit whose firmware names another product keeps no revision of its predecessor")
        << "subtype_mismatch" << 4 << QString();
}

void TestSmA::readsAReplacingUnitWithoutPassingNoDevice()
{
    QFETCH(QString, newContents);
    QFETCH(int, expectedType);
    QFETCH(QString, expectedRevision);

    SmARun run;
    QVERIFY(run.units.select(QStringLiteral("default")));
    run.start();
    QTRY_VERIFY_WITH_TIMEOUT(run.count(QStringLiteral("DevConn")) == 1, patience);
    // Contents first: the same serial number is not read again.
    if (!newContents.isEmpty())
        QVERIFY(run.units.replaceContents(newContents));
    // The serial change is what makes the next scan treat the unit as a different one.
    QVERIFY(run.units.setSerial(secondSerial));
    QTRY_VERIFY_WITH_TIMEOUT(run.count(QStringLiteral("DevConn")) == 2, patience);
    QVERIFY(run.stop());

    const int first = run.names().indexOf(QStringLiteral("DevConn"));
    const int second = run.names().indexOf(QStringLiteral("DevConn"), first + 1);
    // The six names ending at the second DevConn show the read began straight from a scan.
    QCOMPARE(run.names().mid(second - 5, 6),
             (QStringList{"A2", "scanning", "readingInfo", "NoDevConn", "DevConnInfo", "DevConn"}));
    const QStringList between = run.names().mid(first, second - first);
    // Neither A0 nor A1 between the two reads: the loop never passed through the no-device state.
    QVERIFY(!between.contains(QStringLiteral("A0")));
    QVERIFY(!between.contains(QStringLiteral("A1")));
    // Index 1 is the report of the second read.
    const DeviceInfo &info = run.signalLog->reportedInfos.at(1);
    QCOMPARE(int(info.deviceType), expectedType);
    QCOMPARE(info.fwRevision, expectedRevision);
}

void TestSmA::forgetsAnUnpluggedUnitAndReadsItAgain()
{
    SmARun run;
    QVERIFY(run.units.select(QStringLiteral("default")));
    run.start();
    QTRY_VERIFY_WITH_TIMEOUT(run.count(QStringLiteral("DevConn")) == 1, patience);
    // Names recorded after this point belong to the time after the unplug.
    const int mark = run.names().size();
    QVERIFY(run.units.unplug());
    // A0 after the mark shows the loop has noticed the unit is gone before a new one is plugged
    // in.
    QTRY_VERIFY_WITH_TIMEOUT(run.since(mark).contains(QStringLiteral("A0")), patience);
    QVERIFY(run.units.plugIn(QStringLiteral("default")));
    QTRY_VERIFY_WITH_TIMEOUT(run.count(QStringLiteral("DevConn")) == 2, patience);
    QVERIFY(run.stop());

    // The first A0 after the first DevConn is where the loop lost the unit.
    const int gone = run.names().indexOf(QStringLiteral("A0"), run.names().indexOf(QStringLiteral("DevConn")));
    // The poll scanned, found no unit, and the loop went back through A0, A1, NoDevConn.
    QCOMPARE(run.names().mid(gone - 2, 5), (QStringList{"A2", "scanning", "A0", "A1", "NoDevConn"}));
    // Two OTP uploads: the same unit, plugged back in, is read again.
    QCOMPARE(run.units.calls().count(QStringLiteral("upload_OTP")), 2);
    QCOMPARE(run.signalLog->reportedInfos.at(1).fwRevision, QStringLiteral("2.3.1"));
}

void TestSmA::treatsTwoUnitsAsNone()
{
    SmARun run;
    QVERIFY(run.units.select(QStringLiteral("two")));
    run.start();
    QTRY_VERIFY_WITH_TIMEOUT(run.count(QStringLiteral("A0")) >= 3, patience);
    QVERIFY(run.stop());

    const QStringList cycle{"A0", "A1", "NoDevConn", "A2", "scanning"};
    // Two units give the same cycle as none, and neither is read.
    QCOMPARE(run.names().mid(0, 10), cycle + cycle);
    QCOMPARE(run.count(QStringLiteral("readingInfo")), 0);
    QCOMPARE(run.units.calls().filter(QStringLiteral("upload")), QStringList{});
}

void TestSmA::waitsQuietlyBesideAnUnreadableUnit_data()
{
    QTest::addColumn<bool>("swapBetweenPolls");

    QTest::newRow("the unreadable unit is unplugged, then a good one attached") << false;
    QTest::newRow("the unreadable unit is swapped for a good one between two polls") << true;
}

void TestSmA::waitsQuietlyBesideAnUnreadableUnit()
{
    QFETCH(bool, swapBetweenPolls);

    SmARun run;
    QVERIFY(run.units.select(QStringLiteral("otp_upload_fails")));
    run.start();
    // A7 is reached once, after the failed read.
    QTRY_VERIFY_WITH_TIMEOUT(run.count(QStringLiteral("A7")) == 1, patience);
    // Several polls of the faulty unit, and nothing but polls.
    const int failedRead = run.units.calls().lastIndexOf(QStringLiteral("upload_OTP"));
    // At least three list operations after the failure show the loop keeps polling the faulty
    // unit.
    QTRY_VERIFY_WITH_TIMEOUT(run.units.calls().mid(failedRead + 1).count(QStringLiteral("list")) >= 3, patience);
    QCOMPARE(run.units.calls().mid(failedRead + 1).filter(QStringLiteral("upload")), QStringList{});
    // Exactly ten names: the later polls in A7 emit no further signal.
    QCOMPARE(run.names().mid(5),
             (QStringList{"readingInfo", "NoDevConn", "DeviceError", "A7", "scanning"}));
    QCOMPARE(run.signalLog->errorMessages.size(), 1);
    // The error text is printed if the check fails.
    QVERIFY2(run.signalLog->errorMessages.first().contains(QStringLiteral("Opening DFU capable USB device")),
             qPrintable(run.signalLog->errorMessages.first()));
    QCOMPARE(run.count(QStringLiteral("DevConn")), 0);

    // Swap row: the fault is cleared and the serial changed between two polls, with no unplug in
    // between.
    if (swapBetweenPolls) {
        QVERIFY(run.units.clearFaults());
        QVERIFY(run.units.setSerial(secondSerial));
    } else {
        QVERIFY(run.units.unplug());
        // The unplug row waits for the loop to reach A0 again before attaching a good unit.
        QTRY_VERIFY_WITH_TIMEOUT(run.count(QStringLiteral("A0")) >= 2, patience);
        QVERIFY(run.units.plugIn(QStringLiteral("default")));
    }
    QTRY_VERIFY_WITH_TIMEOUT(run.count(QStringLiteral("DevConn")) == 1, patience);
    QVERIFY(run.stop());

    // In both rows the loop leaves A7 through A0, A1, NoDevConn before reading the good unit.
    QCOMPARE(run.names().mid(10, 3), (QStringList{"A0", "A1", "NoDevConn"}));
    QCOMPARE(run.signalLog->reportedInfos.first().fwRevision, QStringLiteral("2.3.1"));
}

void TestSmA::downloadsOnRequestAndStartsOver_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("revisionAfter");

    QTest::newRow("the unit comes back with the image's revision and is read afresh")
        << "default" << firmwareOfImage().revision;
    QTest::newRow("a failed download goes unreported; the unchanged unit is read afresh")
        << "download_fails" << "2.3.1";
}

void TestSmA::downloadsOnRequestAndStartsOver()
{
    QFETCH(QString, scenario);
    QFETCH(QString, revisionAfter);

    SmARun run;
    QVERIFY(run.units.select(scenario));
    run.start();
    QTRY_VERIFY_WITH_TIMEOUT(run.count(QStringLiteral("DevConn")) == 1, patience);
    // The request names the read just reported, so it applies to the attached unit.
    run.smA.setRequest(SM_A::RequestDownload, run.lastRead());
    QTRY_VERIFY_WITH_TIMEOUT(run.count(QStringLiteral("DevConn")) == 2, patience);
    QVERIFY(run.stop());

    // download must be above 0 so the name before it can be checked.
    const int download = run.names().indexOf(QStringLiteral("A5"));
    QVERIFY(download > 0);
    // The download starts from the pause beside the unit.
    QCOMPARE(run.names().at(download - 1), QStringLiteral("A4"));
    // FwDownloaded follows in both rows, the failed download included, and the loop starts over
    // from A0.
    QCOMPARE(run.names().mid(download, 6),
             (QStringList{"A5", "FwDownloading", "FwDownloaded", "A0", "A1", "NoDevConn"}));
    // The unit is read again after the download.
    QVERIFY(run.names().mid(download).contains(QStringLiteral("readingInfo")));
    QCOMPARE(run.count(QStringLiteral("A5")), 1);
    QCOMPARE(run.units.calls().count(QStringLiteral("download_FW")), 1);
    // The request is cleared once it has been carried out.
    QCOMPARE(run.smA.request(), SM_A::RequestNone);
    // The second report shows what the unit holds after the download.
    QCOMPARE(run.signalLog->reportedInfos.at(1).fwRevision, revisionAfter);
}

void TestSmA::verifiesOnRequestAndKeepsPolling_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("expectedResult");
    QTest::addColumn<QString>("expectedLogLine");

    QTest::newRow("a unit holding the image matches") << "current" << "FwUploadedMatches" << "Uploaded FW matches";
    QTest::newRow("a unit holding older firmware differs")
        << "default" << "FwUploadedDiffers" << "Uploaded FW does not match";
}

void TestSmA::verifiesOnRequestAndKeepsPolling()
{
    QFETCH(QString, scenario);
    QFETCH(QString, expectedResult);
    QFETCH(QString, expectedLogLine);

    SmARun run;
    QVERIFY(run.units.select(scenario));
    run.start();
    QTRY_VERIFY_WITH_TIMEOUT(run.count(QStringLiteral("DevConn")) == 1, patience);
    run.smA.setRequest(SM_A::RequestUploadVerify, run.lastRead());
    // Waits for the result of the read-back.
    QTRY_VERIFY_WITH_TIMEOUT(run.count(expectedResult) == 1, patience);
    const int verified = run.names().indexOf(expectedResult);
    // Two A4 after the result show the loop has gone back to polling.
    QTRY_VERIFY_WITH_TIMEOUT(run.since(verified).count(QStringLiteral("A4")) >= 2, patience);
    QVERIFY(run.stop());

    // The read-back starts from A4. After its result the loop only polls, without reading the unit
    // again.
    QCOMPARE(run.names().mid(verified - 3, 7),
             (QStringList{"A4", "A6", "FwUploading", expectedResult, "A2", "scanning", "A4"}));
    // Exactly one verification result.
    QCOMPARE(run.count(QStringLiteral("FwUploadedMatches")) + run.count(QStringLiteral("FwUploadedDiffers")), 1);
    QCOMPARE(run.count(QStringLiteral("readingInfo")), 1);
    QCOMPARE(run.smA.request(), SM_A::RequestNone);
    QCOMPARE(run.log.count(expectedLogLine), 1);
    // One FW upload for the information block and one for the read-back.
    QCOMPARE(run.units.calls().count(QStringLiteral("upload_FW")), 2);
}

void TestSmA::requestWithoutUnit_data()
{
    QTest::addColumn<int>("request");
    QTest::addColumn<QString>("droppedLine");

    // A request outlives no loss of the unit: a verification request kept
    // here would read back whatever unit comes next, of whatever product.
    QTest::newRow("a download request made without a unit is dropped")
        << int(SM_A::RequestDownload) << "SM_A: Download request dropped, its device is gone";
    QTest::newRow("a verification request made without a unit is dropped, not carried out on the next unit")
        << int(SM_A::RequestUploadVerify) << "SM_A: Verification request dropped, its device is gone";
}

void TestSmA::requestWithoutUnit()
{
    QFETCH(int, request);
    QFETCH(QString, droppedLine);

    SmARun run;
    QVERIFY(run.units.select(QStringLiteral("none")));
    run.start();
    // Two A0 put the loop well into its no-unit cycles.
    QTRY_VERIFY_WITH_TIMEOUT(run.count(QStringLiteral("A0")) >= 2, patience);
    // Named after the read the next unit will get, so that only forgetting
    // the request without a unit keeps it from that unit.
    run.smA.setRequest(request, 1);
    // Read number 1 is the one the next unit will get, as the lastRead check below confirms.
    const int mark = run.names().size();
    // Another A0 after the request shows the loop passed at least once without a unit while the
    // request was pending.
    QTRY_VERIFY_WITH_TIMEOUT(run.since(mark).contains(QStringLiteral("A0")), patience);
    QVERIFY(run.units.plugIn(QStringLiteral("default")));
    QTRY_VERIFY_WITH_TIMEOUT(run.count(QStringLiteral("DevConn")) == 1, patience);
    const int connected = run.names().indexOf(QStringLiteral("DevConn"));
    // Three A4 after the read give a kept request time to show itself.
    QTRY_VERIFY_WITH_TIMEOUT(run.since(connected).count(QStringLiteral("A4")) >= 3, patience);
    QVERIFY(run.stop());

    // The request's read number matched this unit's read.
    QCOMPARE(run.lastRead(), quint64(1));
    QCOMPARE(run.count(QStringLiteral("A5")), 0);
    QCOMPARE(run.count(QStringLiteral("A6")), 0);
    QCOMPARE(run.units.calls().count(QStringLiteral("download_FW")), 0);
    QCOMPARE(run.units.calls().count(QStringLiteral("upload_FW")), 1); // the information block only
    QCOMPARE(run.smA.request(), SM_A::RequestNone);
    // The drop is logged exactly once.
    QCOMPARE(run.log.count(droppedLine), 1);
}

void TestSmA::downloadRequestDoesNotOutliveItsUnit_data()
{
    QTest::addColumn<bool>("clickAfterTheLoopNoticed");

    QTest::newRow("the unit goes while the loop pauses beside it, just before the click") << false;
    QTest::newRow("the unit has gone and the loop has noticed when the click comes") << true;
}

// A click meant for a unit that has gone must not reach the next unit.
void TestSmA::downloadRequestDoesNotOutliveItsUnit()
{
    QFETCH(bool, clickAfterTheLoopNoticed);

    // A long pause beside the unit, so that the unit goes and the click comes
    // while the loop pauses after its read.
    SmARun run(shortPause, 2000);
    QVERIFY(run.units.select(QStringLiteral("default")));
    run.start();
    // The first A4 means the loop has started its pause after the read.
    QTRY_VERIFY_WITH_TIMEOUT(run.count(QStringLiteral("A4")) == 1, patience);
    const int mark = run.names().size();
    QVERIFY(run.units.unplug());
    // Second row only: the click comes after the loop has reported the unit gone.
    if (clickAfterTheLoopNoticed)
        QTRY_VERIFY_WITH_TIMEOUT(run.since(mark).contains(QStringLiteral("NoDevConn")), patience);
    run.smA.setRequest(SM_A::RequestDownload, run.lastRead());
    // Both rows wait until the loop has seen the unit missing before a new one arrives.
    QTRY_VERIFY_WITH_TIMEOUT(run.since(mark).contains(QStringLiteral("NoDevConn")), patience);
    // The new unit gets a new read number, different from the one the click named.
    QVERIFY(run.units.plugIn(QStringLiteral("default")));
    QTRY_VERIFY_WITH_TIMEOUT(run.count(QStringLiteral("DevConn")) == 2, patience);
    // Counting starts at the last DevConn, the new unit's.
    const int connected = run.names().lastIndexOf(QStringLiteral("DevConn"));
    // Two A4 after that give a kept request time to run.
    QTRY_VERIFY_WITH_TIMEOUT(run.since(connected).count(QStringLiteral("A4")) >= 2, patience);
    QVERIFY(run.stop());

    QCOMPARE(run.count(QStringLiteral("A5")), 0);
    QCOMPARE(run.count(QStringLiteral("FwDownloading")), 0);
    QCOMPARE(run.units.calls().count(QStringLiteral("download_FW")), 0);
    QCOMPARE(run.smA.request(), SM_A::RequestNone);
}

void TestSmA::requestForAnEarlierReadIsNotCarriedOut_data()
{
    QTest::addColumn<int>("request");
    QTest::addColumn<QString>("droppedLine");

    QTest::newRow("a download") << int(SM_A::RequestDownload)
                                << "SM_A: Download request dropped, it was made for another read";
    QTest::newRow("a verification") << int(SM_A::RequestUploadVerify)
                                    << "SM_A: Verification request dropped, it was made for another read";
}

// A click handled while the report of the unit's successor is still on its way
// names the predecessor's read; the successor must not be written or read back.
void TestSmA::requestForAnEarlierReadIsNotCarriedOut()
{
    QFETCH(int, request);
    QFETCH(QString, droppedLine);

    SmARun run;
    QVERIFY(run.units.select(QStringLiteral("default")));
    run.start();
    QTRY_VERIFY_WITH_TIMEOUT(run.count(QStringLiteral("DevConn")) == 1, patience);
    // The read number of the first unit.
    const quint64 firstRead = run.lastRead();
    // A new serial number makes the next scan read the unit as a successor.
    QVERIFY(run.units.setSerial(secondSerial));
    QTRY_VERIFY_WITH_TIMEOUT(run.count(QStringLiteral("DevConn")) == 2, patience);
    // Each read gets the next number.
    QCOMPARE(run.lastRead(), firstRead + 1);

    const int mark = run.names().size();
    // The request names the first read after the second read has already been reported.
    run.smA.setRequest(request, firstRead);
    QTRY_VERIFY_WITH_TIMEOUT(run.log.count(droppedLine) == 1, patience);
    // Two A4 after the mark show the loop went on polling instead of carrying out the request.
    QTRY_VERIFY_WITH_TIMEOUT(run.since(mark).count(QStringLiteral("A4")) >= 2, patience);
    QVERIFY(run.stop());

    QCOMPARE(run.count(QStringLiteral("A5")), 0);
    QCOMPARE(run.count(QStringLiteral("A6")), 0);
    QCOMPARE(run.units.calls().count(QStringLiteral("download_FW")), 0);
    QCOMPARE(run.units.calls().count(QStringLiteral("upload_FW")), 2); // the two information blocks
    QCOMPARE(run.smA.request(), SM_A::RequestNone);
}

void TestSmA::requestEndsThePauseBesideAUnit_data()
{
    QTest::addColumn<int>("request");
    QTest::addColumn<QString>("operation");

    QTest::newRow("a download starts at once") << int(SM_A::RequestDownload) << "A5";
    QTest::newRow("a read-back starts at once") << int(SM_A::RequestUploadVerify) << "A6";
}

// The pause beside the unit lasts ten minutes here; the request must not wait
// for it, but it is carried out only after a scan has shown the unit again.
void TestSmA::requestEndsThePauseBesideAUnit()
{
    QFETCH(int, request);
    QFETCH(QString, operation);

    // Ten-minute pause beside a unit.
    SmARun run(shortPause, endlessPause);
    QVERIFY(run.units.select(QStringLiteral("default")));
    run.start();
    // One A4 means the loop is in its long pause.
    QTRY_VERIFY_WITH_TIMEOUT(run.count(QStringLiteral("A4")) == 1, patience);
    const int mark = run.names().size();
    run.smA.setRequest(request, run.lastRead());
    QTRY_VERIFY_WITH_TIMEOUT(run.since(mark).contains(operation), patience);
    QVERIFY(run.stop());

    // The request cuts the pause short, then one scan shows the unit again, and only then does the
    // operation begin.
    QCOMPARE(run.since(mark).mid(0, 4), (QStringList{"A2", "scanning", "A4", operation}));
}

void TestSmA::stopDuringADownloadFinishesIt()
{
    SmARun run;
    QVERIFY(run.units.select(QStringLiteral("default")));
    SM_A &smA = run.smA;
    // Stays -1 if the hook never fires; otherwise it holds requestStop's result.
    std::atomic<int> downloadRunningAtStop{-1};
    // Called in SM_A's thread as the download's child is about to start.
    run.log.setHook([&smA, &downloadRunningAtStop](const QString &text) {
        // The download's start line, logged in SM_A's thread, is where the stop is requested.
        if (text.startsWith(QLatin1String("Start ")) && text.contains(QLatin1String("download_FW")))
            downloadRunningAtStop = smA.requestStop() ? 1 : 0;
    });
    run.start();
    QTRY_VERIFY_WITH_TIMEOUT(run.count(QStringLiteral("DevConn")) == 1, patience);
    run.smA.setRequest(SM_A::RequestDownload, run.lastRead());
    // No stop() here: the hook has already requested it.
    QVERIFY(run.smA.wait(patience));
    // The stop tells its caller that a download is being finished.
    QCOMPARE(downloadRunningAtStop.load(), 1);
    // The download has finished by the time the thread ends.
    QCOMPARE(run.smA.isDownloading(), false);
    // Delivers the signals queued by the thread before names is read.
    QCoreApplication::sendPostedEvents();

    const int download = run.names().indexOf(QStringLiteral("A5"));
    QVERIFY(download > 0);
    // The download runs to FwDownloaded, the loop goes on to A1, and the stop ends it there.
    QCOMPARE(run.names().mid(download), (QStringList{"A5", "FwDownloading", "FwDownloaded", "A0", "A1"}));
    // A single download, not interrupted or repeated.
    QCOMPARE(run.units.calls().count(QStringLiteral("download_FW")), 1);
}

void TestSmA::stopEndsAPauseAtOnce_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<unsigned long>("noDevicePause");
    QTest::addColumn<unsigned long>("devicePause");
    QTest::addColumn<QStringList>("namesUntilThePause");

    QTest::newRow("no unit: the pause in A1") << "none" << endlessPause << shortPause
                                              << QStringList{"A0", "A1", "NoDevConn"};
    QTest::newRow("beside a unit: the pause in A4")
        << "default" << shortPause << endlessPause
        << QStringList{"A0", "A1", "NoDevConn", "A2", "scanning", "readingInfo", "NoDevConn", "DevConnInfo",
                       "DevConn", "A4"};
    QTest::newRow("beside an unreadable unit: the wait in A7")
        << "otp_upload_fails" << shortPause << endlessPause
        << QStringList{"A0", "A1", "NoDevConn", "A2", "scanning", "readingInfo", "NoDevConn", "DeviceError", "A7",
                       "scanning"};
}

void TestSmA::stopEndsAPauseAtOnce()
{
    QFETCH(QString, scenario);
    QFETCH(unsigned long, noDevicePause);
    QFETCH(unsigned long, devicePause);
    QFETCH(QStringList, namesUntilThePause);

    SmARun run(noDevicePause, devicePause);
    QVERIFY(run.units.select(scenario));
    run.start();
    // Waits until the names equal the list exactly, which means the loop has entered its
    // ten-minute pause.
    QTRY_COMPARE_WITH_TIMEOUT(run.names(), namesUntilThePause, patience);
    // The pause lasts ten minutes; the stop must not wait for it, and nothing
    // may follow it.
    QVERIFY(run.stop());
    // No name was recorded after the pause began.
    QCOMPARE(run.names(), namesUntilThePause);
}

void TestSmA::destructorEndsAPausingThread()
{
    SimulatedUnits units;
    QVERIFY(units.select(QStringLiteral("none")));
    LogCapture log;
    // The empty first path means no download can be attempted here.
    auto smA = std::make_unique<SM_A>(QString(), firmwareImagePath(), units.filePath(QStringLiteral("up.bin")));
    // Ten-minute pause without a unit.
    smA->noDevConnSleepMs = endlessPause;
    SmASignalLog signalLog(smA.get());
    smA->start();
    // This is not the process's first pass, so the first NoDevConn puts the loop into the long
    // pause.
    QTRY_VERIFY_WITH_TIMEOUT(signalLog.count(QStringLiteral("NoDevConn")) == 1, patience);

    // Should the destructor not wake the pause, this stops the thread after a
    // while, so that the test fails instead of hanging.
    std::mutex mutex;
    // The watchdog waits on this, so the test can tell whether the destructor ended the pause by
    // itself.
    std::condition_variable deleted;
    bool done = false;
    std::atomic<bool> rescued{false};
    // A raw pointer, because the watchdog may need SM_A while reset is still running its
    // destructor.
    SM_A *raw = smA.get();
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(mutex);
        // Waits up to patience for done; on timeout the watchdog stops the thread itself.
        if (!deleted.wait_for(lock, std::chrono::milliseconds(patience), [&] { return done; })) {
            rescued = true;
            raw->requestStop();
        }
    });
    // The destructor has to end the pause and wait for the thread.
    smA.reset();
    {
        std::lock_guard<std::mutex> lock(mutex);
        // done is set under the mutex, so the watchdog's predicate cannot miss it.
        done = true;
    }
    deleted.notify_one();
    watchdog.join();

    // Fails if the watchdog had to stop the thread.
    QVERIFY(!rescued);
    // The destructor's waiting message appears exactly once.
    QCOMPARE(log.count(QStringLiteral("SM_A: Waiting in dtor")), 1);
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestSmA)
#include "tst_sm_a.moc"
