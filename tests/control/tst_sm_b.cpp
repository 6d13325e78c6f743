/*
 * Tests SM_B by driving it from an SM_A object that is never started, so each input is an emitted
 * SM_A signal or a direct do_download() call made by the test. The fixture reaches a state by
 * replaying a path of named actions. It then applies one trigger and checks several things: the
 * single active state (matched by object name), the ordered list of state entries and SM_B
 * signals, the type-check lines printed to stdout, the request and read number stored in SM_A, and
 * the log lines. One test emits the reports from a second thread to check that reports delivered
 * together are still judged one by one.
 */
#include "control/sm_a.h"
#include "control/sm_b.h"
#include "control_fixtures.h"

#include <QSignalSpy>
#include <QState>
#include <QThread>
#include <QtTest>

#include <memory>

namespace {

// Handed to SM_B's constructor: a report of type 4 with revision "2.4.0" leads to B4, and a report
// of type 4 with any other revision leads to B2.
const quint8 desiredType = 4;
const QString desiredRevision = QStringLiteral("2.4.0");

// These must equal the object names of SM_B's states exactly, because activeState() returns the
// object name and record() logs only its first two characters, such as "B1".
const QString b1Name = QStringLiteral("B1: No (DFU-SE) dev. conn.");
const QString b2Name = QStringLiteral("B2: Conn. to (DFU-SE) dev. with diff. FW rev.");
const QString b3Name = QStringLiteral("B3: Upgrading FW");
const QString b4Name = QStringLiteral("B4: Uploading and verifying FW");
const QString b6Name = QStringLiteral("B6: FW in dev. matches");
const QString b7Name = QStringLiteral("B7: FW in dev. differs");
const QString b8Name = QStringLiteral("B8: Invalid (DFU-SE) dev. conn.");
const QString b9Name = QStringLiteral("B9: Conn. to (DFU-SE) dev. with Empty OTP.");

// Builds a successful read whose OTP product type equals the device type; the tests use type 3 and
// type 0 as products that are not the desired one.
DeviceInfo readDevice(quint8 type, const QString &revision)
{
    DeviceInfo info;
    info.valid = true;
    info.deviceType = type;
    info.fwRevision = revision;
    info.otp.valid = true;
    info.otp.product.type = type;
    return info;
}

// A device whose OTP was read and found never programmed.
DeviceInfo blankDevice()
{
    DeviceInfo info;
    info.valid = true;
    // Only valid and blank are set, so type and revision keep their defaults; the data row for
    // this device shows that the blank check is decided before the product check that would lead
    // to B8.
    info.otp.blank = true;
    return info;
}

// The expected stdout line from one type check; the desired type 4 is fixed in the text, so
// typeLine(1, 3) gives "device_has_valid_type(4): valid 1, device_type: 3".
QString typeLine(int valid, int type)
{
    return QStringLiteral("device_has_valid_type(4): valid %1, device_type: %2").arg(valid).arg(type);
}

QString quoted(const QString &text)
{
    // Wraps text in double quotes to match the debug-level log lines, which the log test requires
    // to begin with a quote.
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

// SM_B driven by a real SM_A object that is never started: the test emits its
// signals, here in the machine's own thread (direct delivery) unless a test
// says otherwise.
class SmBFixture
{
public:
    // SM_A gets three empty strings and is never started, so only the signals and calls made by a
    // test reach SM_B.
    SmBFixture()
        : source(QString(), QString(), QString()), machine(&source, desiredType, desiredRevision)
    {
    }

    // Records state entries ("B2") and SM_B's signals ("sig_DoDownload") in order.
    void record()
    {
        // Uses the machine as the connection context and captures the signal name by value, so
        // each lambda appends its own name whenever that signal fires.
        const auto recordSignal = [this](void (SM_B::*signal)(), const char *name) {
            const QString text = QString::fromLatin1(name);
            QObject::connect(&machine, signal, &machine, [this, text] { events << text; });
        };
        recordSignal(&SM_B::sig_UpgradeImpossible, "sig_UpgradeImpossible");
        recordSignal(&SM_B::sig_UpgradePossible, "sig_UpgradePossible");
        recordSignal(&SM_B::sig_DifferingRevision, "sig_DifferingRevision");
        recordSignal(&SM_B::sig_DoDownload, "sig_DoDownload");
        recordSignal(&SM_B::sig_UploadingVerifying, "sig_UploadingVerifying");
        recordSignal(&SM_B::sig_FwMatches, "sig_FwMatches");
        recordSignal(&SM_B::sig_FwDiffers, "sig_FwDiffers");
        recordSignal(&SM_B::sig_DeviceConnected, "sig_DeviceConnected");
        recordSignal(&SM_B::sig_InvalidProduct, "sig_InvalidProduct");
        // Every QState child of the machine is hooked. Tests call record() after start(), so the
        // initial entry into B1 and its sig_UpgradeImpossible are left out of events.
        for (QState *state : machine.findChildren<QState *>()) {
            const QString name = state->objectName().left(2);
            QObject::connect(state, &QState::entered, &machine, [this, name] { events << name; });
        }
    }

    bool start()
    {
        // The state machine only enters its initial state once the event loop runs, so the wait of
        // up to 10000 ms pumps events until B1 is active; false on timeout makes QVERIFY fail.
        machine.start();
        return QTest::qWaitFor([this] { return activeState() == b1Name; }, 10000);
    }

    QString activeState() const
    {
        const QSet<QAbstractState *> active = machine.configuration();
        // Any configuration other than exactly one active state gives an empty string, which never
        // equals a state name, so QTRY_COMPARE keeps polling.
        return active.size() == 1 ? (*active.begin())->objectName() : QString();
    }

    // Each report is a new read, numbered as SM_A numbers its reads.
    void report(const DeviceInfo &info)
    {
        // The pre-increment numbers the first report 41, so lastRead always holds the number of
        // the latest report, the value a request from SM_B is expected to name. The device
        // information is emitted before sig_DevConn.
        emit source.sig_DevConnInfo(info, ++lastRead);
        emit source.sig_DevConn();
        QCoreApplication::processEvents();
    }

    // Acts as the test data names it: "2.3.1" reports a device of the desired
    // type with that revision, "other" one of type 3, "blank" a blank OTP,
    // "nodev", "download", "matches" and "differs" the other inputs.
    void apply(const QString &action)
    {
        // Any string not listed is taken as a revision of the desired type, e.g. "2.3.1" leads to
        // B2 and desiredRevision leads to B4.
        if (action == QLatin1String("nodev"))
            emit source.sig_NoDevConn();
        else if (action == QLatin1String("download"))
            machine.do_download();
        else if (action == QLatin1String("matches"))
            emit source.sig_FwUploadedMatches();
        else if (action == QLatin1String("differs"))
            emit source.sig_FwUploadedDiffers();
        else if (action == QLatin1String("blank"))
            report(blankDevice());
        else if (action == QLatin1String("other"))
            report(readDevice(3, QStringLiteral("1.8.2")));
        else
            report(readDevice(desiredType, action));
        // Runs queued work so that one action's transition has been handled before the next action
        // is applied.
        QCoreApplication::processEvents();
    }

    SM_A source;
    SM_B machine;
    QStringList events;
    // Tests compare read numbers with lastRead, or with offsets from it, never with fixed values,
    // so the starting number does not matter.
    quint64 lastRead = 40; // any start will do
};

class TestSmB : public QObject
{
    Q_OBJECT

private slots:
    void startsInB1WithDefaultSnapshot();

    void leavesB1ByTheFirstGuardThatHolds_data();
    void leavesB1ByTheFirstGuardThatHolds();

    void reactsOnlyToItsTransitions_data();
    void reactsOnlyToItsTransitions();

    void setsTheDownloadRequestOnEveryEntryIntoB3();

    void snapshotIsTakenBeforeTheTargetSignals();
    void handOverKeepsEachReportsOwnDeviceInformation();

    void debugConnectionsLogEverySignalAndEntry_data();
    void debugConnectionsLogEverySignalAndEntry();
};

void TestSmB::startsInB1WithDefaultSnapshot()
{
    SmBFixture fixture;
    QSignalSpy impossible(&fixture.machine, &SM_B::sig_UpgradeImpossible);
    QVERIFY(fixture.start());
    // Entering the initial state B1 emits sig_UpgradeImpossible exactly once, while the snapshot
    // is still a default DeviceInfo.
    QCOMPARE(impossible.count(), 1);
    QCOMPARE(fixture.machine.deviceInfoSnapshot.valid, false);
    QCOMPARE(fixture.machine.deviceInfoSnapshot.toString(), DeviceInfo().toString());
    // SM_B owns eight states, B1 to B4 and B6 to B9, so record() hooks eight entry signals.
    QCOMPARE(fixture.machine.findChildren<QState *>().size(), 8);
}

void TestSmB::leavesB1ByTheFirstGuardThatHolds_data()
{
    QTest::addColumn<DeviceInfo>("device");
    QTest::addColumn<QString>("expectedState");
    QTest::addColumn<QStringList>("expectedEvents");
    QTest::addColumn<QStringList>("expectedTypeLines");
    QTest::addColumn<int>("expectedRequest");

    // The guards are tried in order (blank OTP, product type, revision), and the number of
    // expected type lines shows how many guards ran before one held.
    QTest::newRow("a read device with a blank OTP goes to B9, not to B8")
        << blankDevice() << b9Name
        << QStringList{"sig_DeviceConnected", "sig_UpgradeImpossible", "sig_DifferingRevision", "B9"}
        << QStringList{} << SM_A::RequestNone;
    QTest::newRow("a device of another product goes to B8 after one type check")
        << readDevice(3, QStringLiteral("1.8.2")) << b8Name
        << QStringList{"sig_DeviceConnected", "sig_InvalidProduct", "B8"} << QStringList{typeLine(1, 3)}
        << SM_A::RequestNone;
    QTest::newRow("a device whose type has no product (type 0) goes to B8")
        << readDevice(0, QString()) << b8Name << QStringList{"sig_DeviceConnected", "sig_InvalidProduct", "B8"}
        << QStringList{typeLine(1, 0)} << SM_A::RequestNone;
    QTest::newRow("the desired product with another revision goes to B2 after two type checks")
        << readDevice(desiredType, QStringLiteral("2.3.1")) << b2Name
        << QStringList{"sig_DeviceConnected", "sig_UpgradePossible", "sig_DifferingRevision", "B2"}
        << QStringList{typeLine(1, 4), typeLine(1, 4)} << SM_A::RequestNone;
    QTest::newRow("the desired product without a revision goes to B2")
        << readDevice(desiredType, QString()) << b2Name
        << QStringList{"sig_DeviceConnected", "sig_UpgradePossible", "sig_DifferingRevision", "B2"}
        << QStringList{typeLine(1, 4), typeLine(1, 4)} << SM_A::RequestNone;
    QTest::newRow("the desired product with the desired revision goes to B4 after three type checks")
        << readDevice(desiredType, desiredRevision) << b4Name
        << QStringList{"sig_DeviceConnected", "sig_UploadingVerifying", "B4"}
        << QStringList{typeLine(1, 4), typeLine(1, 4), typeLine(1, 4)} << SM_A::RequestUploadVerify;
    // A default DeviceInfo fails the guards that run type checks, so two type lines are printed
    // with valid 0 and type 0, yet no transition fires.
    QTest::newRow("an unread device stays in B1 and emits nothing")
        << DeviceInfo() << b1Name << QStringList{} << QStringList{typeLine(0, 0), typeLine(0, 0)}
        << SM_A::RequestNone;
}

void TestSmB::leavesB1ByTheFirstGuardThatHolds()
{
    QFETCH(DeviceInfo, device);
    QFETCH(QString, expectedState);
    QFETCH(QStringList, expectedEvents);
    QFETCH(QStringList, expectedTypeLines);
    QFETCH(int, expectedRequest);

    SmBFixture fixture;
    QVERIFY(fixture.start());
    // Recording starts after B1 is reached, so events holds only what this one report causes.
    fixture.record();

    // StdoutCapture collects the text printed while the report is handled; finish() returns it for
    // filtering by prefix.
    StdoutCapture capture;
    fixture.report(device);
    const QString standardOutput = capture.finish();

    QTRY_COMPARE(fixture.activeState(), expectedState);
    QCOMPARE(fixture.events, expectedEvents);
    QCOMPARE(linesStartingWith(standardOutput, QStringLiteral("device_has_valid_type")), expectedTypeLines);
    // Only entry into B4 stores a request in SM_A, RequestUploadVerify, and it names the read that
    // led there; every other row leaves RequestNone.
    QCOMPARE(fixture.source.request(), expectedRequest);
    if (expectedRequest != SM_A::RequestNone)
        QCOMPARE(fixture.source.requestedRead(), fixture.lastRead);
}

void TestSmB::reactsOnlyToItsTransitions_data()
{
    QTest::addColumn<QStringList>("path");
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<QString>("expectedState");

    // Each list is a sequence of apply() actions that leads from B1 to the named state; B3 can
    // only be reached through B2 and an install request.
    const QStringList toB2{"2.3.1"};
    const QStringList toB3{"2.3.1", "download"};
    const QStringList toB4{desiredRevision};
    const QStringList toB6{desiredRevision, "matches"};
    const QStringList toB7{desiredRevision, "differs"};
    const QStringList toB8{"other"};
    const QStringList toB9{"blank"};

    // Transitions 5 to 15.
    QTest::newRow("B2: the install request leads to B3") << toB2 << "download" << b3Name;
    QTest::newRow("B2: losing the device leads to B1") << toB2 << "nodev" << b1Name;
    QTest::newRow("B3: losing the device leads to B1") << toB3 << "nodev" << b1Name;
    QTest::newRow("B4: a matching read-back leads to B6") << toB4 << "matches" << b6Name;
    QTest::newRow("B4: a differing read-back leads to B7") << toB4 << "differs" << b7Name;
    QTest::newRow("B4: losing the device leads to B1") << toB4 << "nodev" << b1Name;
    QTest::newRow("B6: losing the device leads to B1") << toB6 << "nodev" << b1Name;
    QTest::newRow("B7: the install request leads to B3") << toB7 << "download" << b3Name;
    QTest::newRow("B7: losing the device leads to B1") << toB7 << "nodev" << b1Name;
    QTest::newRow("B8: losing the device leads to B1") << toB8 << "nodev" << b1Name;
    QTest::newRow("B9: the install request leads to B3") << toB9 << "download" << b3Name;
    QTest::newRow("B9: losing the device leads to B1") << toB9 << "nodev" << b1Name;

    // Signals without a row for the state.
    QTest::newRow("B1 ignores losing a device") << QStringList{} << "nodev" << b1Name;
    QTest::newRow("B1 ignores the install request") << QStringList{} << "download" << b1Name;
    QTest::newRow("B1 ignores a read-back result") << QStringList{} << "matches" << b1Name;
    QTest::newRow("B2 ignores another device report") << toB2 << "2.3.1" << b2Name;
    QTest::newRow("B2 ignores a read-back result") << toB2 << "differs" << b2Name;
    QTest::newRow("B3 ignores the install request") << toB3 << "download" << b3Name;
    QTest::newRow("B3 ignores a device report") << toB3 << desiredRevision << b3Name;
    QTest::newRow("B4 ignores the install request") << toB4 << "download" << b4Name;
    QTest::newRow("B4 ignores a device report") << toB4 << "2.3.1" << b4Name;
    QTest::newRow("B6 ignores the install request") << toB6 << "download" << b6Name;
    QTest::newRow("B6 ignores a device report") << toB6 << "2.3.1" << b6Name;
    QTest::newRow("B7 ignores a device report") << toB7 << "2.3.1" << b7Name;
    QTest::newRow("B8 ignores the install request") << toB8 << "download" << b8Name;
    QTest::newRow("B8 ignores a device report") << toB8 << "2.3.1" << b8Name;
    QTest::newRow("B9 ignores a device report") << toB9 << "2.3.1" << b9Name;
}

void TestSmB::reactsOnlyToItsTransitions()
{
    QFETCH(QStringList, path);
    QFETCH(QString, trigger);
    QFETCH(QString, expectedState);

    SmBFixture fixture;
    QVERIFY(fixture.start());
    for (const QString &step : path)
        fixture.apply(step);
    const QString before = fixture.activeState();
    // Clearing the request means that a request seen after the trigger was set by the trigger
    // alone, not by the path.
    fixture.source.setRequest(SM_A::RequestNone, 0);
    fixture.record();

    fixture.apply(trigger);

    QTRY_COMPARE(fixture.activeState(), expectedState);
    // Keeps only state entries: "B" and a digit matches the two-character names from record() but
    // no signal name.
    const QStringList entries = fixture.events.filter(QRegularExpression(QStringLiteral("^B\\d$")));
    // An ignored trigger must cause no entry at all, not even a re-entry of the same state; a
    // transition must cause exactly one entry, into the target.
    if (expectedState == before) {
        QCOMPARE(entries, QStringList{});
    } else {
        QCOMPARE(entries, QStringList{expectedState.left(2)});
    }
    // The install request is announced whatever the state does with it.
    QCOMPARE(fixture.events.contains(QStringLiteral("sig_DoDownload")), trigger == QLatin1String("download"));
    // Entering B3 from another state stores RequestDownload with the number of the latest report;
    // B3 ignoring a second request is left out of this check.
    if (expectedState == b3Name && before != b3Name) {
        QCOMPARE(fixture.source.request(), SM_A::RequestDownload);
        QCOMPARE(fixture.source.requestedRead(), fixture.lastRead);
    }
    // Entering B1 from any other state clears the snapshot's valid flag.
    if (expectedState == b1Name && before != b1Name)
        QCOMPARE(fixture.machine.deviceInfoSnapshot.valid, false);
}

void TestSmB::setsTheDownloadRequestOnEveryEntryIntoB3()
{
    SmBFixture fixture;
    QVERIFY(fixture.start());
    fixture.apply(QStringLiteral("2.3.1"));
    fixture.apply(QStringLiteral("download"));
    QTRY_COMPARE(fixture.activeState(), b3Name);
    QCOMPARE(fixture.source.request(), SM_A::RequestDownload);
    // With the fixture starting at 40, this is read 41, the single report of the path.
    const quint64 firstRead = fixture.lastRead;
    QCOMPARE(fixture.source.requestedRead(), firstRead);

    // As SM_A does when it takes the request, then reports the unit afresh.
    fixture.source.setRequest(SM_A::RequestNone, 0);
    // Losing the unit and reporting it again is a new read, so the request stored on entering B4
    // names read 42, firstRead + 1.
    fixture.apply(QStringLiteral("nodev"));
    fixture.apply(desiredRevision);
    QTRY_COMPARE(fixture.activeState(), b4Name);
    QCOMPARE(fixture.source.request(), SM_A::RequestUploadVerify);
    QCOMPARE(fixture.source.requestedRead(), firstRead + 1);
    fixture.source.setRequest(SM_A::RequestNone, 0);
    // A differing read-back leads to B7 and stores no request, which the RequestNone check below
    // relies on.
    fixture.apply(QStringLiteral("differs"));
    QTRY_COMPARE(fixture.activeState(), b7Name);
    QCOMPARE(fixture.source.request(), SM_A::RequestNone);

    // The read-back did not read the unit afresh: the request names the same read.
    fixture.apply(QStringLiteral("download"));
    QTRY_COMPARE(fixture.activeState(), b3Name);
    QCOMPARE(fixture.source.request(), SM_A::RequestDownload);
    // Still 42: no report came after the B4 entry, so the install request from B7 names the latest
    // read, not the one that first led to B3.
    QCOMPARE(fixture.source.requestedRead(), firstRead + 1);
}

void TestSmB::snapshotIsTakenBeforeTheTargetSignals()
{
    SmBFixture fixture;
    QVERIFY(fixture.start());
    QStringList seen;
    // Each watched signal records the snapshot revision at the moment it fires, or "none" when the
    // snapshot is not valid, so the log shows whether the snapshot was set before the target's
    // signals.
    const auto watch = [&](void (SM_B::*signal)(), const QString &name) {
        QObject::connect(&fixture.machine, signal, &fixture.machine, [&, name] {
            const DeviceInfo &snapshot = fixture.machine.deviceInfoSnapshot;
            seen << name + QLatin1Char(':') + (snapshot.valid ? snapshot.fwRevision : QStringLiteral("none"));
        });
    };
    watch(&SM_B::sig_DeviceConnected, QStringLiteral("DeviceConnected"));
    watch(&SM_B::sig_UpgradePossible, QStringLiteral("UpgradePossible"));
    watch(&SM_B::sig_DifferingRevision, QStringLiteral("DifferingRevision"));
    watch(&SM_B::sig_UpgradeImpossible, QStringLiteral("UpgradeImpossible"));

    LogCapture log;
    fixture.apply(QStringLiteral("2.3.1"));
    QTRY_COMPARE(fixture.activeState(), b2Name);
    QCOMPARE(seen, (QStringList{"DeviceConnected:2.3.1", "UpgradePossible:2.3.1", "DifferingRevision:2.3.1"}));
    const QStringList connected = log.textsStartingWith(QStringLiteral("Device connected with:"));
    // The exact info-level text includes the newline, leading space and tab layout of the
    // DeviceInfo dump, here type 4 and revision 2.3.1.
    QCOMPARE(connected,
             QStringList{"Device connected with:\n DeviceInfo:\n\tDevice type:\t4\n\tFW_revision:\t2.3.1\n"});
    for (const LogCapture::Entry &entry : log.entries()) {
        if (entry.text.startsWith(QLatin1String("Device connected with:")))
            QCOMPARE(entry.type, QtInfoMsg);
    }

    // Back in B1 the receivers of sig_UpgradeImpossible still see the old
    // snapshot; it is cleared right after.
    seen.clear();
    fixture.apply(QStringLiteral("nodev"));
    QTRY_COMPARE(fixture.activeState(), b1Name);
    QCOMPARE(seen, QStringList{"UpgradeImpossible:2.3.1"});
    QCOMPARE(fixture.machine.deviceInfoSnapshot.valid, false);
}

// SM_A may read another unit before the GUI thread has handled the report of
// the previous one; each report must still be judged with its own information.
void TestSmB::handOverKeepsEachReportsOwnDeviceInformation()
{
    SmBFixture fixture;
    QVERIFY(fixture.start());
    QStringList seen;
    QObject::connect(&fixture.machine, &SM_B::sig_DeviceConnected, &fixture.machine, [&] {
        seen << QString::number(fixture.machine.deviceInfoSnapshot.deviceType) + QLatin1Char('/')
                    + fixture.machine.deviceInfoSnapshot.fwRevision;
    });
    fixture.record();

    SM_A &source = fixture.source;
    // The thread emits both reports back to back, with a loss of the unit between them, while the
    // machine lives in the main thread.
    std::unique_ptr<QThread> emitter(QThread::create([&source] {
        DeviceInfo first = readDevice(desiredType, QStringLiteral("2.3.1"));
        emit source.sig_DevConnInfo(first, 1);
        emit source.sig_DevConn();
        // The loop then forgets the unit and reads the next one.
        first = DeviceInfo();
        emit source.sig_NoDevConn();
        emit source.sig_DevConnInfo(readDevice(3, QStringLiteral("1.8.2")), 2);
        emit source.sig_DevConn();
    }));
    emitter->start();
    // Nothing is delivered before all five signals are queued.
    QVERIFY(emitter->wait(30000));

    // Once the queued signals are handled, the machine passes through B2 and B1 and ends in B8,
    // with one sig_DeviceConnected for each report, each showing its own type and revision.
    QTRY_COMPARE(fixture.activeState(), b8Name);
    QCOMPARE(seen, (QStringList{"4/2.3.1", "3/1.8.2"}));
    QCOMPARE(fixture.events.filter(QRegularExpression(QStringLiteral("^B\\d$"))),
             (QStringList{"B2", "B1", "B8"}));
}

void TestSmB::debugConnectionsLogEverySignalAndEntry_data()
{
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QStringList>("expectedLines");

    // The header is logged unquoted at info level; the two quoted lines that follow it come from
    // the initial entry into B1, logged because debug connections are added before start().
    const QString header = QStringLiteral("SM_B: Add connections to show emitted signals");
    const QStringList started{header, quoted("SM_B: /sig_UpgradeImpossible"), quoted("SM_B: entered " + b1Name)};

    QTest::newRow("another revision, install, the unit goes")
        << QStringList{"2.3.1", "download", "nodev"}
        << started + QStringList{quoted("SM_B: /sig_DeviceConnected"), quoted("SM_B: /sig_UpgradePossible"),
                                 quoted("SM_B: /sig_DifferingRevision"), quoted("SM_B: entered " + b2Name),
                                 quoted("SM_B: /sig_DoDownload"), quoted("SM_B: entered " + b3Name),
                                 quoted("SM_B: /sig_UpgradeImpossible"), quoted("SM_B: entered " + b1Name)};
    QTest::newRow("a unit with a blank OTP")
        << QStringList{"blank"}
        << started + QStringList{quoted("SM_B: /sig_DeviceConnected"), quoted("SM_B: /sig_UpgradeImpossible"),
                                 quoted("SM_B: /sig_DifferingRevision"), quoted("SM_B: entered " + b9Name)};
    QTest::newRow("a unit of another product")
        << QStringList{"other"}
        << started + QStringList{quoted("SM_B: /sig_DeviceConnected"), quoted("SM_B: /sig_InvalidProduct"),
                                 quoted("SM_B: entered " + b8Name)};
    QTest::newRow("an up-to-date unit that verifies")
        << QStringList{desiredRevision, "matches"}
        << started + QStringList{quoted("SM_B: /sig_DeviceConnected"), quoted("SM_B: /sig_UploadingVerifying"),
                                 quoted("SM_B: entered " + b4Name), quoted("SM_B: /sig_FwMatches"),
                                 quoted("SM_B: entered " + b6Name)};
    // A differing read-back emits sig_UpgradePossible before sig_FwDiffers, and only then is B7
    // entered.
    QTest::newRow("an up-to-date unit that differs and is installed again")
        << QStringList{desiredRevision, "differs", "download"}
        << started + QStringList{quoted("SM_B: /sig_DeviceConnected"), quoted("SM_B: /sig_UploadingVerifying"),
                                 quoted("SM_B: entered " + b4Name), quoted("SM_B: /sig_UpgradePossible"),
                                 quoted("SM_B: /sig_FwDiffers"), quoted("SM_B: entered " + b7Name),
                                 quoted("SM_B: /sig_DoDownload"), quoted("SM_B: entered " + b3Name)};
    // In B1 the install request is still announced as sig_DoDownload, but no state is entered.
    QTest::newRow("an install request without a unit is logged, nothing else")
        << QStringList{"download"} << started + QStringList{quoted("SM_B: /sig_DoDownload")};
}

void TestSmB::debugConnectionsLogEverySignalAndEntry()
{
    QFETCH(QStringList, actions);
    QFETCH(QStringList, expectedLines);

    LogCapture log;
    SmBFixture fixture;
    // Must be called before start() for the initial signal and entry into B1 to appear in the log.
    fixture.machine.addDebugConnections();
    QVERIFY(fixture.start());
    for (const QString &action : actions)
        fixture.apply(action);
    // The filter keeps the header as well as the quoted lines, since both contain "SM_B: ".
    QTRY_COMPARE(log.texts().filter(QStringLiteral("SM_B: ")), expectedLines);
    for (const LogCapture::Entry &entry : log.entries()) {
        // Quoted lines must be debug messages and unquoted ones, such as the header, info
        // messages.
        if (entry.text.startsWith(QLatin1String("\"SM_B: ")))
            QCOMPARE(entry.type, QtDebugMsg);
        else if (entry.text.startsWith(QLatin1String("SM_B: ")))
            QCOMPARE(entry.type, QtInfoMsg);
    }
}

// Creates a QCoreApplication rather than a GUI application, which these tests need only for the
// event loop.
QTEST_GUILESS_MAIN(TestSmB)
#include "tst_sm_b.moc"
