/*
 * Prepares the process environment before Qt starts, so that Qt 6 lays out the window with Qt 5's
 * metrics, and supplies the parsing and formatting helpers this needs. prepareToolkit switches off
 * Qt 6's own high-DPI scaling. When xcb is about to be used, it reads the root window's resources
 * and, only when they hold no usable Xft.dpi, puts the X server's resolution into QT_FONT_DPI.
 * Variables already set in the environment are never overwritten.
 */
#include "app/toolkit_version.h"

#include <QList>
#include <QtGlobal>

#include <cmath>

#if QT_VERSION_MAJOR >= 6 && defined(UPDATER_HAVE_XCB)
#include <xcb/xcb.h>

#include <cstdlib>
#endif

int xftDotsPerInch(const QByteArray &resources)
{
    // xrdb writes "name:<TAB>value" lines; Qt honours only this form, takes the
    // last readable entry and rounds a fractional one (older GNOME wrote those).
    static const QByteArray prefix("Xft.dpi:\t");
    int dotsPerInch = 0;
    const QList<QByteArray> lines = resources.split('\n');
    for (const QByteArray &line : lines) {
        // A line with a space instead of the tab, or with leading blanks, is not taken as an
        // entry.
        if (!line.startsWith(prefix))
            continue;
        const QByteArray value = line.mid(prefix.size());
        bool ok = false;
        int parsed = value.toInt(&ok);
        // A fractional value is rounded: "Xft.dpi:\t96.5" gives 97.
        if (!ok)
            parsed = qRound(value.toDouble(&ok));
        if (ok)
            dotsPerInch = parsed;
    }
    // A last readable entry that is zero or negative gives 0.
    return dotsPerInch > 0 ? dotsPerInch : 0;
}

int serverDotsPerInch(int widthPixels, int widthMillimetres)
{
    if (widthPixels <= 0 || widthMillimetres <= 0)
        return 0;
    // There are 25.4 millimetres in an inch, so 1920 pixels over 508 mm gives 96.
    return int(std::lround(25.4 * widthPixels / widthMillimetres));
}

QDebug operator<<(QDebug debug, const LoggedStringList &list)
{
    const QDebugStateSaver saver(debug);
    // The saver restores the stream's spacing on return, so nospace stays local to this list.
    debug.nospace() << '(';
    for (int i = 0; i < int(list.items.size()); ++i) {
        if (i > 0)
            debug << ", ";
        debug << list.items.at(i);
    }
    debug << ')';
    return debug;
}

#if QT_VERSION_MAJOR >= 6
namespace {

#if defined(UPDATER_HAVE_XCB)
bool platformWillBeXcb()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    // An explicit platform decides, and "xcb:" carries options after the name.
    if (!platform.isEmpty())
        return platform == "xcb" || platform.startsWith("xcb:");
    // Otherwise xcb is assumed only when an X display is set and no Wayland display is.
    return qEnvironmentVariableIsSet("DISPLAY") && !qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
}

QByteArray rootResources(xcb_connection_t *connection, xcb_window_t root)
{
    const xcb_get_property_cookie_t cookie = xcb_get_property(
        connection, 0, root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0, 1u << 20);
    xcb_get_property_reply_t *reply = xcb_get_property_reply(connection, cookie, nullptr);
    if (!reply)
        return QByteArray();
    const QByteArray text(static_cast<const char *>(xcb_get_property_value(reply)),
                          xcb_get_property_value_length(reply));
    std::free(reply);
    return text;
}

// The resolution Qt 5 uses as the logical one on X11 when Xft.dpi is not set;
// 0 when Xft.dpi is set (Qt 6 reads it itself) or there is no X display.
int x11ResolutionWithoutXftDpi()
{
    int screenNumber = 0;
    xcb_connection_t *connection = xcb_connect(nullptr, &screenNumber);
    int dotsPerInch = 0;
    if (!xcb_connection_has_error(connection)) {
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
        // xcb_connect reports the screen named by DISPLAY; stepping stops early if the server
        // lists fewer screens.
        for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
            xcb_screen_next(&screens);
        if (screens.rem > 0 && xftDotsPerInch(rootResources(connection, screens.data->root)) == 0)
            dotsPerInch = serverDotsPerInch(screens.data->width_in_pixels, screens.data->width_in_millimeters);
    }
    // The connection is freed whether or not it failed.
    xcb_disconnect(connection);
    return dotsPerInch;
}
#endif

} // namespace
#endif

void prepareToolkit()
{
#if QT_VERSION_MAJOR >= 6
    if (!qEnvironmentVariableIsSet("QT_ENABLE_HIGHDPI_SCALING"))
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
#if defined(UPDATER_HAVE_XCB)
    // A resolution from Xft.dpi is left to Qt 6, which reads it itself.
    if (!qEnvironmentVariableIsSet("QT_FONT_DPI") && platformWillBeXcb()) {
        const int dotsPerInch = x11ResolutionWithoutXftDpi();
        if (dotsPerInch > 0)
            qputenv("QT_FONT_DPI", QByteArray::number(dotsPerInch));
    }
#endif
#endif
}
