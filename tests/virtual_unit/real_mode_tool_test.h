#pragma once
// A test case class that runs the whole tool in this process, in real mode,
// against directories of virtual units ("stages") that replace the bus in one
// step, and watches its window, its log and the trail of its device loop.

#include "real_mode_support.h"

#include "app/startup.h"
#include "gui/install_button.h"
#include "gui/main_window.h"
#include "gui/progress_bar.h"

#include <QLabel>
#include <QPointer>

#include <memory>
#include <vector>

namespace realmode {

class RealModeToolTest : public QObject
{
public:
    explicit RealModeToolTest(BusSwitch &busSwitch) : bus(busSwitch) {}

protected:
    static constexpr int flowTimeoutMs = 60000;
    // Scans the device loop must start after a change of the bus before the
    // window's state counts as its answer: one may have begun before the
    // change, the next ran wholly after it, and a third shows that one has
    // finished.
    static constexpr int settlingScans = 3;

    // For initTestCase(): captures the log, writes the older image and starts
    // the tool; false when any of it failed.
    bool startTool()
    {
        capture = std::make_unique<LogCapture>();
        logTrail = std::make_unique<LogTrail>(*capture);
        if (!bus.isValid())
            return false;
        olderImage = writeOlderImage(newStage());
        if (olderImage.isEmpty())
            return false;
        setupApplication();
        window = mainWindow;
        if (!window || !smA || !smB)
            return false;
        loopTrail = std::make_unique<DeviceLoopTrail>();
        return true;
    }

    // For init(): an empty bus, and the window back at the no-device text
    // with nothing to click.
    void startFromEmptyBus()
    {
        QVERIFY(bus.pointToEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(currentState(), QLatin1String(stateB1), flowTimeoutMs);
        QCOMPARE(status(), noDeviceText());
        QVERIFY(!button()->isEnabled());
        QVERIFY(!bar()->isVisible());
    }

    // For cleanup(): what the tool did, when the case failed.
    void dumpTrailsOnFailure() const
    {
        if (!QTest::currentTestFailed() || !loopTrail)
            return;
        log().dumpToStandardError();
        std::fprintf(stderr, "  | SM_A trail: %s\n", qPrintable(loopTrail->since(0).join(QLatin1Char(' '))));
    }

    // A fresh directory of units with its own serial numbers, kept until the end.
    VirtualBus &newStage()
    {
        stages.push_back(std::make_unique<VirtualBus>());
        return *stages.back();
    }

    // Puts a healthy unit whose OTP upload hangs on the bus, and waits until a
    // read of the tool hangs on it.
    bool attachUnitWhoseReadHangs(VirtualBus &stage, const QString &unit, const QString &serial)
    {
        if (!stage.createUnit(unit, arc31Options(serial, olderImage))
            || !stage.unitCommand(QStringLiteral("fault"), unit, {QStringLiteral("stall-otp-upload")})
            || !switchTo(stage))
            return false;
        return QTest::qWaitFor([&] { return QFile::exists(stage.stalledMarker(unit)); }, flowTimeoutMs);
    }

    bool switchTo(const VirtualBus &stage)
    {
        // Entries already queued belong to the bus before the change.
        QCoreApplication::processEvents();
        return bus.pointTo(stage.busDir());
    }

    bool waitForSettlingScans()
    {
        const int mark = loopTrail->mark();
        return QTest::qWaitFor([&] { return loopTrail->countSince(mark, QStringLiteral("A2")) >= settlingScans; },
                               flowTimeoutMs);
    }

    const LogTrail &log() const { return *logTrail; }
    InstallButton *button() const { return window->installButton; }
    ProgressBar *bar() const { return window->progressBar; }
    QString status() const { return window->statusLabel->text(); }

    BusSwitch &bus;
    QString olderImage;
    std::unique_ptr<DeviceLoopTrail> loopTrail;
    QPointer<MainWindow> window;

private:
    std::vector<std::unique_ptr<VirtualBus>> stages;
    std::unique_ptr<LogCapture> capture;
    std::unique_ptr<LogTrail> logTrail;
};

} // namespace realmode
