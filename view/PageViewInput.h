#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <functional>

class QTextBrowser;
class QTextDocument;
class QEvent;
class QUrl;

// What the page view does not do by itself for a page of menu lines:
// - link activation (mouse or keyboard) hands over the raw link target of
//   the run that is activated; the view's own signal carries a QUrl, which
//   may rewrite it (e.g. "gophersearch://h||70||/x", or "%41" to "A");
// - a triple click selects the one line under the pointer, not the whole
//   paragraph of menu lines around it (dragging or Shift+clicking on from it
//   selects whole lines);
// - Tab and Shift+Tab move to a link scrolling no more than it takes to show
//   the link's start: the view would scroll to the end of a line's layout,
//   which on a page with a line wider than the window is far off to the
//   right, and back with the next Tab;
// - a keyboard caret: the arrow keys, Home, End, Page Up and Page Down move
//   it (and scroll to it) rather than only scrolling the page; it is drawn
//   only once such a key has moved it, so that after a click or Tab the
//   link's focus alone marks the reader's place;
// - the Menu key and Shift+F10 open the context menu of the item selected
//   (the view would put it at the caret, which after Tab is on the next line);
// - a middle click or Ctrl+click on a link, and Ctrl+Return on the link
//   selected, ask for the link in a new tab rather than activating it here
//   (the view would take a Ctrl+click as a click).
class PageViewInput : public QObject {
    Q_OBJECT

public:
    explicit PageViewInput(QTextBrowser *view);

    // Tab (forward) and Shift+Tab: offered first to the lines that act
    // without being links of the view, which take the step (true) when such
    // a line comes before the next link; else the move is the view's own.
    // One Tab order over every item that acts.
    std::function<bool(bool forward)> stepOverLines;

signals:
    // A link was activated (mouse or keyboard): its raw target, and the
    // document position of the click or of the link's start.
    void linkActivated(const QString &link, int index);
    // A link was asked for in a new tab: its raw target.
    void linkActivatedInNewTab(const QString &link);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void viewActivatedLink(const QUrl &url);
    // A caret key: handled (true) by the view, with its caret drawn, so
    // that a screen reader reads the page line by line.
    bool moveCaret(class QKeyEvent *key);
    // The Menu key and Shift+F10: the context menu of the item selected.
    bool openContextMenu(class QKeyEvent *key);
    // Middle click, Ctrl+click: handled (true) when pressed on a link.
    bool newTabClick(class QMouseEvent *mouse);
    // Ctrl+Return on the link selected.
    bool newTabKey(class QKeyEvent *key);
    // The caret is drawn after a caret key moved it, not after a click or Tab.
    void caretMoved();
    // Lets the view handle a mouse event now, so that its outcome can be
    // corrected afterwards.
    void dispatchToView(QEvent *event);
    // Tab or Shift+Tab: handled (true) with the view's own move between
    // links, minus its scrolling.
    bool moveBetweenLinks(class QKeyEvent *key);
    // Scrolls the view as little as it takes to show the selected link.
    void showSelectedLink();

    QTextBrowser *view;
    // Mouse activation: the link under the press (the one the view
    // activates), else the one under the release; kept while the release is
    // being handled.
    QString pressLink;
    QString clickLink;
    int clickIndex = -1;
    // The link a middle click or Ctrl+click was pressed on, and its button,
    // until the release.
    QString newTabLink;
    Qt::MouseButton newTabButton = Qt::NoButton;
    // Since the last double click: the view takes a press soon after as a
    // triple click.
    QElapsedTimer doubleClicked;
    // Where the last triple click chose a line, in which document, for
    // dragging or Shift+clicking on from it.
    int lineAnchor = -1;
    QPointer<QTextDocument> lineDocument;
    bool selectingLines = false;
    bool dispatching = false;
    bool caretKey = false;
};
