#pragma once

#include <QFont>

namespace Fonts {

// The fixed-width face of pages and history entries: "Monaco" where it is
// installed, else the desktop's fixed-width font, at the given size.
QFont fixedWidth(int pointSize);

} // namespace Fonts
