#pragma once

#include <QByteArray>
#include <QDebug>
#include <QStringList>

// What differs between the Qt versions the tool builds against (5.15 and 6),
// so that the rest of the code reads the same for both.

// Brings the toolkit to the same screen metrics on every version; called by
// main() before the application object exists. The main window scales its
// fixed layout itself, by the desktop's dots per inch over 96, and places
// every widget on whole device pixels, as Qt 5 leaves it to the program.
// Qt 6 would scale it a second time by the screen's device pixel ratio, at
// fractional positions, so its own scaling is switched off. On X11 Qt 6 also
// needs the resolution that Qt 5 takes from the X server when the desktop
// sets no Xft.dpi resource. Values the user sets in the environment win.
void prepareToolkit();

// The Xft.dpi entry of an X resource database (the root window's
// RESOURCE_MANAGER text) as Qt reads it, or 0 when there is no usable one.
int xftDotsPerInch(const QByteArray &resources);

// The X server's horizontal resolution from its screen size in pixels and
// millimetres, rounded to whole dots per inch; 0 when the size is unknown.
int serverDotsPerInch(int widthPixels, int widthMillimetres);

// A string list in the debug stream as Qt 5 writes it, ("a", "b"); Qt 6
// writes QList("a", "b"). Log lines keep the first form on either version.
struct LoggedStringList {
    const QStringList &items;
};
QDebug operator<<(QDebug debug, const LoggedStringList &list);
