#include "update/WindowFit.h"

#include <QEvent>
#include <QLayout>
#include <QWidget>

#include <algorithm>

namespace {

class ContentsFit : public QObject {
public:
    explicit ContentsFit(QWidget *window) : QObject(window), window(window) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // A child shown or hidden, or a text changed, asks its window's
        // layout for a new layout; a window's own minimum size does not
        // count lines that wrap, so it is grown here.
        if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show)
            fit();
        return false;
    }

private:
    void fit()
    {
        QLayout *layout = window->layout();
        if (!layout)
            return;
        const QSize minimum = layout->totalMinimumSize();
        const int width = std::max(window->width(), minimum.width());
        int height = std::max(window->height(), minimum.height());
        if (layout->hasHeightForWidth())
            height = std::max(height, layout->totalHeightForWidth(width));
        if (width != window->width() || height != window->height())
            window->resize(width, height);
    }

    QWidget *window;
};

} // namespace

void WindowFit::keepContentsWhole(QWidget *window)
{
    new ContentsFit(window);
}
