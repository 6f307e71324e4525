#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class PageView;
class QAction;
class QMainWindow;

// Zoom of the page font (Ctrl++, Ctrl+-, Ctrl+0, Ctrl+wheel) in steps, from
// half to three times the normal size. The font stays the fixed-width page
// font at every size; the history lists follow; the zoom holds for later
// pages and the next run. The actions are the window's, bound once; each
// page view attached takes the zoom and Ctrl+wheel.
class PageZoom : public QObject {
    Q_OBJECT

public:
    explicit PageZoom(QMainWindow *window, QObject *parent = nullptr);

    // A page's view: it shows its page at the zoom, now and as it changes,
    // and Ctrl+wheel over it zooms.
    void attach(PageView *view);

    // The zoom factor now (1 is the normal size).
    double factor() const;
    // Its step, for another window's zoom to follow.
    int zoomStep() const { return step; }

    QAction *zoomInAction = nullptr;
    QAction *zoomOutAction = nullptr;
    QAction *resetAction = nullptr;

public slots:
    void zoomIn();
    void zoomOut();
    void resetZoom();
    // Another window was zoomed: this one's pages and actions follow.
    void followStep(int otherStep);

signals:
    // The zoom changed (by the user, or following another window).
    void stepChanged(int step);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setStep(int step);
    static void applyTo(PageView *view);

    QList<QPointer<PageView>> views;
    int step = 0;       // index into the factors
    int wheelDelta = 0; // a fine-grained wheel's turn not yet a whole step
};
