#pragma once
// Where the desktop programs' windows open: inside the part of the screen that windows may
// use (the screen without its panels and docks), whatever size the windows would like and
// wherever they were last time.

#include <QByteArray>
#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

namespace zelk::desktop_common {

// Room a window manager's frame usually takes around a window's contents, for windows whose
// frame is not known yet (before they are first shown): a title bar and thin borders.
inline constexpr QMargins kUsualFrame{6, 36, 6, 6};

// The contents' rectangle of a window that would like to open at `wanted`, on a screen
// whose usable area is `available`, with `frame` around the contents. The window keeps
// `wanted` when its frame lies inside the area; otherwise it is moved inside, and where it
// is wider or taller than the area, narrowed or lowered to fit (never below `minimum`,
// which a caller keeps small enough for the smallest screen it serves).
QRect fitInside(const QRect& wanted, const QRect& available, const QMargins& frame = kUsualFrame,
                const QSize& minimum = {});

// The usable area of the screen a window at `where` opens on (the primary screen when no
// screen holds that point).
QRect availableAreaAt(const QPoint& where);

// Gives a top-level window the geometry fitInside gives for `wanted` on `available`, with
// the window's own frame when it has been shown, else the usual one.
void placeInside(QWidget& window, const QRect& wanted, const QRect& available);

// Places a top-level window before it is shown: at the place `remembered` holds (from
// QWidget::saveGeometry) when there is one, else at its present size centred over its parent
// or on the screen the pointer is on; either way inside the usable area of that screen.
void placeOnScreen(QWidget& window, const QByteArray& remembered = {});

}  // namespace zelk::desktop_common
