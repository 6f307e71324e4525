#pragma once

#include <QObject>

class QAction;
class QMainWindow;
class QTextEdit;

// Zoom of the page font (Ctrl++, Ctrl+-, Ctrl+0, Ctrl+wheel) in steps, from
// half to three times the normal size. The font stays the fixed-width page
// font at every size; the history lists follow; the zoom holds for later
// pages and the next run.
class PageZoom : public QObject {
    Q_OBJECT

public:
    // Its actions go into the View menu of `window`; `page` shows the zoom.
    PageZoom(QMainWindow *window, QTextEdit *page, QObject *parent = nullptr);

    // The zoom factor now (1 is the normal size).
    double factor() const;

    QAction *zoomInAction = nullptr;
    QAction *zoomOutAction = nullptr;
    QAction *resetAction = nullptr;

public slots:
    void zoomIn();
    void zoomOut();
    void resetZoom();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setStep(int step);

    QTextEdit *page;
    int step = 0;       // index into the factors
    int wheelDelta = 0; // a fine-grained wheel's turn not yet a whole step
};
