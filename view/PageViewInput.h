#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QTextCursor>

class QTextBrowser;
class QTextDocument;
class QUrl;

// Mouse and keyboard input of the page view that the view does not handle as
// a page of menu lines needs:
// - link activation hands over the raw link target of the run that is
//   activated (the view's own signal carries a QUrl, which may rewrite it,
//   e.g. "gophersearch://h||70||/x" or "%41");
// - a triple click selects the one line under the pointer: menu lines share
//   a paragraph, and the view would select the whole paragraph.
class PageViewInput : public QObject {
    Q_OBJECT

public:
    explicit PageViewInput(QTextBrowser *view);

    // The link the view activates by keyboard with this cursor: the run that
    // begins at the start of the selection (or at the cursor without one),
    // which is the run the view itself selected and activates.
    static QString linkAtCursor(const QTextCursor &cursor);

    // The lines from the one holding position `from` to the one holding
    // `to`, each with its line end; the cursor's position is on the far side
    // of `to`'s line.
    // A line ends at a line separator or at the end of its paragraph.
    static QTextCursor lineSelection(QTextDocument *document, int from, int to);

signals:
    // A link was activated (mouse or keyboard): its raw target, and the
    // document position of the click or of the link's start.
    void linkActivated(const QString &link, int index);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void viewActivatedLink(const QUrl &url);
    // Lets the view handle a mouse event now, so that its outcome can be
    // corrected afterwards.
    void dispatchToView(QEvent *event);

    QTextBrowser *view;
    // Mouse activation: the link under the press (the one the view
    // activates), else the one under the release; kept while the release is
    // being handled.
    QString pressLink;
    QString clickLink;
    int clickIndex = -1;
    // Where the last triple click chose a line, in which document, for
    // dragging or Shift+clicking on from it.
    QElapsedTimer doubleClicked;
    int lineAnchor = -1;
    QPointer<QTextDocument> lineDocument;
    bool selectingLines = false;
    bool dispatching = false;
};
