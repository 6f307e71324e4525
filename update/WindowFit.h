#pragma once

class QWidget;

namespace WindowFit {

// Keeps every text of a window whole: whenever what the window shows asks
// for more room (a label or bar appears, a text grows or wraps to more
// lines), the window grows to the height its layout needs at its width, and
// wider where a line cannot wrap. It never shrinks on its own.
void keepContentsWhole(QWidget *window);

} // namespace WindowFit
