#pragma once

#include <QFont>

namespace Fonts {

// The fixed-width face of pages and history entries: "Monaco" where it is
// installed, else the desktop's fixed-width font, at the given size times
// the zoom factor.
QFont fixedWidth(int pointSize);

// The zoom factor of pages and the history lists (1 is no zoom); set by the
// zoom component, read by whoever builds a page, on any thread.
void setZoom(double factor);
double zoom();

} // namespace Fonts
