#include "window_placement.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace zelk::desktop_common {

QRect fitInside(const QRect& wanted, const QRect& available, const QMargins& frame,
                const QSize& minimum) {
  // The largest contents that fit with their frame.
  const int widest = std::max(available.width() - frame.left() - frame.right(), 1);
  const int tallest = std::max(available.height() - frame.top() - frame.bottom(), 1);
  const int width = std::max(std::min(wanted.width(), widest), minimum.width());
  const int height = std::max(std::min(wanted.height(), tallest), minimum.height());
  // The contents' top left corner, moved only as far as the frame needs to come inside.
  const int left = available.left() + frame.left();
  const int top = available.top() + frame.top();
  const int right = available.left() + available.width() - frame.right() - width;
  const int bottom = available.top() + available.height() - frame.bottom() - height;
  const int x = std::max(left, std::min(wanted.x(), right));
  const int y = std::max(top, std::min(wanted.y(), bottom));
  return {x, y, width, height};
}

QRect availableAreaAt(const QPoint& where) {
  const QScreen* screen = QGuiApplication::screenAt(where);
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

void placeInside(QWidget& window, const QRect& wanted, const QRect& available) {
  QMargins frame = kUsualFrame;
  if (window.isVisible()) {
    const QRect outer = window.frameGeometry();
    const QRect inner = window.geometry();
    frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                     outer.right() - inner.right(), outer.bottom() - inner.bottom());
  }
  window.setGeometry(fitInside(wanted, available, frame, window.minimumSize()));
}

void placeOnScreen(QWidget& window, const QByteArray& remembered) {
  if (!remembered.isEmpty() && window.restoreGeometry(remembered)) {
    // A maximised window fills its screen's usable area already.
    if (window.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) return;
    // A remembered place may be on a screen that is gone or larger than this one.
    const QRect wanted = window.geometry();
    placeInside(window, wanted, availableAreaAt(wanted.center()));
    return;
  }
  // A window opens over its parent, else on the screen the pointer is on.
  const QWidget* parent = window.parentWidget();
  const QRect area =
      availableAreaAt(parent != nullptr ? parent->window()->geometry().center() : QCursor::pos());
  QRect wanted(QPoint(), window.size());
  wanted.moveCenter(area.center());
  placeInside(window, wanted, area);
}

}  // namespace zelk::desktop_common
