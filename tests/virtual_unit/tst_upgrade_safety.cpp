// A unit is written or read back only after the window showed its own
// judgement, and a unit that is attached is read: each case replays, in one
// running tool in real mode, a sequence of the bus that once broke one of these.
#include "real_mode_tool_test.h"

#include <QSemaphore>

using namespace realmode;

namespace {

const QString arc30Model = QStringLiteral("Arc-30");

QStringList arc30Options(const QString &serial, const QString &image)
{
    QStringList options = arc31Options(serial, image);
    options[options.indexOf(QStringLiteral("--otp-type")) + 1] = QStringLiteral("3");
    return options;
}

QString connectedText(const QString &model)
{
    return statusText(QStringLiteral("status_devConn")).arg(model);
}

// Start lines of the runs that write the flash or read all of it back.
bool isDownloadOrReadBack(const QString &line)
{
    static const QString fullLength = QStringLiteral("\"0x08000000:%1\"").arg(firmwareImage().size());
    return line.startsWith(QLatin1String("Start "))
        && (line.contains(QLatin1String("\"0x08000000:leave\"")) || line.contains(fullLength));
}

} // namespace

class TestUpgradeSafety : public RealModeToolTest
{
    Q_OBJECT

public:
    using RealModeToolTest::RealModeToolTest;

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void verificationOfAUnitThatWentIsNeverRunOnTheNext();
    void clickMeantForAUnitThatWentWritesNothing();
    void quickReplugAfterAFailedReadIsRead();
    // Last: it ends the tool.
    void quitDuringADownloadShowsItFinishesAndTakesNoMoreKeys();

private:
    QStringList downloadsAndReadBacksSince(int mark) const;
};

QStringList TestUpgradeSafety::downloadsAndReadBacksSince(int mark) const
{
    QStringList runs;
    for (const QString &line : log().since(mark)) {
        if (isDownloadOrReadBack(line))
            runs << line;
    }
    return runs;
}

void TestUpgradeSafety::initTestCase()
{
    QVERIFY(startTool());
}

// Every case starts from an empty bus and the no-device window.
void TestUpgradeSafety::init()
{
    startFromEmptyBus();
}

void TestUpgradeSafety::cleanup()
{
    dumpTrailsOnFailure();
}

// An Arc-31 already holding the image is attached and goes again as soon as
// the window shows its judgement, before the read-back; then an Arc-30 comes.
// Ends showing: the Arc-30, nothing offered, and its flash never read back.
void TestUpgradeSafety::verificationOfAUnitThatWentIsNeverRunOnTheNext()
{
    VirtualBus &current = newStage();
    QVERIFY(current.createUnit(QStringLiteral("arc31"), arc31Options(QStringLiteral("43555252454E"), firmwareBinPath())));
    VirtualBus &nothing = newStage();
    VirtualBus &other = newStage();
    QVERIFY(other.createUnit(QStringLiteral("arc30"), arc30Options(QStringLiteral("415243333030"), olderImage)));

    // The unit goes in the very step in which the window leaves the no-device
    // state for the unit's judgement, before the read-back is asked for.
    auto goesAtOnce = std::make_shared<QMetaObject::Connection>();
    *goesAtOnce = connect(smB, &SM_B::sig_DeviceConnected, this, [this, &nothing, goesAtOnce] {
        disconnect(*goesAtOnce);
        QVERIFY(bus.pointTo(nothing.busDir()));
    });
    const int mark = log().mark();
    QVERIFY(switchTo(current));
    QTRY_VERIFY_WITH_TIMEOUT(log().enteredStatesSince(mark).contains(enteredLine(stateB4)), flowTimeoutMs);
    QVERIFY(waitForSettlingScans());

    QVERIFY(switchTo(other));
    QTRY_COMPARE_WITH_TIMEOUT(status(), connectedText(arc30Model), flowTimeoutMs);
    QVERIFY(waitForSettlingScans());

    QCOMPARE(currentState(), QLatin1String("B8: Invalid (DFU-SE) dev. conn."));
    QCOMPARE(log().enteredStatesSince(mark),
             QStringList({enteredLine(stateB4), enteredLine(stateB1),
                          enteredLine("B8: Invalid (DFU-SE) dev. conn.")}));
    QCOMPARE(downloadsAndReadBacksSince(mark), QStringList());
    QCOMPARE(log().since(mark).count(QStringLiteral("SM_A: Verification request dropped, its device is gone")), 1);
    QVERIFY(!button()->isEnabled());
    QVERIFY(!bar()->isVisible());
}

// An Arc-31 is offered; it is swapped for an Arc-30, and the click is handled
// after the loop has read the Arc-30 but before the window has heard of it.
// Ends showing: the Arc-30, whose flash is untouched.
void TestUpgradeSafety::clickMeantForAUnitThatWentWritesNothing()
{
    VirtualBus &offered = newStage();
    QVERIFY(offered.createUnit(QStringLiteral("arc31"), arc31Options(QStringLiteral("4F4646455244"), olderImage)));
    VirtualBus &next = newStage();
    QVERIFY(next.createUnit(QStringLiteral("arc30"), arc30Options(QStringLiteral("4E4558543330"), olderImage)));
    const QByteArray nextFlash = next.flash(QStringLiteral("arc30"));

    QVERIFY(switchTo(offered));
    QTRY_COMPARE_WITH_TIMEOUT(status(), revisionText(olderRevision), flowTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(button()->isEnabled(), flowTimeoutMs);

    // Released in SM_A's thread when it reports the next unit; the GUI thread
    // handles no event until the click, so the report waits in its queue.
    QSemaphore nextUnitRead;
    const QMetaObject::Connection readReport =
        connect(smA, &SM_A::sig_DevConn, smA, [&nextUnitRead] { nextUnitRead.release(); }, Qt::DirectConnection);
    const int mark = log().mark();
    QVERIFY(switchTo(next));
    const bool read = nextUnitRead.tryAcquire(1, flowTimeoutMs);
    disconnect(readReport);
    QVERIFY(read);
    QCOMPARE(currentState(), QLatin1String(stateB2));
    button()->click();

    QTRY_COMPARE_WITH_TIMEOUT(status(), connectedText(arc30Model), flowTimeoutMs);
    QVERIFY(waitForSettlingScans());
    QCOMPARE(currentState(), QLatin1String("B8: Invalid (DFU-SE) dev. conn."));
    QCOMPARE(log().enteredStatesSince(mark),
             QStringList({enteredLine(stateB3), enteredLine(stateB1),
                          enteredLine("B8: Invalid (DFU-SE) dev. conn.")}));
    QCOMPARE(downloadsAndReadBacksSince(mark), QStringList());
    QCOMPARE(log().since(mark).count(QStringLiteral("SM_A: Download request dropped, it was made for another read")), 1);
    QVERIFY(next.flash(QStringLiteral("arc30")) == nextFlash);
    QVERIFY(!button()->isEnabled());
}

// The read of a unit fails (its OTP upload hangs until the unit goes); the user
// re-plugs it quicker than the loop polls. Ends showing: the unit's older
// revision, install enabled.
void TestUpgradeSafety::quickReplugAfterAFailedReadIsRead()
{
    VirtualBus &stage = newStage();
    const QString unit = QStringLiteral("replugged");
    const int mark = log().mark();
    const int loopMark = loopTrail->mark();
    QVERIFY(attachUnitWhoseReadHangs(stage, unit, QStringLiteral("5245504C5547")));
    // The hanging read fails at the re-plug; the loop pauses before it looks again.
    QVERIFY(stage.unitCommand(QStringLiteral("replug"), unit));
    QVERIFY(stage.unitCommand(QStringLiteral("fault"), unit, {QStringLiteral("none")}));
    QTRY_VERIFY_WITH_TIMEOUT(loopTrail->since(loopMark).contains(QStringLiteral("A7")), flowTimeoutMs);

    QTRY_COMPARE_WITH_TIMEOUT(status(), revisionText(olderRevision), flowTimeoutMs);
    QCOMPARE(currentState(), QLatin1String(stateB2));
    QVERIFY(button()->isEnabled());
    QCOMPARE(log().enteredStatesSince(mark), QStringList({enteredLine(stateB2)}));
    // The unit was never away from the loop's point of view: straight from
    // the wait beside the failed unit to reading it afresh.
    QVERIFY(loopTrail->since(loopMark).join(QLatin1Char(' ')).contains(QStringLiteral("A7 A0 A1 A2 A3")));
}

// Ends with the tool stopped: the download finished, the unit holding the image.
void TestUpgradeSafety::quitDuringADownloadShowsItFinishesAndTakesNoMoreKeys()
{
    VirtualBus &stage = newStage();
    const QString unit = QStringLiteral("finishing");
    QVERIFY(stage.createUnit(unit, arc31Options(QStringLiteral("46494E495348"), olderImage)));
    // Slow enough that the keys below all fall into the download.
    QVERIFY(stage.unitCommand(QStringLiteral("timing"), unit, {QStringLiteral("realistic")}));
    QVERIFY(switchTo(stage));
    QTRY_VERIFY_WITH_TIMEOUT(button()->isEnabled(), flowTimeoutMs);

    bool downloading = false;
    const QMetaObject::Connection started =
        connect(smA, &SM_A::sig_FwDownloading, this, [&downloading] { downloading = true; });
    button()->click();
    QTRY_VERIFY_WITH_TIMEOUT(downloading, flowTimeoutMs);
    disconnect(started);
    QVERIFY(smA->isDownloading());

    QTest::keyClick(window, Qt::Key_Q);
    QCOMPARE(status(), QStringLiteral("Finishing the firmware upgrade; the tool ends when it is done. Please wait."));
    QVERIFY(!button()->isEnabled());
    const QString finishing = status();
    // Neither another quit nor the debug key that enables the button does anything.
    QTest::keyClick(window, Qt::Key_Escape);
    QTest::keyClick(window, Qt::Key_A);
    QVERIFY(!window->close());
    QVERIFY(window->isVisible());
    QVERIFY(!button()->isEnabled());
    QCOMPARE(status(), finishing);
    QVERIFY(smA->isRunning());

    // The download ends on its own, then the tool ends as after Q.
    QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), flowTimeoutMs);
    QVERIFY(!smA->isRunning());
    QVERIFY(!log().since(0).contains(QStringLiteral("Oops, SM_A not dead yet")));
    QCOMPARE(stage.flash(unit).left(firmwareImage().size()), firmwareImage());
    loopTrail.reset();
    QCOMPARE(teardownApplication(0), 0);
}

int main(int argc, char *argv[])
{
    return runRealModeToolTest<TestUpgradeSafety, BusSwitch>(argc, argv);
}

#include "tst_upgrade_safety.moc"
