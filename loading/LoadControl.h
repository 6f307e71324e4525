#pragma once

#include "window/PageAction.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class Page;
class QAction;
class QMainWindow;
class QPushButton;
class QWidget;

// Reload (F5, Ctrl+R) loads the current page again, a search with its query;
// Stop (Escape, the toolbar's Stop button) ends a running load at once.
// The actions and the button are the window's, bound once; each page
// attached keeps what its own Reload and Stop act on, and the window shows
// the current page's.
class LoadControl : public QObject {
    Q_OBJECT

public:
    // Adds Reload and Stop to the window's View menu, and the Stop button
    // right after `before` on its toolbar row; they act on `current`.
    LoadControl(QMainWindow *window, QWidget *before, PageAction::CurrentPage current, QObject *parent = nullptr);

    // Follows the loads of `page`: once for every page.
    void attachPage(Page *page);
    // Shows the current page's state again (after the current page changed).
    void showCurrentPage();

    // Whether the current page's load is running.
    bool isLoading() const;

    // The status text of a stopped load.
    static QString stoppedText() { return QStringLiteral("Stopped."); }

    QAction *reloadAction = nullptr;
    QAction *stopAction = nullptr;
    QPushButton *stopButton = nullptr;

public slots:
    // Loads the address of the current page's last load again (also after a
    // failure or a stop). It is not a Go: the back/forward list stays as it is.
    void reload();
    void stop();

signals:
    void stopped();

private:
    class PageLoadState;
    PageLoadState *stateOf(const Page *page) const;
    void reloadPage(Page &page);
    void stopPage(Page &page);

    PageAction::CurrentPage current;
    QHash<const Page *, QPointer<PageLoadState>> states;
};
