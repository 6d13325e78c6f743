/*
 * Tests the log window: its message handler writes each Qt message to standard error with its
 * context and adds it as a paragraph to the dialog's browser; the dialog can save and clear that
 * text, is placed beside the main window when toggled, and follows new lines. init() creates a
 * fresh LogWindow for each test and stores it in logWindow(); cleanup() deletes it and checks that
 * the stored pointer became null on its own. Scoped helpers redirect standard error to a file,
 * install the handler, and close message boxes. Fatal messages abort the process, so those cases
 * run this executable again as a child selected by an environment variable.
 */
#include "app/log_window.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTextBrowser>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <memory>
#include <unistd.h>

// QtMsgType must be a registered metatype to serve as a QTest data column and to be read back with
// QFETCH.
Q_DECLARE_METATYPE(QtMsgType)

namespace {

// When main() finds this variable set to "fatal" or "fatal-thread", it runs runFatalChild instead
// of the tests; only the fatal test sets it, and only on its child.
const char modeVariable[] = "LOG_WINDOW_TEST_MODE";

// Standard error goes to a file while this exists.
class StderrCapture
{
public:
    StderrCapture()
    {
        m_file.open();
        // The flush sends output still buffered for the real standard error there, before
        // descriptor 2 is redirected.
        std::fflush(stderr);
        // The saved duplicate lets the destructor point descriptor 2 back at the original standard
        // error.
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(m_file.handle(), STDERR_FILENO);
    }
    // The flush comes before dup2 so that buffered captured text lands in the file, not on the
    // restored standard error.
    ~StderrCapture()
    {
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
    }
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    // The file is reopened by name on each call, so the result holds everything captured since
    // construction; that is why a second log in messagesPerLevel expects line + line.
    QByteArray text() const
    {
        std::fflush(stderr);
        QFile file(m_file.fileName());
        // The placeholder makes any comparison fail visibly instead of matching an empty
        // expectation.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }

private:
    QTemporaryFile m_file;
    int m_saved = -1;
};

// The log-window handler while this exists.
class HandlerInstalled
{
public:
    // The previous handler returned by qInstallMessageHandler is restored on destruction, so later
    // tests and QtTest's own output see the original handler again.
    HandlerInstalled() : m_previous(qInstallMessageHandler(logWindowMessageHandler)) {}
    ~HandlerInstalled() { qInstallMessageHandler(m_previous); }
    HandlerInstalled(const HandlerInstalled &) = delete;
    HandlerInstalled &operator=(const HandlerInstalled &) = delete;

private:
    QtMessageHandler m_previous;
};

// Closes every message box that opens while this exists, remembering what it showed.
class MessageBoxWatcher
{
public:
    struct Seen {
        QString title;
        QString text;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        QWidget *parent;
    };

    // The timer fires only while an event loop runs, for example the exec() of a modal box opened
    // by a clicked button, and it polls every 10 ms.
    MessageBoxWatcher()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            // Title, text, icon, buttons and parent are copied before the box is closed, so the
            // tests can inspect them afterwards.
            seen.append({box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
                         box->parentWidget()});
            // OK is clicked when the box has it; otherwise reject() ends the box's exec().
            box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->reject();
        });
        m_timer.start();
    }

    QList<Seen> seen;

private:
    QTimer m_timer;
};

// Builds the expected standard-error line for a message logged with no file or function in its
// context. For example, contextLine("Info", "x") gives "Info: x ((null):0, (null))\n".
QByteArray contextLine(const char *level, const QByteArray &message)
{
    return QByteArray(level) + ": " + message + " ((null):0, (null))\n";
}

// The text is passed as a "%s" argument, so a '%' in it is not taken as a format directive. A
// fatal message is skipped because it would abort the test process.
void logAt(QtMsgType type, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    switch (type) {
    case QtDebugMsg: qDebug("%s", bytes.constData()); break;
    case QtInfoMsg: qInfo("%s", bytes.constData()); break;
    case QtWarningMsg: qWarning("%s", bytes.constData()); break;
    case QtCriticalMsg: qCritical("%s", bytes.constData()); break;
    case QtFatalMsg: break;
    }
}

} // namespace

class TestLogWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void dialogStartsHiddenAndEmpty();
    void messagesPerLevel_data();
    void messagesPerLevel();
    void contextIsPrintedWhenPresent();
    void unknownTypeShowsNothing();
    void messagesOfAnotherThreadArrive();
    void linesOfAnotherThreadAreWrittenAtOnce();
    void messagesAfterTheWindowIsGoneAreDropped();
    void fatalMessageIsShownPrintedThenAborts_data();
    void fatalMessageIsShownPrintedThenAborts();

    void saveWritesThePlainTextOverAnOldFile();
    void cancelledSaveWritesNothing();
    void unwritableFileShowsTheErrorBox();
    void clearEmptiesTheBrowser();

    void toggleShowsAtTheMainWindowsRightEdge();
    void toggleKeepsTheDialogOnTheScreen_data();
    void toggleKeepsTheDialogOnTheScreen();
    void hideButtonEscapeEnterAndClose();
    void followsNewLinesUnlessScrolledUp();

private:
    QTextBrowser *browser() const { return window->dialog()->findChild<QTextBrowser *>(QStringLiteral("textBrowser")); }
    QPushButton *button(const char *name) const
    {
        return window->dialog()->findChild<QPushButton *>(QString::fromLatin1(name));
    }

    LogWindow *window = nullptr;
};

// logWindow() is assigned the new window so the installed message handler can reach it.
void TestLogWindow::init()
{
    window = new LogWindow;
    logWindow() = window;
}

void TestLogWindow::cleanup()
{
    delete window;
    window = nullptr;
    // cleanup() never resets logWindow(), so this checks that the stored pointer follows the
    // window's lifetime.
    QVERIFY(logWindow().isNull());
}

void TestLogWindow::dialogStartsHiddenAndEmpty()
{
    LogWindowDialog *dialog = window->dialog();
    QVERIFY(dialog);
    QVERIFY(!dialog->isVisible());
    QVERIFY(!dialog->parentWidget());
    QCOMPARE(dialog->size(), QSize(600, 400));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Lumarex Firmware Upgrade Log"));
    QVERIFY(browser());
    QVERIFY(browser()->isReadOnly());
    QCOMPARE(browser()->toPlainText(), QString());
    QCOMPARE(button("clearButton")->text(), QStringLiteral("clear"));
    QCOMPARE(button("saveButton")->text(), QStringLiteral("save output"));
    QCOMPARE(button("hideButton")->text(), QStringLiteral("hide log"));

    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    // Buttons in a row at the right, below the browser.
    QVERIFY(button("clearButton")->x() > dialog->width() / 3);
    QVERIFY(button("clearButton")->x() < button("saveButton")->x());
    QVERIFY(button("saveButton")->x() < button("hideButton")->x());
    QVERIFY(button("hideButton")->y() > browser()->geometry().bottom());
}

void TestLogWindow::messagesPerLevel_data()
{
    QTest::addColumn<QtMsgType>("type");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("paragraph");
    QTest::addColumn<QByteArray>("line");

    // An info message appears without a prefix, the other levels with one. A critical message
    // reads "CRITICAL" in the browser but "Critical" on standard error. Markup is rendered in the
    // browser, so its plain text loses the tags. "%1" survives unchanged, which shows that no
    // argument substitution takes place.
    QTest::newRow("an info message stands alone")
        << QtInfoMsg << "Starting sm_A" << "Starting sm_A" << contextLine("Info", "Starting sm_A");
    QTest::newRow("a debug message is prefixed")
        << QtDebugMsg << "Scanning" << "Debug: Scanning" << contextLine("Debug", "Scanning");
    QTest::newRow("a warning is prefixed")
        << QtWarningMsg << "Oops, SM_A not dead yet" << "Warning: Oops, SM_A not dead yet"
        << contextLine("Warning", "Oops, SM_A not dead yet");
    QTest::newRow("a critical message is shouted in the browser only")
        << QtCriticalMsg << "disk full" << "CRITICAL: disk full" << contextLine("Critical", "disk full");
    QTest::newRow("markup is shown as rich text and printed as it stands")
        << QtInfoMsg << "<b>bold</b> and %1" << "bold and %1" << contextLine("Info", "<b>bold</b> and %1");
    QTest::newRow("quotes of the debug stream are kept")
        << QtInfoMsg << "Load/set default font: \"Cantarell\"" << "Load/set default font: \"Cantarell\""
        << contextLine("Info", "Load/set default font: \"Cantarell\"");
}

void TestLogWindow::messagesPerLevel()
{
    QFETCH(QtMsgType, type);
    QFETCH(QString, message);
    QFETCH(QString, paragraph);
    QFETCH(QByteArray, line);

    // The context cannot be queued or copied, so the signal is recorded by hand.
    QList<QPair<QtMsgType, QString>> sent;
    // The connection is direct because sender and receiver share this thread, so the lambda
    // appends during the logging call and sent can be checked right away.
    connect(window, &LogWindow::sendMessage, this,
            [&sent](QtMsgType sentType, const QMessageLogContext &, const QString &text) {
                sent.append({sentType, text});
            });
    // Declared in this order, the capture is destroyed before the handler is uninstalled, so
    // everything the handler writes during the test is captured.
    const HandlerInstalled handler;
    const StderrCapture errors;
    logAt(type, message);
    // Written before the logging call returns.
    QCOMPARE(errors.text(), line);
    QCOMPARE(browser()->toPlainText(), paragraph);
    QCOMPARE(sent.count(), 1);
    QCOMPARE(sent.first().first, type);
    QCOMPARE(sent.first().second, message);

    logAt(type, message);
    QCOMPARE(errors.text(), line + line);
    // Each message adds its own paragraph, and toPlainText joins paragraphs with a newline, giving
    // two copies separated by one '\n'.
    QCOMPARE(browser()->toPlainText(), paragraph + QLatin1Char('\n') + paragraph);
}

void TestLogWindow::contextIsPrintedWhenPresent()
{
    const StderrCapture errors;
    // With a file, line and function set, the parenthesised part reads "(device.cpp:42, void
    // poll())". The category "default" is not printed.
    const QMessageLogContext context("device.cpp", 42, "void poll()", "default");
    // This calls outputMessage directly, without installing the handler; it still prints and shows
    // the message.
    window->outputMessage(QtWarningMsg, context, QStringLiteral("late"));
    QCOMPARE(errors.text(), QByteArray("Warning: late (device.cpp:42, void poll())\n"));
    QCOMPARE(browser()->toPlainText(), QStringLiteral("Warning: late"));
}

void TestLogWindow::unknownTypeShowsNothing()
{
    const StderrCapture errors;
    // 7 names no message type yet lies within QtMsgType's range of values (0 to 7);
    // a value beyond that range would be undefined behaviour before the call.
    window->dialog()->outputMessage(static_cast<QtMsgType>(7), QMessageLogContext(), QStringLiteral("odd"));
    QCOMPARE(errors.text(), QByteArray());
    QCOMPARE(browser()->toPlainText(), QString());
}

void TestLogWindow::messagesOfAnotherThreadArrive()
{
    const HandlerInstalled handler;
    const StderrCapture errors;
    std::unique_ptr<QThread> worker(QThread::create([] {
        // The debug stream joins its arguments with spaces, giving "from worker 3", and prints a
        // QString in quotes, giving "\"second\"".
        qWarning() << "from worker" << 3;
        qInfo() << QStringLiteral("second");
    }));
    worker->start();
    QVERIFY(worker->wait(30000));
    // The browser changes only once this thread processes events, which QTRY does while it polls,
    // for up to 10 s.
    QTRY_COMPARE_WITH_TIMEOUT(browser()->toPlainText(), QStringLiteral("Warning: from worker 3\n\"second\""), 10000);
    // Both lines are already on standard error, in order, once the worker has ended.
    QCOMPARE(errors.text(), contextLine("Warning", "from worker 3") + contextLine("Info", "\"second\""));
}

// The window's thread runs no event loop here, as in a shutdown that waits
// for the device thread: the standard-error lines must not wait for it.
void TestLogWindow::linesOfAnotherThreadAreWrittenAtOnce()
{
    const HandlerInstalled handler;
    const StderrCapture errors;
    std::unique_ptr<QThread> worker(QThread::create([] {
        qInfo() << "Exit with" << -1;
        qDebug() << QStringLiteral("SM_A: /sig_FwDownloaded");
    }));
    worker->start();
    QVERIFY(worker->wait(30000));
    // No events have been processed since the worker ended, so standard error is already complete
    // while the browser is still empty.
    QCOMPARE(errors.text(), contextLine("Info", "Exit with -1") + contextLine("Debug", "\"SM_A: /sig_FwDownloaded\""));
    QCOMPARE(browser()->toPlainText(), QString());

    // The paragraphs follow once the window's thread runs again, each line once.
    QTRY_COMPARE_WITH_TIMEOUT(browser()->toPlainText(), QStringLiteral("Exit with -1\nDebug: \"SM_A: /sig_FwDownloaded\""),
                              10000);
    // After the queued paragraphs arrive, standard error is checked again to show that delivering
    // them to the browser printed nothing a second time.
    QCOMPARE(errors.text(), contextLine("Info", "Exit with -1") + contextLine("Debug", "\"SM_A: /sig_FwDownloaded\""));
}

void TestLogWindow::messagesAfterTheWindowIsGoneAreDropped()
{
    const HandlerInstalled handler;
    const StderrCapture errors;
    // Deleting the window clears logWindow(), after which the handler writes nothing at all, not
    // even to standard error.
    delete window;
    window = nullptr;
    QVERIFY(logWindow().isNull());
    qWarning("nobody listens");
    QCOMPARE(errors.text(), QByteArray());
}

void TestLogWindow::fatalMessageIsShownPrintedThenAborts_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::newRow("in the window's thread") << QByteArray("fatal");
    QTest::newRow("in another thread") << QByteArray("fatal-thread");
}

void TestLogWindow::fatalMessageIsShownPrintedThenAborts()
{
    QFETCH(QByteArray, mode);

    // The aborting child cannot remove its working directory: it makes it in
    // a temporary directory of this test, which goes with the test.
    QTemporaryDir childTemporaryFiles;
    QVERIFY(childTemporaryFiles.isValid());
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(modeVariable), QString::fromLatin1(mode));
    environment.insert(QStringLiteral("TMPDIR"), childTemporaryFiles.path());
    // The offscreen platform lets the child create its widgets without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(environment);
    // The child gets no arguments; its mode comes only from the environment.
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForFinished(60000));
    // A CrashExit shows that the child ended through abort, not by returning from runFatalChild.
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    const QByteArray errors = child.readAllStandardError();
    QVERIFY2(errors.endsWith(contextLine("Fatal", "Bad value 7")), errors.constData());
    // The fatal line must appear exactly once and come last, so it was not printed again along
    // another path before the abort.
    QCOMPARE(errors.count("Fatal:"), 1);
    // Only in the window's own thread is the browser expected to change before the abort, so
    // standard output is checked for that row only.
    if (mode == "fatal")
        QCOMPARE(child.readAllStandardOutput(), QByteArray("browser: FATAL: Bad value 7\n"));
}

void TestLogWindow::saveWritesThePlainTextOverAnOldFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("saved.txt"));
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("an older and much longer content that must disappear entirely\n");
    old.close();

    struct Asked {
        QWidget *parent;
        QString caption, proposed, filter;
    };
    QList<Asked> asked;
    // askSaveFileName stands in for the file dialog; this version records its arguments and
    // returns the path of the existing, longer file.
    window->dialog()->askSaveFileName = [&](QWidget *parent, const QString &caption, const QString &proposed,
                                            const QString &filter) {
        asked.append({parent, caption, proposed, filter});
        return path;
    };
    {
        const HandlerInstalled handler;
        const StderrCapture errors;
        qDebug("one");
        qWarning("two");
        qInfo("<i>three</i>");
    }
    // The watcher would record any error box; none is expected.
    const MessageBoxWatcher boxes;
    QTest::mouseClick(button("saveButton"), Qt::LeftButton);

    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.first().parent, window->dialog());
    QCOMPARE(asked.first().caption, QStringLiteral("Save Log Output"));
    QCOMPARE(asked.first().proposed, QDir::homePath() + QStringLiteral("/logfile.txt"));
    QCOMPARE(asked.first().filter, QStringLiteral("Text Files (*.txt);;All Files (*)"));
    QVERIFY(old.open(QIODevice::ReadOnly));
    // The longer old content is gone entirely, the markup of "<i>three</i>" is saved as its plain
    // text, and no trailing newline follows the last paragraph.
    QCOMPARE(old.readAll(), QByteArray("Debug: one\nWarning: two\nthree"));
    QCOMPARE(boxes.seen.size(), 0);
}

void TestLogWindow::cancelledSaveWritesNothing()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // With the current directory set to an empty temporary one, any file written under a relative
    // name would show up in the listing below.
    QDir::setCurrent(dir.path());
    int asked = 0;
    window->dialog()->askSaveFileName = [&](QWidget *, const QString &, const QString &, const QString &) {
        ++asked;
        // Returning an empty name is how a cancelled dialog is represented here; nothing may then
        // be written and no box shown.
        return QString();
    };
    const MessageBoxWatcher boxes;
    QTest::mouseClick(button("saveButton"), Qt::LeftButton);
    QCOMPARE(asked, 1);
    QCOMPARE(boxes.seen.size(), 0);
    QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

void TestLogWindow::unwritableFileShowsTheErrorBox()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The parent directory does not exist, so opening this path for writing fails.
    const QString path = dir.filePath(QStringLiteral("missing-dir/log.txt"));
    window->dialog()->askSaveFileName = [&](QWidget *, const QString &, const QString &, const QString &) {
        return path;
    };
    // The message goes straight to the dialog, which shows that the browser's text survives a
    // failed save.
    window->dialog()->outputMessage(QtInfoMsg, QMessageLogContext(), QStringLiteral("kept"));
    window->dialog()->show();

    const MessageBoxWatcher boxes;
    QTest::mouseClick(button("saveButton"), Qt::LeftButton);
    QCOMPARE(boxes.seen.size(), 1);
    const MessageBoxWatcher::Seen box = boxes.seen.first();
    QCOMPARE(box.title, QStringLiteral("Error"));
    // The expected text is HTML-formatted, with the path inserted by arg().
    QCOMPARE(box.text, QStringLiteral("<nobr>File '%1'<br/>cannot be opened for writing.<br/><br/>The log output "
                                      "could <b>not</b> be saved!</nobr>")
                           .arg(path));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(box.parent, window->dialog());
    QVERIFY(!QFile::exists(path));
    QCOMPARE(browser()->toPlainText(), QStringLiteral("kept"));
    QVERIFY(window->dialog()->isVisible());
}

void TestLogWindow::clearEmptiesTheBrowser()
{
    window->dialog()->outputMessage(QtInfoMsg, QMessageLogContext(), QStringLiteral("gone soon"));
    QCOMPARE(browser()->toPlainText(), QStringLiteral("gone soon"));
    QTest::mouseClick(button("clearButton"), Qt::LeftButton);
    QCOMPARE(browser()->toPlainText(), QString());
}

void TestLogWindow::toggleShowsAtTheMainWindowsRightEdge()
{
    QMainWindow mainWindow;
    mainWindow.setGeometry(10, 120, 140, 200);
    mainWindow.show();
    LogWindowDialog *dialog = window->dialog();

    window->toggle_visibility(&mainWindow);
    QVERIFY(dialog->isVisible());
    // The right coordinate of (10, 120, 140 x 200) is 10 + 140 - 1.
    QCOMPARE(dialog->geometry(), QRect(149, 120, 600, 400));
    QCOMPARE(browser()->toPlainText(), QString());

    window->toggle_visibility(&mainWindow);
    QVERIFY(!dialog->isVisible());

    mainWindow.setGeometry(10, 30, 200, 100);
    // A size set by the user is kept: the next toggle places the dialog at 10 + 200 - 1 = 209 with
    // its size of 320 × 240.
    dialog->resize(320, 240);
    window->toggle_visibility(&mainWindow);
    QCOMPARE(dialog->geometry(), QRect(209, 30, 320, 240));
}

void TestLogWindow::hideButtonEscapeEnterAndClose()
{
    QMainWindow mainWindow;
    mainWindow.setGeometry(20, 60, 120, 100);
    mainWindow.show();
    // A QPointer becomes null if the dialog is deleted, which lets the test check that close()
    // only hides it.
    QPointer<LogWindowDialog> dialog = window->dialog();
    int asked = 0;
    dialog->askSaveFileName = [&](QWidget *, const QString &, const QString &, const QString &) {
        ++asked;
        return QString();
    };

    window->toggle_visibility(&mainWindow);
    QTest::mouseClick(button("hideButton"), Qt::LeftButton);
    QVERIFY(!dialog->isVisible());

    window->toggle_visibility(&mainWindow);
    // Escape, Return and Enter neither hide the dialog nor start a save; asked stays 0, so no
    // button acts as the default.
    QTest::keyClick(dialog, Qt::Key_Escape);
    QVERIFY(dialog->isVisible());
    QTest::keyClick(dialog, Qt::Key_Return);
    QTest::keyClick(dialog, Qt::Key_Enter);
    QVERIFY(dialog->isVisible());
    QCOMPARE(asked, 0);

    // close() returns true, and the dialog is hidden but not deleted, so it can be shown again.
    QVERIFY(dialog->close());
    QVERIFY(dialog);
    QVERIFY(!dialog->isVisible());
    window->toggle_visibility(&mainWindow);
    QVERIFY(dialog->isVisible());
    // After close(), the next toggle places the dialog again at the main window's right
    // coordinate, 20 + 120 - 1 = 139.
    QCOMPARE(dialog->geometry().topLeft(), QPoint(139, 60));
}

void TestLogWindow::toggleKeepsTheDialogOnTheScreen_data()
{
    QTest::addColumn<QRect>("mainGeometry");
    QTest::addColumn<QPoint>("dialogPosition");

    // The offscreen platform's screen is 800 x 600 with no panels, and it draws
    // a 2-pixel frame around each window, which has to fit on the screen too.
    QTest::newRow("no room on the right: left of the main window")
        << QRect(620, 100, 150, 100) << QPoint(21, 100);
    // A 604-pixel-wide framed dialog fits on neither side of x 150 to 449, so it goes to 800 - 600
    // - 2 = 198. The dialog in the row above ends at 21 + 600 - 1 = 620, the main window's left
    // coordinate.
    QTest::newRow("room on neither side: at the screen's right edge, over the main window")
        << QRect(150, 100, 300, 200) << QPoint(198, 100);
    // With the main window at y 450, the 400-pixel dialog plus its frame moves up to 600 - 400 - 2
    // = 198.
    QTest::newRow("the main window low on the screen: the dialog moves up")
        << QRect(10, 450, 140, 100) << QPoint(149, 198);
}

void TestLogWindow::toggleKeepsTheDialogOnTheScreen()
{
    QFETCH(QRect, mainGeometry);
    QFETCH(QPoint, dialogPosition);

    // The expected positions in the data rows hold only for this screen size.
    QCOMPARE(QGuiApplication::primaryScreen()->availableGeometry(), QRect(0, 0, 800, 600));
    QMainWindow mainWindow;
    mainWindow.setGeometry(mainGeometry);
    mainWindow.show();
    window->toggle_visibility(&mainWindow);
    QCOMPARE(window->dialog()->geometry(), QRect(dialogPosition, QSize(600, 400)));
}

void TestLogWindow::followsNewLinesUnlessScrolledUp()
{
    // The capture keeps the output of the 550 logged lines, which also goes to standard error, out
    // of the test log.
    StderrCapture quiet;
    QMainWindow mainWindow;
    mainWindow.setGeometry(0, 40, 150, 100);
    mainWindow.show();
    LogWindowDialog *dialog = window->dialog();
    QScrollBar *bar = browser()->verticalScrollBar();
    int next = 0;
    // next keeps counting across calls, so each logged line has its own number.
    auto logLines = [&](int count) {
        for (int end = next + count; next < end; ++next)
            dialog->outputMessage(QtInfoMsg, QMessageLogContext(), QStringLiteral("line %1").arg(next));
    };

    // Lines logged before the first Ctrl-L: it opens on the last one.
    logLines(200);
    window->toggle_visibility(&mainWindow);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    // The scroll range grows only after the dialog has laid out its text, so QTRY processes events
    // until it does.
    QTRY_VERIFY(bar->maximum() > 0);
    QTRY_COMPARE(bar->value(), bar->maximum());

    // Shown, it follows each new line.
    int maximumBefore = bar->maximum();
    logLines(50);
    QTRY_VERIFY(bar->maximum() > maximumBefore);
    QTRY_COMPARE(bar->value(), bar->maximum());

    // Scrolled up, the view stays on what the reader looks at.
    bar->setValue(bar->maximum() / 2);
    const int readingAt = bar->value();
    maximumBefore = bar->maximum();
    logLines(50);
    QTRY_VERIFY(bar->maximum() > maximumBefore);
    // This is compared at once, after the range has grown: a view scrolled up to the middle does
    // not jump to the bottom.
    QCOMPARE(bar->value(), readingAt);

    // Back at the bottom, it follows again.
    bar->setValue(bar->maximum());
    maximumBefore = bar->maximum();
    logLines(50);
    QTRY_VERIFY(bar->maximum() > maximumBefore);
    QTRY_COMPARE(bar->value(), bar->maximum());

    // Hidden and shown again with Ctrl-L after more lines: still on the last one.
    window->toggle_visibility(&mainWindow);
    logLines(200);
    window->toggle_visibility(&mainWindow);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QTRY_COMPARE(bar->value(), bar->maximum());
    QVERIFY(bar->maximum() > maximumBefore);
}

namespace {

// Child process: logs a fatal message through the log window and must abort.
int runFatalChild(bool inAnotherThread)
{
    // The window is never deleted, because the process aborts before it could be.
    auto *window = new LogWindow;
    logWindow() = window;
    // The browser changes before the line is printed and the process aborts.
    auto *browser = window->dialog()->findChild<QTextBrowser *>();
    QObject::connect(browser, &QTextBrowser::textChanged, browser, [browser] {
        // Each browser change is printed and flushed at once, so the parent reads it even though
        // the process aborts right after.
        std::fprintf(stdout, "browser: %s\n", qPrintable(browser->toPlainText()));
        std::fflush(stdout);
    });
    // The handler is installed permanently because this function is not expected to return.
    qInstallMessageHandler(logWindowMessageHandler);
    auto fail = [] { qFatal("Bad value %d", 7); };
    if (inAnotherThread) {
        std::unique_ptr<QThread> worker(QThread::create(fail));
        worker->start();
        // The wait has no timeout; the process aborts in the worker thread while this thread is
        // blocked here.
        worker->wait();
    } else {
        fail();
    }
    // This is reached only if qFatal did not abort; the parent then sees a normal exit and its
    // CrashExit check fails.
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // QApplication is created before the mode is read, so both the child and the test run have one
    // for their widgets.
    QApplication application(argc, argv);
    const QByteArray mode = qgetenv(modeVariable);
    if (mode == "fatal" || mode == "fatal-thread")
        return runFatalChild(mode == "fatal-thread");
    TestLogWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_log_window.moc"
