#pragma once

#include <QWidget>

namespace OverWindow {

// Puts one of the program's own dialogs or windows over `window` (it stays
// a window of the kind it is), shown again when it was on show: it goes with
// the window it stands over, and is blocked and minimised with it.
inline void move(QWidget *widget, QWidget *window)
{
    if (!widget || !window || widget->parentWidget() == window)
        return;
    const bool shown = widget->isVisible();
    widget->setParent(window, widget->windowFlags());
    if (shown)
        widget->show();
}

} // namespace OverWindow
