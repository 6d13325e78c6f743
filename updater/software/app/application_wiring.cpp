/*
 * Builds the upgrade tool's main window and two state machines and connects them. SM_B is created
 * around SM_A and decides what the window shows; SM_A is a thread that SM_B's started signal
 * launches. SM_B's signals update the status label and progress bar, and the install button sends
 * its clicks to SM_B. Closing runs in connection order: the message handler is reset, SM_B is
 * stopped, then the device thread is stopped within bounded waits. The queued close comes last,
 * and SM_B's finish quits the application.
 */
#include "app/application_wiring.h"

#include "app/log_window.h"
#include "app/orderly_quit.h"
#include "app/workdir.h"
#include "control/sm_a.h"
#include "control/sm_b.h"
#include "device/product_info.h"
#include "dfu/dfu_runner.h"
#include "dfu/simulator.h"
#include "gui/gui_settings.h"
#include "gui/install_button.h"
#include "gui/main_window.h"
#include "gui/progress_bar.h"

#include <QApplication>
#include <QDialog>
#include <QDebug>
#include <QKeySequence>
#include <QLabel>
#include <QShortcut>
#include <QTimer>

// Set by createControlObjects. mainWindow is a QPointer and setStatusText checks it, but the other
// helpers dereference all three unchecked, so they must only run after that call.
QPointer<MainWindow> mainWindow;
SM_A *smA = nullptr;
SM_B *smB = nullptr;

namespace {

// How long a thread asked to stop may take before endDeviceThread escalates.
constexpr unsigned long deviceThreadGraceMs = 1000;
// After the grace period the running dfu-util is killed; the loop then ends
// on its own at its next stop check.
constexpr unsigned long abortedThreadWaitMs = 5000;

const GuiSettings &settings()
{
    return guiContext().settings;
}

QString connectedModel()
{
    return productModel(smB->deviceInfoSnapshot.otp.product);
}

void setStatusText(const QString &text)
{
    if (mainWindow && mainWindow->statusLabel)
        mainWindow->statusLabel->setText(text);
}

void showNoDeviceText()
{
    setStatusText(settings().labelText(QStringLiteral("status_noDev")));
}

void showConnectedText()
{
    setStatusText(settings().labelText(QStringLiteral("status_devConn")).arg(connectedModel()));
}

// A non-empty revision fills both model and revision into status_devRev. An empty one uses
// status_devRevUnknown with the model only.
void showRevisionText()
{
    const QString revision = smB->deviceInfoSnapshot.fwRevision;
    if (revision.length() > 0)
        setStatusText(settings().labelText(QStringLiteral("status_devRev")).arg(connectedModel()).arg(revision));
    else
        setStatusText(settings().labelText(QStringLiteral("status_devRevUnknown")).arg(connectedModel()));
}

void resetMessageHandler()
{
    // Passing nullptr restores Qt's default handler, so teardown messages no longer go through the
    // log window.
    qInstallMessageHandler(nullptr);
    qInfo() << "Msg-handler reset";
}

void stopStateMachine()
{
    smB->stop();
}

// Ends SM_A's thread for good: kill a hung dfu-util so the loop can see the stop,
// and only as the very last resort terminate the thread.
void endDeviceThread()
{
    abortDfuRuns();
    // After abortDfuRuns, the thread gets 5000 ms more. Only then is it terminated, followed by an
    // unbounded wait so it has ended on return.
    if (!smA->wait(abortedThreadWaitMs)) {
        smA->terminate();
        smA->wait();
    }
}

void hideProgressBar(const QString &format)
{
    ProgressBar *bar = mainWindow->progressBar;
    bar->setFormat(format);
    bar->hide();
}

void showVerificationMatches()
{
    ProgressBar *bar = mainWindow->progressBar;
    bar->timer->stop();
    bar->setValue(bar->maximum());
    bar->setFormat(QStringLiteral("Done. Disconnect USB cable."));
    showRevisionText();
}

// Sets the bar to its minimum before hiding it, with "FW differs" as its format.
void showVerificationDiffers()
{
    showRevisionText();
    ProgressBar *bar = mainWindow->progressBar;
    bar->timer->stop();
    bar->setValue(bar->minimum());
    hideProgressBar(QStringLiteral("FW differs"));
}

void toggleLogWindow()
{
    if (logWindow())
        logWindow()->toggle_visibility(mainWindow);
}

} // namespace

void stopDeviceThread()
{
    qInfo() << "Trying to stop sm_A";
    smA->requestStop();
    if (!smA->wait(deviceThreadGraceMs)) {
        qWarning() << "Oops, SM_A not dead yet";
        endDeviceThread();
    }
}

// Same escalation as stopDeviceThread, without its log lines.
void ensureDeviceThreadEnded()
{
    smA->requestStop();
    if (!smA->wait(deviceThreadGraceMs))
        endDeviceThread();
}

void connectApplication(QApplication &application)
{
    MainWindow *window = mainWindow;
    // Slots for one signal run in connection order, so teardown goes: handler reset, SM_B stop,
    // device thread stop, and last the queued close.
    QObject::connect(window, &MainWindow::finished, window, resetMessageHandler, Qt::DirectConnection);
    QObject::connect(window, &MainWindow::finished, smB, stopStateMachine);
    QObject::connect(window, &MainWindow::finished, window, stopDeviceThread, Qt::DirectConnection);
    QObject::connect(smB, &QStateMachine::finished, &application, &QCoreApplication::quit);
    QObject::connect(smB, &SM_B::sig_UpgradeImpossible, window, &MainWindow::disableDownload);
    QObject::connect(smB, &SM_B::sig_UpgradePossible, window, &MainWindow::enableDownload);
    QObject::connect(smB, &SM_B::sig_DeviceConnected, smB, showConnectedText, Qt::DirectConnection);
    QObject::connect(smB, &SM_B::sig_DifferingRevision, smB, showRevisionText, Qt::DirectConnection);
    QObject::connect(smB, &SM_B::sig_UpgradeImpossible, window, [] {
        showNoDeviceText();
        hideProgressBar(QStringLiteral("This text should not be visible!"));
    });
    QObject::connect(window->installButton, &QPushButton::clicked, smB, &SM_B::do_download);
    // 60.0 and 0.5 are passed to startAutoProgress and differ between the download and the verify
    // step.
    QObject::connect(smB, &SM_B::sig_DoDownload, smB, [] {
        mainWindow->progressBar->startAutoProgress(QStringLiteral("Upgrading firmware"), 60.0);
    }, Qt::DirectConnection);
    QObject::connect(smB, &SM_B::sig_UploadingVerifying, smB, [] {
        mainWindow->progressBar->startAutoProgress(QStringLiteral("Uploading & verifying"), 0.5);
    }, Qt::DirectConnection);
    QObject::connect(smB, &SM_B::sig_FwMatches, smB, showVerificationMatches, Qt::DirectConnection);
    QObject::connect(smB, &SM_B::sig_FwDiffers, smB, showVerificationDiffers, Qt::DirectConnection);

    // The log dialog gets the same shortcut too, so Ctrl+L works from whichever of the two windows
    // has focus.
    auto *mainShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), window);
    QObject::connect(mainShortcut, &QShortcut::activated, mainShortcut, toggleLogWindow, Qt::DirectConnection);
    if (logWindow()) {
        QDialog *dialog = logWindow()->dialog();
        auto *dialogShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), dialog);
        QObject::connect(dialogShortcut, &QShortcut::activated, dialogShortcut, toggleLogWindow,
                         Qt::DirectConnection);
        // The log window is a window of its own: it must neither keep the tool
        // running once the main window is closed nor outlive it on screen.
        dialog->setAttribute(Qt::WA_QuitOnClose, false);
        QObject::connect(&application, &QGuiApplication::lastWindowClosed, dialog, &QWidget::hide);
    }

    // Q and Escape end the tool: once the machines have stopped, closing the
    // window ends the event loop, so the teardown runs and the working files go.
    QObject::connect(window, &MainWindow::finished, window, &QWidget::close, Qt::QueuedConnection);
    // ... but never while a download writes the unit's flash.
    installOrderlyQuit(window);
}

void createControlObjects()
{
    GuiContext &context = guiContext();
    mainWindow = createMainWindow(context, nullptr, simulator::use);
    mainWindow->setWindowTitle(QStringLiteral("Lumarex Firmware Upgrade Tool"));

    // SM_A has no parent and is given the three work file paths. Its poll intervals are set before
    // the thread starts.
    smA = new SM_A(workFilePath(WorkFile::FirmwareDfu), workFilePath(WorkFile::FirmwareBin),
                   workFilePath(WorkFile::UploadedFw), nullptr);
    smA->devConnSleepMs = 1000;
    smA->noDevConnSleepMs = 500;
    smA->addDebugConnections();

    smB = new SM_B(smA, context.desired.type, context.desired.revision);
    smB->addDebugConnections();

    connectApplication(*qApp);
    // Connected before smB->start(), so the started signal is not missed and SM_A runs only once
    // SM_B is running.
    QObject::connect(smB, &QStateMachine::started, smB, [] {
        qInfo() << "Starting sm_A";
        smA->start();
    }, Qt::DirectConnection);
    smB->start();
    mainWindow->show();
}
