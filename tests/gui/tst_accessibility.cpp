// What assistive technology learns about the main window, through the same
// interfaces the desktop's accessibility bridge reads: roles, names and
// descriptions, and the keyboard path to the install button. That the changes
// reach a screen reader is seen over the real accessibility bus by
// tests/accessibility.
#include "gui/accessibility.h"
#include "gui/fonts.h"
#include "gui/gui_settings.h"
#include "gui/install_button.h"
#include "gui/main_window.h"
#include "gui/progress_bar.h"
#include "support/log_capture.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

// Checks what an accessibility client reads from the main window through QAccessible interfaces:
// each part's role, name and description, and the focus that enabling installation moves to the
// install button. A fresh window is built for every test from an embedded context with the
// settings resource and the desired product, while a LogCapture keeps the log quiet. Tests find
// parts by object name, fetch their accessible interface and compare texts; some first change a
// part's text or state to show that the name follows it.
Q_DECLARE_METATYPE(QAccessible::Role)

namespace {

// The desired product is named ARC31, type 4, revision 2.4.0, the same revision the DFU tests
// expect from the embedded image.
GuiContext embeddedContext()
{
    GuiContext context;
    context.settings.load(QStringLiteral(":resources/settings_GUI.json"));
    context.desired.name = QStringLiteral("ARC31");
    context.desired.type = 4;
    context.desired.revision = QStringLiteral("2.4.0");
    return context;
}

// Returns null for a missing object, so a wrong object name fails the QVERIFY2 that prints the
// name instead of crashing.
QAccessibleInterface *accessibleOf(QObject *object)
{
    return object ? QAccessible::queryAccessibleInterface(object) : nullptr;
}

} // namespace

class TestAccessibility : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Builds a new window per test, so changes made by one test, such as the progress bar's
    // format, do not reach the next.
    void init();
    void cleanup();

    void partsSayWhatTheyAre_data();
    void partsSayWhatTheyAre();
    void everyLabelHasADescription();
    void statusLineIsNamedByItsCurrentText();
    void progressBarNameIsTheTextItShows();
    void enabledInstallButtonTakesTheFocusAndSpacePressesIt();

private:
    // Destroyed in cleanup before the log capture, so messages logged while the window is torn
    // down are still captured.
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<LogCapture> quiet;
};

void TestAccessibility::initTestCase()
{
    // Sets the font once for the whole run, before any window is built.
    setDefaultFont();
}

void TestAccessibility::init()
{
    // The capture is created before the window so that messages logged during construction are
    // caught too.
    quiet = std::make_unique<LogCapture>();
    window.reset(createMainWindow(embeddedContext(), nullptr, true));
}

void TestAccessibility::cleanup()
{
    window.reset();
    quiet.reset();
}

void TestAccessibility::partsSayWhatTheyAre_data()
{
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QAccessible::Role>("role");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");

    QTest::newRow("the picture shows the product's control panel")
        << pictureObjectName() << QAccessible::Graphic << QStringLiteral("Picture of the Arc-31's control panel")
        << QStringLiteral("The display, the SET dial and the row of buttons LIGHT, MODE, CH/GR, ZOOM, LIGHT and "
                          "TEST, as they look on the unit");
    QTest::newRow("the ring marks the button to hold")
        << QStringLiteral("circle_Head-button") << QAccessible::Graphic
        << QStringLiteral("Red ring: the button to hold")
        << QStringLiteral("Marks the left continuous light button (LIGHT) in the picture, the button that step 3 "
                          "asks you to press and hold while connecting the power cable");
    // The name keeps the line breaks of the text but none of its markup.
    QTest::newRow("the status line is a status bar named by its text without markup")
        << statusLineObjectName() << QAccessible::StatusBar
        << QStringLiteral("Note: Once the update is finished you need to connect Arc-31 to the\nLumarex app to "
                          "register that it is updated. Otherwise you will continue\nto receive email "
                          "notifications about updating your Arc-31.")
        << QStringLiteral("Status line: the unit the tool sees connected, and what to do next");
    QTest::newRow("a step is named by its text")
        << QStringLiteral("label_7b") << QAccessible::StaticText << QStringLiteral("2. Wait at least 2 minutes")
        << QStringLiteral("Step 2 of 5");
    QTest::newRow("the install button is named by its text")
        << QStringLiteral("GUI_8") << QAccessible::Button << QStringLiteral("5. Click to start upgrade")
        << QStringLiteral("Step 5 of 5: installs the firmware into the connected unit. Available once a unit "
                          "that can be upgraded is connected");
    // Its name is empty here because the bar shows no step yet.
    QTest::newRow("the hidden progress bar")
        << QStringLiteral("progressBar") << QAccessible::ProgressBar << QString()
        << QStringLiteral("Progress of the firmware upgrade; its name is the step it shows");
}

void TestAccessibility::partsSayWhatTheyAre()
{
    QFETCH(QString, objectName);
    QFETCH(QAccessible::Role, role);
    QFETCH(QString, name);
    QFETCH(QString, description);

    QAccessibleInterface *part = accessibleOf(window->findChild<QWidget *>(objectName));
    QVERIFY2(part, qPrintable(objectName));
    QCOMPARE(part->role(), role);
    QCOMPARE(part->text(QAccessible::Name), name);
    QCOMPARE(part->text(QAccessible::Description), description);
}

void TestAccessibility::everyLabelHasADescription()
{
    const QList<QLabel *> labels = window->findChildren<QLabel *>();
    // The count is pinned at nine, so adding or removing a label makes this test fail until it is
    // looked at.
    QCOMPARE(labels.size(), 9);
    for (QLabel *label : labels) {
        QAccessibleInterface *part = accessibleOf(label);
        QVERIFY2(!part->text(QAccessible::Name).isEmpty(), qPrintable(label->objectName()));
        QVERIFY2(!part->text(QAccessible::Description).isEmpty(), qPrintable(label->objectName()));
    }
}

void TestAccessibility::statusLineIsNamedByItsCurrentText()
{
    // The text is set with an HTML span; the accessible name must be the plain text inside it.
    window->statusLabel->setText(QStringLiteral(
        "<span style=\"color:#000000; font-size:9pt\">Connected to a Arc-31 with firmware version 2.3.1</span>"));
    QCOMPARE(accessibleOf(window->statusLabel)->text(QAccessible::Name),
             QStringLiteral("Connected to a Arc-31 with firmware version 2.3.1"));
}

void TestAccessibility::progressBarNameIsTheTextItShows()
{
    ProgressBar *bar = window->progressBar;
    // Starting automatic progress sets the text shown, which must also become the name.
    bar->startAutoProgress(QStringLiteral("Upgrading firmware"), 60.0);
    QCOMPARE(accessibleOf(bar)->text(QAccessible::Name), QStringLiteral("Upgrading firmware"));

    // The timer is stopped first so the value does not move while the format and value are set by
    // hand.
    bar->timer->stop();
    bar->setValue(bar->maximum());
    bar->setFormat(QStringLiteral("Done. Disconnect USB cable."));
    QCOMPARE(accessibleOf(bar)->text(QAccessible::Name), QStringLiteral("Done. Disconnect USB cable."));

    // A format with the percentage changes its text, and so its name, with the value.
    bar->setFormat(QStringLiteral("%p%"));
    bar->setValue(42);
    QCOMPARE(accessibleOf(bar)->text(QAccessible::Name), QStringLiteral("42%"));
}

void TestAccessibility::enabledInstallButtonTakesTheFocusAndSpacePressesIt()
{
    // Focus is only given to an active window, so activation is waited for before focus is
    // checked.
    QApplication::setActiveWindow(window.get());
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QSignalSpy clicked(window->installButton, &QPushButton::clicked);

    // Nothing has the focus before download is enabled; afterwards it must be the install button,
    // and the accessible state must say so.
    QCOMPARE(QApplication::focusWidget(), nullptr);
    window->enableDownload();
    QCOMPARE(QApplication::focusWidget(), window->installButton);
    QVERIFY(accessibleOf(window->installButton)->state().focused);

    // Space is sent to whatever has the focus, so the single click shows the focus really is on
    // the button.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QCOMPARE(clicked.count(), 1);
}

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
