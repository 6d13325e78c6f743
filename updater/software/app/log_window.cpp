#include "app/log_window.h"

#include "gui/window_placement.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QScreen>
#include <QTextBrowser>
#include <QTextStream>
#include <QThread>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>

namespace {

const char *orNull(const char *text)
{
    return text ? text : "(null)";
}

// "<prefix><message> (<file>:<line>, <function>)\n", an absent file or function written "(null)".
QByteArray formatLine(const char *prefix, const QByteArray &message, const QMessageLogContext &context)
{
    return QByteArray(prefix) + message + " (" + orNull(context.file) + ':'
           + QByteArray::number(static_cast<unsigned>(context.line)) + ", " + orNull(context.function)
           + ")\n";
}

// One fwrite per line: the C library's lock on stderr keeps the lines of the
// two threads whole.
void writeStandardError(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}

} // namespace

QByteArray logWindowStandardErrorLine(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    const QByteArray local = msg.toLocal8Bit();
    switch (type) {
    case QtDebugMsg: return formatLine("Debug: ", local, context);
    case QtWarningMsg: return formatLine("Warning: ", local, context);
    case QtCriticalMsg: return formatLine("Critical: ", local, context);
    case QtFatalMsg: return formatLine("Fatal: ", local, context);
    case QtInfoMsg: return formatLine("Info: ", local, context);
    }
    return QByteArray();
}

LogWindowDialog::LogWindowDialog(QWidget *parent)
    : QDialog(parent)
    , askSaveFileName([](QWidget *dialogParent, const QString &caption, const QString &proposed,
                         const QString &filter) {
        return QFileDialog::getSaveFileName(dialogParent, caption, proposed, filter);
    })
    , textBrowser(new QTextBrowser(this))
    , clearButton(new QPushButton(QStringLiteral("clear"), this))
    , saveButton(new QPushButton(QStringLiteral("save output"), this))
    , hideButton(new QPushButton(QStringLiteral("hide log"), this))
{
    textBrowser->setObjectName(QStringLiteral("textBrowser"));
    clearButton->setObjectName(QStringLiteral("clearButton"));
    saveButton->setObjectName(QStringLiteral("saveButton"));
    hideButton->setObjectName(QStringLiteral("hideButton"));

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(textBrowser);
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(buttons);
    buttons->addStretch(10);
    buttons->addWidget(clearButton);
    buttons->addWidget(saveButton);
    buttons->addWidget(hideButton);

    connect(clearButton, SIGNAL(clicked()), textBrowser, SLOT(clear()));
    connect(saveButton, SIGNAL(clicked()), this, SLOT(save()));
    connect(hideButton, &QPushButton::clicked, this, [this] { hide(); }, Qt::DirectConnection);

    setWindowTitle(tr("Lumarex Firmware Upgrade Log"));
    followNewLines();
    resize(600, 400);
}

void LogWindowDialog::followNewLines()
{
    // The browser scrolls along only while its view is at the bottom at the
    // moment a line arrives; while the dialog is hidden its range lags behind,
    // so after the first showing it would stay put. Remember instead whether
    // the reader left the bottom, and return there whenever the text grows.
    QScrollBar *bar = textBrowser->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) { atBottom = value >= bar->maximum(); });
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (atBottom)
            bar->setValue(maximum);
    });
}

void LogWindowDialog::outputMessage(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    if (!appendParagraph(type, msg))
        return;
    writeStandardError(logWindowStandardErrorLine(type, context, msg));
    if (type == QtFatalMsg)
        std::abort();
}

bool LogWindowDialog::appendParagraph(QtMsgType type, const QString &msg)
{
    QString paragraph;
    switch (type) {
    case QtDebugMsg: paragraph = tr("Debug: %1").arg(msg); break;
    case QtWarningMsg: paragraph = tr("Warning: %1").arg(msg); break;
    case QtCriticalMsg: paragraph = tr("CRITICAL: %1").arg(msg); break;
    case QtFatalMsg: paragraph = tr("FATAL: %1").arg(msg); break;
    case QtInfoMsg: paragraph = tr("%1").arg(msg); break;
    default: return false;
    }
    textBrowser->append(paragraph);
    return true;
}

void LogWindowDialog::save()
{
    const QString filter = tr("Text Files (*.txt)") + QStringLiteral(";;") + tr("All Files (*)");
    const QString proposed = QStringLiteral("%1/logfile.txt").arg(QDir::homePath());
    const QString fileName = askSaveFileName(this, tr("Save Log Output"), proposed, filter);
    if (fileName.isEmpty())
        return;

    QFile file(fileName);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        QTextStream stream(&file);
        stream << textBrowser->toPlainText();
        stream.flush();
        file.close();
        return;
    }
    QMessageBox::warning(this, tr("Error"),
                         tr("<nobr>File '%1'<br/>cannot be opened for writing.<br/><br/>"
                            "The log output could <b>not</b> be saved!</nobr>")
                             .arg(fileName),
                         QMessageBox::Ok);
}

void LogWindowDialog::keyPressEvent(QKeyEvent *event)
{
    // Escape would reject the dialog and Enter would press a default button.
    event->ignore();
}

void LogWindowDialog::closeEvent(QCloseEvent *event)
{
    event->accept();
}

LogWindow::LogWindow(QObject *parent)
    : QObject(parent)
    , logDialog(new LogWindowDialog(nullptr))
{
    connect(this, &LogWindow::sendMessage, logDialog, &LogWindowDialog::outputMessage);
}

LogWindow::~LogWindow()
{
    delete logDialog;
}

void LogWindow::outputMessage(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    emit sendMessage(type, context, msg);
}

void LogWindow::deliver(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    if (QThread::currentThread() == thread()) {
        emit sendMessage(type, context, msg);
        return;
    }
    // Written here and now: a line queued to the window's thread would be lost
    // when that thread no longer runs its event loop (a shutdown waiting for
    // the device thread). Only the paragraph waits for the window's thread.
    const QByteArray line = logWindowStandardErrorLine(type, context, msg);
    if (line.isEmpty())
        return;
    writeStandardError(line);
    if (type == QtFatalMsg)
        std::abort(); // the process ends before a queued paragraph could be shown
    const int typeValue = type;
    const QString text = msg;
    QPointer<LogWindowDialog> dialog = logDialog;
    QMetaObject::invokeMethod(
        this,
        [dialog, typeValue, text] {
            if (dialog)
                dialog->appendParagraph(static_cast<QtMsgType>(typeValue), text);
        },
        Qt::QueuedConnection);
}

void LogWindow::toggle_visibility(QMainWindow *mainWindow)
{
    if (logDialog->isVisible()) {
        logDialog->hide();
        return;
    }
    logDialog->show();
    // Beside the main window, inside the area the panels leave free, so that
    // its buttons can be reached without a window manager to drag it.
    const QScreen *screen = mainWindow->screen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    // Client rectangles, as without a window manager; the dialog's frame must fit too.
    const QRect room = available.marginsRemoved(windowFrameMargins(*logDialog));
    logDialog->setGeometry(besideWindow(mainWindow->geometry(), logDialog->size(), room));
}

QPointer<LogWindow> &logWindow()
{
    static QPointer<LogWindow> window;
    return window;
}

void logWindowMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    LogWindow *window = logWindow().data();
    if (window)
        window->deliver(type, context, msg);
}
