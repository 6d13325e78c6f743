/*
 * Gives the main window's parts what a screen reader needs. A factory, installed once, is
 * consulted by Qt when it first makes an interface for a widget, and it picks roles by class and
 * object name. The status line becomes a status bar named after its text, the ring markers and the
 * picture become graphics, and every other widget keeps Qt's default.
 * describeForAssistiveTechnology then sets names and descriptions from fixed texts and the product
 * model, so it runs after the labels, rings, install button and progress bar exist.
 */
#include "gui/accessibility.h"

#include "device/product_info.h"
#include "gui/circle.h"
#include "gui/gui_settings.h"
#include "gui/install_button.h"
#include "gui/main_window.h"
#include "gui/progress_bar.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QTextDocument>

namespace {

const QString statusLabelId = QStringLiteral("status_noDev");

// The status line as a status bar; its name is the text it shows, so that each
// new text reaches the screen reader as a change of name.
class StatusLineAccessible : public QAccessibleWidget
{
public:
    explicit StatusLineAccessible(QLabel *label)
        : QAccessibleWidget(label, QAccessible::StatusBar)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        // An explicitly set accessible name wins. Otherwise the label's text, stripped of markup,
        // is the name, so each new text is read out as a change of name.
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return plainTextOf(static_cast<const QLabel *>(widget())->text());
        return QAccessibleWidget::text(t);
    }
};

// Decided by class and object name, which exist before a widget is first shown
// and its interface is made and kept.
QAccessibleInterface *windowPartsFactory(const QString &, QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    if (!widget)
        return nullptr;
    if (auto *label = qobject_cast<QLabel *>(widget)) {
        if (label->objectName() == statusLineObjectName())
            return new StatusLineAccessible(label);
        // Returning nullptr lets Qt make its default interface for every other label.
        return nullptr;
    }
    // Circles are matched by class, so their object name need not exist yet; the picture is
    // matched only by its name.
    if (qobject_cast<Circle *>(widget) || widget->objectName() == pictureObjectName())
        return new QAccessibleWidget(widget, QAccessible::Graphic);
    return nullptr;
}

QString modelOf(const DesiredFirmware &desired)
{
    // Only the type is taken from the wanted firmware; the subtype is filled with a fixed value
    // before productModel names the model.
    ProductInfo product;
    product.type = desired.type;
    product.rawType = desired.type;
    product.subtype = {{0xFF, 0xFF, 0xFF}};
    return productModel(product);
}

void describeLabels(MainWindow &window)
{
    const QString prefix = QStringLiteral("label_");
    for (QLabel *label : window.findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly)) {
        // Example: "label_7a" gives id "7a", described as "Step 1 of 5". A prefixed label with an
        // unknown id gets the generic description, and labels without the prefix are skipped.
        const QString id = label->objectName().mid(prefix.size());
        if (!label->objectName().startsWith(prefix))
            continue;
        const QString description = labelDescription(id);
        label->setAccessibleDescription(description.isEmpty() ? QStringLiteral("Part of the instructions")
                                                              : description);
    }
}

void describePicture(MainWindow &window, const QString &model)
{
    // The central widget is the area the window's constructor named as the picture.
    QWidget *picture = window.centralWidget();
    if (!picture)
        return;
    picture->setAccessibleName(QStringLiteral("Picture of the %1's control panel").arg(model));
    picture->setAccessibleDescription(
        QStringLiteral("The display, the SET dial and the row of buttons LIGHT, MODE, CH/GR, ZOOM, LIGHT "
                       "and TEST, as they look on the unit"));
}

void describeRings(MainWindow &window)
{
    // Only direct children of the window are searched, which is where createMainWindow creates the
    // rings.
    for (QWidget *ring : window.findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!ring->objectName().startsWith(QStringLiteral("circle_")))
            continue;
        ring->setAccessibleName(QStringLiteral("Red ring: the button to hold"));
        ring->setAccessibleDescription(
            QStringLiteral("Marks the left continuous light button (LIGHT) in the picture, the button that "
                           "step 3 asks you to press and hold while connecting the power cable"));
    }
}

} // namespace

QString plainTextOf(const QString &labelText)
{
    // Text that does not look like rich text is returned unchanged, spaces included. Rich text is
    // parsed as HTML and its plain text is trimmed.
    if (!Qt::mightBeRichText(labelText))
        return labelText;
    QTextDocument document;
    document.setHtml(labelText);
    return document.toPlainText().trimmed();
}

QString labelDescription(const QString &labelId)
{
    // Built once; value() gives an empty string for any id not listed.
    static const QHash<QString, QString> descriptions = {
        {QStringLiteral("2"), QStringLiteral("Title: the product this tool upgrades")},
        {QStringLiteral("3"), QStringLiteral("Title")},
        {QStringLiteral("4"), QStringLiteral("The firmware version this tool installs")},
        {QStringLiteral("4_hdr"), QStringLiteral("The firmware version this tool installs")},
        {QStringLiteral("5"), QStringLiteral("Introduction to the steps")},
        {QStringLiteral("7a"), QStringLiteral("Step 1 of 5")},
        {QStringLiteral("7b"), QStringLiteral("Step 2 of 5")},
        {QStringLiteral("7c"), QStringLiteral("Step 3 of 5")},
        {QStringLiteral("9"), QStringLiteral("Step 4 of 5")},
        {QStringLiteral("8b2"), QStringLiteral("Step 5 of 5")},
        {statusLabelId, QStringLiteral("Status line: the unit the tool sees connected, and what to do next")},
        {QStringLiteral("sim_mode"), QStringLiteral("The tool works with a simulated unit, not a real one")},
        {QStringLiteral("debug_mode"), QStringLiteral("The tool runs in debug mode")},
    };
    return descriptions.value(labelId);
}

QString pictureObjectName()
{
    return QStringLiteral("picture");
}

QString statusLineObjectName()
{
    // Gives "label_status_noDev", the object name createLabels gives the label whose id is the
    // status line's.
    return QStringLiteral("label_") + statusLabelId;
}

void installAccessibleWindowParts()
{
    // The flag keeps the factory from being installed again for each window built.
    static bool installed = false;
    if (installed)
        return;
    QAccessible::installFactory(windowPartsFactory);
    installed = true;
}

void describeForAssistiveTechnology(MainWindow &window, const GuiContext &context)
{
    const QString model = modelOf(context.desired);
    window.setAccessibleDescription(
        QStringLiteral("Installs firmware into the %1 flash unit connected by USB in its upgrade mode").arg(model));
    describeLabels(window);
    describePicture(window, model);
    describeRings(window);
    // Either may be absent; only the parts present get a description.
    if (window.installButton)
        window.installButton->setAccessibleDescription(
            QStringLiteral("Step 5 of 5: installs the firmware into the connected unit. Available once a "
                           "unit that can be upgraded is connected"));
    if (window.progressBar)
        window.progressBar->setAccessibleDescription(
            QStringLiteral("Progress of the firmware upgrade; its name is the step it shows"));
}
