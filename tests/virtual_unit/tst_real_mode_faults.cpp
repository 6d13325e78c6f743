// Faulty units as the tool meets them in real mode, one after another in one
// running tool: each case puts its own units on the bus in one step and the
// window is watched until it settles.
#include "real_mode_tool_test.h"

using namespace realmode;

namespace {

constexpr int dfuUtilIoError = 74;

QStringList otpUploadArguments()
{
    return {QStringLiteral("-d"), QStringLiteral("0483"), QStringLiteral("-a"), QStringLiteral("2"),
            QStringLiteral("-s"), QStringLiteral("0x1FFF7800:512"), QStringLiteral("-U"),
            workFilePath(WorkFile::UploadedOtp)};
}

QStringList downloadArguments()
{
    return {QStringLiteral("-d"), QStringLiteral("0483"), QStringLiteral("-a"), QStringLiteral("0"),
            QStringLiteral("-s"), QStringLiteral("0x08000000:leave"), QStringLiteral("-D"),
            workFilePath(WorkFile::FirmwareBin)};
}

QString exitLinePrefix(int exitCode, const QStringList &arguments)
{
    return QStringLiteral("Exit with %1 from \"%2\" %3 returned:")
        .arg(exitCode)
        .arg(dfuUtilExecutablePath(), quotedList(arguments));
}

} // namespace

class TestRealModeFaults : public RealModeToolTest
{
    Q_OBJECT

public:
    using RealModeToolTest::RealModeToolTest;

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void stalledOtpUploadShowsNoDeviceUntilReplugged();
    void unitLostDuringDownloadIsUpgradedOnItsReturn_data();
    void unitLostDuringDownloadIsUpgradedOnItsReturn();
    void byteThatDoesNotProgramFailsTheVerification();
    void unitsThatAreNotOneValidDeviceShowNoDevice_data();
    void unitsThatAreNotOneValidDeviceShowNoDevice();
    void quitKeyEndsTheToolCleanly();
};

void TestRealModeFaults::initTestCase()
{
    QVERIFY(startTool());
}

// Every case starts from an empty bus and the no-device window.
void TestRealModeFaults::init()
{
    startFromEmptyBus();
}

void TestRealModeFaults::cleanup()
{
    dumpTrailsOnFailure();
}

// Ends showing: the older revision of the re-plugged unit, install enabled.
// While the OTP upload hangs the window stays at the no-device text.
void TestRealModeFaults::stalledOtpUploadShowsNoDeviceUntilReplugged()
{
    VirtualBus &stage = newStage();
    const QString unit = QStringLiteral("stalling");
    const int mark = log().mark();
    const int loopMark = loopTrail->mark();
    QVERIFY(attachUnitWhoseReadHangs(stage, unit, QStringLiteral("5354414C4C31")));
    QVERIFY(log().since(mark).contains(startLine(otpUploadArguments())));
    QVERIFY(log().since(mark).contains(QStringLiteral("\"SM_A: /sig_readingInfo\"")));
    // The read hangs inside dfu-util: no device is shown, none is offered.
    QCOMPARE(currentState(), QLatin1String(stateB1));
    QCOMPARE(status(), noDeviceText());
    QVERIFY(!button()->isEnabled());
    QCOMPARE(log().enteredStatesSince(mark), QStringList());
    QVERIFY(!log().since(mark).contains(QStringLiteral("\"SM_A: /sig_DevConn\"")));

    // Unplugging ends the hanging run with an error; the loop waits for the
    // failed unit to be gone before it looks for a unit again.
    QVERIFY(stage.unitCommand(QStringLiteral("unplug"), unit));
    QTRY_VERIFY_WITH_TIMEOUT(log().hasLineStartingWith(mark, exitLinePrefix(dfuUtilIoError, otpUploadArguments())),
                             flowTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(loopTrail->since(loopMark).join(QLatin1Char(' ')).contains(QStringLiteral("A7 A0")),
                             flowTimeoutMs);
    QVERIFY(!QFile::exists(stage.stalledMarker(unit)));
    QCOMPARE(currentState(), QLatin1String(stateB1));
    QCOMPARE(status(), noDeviceText());
    QCOMPARE(log().enteredStatesSince(mark), QStringList());

    QVERIFY(stage.unitCommand(QStringLiteral("fault"), unit, {QStringLiteral("none")}));
    QVERIFY(stage.unitCommand(QStringLiteral("plug"), unit));
    QTRY_COMPARE_WITH_TIMEOUT(status(), revisionText(olderRevision), flowTimeoutMs);
    QCOMPARE(currentState(), QLatin1String(stateB2));
    QVERIFY(button()->isEnabled());
    QVERIFY(!bar()->isVisible());
}

void TestRealModeFaults::unitLostDuringDownloadIsUpgradedOnItsReturn_data()
{
    QTest::addColumn<int>("vanishAfter");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("returnState");  // where the re-plugged unit leads
    QTest::addColumn<bool>("blockWritten");    // whether the new block reached the flash

    // Erasing comes first: lost before the first data block, the unit holds
    // erased flash only, so no firmware block and an unknown revision.
    QTest::newRow("a unit lost before the first block returns erased, with an unknown revision")
        << 0 << QStringLiteral("4C4F53543030") << QString::fromLatin1(stateB2) << false;
    // Lost mid-image, the unit already holds the new block: it claims the new
    // revision and only the read-back shows the image incomplete.
    QTest::newRow("a unit lost mid-image returns with the new revision and fails the read-back")
        << 100001 << QStringLiteral("4C4F53543031") << QString::fromLatin1(stateB7) << true;
}

// Ends showing: "Done. Disconnect USB cable." and the new revision after the
// second download; between the two, what the partial flash holds.
void TestRealModeFaults::unitLostDuringDownloadIsUpgradedOnItsReturn()
{
    QFETCH(int, vanishAfter);
    QFETCH(QString, serial);
    QFETCH(QString, returnState);
    QFETCH(bool, blockWritten);

    VirtualBus &stage = newStage();
    const QString unit = QStringLiteral("vanishing");
    QVERIFY(stage.createUnit(unit, arc31Options(serial, olderImage)));
    QVERIFY(stage.unitCommand(QStringLiteral("fault"), unit,
                              {QStringLiteral("vanish-after"), QString::number(vanishAfter)}));
    QVERIFY(switchTo(stage));
    QTRY_COMPARE_WITH_TIMEOUT(status(), revisionText(olderRevision), flowTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(button()->isEnabled(), flowTimeoutMs);

    const int mark = log().mark();
    QTest::mouseClick(button(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(log().hasLineStartingWith(mark, exitLinePrefix(dfuUtilIoError, downloadArguments())),
                             flowTimeoutMs);
    // Back to no device: the bar hidden, nothing offered.
    QTRY_COMPARE_WITH_TIMEOUT(currentState(), QLatin1String(stateB1), flowTimeoutMs);
    QCOMPARE(status(), noDeviceText());
    QVERIFY(!bar()->isVisible());
    QVERIFY(!button()->isEnabled());
    QVERIFY(stage.show(unit).contains(QStringLiteral("present: no\n")));

    const QByteArray image = firmwareImage();
    const QByteArray partial = stage.flash(unit).left(image.size());
    QCOMPARE(partial.left(vanishAfter), image.left(vanishAfter));
    QCOMPARE(partial.mid(vanishAfter), QByteArray(image.size() - vanishAfter, char(0xFF)));
    QCOMPARE(parseFwInfo(partial).valid, blockWritten);

    const int returnMark = log().mark();
    QVERIFY(stage.unitCommand(QStringLiteral("fault"), unit, {QStringLiteral("vanish-after"), QStringLiteral("off")}));
    QVERIFY(stage.unitCommand(QStringLiteral("plug"), unit));
    QTRY_COMPARE_WITH_TIMEOUT(currentState(), returnState, flowTimeoutMs);
    if (blockWritten) {
        QCOMPARE(log().enteredStatesSince(returnMark),
                 QStringList({enteredLine(stateB4), enteredLine(stateB7)}));
        QCOMPARE(status(), revisionText(desiredRevision()));
        QVERIFY(log().since(returnMark).contains(QStringLiteral("Uploaded FW does not match")));
    } else {
        QCOMPARE(log().enteredStatesSince(returnMark), QStringList({enteredLine(stateB2)}));
        QCOMPARE(status(), unknownRevisionText());
    }
    QVERIFY(!bar()->isVisible());
    QVERIFY(button()->isEnabled());

    const int secondMark = log().mark();
    QTest::mouseClick(button(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(bar()->format(), QStringLiteral("Done. Disconnect USB cable."), flowTimeoutMs);
    QCOMPARE(bar()->value(), bar()->maximum());
    QVERIFY(bar()->isVisible());
    QCOMPARE(status(), revisionText(desiredRevision()));
    QCOMPARE(currentState(), QLatin1String(stateB6));
    QVERIFY(!button()->isEnabled());
    QCOMPARE(log().enteredStatesSince(secondMark), QStringList({enteredLine(stateB3), enteredLine(stateB1),
                                                              enteredLine(stateB4), enteredLine(stateB6)}));
    QCOMPARE(stage.flash(unit).left(image.size()), image);
}

// Ends showing: the new revision with the bar hidden and install enabled again.
void TestRealModeFaults::byteThatDoesNotProgramFailsTheVerification()
{
    constexpr int stuckOffset = 500001;
    const QByteArray image = firmwareImage();
    QVERIFY(stuckOffset < image.size());
    QVERIFY2(image.at(stuckOffset) != char(0xFF), "the image byte must differ from erased flash");

    VirtualBus &stage = newStage();
    const QString unit = QStringLiteral("stuck");
    QVERIFY(stage.createUnit(unit, arc31Options(QStringLiteral("535455434B31"), olderImage)));
    QVERIFY(stage.unitCommand(QStringLiteral("fault"), unit,
                              {QStringLiteral("stuck-byte"), QString::number(stuckOffset)}));
    QVERIFY(switchTo(stage));
    QTRY_COMPARE_WITH_TIMEOUT(status(), revisionText(olderRevision), flowTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(button()->isEnabled(), flowTimeoutMs);

    const int mark = log().mark();
    QTest::mouseClick(button(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(currentState(), QLatin1String(stateB7), flowTimeoutMs);
    QCOMPARE(log().enteredStatesSince(mark), QStringList({enteredLine(stateB3), enteredLine(stateB1),
                                                        enteredLine(stateB4), enteredLine(stateB7)}));
    QVERIFY(log().since(mark).contains(QStringLiteral("Uploaded FW does not match")));
    QVERIFY(!bar()->isVisible());
    QCOMPARE(bar()->format(), QStringLiteral("FW differs"));
    QVERIFY(button()->isEnabled());
    QCOMPARE(status(), revisionText(desiredRevision()));
    QCOMPARE(differingOffsets(stage.flash(unit).left(image.size()), image), QVector<int>{stuckOffset});
}

void TestRealModeFaults::unitsThatAreNotOneValidDeviceShowNoDevice_data()
{
    QTest::addColumn<int>("unitCount");
    QTest::addColumn<QStringList>("fault");
    QTest::addColumn<int>("listedInterfaces"); // what dfu-util itself lists

    QTest::newRow("two units at once show no device") << 2 << QStringList() << 8;
    QTest::newRow("a unit with another device version shows no device")
        << 1 << QStringList({QStringLiteral("bcd-device"), QStringLiteral("2100")}) << 4;
    QTest::newRow("a unit with three interfaces shows no device")
        << 1 << QStringList({QStringLiteral("three-interfaces")}) << 3;
}

// Ends showing: the no-device text, nothing offered; no unit is read.
void TestRealModeFaults::unitsThatAreNotOneValidDeviceShowNoDevice()
{
    QFETCH(int, unitCount);
    QFETCH(QStringList, fault);
    QFETCH(int, listedInterfaces);

    VirtualBus &stage = newStage();
    for (int i = 0; i < unitCount; ++i) {
        const QString unit = QStringLiteral("unit%1").arg(i);
        QVERIFY(stage.createUnit(unit, arc31Options(QStringLiteral("4F4E4C5930%1%2").arg(i).arg(unitCount), olderImage)));
        if (!fault.isEmpty())
            QVERIFY(stage.unitCommand(QStringLiteral("fault"), unit, fault));
    }
    // dfu-util does see the units: what follows is the tool's own judgement.
    const DfuRun list = stage.runDfuUtil({QStringLiteral("-d"), QStringLiteral("0483"), QStringLiteral("-l")});
    QCOMPARE(list.exitCode, 0);
    QCOMPARE(list.deviceLines().size(), listedInterfaces);

    const int mark = log().mark();
    QVERIFY(switchTo(stage));
    QVERIFY(waitForSettlingScans());
    QCOMPARE(currentState(), QLatin1String(stateB1));
    QCOMPARE(status(), noDeviceText());
    QVERIFY(!button()->isEnabled());
    QVERIFY(!bar()->isVisible());
    QCOMPARE(log().enteredStatesSince(mark), QStringList());
    QVERIFY(!log().since(mark).contains(QStringLiteral("\"SM_A: /sig_readingInfo\"")));
}

// Ends showing: nothing; the window is closed and both machines are stopped.
void TestRealModeFaults::quitKeyEndsTheToolCleanly()
{
    QTest::keyClick(window, Qt::Key_Q);
    QVERIFY(!smA->isRunning());
    QTRY_VERIFY_WITH_TIMEOUT(!smB->isRunning(), flowTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), flowTimeoutMs);
    loopTrail.reset();
    QCOMPARE(teardownApplication(0), 0);
    QVERIFY(!smA);
    QVERIFY(!smB);
}

int main(int argc, char *argv[])
{
    return runRealModeToolTest<TestRealModeFaults, BusSwitch>(argc, argv);
}

#include "tst_real_mode_faults.moc"
