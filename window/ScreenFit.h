#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

// The first size of a window, fitted to the screen it opens on: at a large
// scale factor (2 on a 1920 x 1080 screen leaves 960 x 540) the window's own
// size would put its bottom, and the status bar, off the screen.
namespace ScreenFit {

// The size a window that wants `wanted` takes on a screen whose free area is
// `available`, leaving room for a frame of `frame` around it; its minimum
// size gives way too when the screen is smaller still.
QSize fittedSize(QSize wanted, QRect available, QMargins frame);

// Fits a window not shown yet to its screen, and centres it there when it
// had to shrink.
void fitToScreen(QWidget *window);

} // namespace ScreenFit
