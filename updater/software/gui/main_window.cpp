/*
 * Builds the fixed-size main window from a design 665 by 517 pixels in size, scaled by the
 * screen's logical resolution. createMainWindow fixes the order of construction. It makes the
 * window, the install button and the labels from the settings, then the progress bar, then runs a
 * second geometry pass that lays the bar over the button. The ring markers come next and the
 * accessible descriptions last. downloadMode decides whether the install button is enabled; each
 * change emits downloadModeChanged, which updateDownloadMode follows.
 */
#include "gui/main_window.h"

#include "app/workdir.h"
#include "device/product_info.h"
#include "gui/accessibility.h"
#include "gui/circle.h"
#include "gui/fonts.h"
#include "gui/gui_settings.h"
#include "gui/install_button.h"
#include "gui/progress_bar.h"
#include "gui/style_sheets.h"
#include "gui/window_placement.h"

#include <QDebug>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QStyle>

#include <cmath>

namespace {

const int designWidth = 665;
const int designHeight = 517;
const int designDropDown = 50;
const QRect designButtonRect(207, 417, 250, 40);
const int designHeaderWidth = 228;

const QString statusLabelId = QStringLiteral("status_noDev");

int truncated(double value)
{
    // Cuts toward zero and is used for sizes; positions go through roundedDesignValue instead.
    return static_cast<int>(value);
}

double screenScaleFactor()
{
    // macOS reports its own logical resolution; the picture is drawn unscaled there.
    if (buildPlatform() == platform::MacOS)
        return 1.0;
    const QScreen *screen = QGuiApplication::primaryScreen();
    // Whole dots per inch, as the desktop and the font sizes use them: X servers
    // without an Xft.dpi setting derive a fractional value (119.97 for 120) from
    // the screen's size in millimetres, which would make every truncated size one
    // pixel short.
    return screen ? qRound(screen->logicalDotsPerInchX()) / 96.0 : 1.0;
}

QString productNameOf(const DesiredFirmware &desired)
{
    ProductInfo product;
    product.type = desired.type;
    product.rawType = desired.type;
    product.subtype = {{0xFF, 0xFF, 0xFF}};
    return productDisplayName(product);
}

bool isLeftTopHeader(const QString &id)
{
    return id == QLatin1String("2") || id == QLatin1String("3");
}

bool isRightTopHeader(const QString &id)
{
    return id == QLatin1String("4") || id == QLatin1String("4_hdr");
}

} // namespace

int roundedDesignValue(double value)
{
    // Rounds halves upward: 2.5 gives 3 and -2.5 gives -2.
    return static_cast<int>(std::floor(value + 0.5));
}

MainWindow::MainWindow(const GuiContext &, QWidget *parent)
    : QMainWindow(parent)
    , centralArea(new QWidget(this))
{
    installAccessibleWindowParts();
    centralArea->setObjectName(pictureObjectName());
    setStyleSheet(mainWindowStyleSheet());
    scaleFactor = screenScaleFactor();
    setCentralWidget(centralArea);
    applyGeometry();
    downloadMode = false;
    emit downloadModeChanged();
    // Connected after the first emit, so that emit reaches no slot made here; createMainWindow
    // calls updateDownloadMode itself.
    connect(this, &MainWindow::downloadModeChanged, this, &MainWindow::updateDownloadMode);
}

void MainWindow::applyGeometry()
{
    const double s = scaleFactor;
    // Example at 1.25: 665 by 517 becomes 831 by 646 with fractions cut off, while the centring
    // size below is rounded.
    setFixedSize(truncated(designWidth * s), truncated(designHeight * s));

    const QScreen *screen = QGuiApplication::primaryScreen();
    const QRect whole = screen ? screen->geometry() : QRect();
    const QSize size(roundedDesignValue(designWidth * s), roundedDesignValue(designHeight * s));
    QRect placed = QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size, whole);
    // The drop of 50 design pixels becomes 63 at 1.25, since 62.5 is rounded up.
    placed.translate(0, roundedDesignValue(designDropDown * s));
    // Centred on the whole screen and dropped a little, but never under a panel
    // or past the screen's edge, where the status line would be hidden.
    const QRect available = screen ? screen->availableGeometry() : QRect();
    setGeometry(keptInside(placed, available.marginsRemoved(windowFrameMargins(*this))));

    // At 1.25 the button box at 207, 417, 250 by 40 becomes 258, 521, 312 by 50.
    const QRect buttonRect(truncated(designButtonRect.x() * s), truncated(designButtonRect.y() * s),
                           truncated(designButtonRect.width() * s),
                           truncated(designButtonRect.height() * s));
    // Both are absent on the constructor's call, so only the later call from createMainWindow
    // places them.
    if (installButton)
        installButton->setGeometry(buttonRect);
    if (progressBar) {
        progressBar->setGeometry(buttonRect);
        // The bar shares the button's box and stays hidden until a run shows it.
        progressBar->hide();
    }
}

void MainWindow::createLabels(const GuiContext &context, bool simulatorFlag)
{
    const double s = scaleFactor;
    // The window is shown first, and labels added to a shown window stay hidden until their own
    // show() below.
    show();
    for (const LabelSetting &entry : context.settings.labels) {
        if (!entry.create) {
            // A non-created "8b2" entry gives the install button its text instead, so the button
            // must exist before this runs. Other non-created entries are skipped, except
            // "sim_mode" in simulator mode.
            if (entry.id == QLatin1String("8b2") && installButton) {
                installButton->setText(entry.text);
                continue;
            }
            if (!(entry.id == QLatin1String("sim_mode") && simulatorFlag))
                continue;
        }
        if (entry.text.isEmpty())
            continue;

        // Named before it has text: assistive technology may look at it from then on.
        auto *label = new QLabel(this);
        label->setObjectName(QStringLiteral("label_") + entry.id);
        label->setText(entry.text);
        // The entry's text is a template: "2" takes the product name and "4" the firmware
        // revision.
        if (entry.id == QLatin1String("2"))
            label->setText(entry.text.arg(productNameOf(context.desired)));
        else if (entry.id == QLatin1String("4"))
            label->setText(entry.text.arg(context.desired.revision));

        if (isLeftTopHeader(entry.id))
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        else if (isRightTopHeader(entry.id))
            label->setAlignment(Qt::AlignRight | Qt::AlignTop);

        if (entry.id == statusLabelId)
            statusLabel = label;

        applyLabelFont(*label, entry);

        const QFontMetrics metrics(label->font());
        int width = metrics.horizontalAdvance(label->text());
        // One line height per line of text; the width is the advance of the whole text.
        const int height = (label->text().count(QLatin1Char('\n')) + 1) * metrics.height();
        if (isRightTopHeader(entry.id)) {
            // Right-aligned headers get a fixed box so that their alignment has a right edge: 228
            // design pixels, 285 at 1.25.
            width = truncated(designHeaderWidth * s);
            qInfo() << "Overriding width to " << width << "for text:" << entry.text;
        }
        label->resize(width, height);

        label->setStyleSheet(entry.white ? whiteLabelStyleSheet() : blackLabelStyleSheet());
        // An entry with x or y at zero or below stays where a new child is put.
        if (entry.x > 0 && entry.y > 0)
            label->move(roundedDesignValue(entry.x * s), roundedDesignValue(entry.y * s));
        label->show();
    }
}

void MainWindow::enableDownload()
{
    downloadMode = true;
    emit downloadModeChanged();
}

void MainWindow::disableDownload()
{
    downloadMode = false;
    emit downloadModeChanged();
}

void MainWindow::toggleDownload()
{
    downloadMode = !downloadMode;
    emit downloadModeChanged();
}

void MainWindow::updateDownloadMode()
{
    if (installButton) {
        qInfo() << "MainWindow downloadMode: setEnabled" << downloadMode;
        installButton->setEnabled(downloadMode);
        // Space presses it at once, and a screen reader says what it is.
        if (downloadMode && !focusWidget())
            installButton->setFocus(Qt::OtherFocusReason);
    }
    qInfo() << "Download " << (downloadMode ? "enabled" : "disabled");
}

void MainWindow::keyPressEvent(QKeyEvent *event)
{
    // Modifiers are not looked at, and other keys are not passed on.
    switch (event->key()) {
    // A toggles whether installing is allowed; Q and Escape end the window through finished.
    case Qt::Key_A:
        toggleDownload();
        break;
    case Qt::Key_Q:
    case Qt::Key_Escape:
        emit finished();
        break;
    default:
        break;
    }
}

MainWindow *createMainWindow(const GuiContext &context, QWidget *parent, bool simulatorFlag)
{
    // The status line is required; without its text the program stops here.
    if (context.settings.labelText(statusLabelId).isEmpty())
        qFatal("No message with id '%s' found, aborting", statusLabelId.toLocal8Bit().constData());

    auto *window = new MainWindow(context, parent);

    // Created before the labels because createLabels may set its text.
    window->installButton = new InstallButton(window);
    setUpInstallButton(*window->installButton);

    window->createLabels(context, simulatorFlag);
    window->updateDownloadMode();

    window->progressBar = new ProgressBar(window);
    window->progressBar->setObjectName(QStringLiteral("progressBar"));
    // In this second pass both the install button and the progress bar exist and get their box.
    window->applyGeometry();

    const double s = window->scaleFactor;
    for (const CircleSetting &setting : context.settings.circles) {
        auto *circle = new Circle(roundedDesignValue(setting.x * s), roundedDesignValue(setting.y * s),
                                  static_cast<int>(setting.radius * s),
                                  static_cast<int>(setting.penWidth * s), setting.color, window);
        circle->setObjectName(QStringLiteral("circle_") + setting.name);
        circle->show();
    }
    // Runs last, since it finds the labels, rings, button and bar by their names.
    describeForAssistiveTechnology(*window, context);
    return window;
}
