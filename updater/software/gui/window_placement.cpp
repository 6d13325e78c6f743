/*
 * Places rectangles so that they stay inside a screen's free area. keptInside clamps each axis on
 * its own. besideWindow tries the anchor's right side, then its left, then takes the side that
 * covers less of the anchor.
 */
#include "gui/window_placement.h"

#include <QWidget>

#include <algorithm>

namespace {

// The start of a span of `length` moved into [first, last]; a span longer than
// the range starts at `first`.
int keptInRange(int start, int length, int first, int last)
{
    // Example: start 900 with length 200 in [0, 999] gives 800. Length 1200 gives a latest start
    // of -200, so the span starts at 0.
    const int latestStart = last - length + 1;
    return std::max(first, std::min(start, latestStart));
}

qint64 overlapArea(const QRect &a, const QRect &b)
{
    const QRect common = a.intersected(b);
    return common.isEmpty() ? 0 : qint64(common.width()) * common.height();
}

} // namespace

QRect keptInside(const QRect &window, const QRect &available)
{
    // An empty area leaves the window where it is.
    if (available.isEmpty())
        return window;
    const int x = keptInRange(window.x(), window.width(), available.left(), available.right());
    const int y = keptInRange(window.y(), window.height(), available.top(), available.bottom());
    return QRect(QPoint(x, y), window.size());
}

QRect besideWindow(const QRect &anchor, const QSize &size, const QRect &available)
{
    const QSize bounded = available.isEmpty() ? size : size.boundedTo(available.size());
    const QRect right(QPoint(anchor.right(), anchor.top()), bounded);
    const QRect left(QPoint(anchor.left() - bounded.width() + 1, anchor.top()), bounded);
    if (available.isEmpty())
        return right;

    const QRect rightInside = keptInside(right, available);
    const QRect leftInside = keptInside(left, available);
    // A side fits when keeping the window inside moves it only up or down.
    if (rightInside.x() == right.x())
        return rightInside;
    if (leftInside.x() == left.x())
        return leftInside;
    return overlapArea(leftInside, anchor) < overlapArea(rightInside, anchor) ? leftInside : rightInside;
}

QMargins windowFrameMargins(const QWidget &window)
{
    const QRect frame = window.frameGeometry();
    const QRect client = window.geometry();
    // The frame's extra width on each side; every side is zero when frame and client coincide.
    return QMargins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                    frame.bottom() - client.bottom());
}
