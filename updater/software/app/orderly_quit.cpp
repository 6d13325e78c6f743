#include "app/orderly_quit.h"

#include "app/application_wiring.h"
#include "control/sm_a.h"
#include "control/sm_b.h"
#include "gui/install_button.h"
#include "gui/main_window.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QObject>

namespace {

const char *const finishingText = "Finishing the firmware upgrade; the tool ends when it is done. Please wait.";

// Only the GUI thread reads or writes it.
enum class QuitStage { Running, FinishingDownload, Quitting };
QuitStage stage = QuitStage::Running;

// The shutdown the window's "finished" has always started.
void quitNow()
{
    stage = QuitStage::Quitting;
    if (mainWindow)
        emit mainWindow->finished();
    else
        QCoreApplication::quit();
}

void showFinishing()
{
    // SM_B would no longer show anything true: the unit leaves while it is
    // being written, and the tool ends before it is read again.
    if (smB)
        smB->stop();
    if (!mainWindow)
        return;
    if (mainWindow->installButton)
        mainWindow->installButton->setEnabled(false);
    if (mainWindow->statusLabel)
        mainWindow->statusLabel->setText(QString::fromLatin1(finishingText));
}

// The stop request tells, in the same step, whether a download runs; once it
// is set no download starts, so nothing can slip in between.
bool stopDeviceLoopUnlessDownloading()
{
    if (!smA || !smA->requestStop())
        return false;
    stage = QuitStage::FinishingDownload;
    qInfo() << "Quit requested while the firmware is being written: the download is finished first";
    showFinishing();
    return true;
}

void onDeviceThreadEnded()
{
    if (stage == QuitStage::FinishingDownload)
        quitNow();
}

class QuitKeysAndClose : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
            return handleKey(static_cast<QKeyEvent *>(event));
        case QEvent::Close:
            return handleClose(event);
        default:
            return QObject::eventFilter(watched, event);
        }
    }

private:
    static bool handleKey(QKeyEvent *event)
    {
        if (stage == QuitStage::FinishingDownload)
            return true;
        if (event->key() != Qt::Key_Q && event->key() != Qt::Key_Escape)
            return false;
        requestQuit();
        return true;
    }

    static bool handleClose(QEvent *event)
    {
        if (stage == QuitStage::Quitting)
            return false;
        if (stage == QuitStage::FinishingDownload || stopDeviceLoopUnlessDownloading()) {
            event->ignore();
            return true;
        }
        // No download runs and none will start: the window closes as it always did.
        stage = QuitStage::Quitting;
        return false;
    }
};

} // namespace

void installOrderlyQuit(MainWindow *window)
{
    window->installEventFilter(new QuitKeysAndClose(window));
    // Queued from SM_A's thread; handled after every report it sent before.
    QObject::connect(smA, &QThread::finished, window, onDeviceThreadEnded);
}

void requestQuit()
{
    if (stage != QuitStage::Running)
        return;
    if (!stopDeviceLoopUnlessDownloading())
        quitNow();
}
