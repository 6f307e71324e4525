#pragma once

#include <QIcon>
#include <QTabBar>

class QObject;

// The window's tab bar: one tab per page, named after the page, with its
// address as the tooltip and a mark while it loads. It hides itself while
// the window has a single page, so that such a window looks as it did
// before there were tabs. Tabs can be dragged to a new order; a tab knows
// its page by pointer (it does not own it), and goes when the page does.
class PageTabs : public QTabBar {
    Q_OBJECT
public:
    // The longest name and tooltip shown; longer ones are cut there (a
    // selector may be megabytes long).
    static constexpr qsizetype MaxNameLength = 200;
    static constexpr qsizetype MaxToolTipLength = 2000;

    explicit PageTabs(QWidget *parent = nullptr);
    ~PageTabs() override;

    // A page's name for its tab: the last part of the selector, else the
    // host; "New Tab" before the page has an address. Shown as server text
    // is (hidden controls written out).
    static QString pageName(const QString &address);

    // Adds a tab for the page at a position (the end when out of range) and
    // returns where it went; the current tab stays as it was.
    int addPage(QObject *page, const QString &address = QString(), int at = -1);
    void removePage(QObject *page);
    // -1 for a page without a tab.
    int indexOf(const QObject *page) const;
    QObject *pageAt(int index) const;

    // The page's address (what its load was started for): the tab's name
    // and tooltip follow it.
    void setAddress(QObject *page, const QString &address);
    QString address(int index) const;
    // The page loads: its tab shows the busy mark.
    void setBusy(QObject *page, bool busy);
    bool isBusy(int index) const;

signals:
    // The menu of the tab at `index` is asked for (a right click on it, or
    // the menu key: the current tab), to open at `globalPos`.
    void tabMenuRequested(int index, const QPoint &globalPos);
    // The tab at `index` was dragged off the bar and let go at `globalPos`.
    void tabDraggedOut(int index, const QPoint &globalPos);

protected:
    QSize tabSizeHint(int index) const override;
    QSize minimumTabSizeHint(int index) const override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void showPage(int index);
    // The page of the tab the left button went down on.
    QObject *pressedPage = nullptr;
    QIcon busyIcon() const;
};
