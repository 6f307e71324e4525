/*
 * Shrinks a window to its screen's free area less a frame allowance, then centres it; one that
 * already fits keeps its size and place.
 */
#include "window/ScreenFit.h"

#include <QApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>

#include <algorithm>

namespace ScreenFit {

QSize fittedSize(QSize wanted, QRect available, QMargins frame)
{
    const QSize room = available.marginsRemoved(frame).size();
    // The inner max keeps clamp's upper bound from falling below 1: an available width of 0 less
    // margins of 4 + 4 gives -8, so 1.
    return QSize(std::clamp(wanted.width(), 1, std::max(1, room.width())),
                 std::clamp(wanted.height(), 1, std::max(1, room.height())));
}

void fitToScreen(QWidget *window)
{
    QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    // The window manager's frame is not known before the window is shown:
    // room for a title bar and thin borders.
    const int title = std::max(24, window->style()->pixelMetric(QStyle::PM_TitleBarHeight) + 8);
    const QMargins frame(4, title, 4, 4);
    const QSize fitted = fittedSize(window->size(), available, frame);
    if (fitted == window->size())
        return;
    // Lowered before the resize, as Qt won't size a widget below its minimum.
    window->setMinimumSize(window->minimumSize().boundedTo(fitted));
    window->resize(fitted);
    const QRect room = available.marginsRemoved(frame);
    window->move(room.x() + (room.width() - fitted.width()) / 2, room.y() + (room.height() - fitted.height()) / 2);
}

} // namespace ScreenFit
