#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

// Where the tool's windows go on the desktop: always inside the screen's
// available geometry, the area that panels and docks leave free. Rectangles
// are in screen coordinates; a caller that places client rectangles passes the
// available area less the window's frame margins.

// The window moved the least distance that brings it inside `available`; one
// larger than the area keeps its size and is aligned to the area's top-left
// corner, so that its title and top edge stay reachable.
QRect keptInside(const QRect &window, const QRect &available);

// A window of `size` beside `anchor`, top edges aligned: its left edge on the
// anchor's right edge where it fits, else its right edge on the anchor's left
// edge, else inside the area on the side that hides less of the anchor. The
// size shrinks to the available area when it is larger.
QRect besideWindow(const QRect &anchor, const QSize &size, const QRect &available);

// What the window manager adds around the widget's client area; none before
// the window is managed (and none without a window manager).
QMargins windowFrameMargins(const QWidget &window);
