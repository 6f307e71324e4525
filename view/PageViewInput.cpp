#include "view/PageViewInput.h"

#include "view/PageAccessible.h"
#include "view/PageRendering.h"
#include "view/PageView.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

struct Line {
    int start = 0; // first character
    int end = 0;   // past the line end (separator or paragraph end), if any
};

// The line holding position: menu lines are separated by line separators
// within a paragraph.
Line lineAt(QTextDocument *document, int position)
{
    position = std::clamp(position, 0, std::max(0, document->characterCount() - 1));
    const QTextBlock block = document->findBlock(position);
    const QString text = block.text();
    const int offset = position - block.position();
    const int before = offset > 0 ? int(text.lastIndexOf(QChar::LineSeparator, offset - 1)) : -1;
    const int after = int(text.indexOf(QChar::LineSeparator, offset));
    Line line;
    line.start = block.position() + before + 1;
    // The paragraph's end belongs to its last line, as the view's own
    // paragraph selection takes it; the document's end is no character.
    line.end = block.position() + (after >= 0 ? after + 1 : int(text.size()) + (block.next().isValid() ? 1 : 0));
    return line;
}

// The view's own triple-click selection: whole paragraphs, from the start of
// one to the end of another (with its paragraph end, where there is one).
bool selectsWholeParagraphs(const QTextCursor &cursor)
{
    if (!cursor.hasSelection())
        return false;
    const QTextDocument *document = cursor.document();
    const int start = cursor.selectionStart();
    const int end = cursor.selectionEnd();
    if (document->findBlock(start).position() != start)
        return false;
    const QTextBlock last = document->findBlock(end);
    return last.position() == end || last.position() + last.length() - 1 == end;
}

// The scroll position of a view, to return to once a selection that the
// view scrolled to has been corrected.
class ScrollPosition {
public:
    explicit ScrollPosition(QAbstractScrollArea *view)
        : view(view), x(view->horizontalScrollBar()->value()), y(view->verticalScrollBar()->value())
    {
    }
    void restore() const
    {
        view->horizontalScrollBar()->setValue(x);
        view->verticalScrollBar()->setValue(y);
    }

private:
    QAbstractScrollArea *view;
    int x;
    int y;
};

// The link the view activates by keyboard with this cursor: the run that
// begins at the start of the selection (or at the cursor without one), which
// is the run the view itself selected and activates.
QString linkAtCursor(const QTextCursor &cursor)
{
    // The character after the start of the selection: a cursor's own format
    // is that of the character before it, which at the start of a link is the
    // line above.
    QTextCursor probe = cursor;
    probe.setPosition(cursor.selectionStart());
    if (!probe.movePosition(QTextCursor::NextCharacter))
        return QString();
    return probe.charFormat().anchorHref();
}

// The lines from the one holding position `from` to the one holding `to`,
// each with its line end; the cursor's position is on the far side of `to`'s
// line.
QTextCursor lineSelection(QTextDocument *document, int from, int to)
{
    const Line first = lineAt(document, from);
    const Line last = lineAt(document, to);
    QTextCursor cursor(document);
    if (last.start >= first.start) {
        cursor.setPosition(first.start);
        cursor.setPosition(last.end, QTextCursor::KeepAnchor);
    } else {
        cursor.setPosition(first.end);
        cursor.setPosition(last.start, QTextCursor::KeepAnchor);
    }
    return cursor;
}

} // namespace

PageViewInput::PageViewInput(QTextBrowser *view) : QObject(view), view(view)
{
    view->viewport()->installEventFilter(this);
    view->installEventFilter(this);
    connect(view, &QTextBrowser::anchorClicked, this, &PageViewInput::viewActivatedLink);
    connect(view, &QTextEdit::cursorPositionChanged, this, &PageViewInput::caretMoved);
}

bool PageViewInput::moveCaret(QKeyEvent *key)
{
    switch (key->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        break;
    default:
        return false;
    }
    if (key->modifiers() & (Qt::AltModifier | Qt::MetaModifier))
        return false;
    // Drawn from the first caret key on: until then the link the reader
    // moved to (or nothing) marks where they are, as it always has.
    caretKey = true;
    if (auto *page = qobject_cast<PageView *>(view)) {
        page->setCaretShown(true);
        // From the link Tab reached, the caret goes on from its line: the
        // selection's far end is already the next line's start.
        if (!(key->modifiers() & Qt::ShiftModifier) && page->accessibility()->focusedLink() >= 0) {
            QTextCursor from = view->textCursor();
            from.setPosition(from.selectionStart());
            view->setTextCursor(from);
        }
    }
    dispatching = true;
    QCoreApplication::sendEvent(view, key);
    dispatching = false;
    caretKey = false;
    return true;
}

bool PageViewInput::openContextMenu(QKeyEvent *key)
{
    const auto modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if (!(key->key() == Qt::Key_Menu && modifiers == Qt::NoModifier)
        && !(key->key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier))
        return false;
    // At the start of the selection: the link Tab reached ends at the start
    // of the next line, where the system would put the menu.
    const QTextCursor selection = view->textCursor();
    QTextCursor start = selection;
    start.setPosition(selection.selectionStart());
    QPoint at = view->cursorRect(start).center();
    if (!view->viewport()->rect().contains(at))
        at = view->viewport()->rect().center();
    QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, view->viewport()->mapToGlobal(at), key->modifiers());
    dispatchToView(&menu);
    return true;
}

bool PageViewInput::newTabClick(QMouseEvent *mouse)
{
    // A release that never came (a popup took it): the button is up again.
    if (!newTabLink.isEmpty() && !(mouse->buttons() & newTabButton) && mouse->type() != QEvent::MouseButtonRelease) {
        newTabLink.clear();
        newTabButton = Qt::NoButton;
    }
    const QPoint pos = mouse->position().toPoint();
    switch (mouse->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: { // the second press of a double click
        if (!newTabLink.isEmpty())
            return true; // another button while one is held on a link
        const bool asksForTab = mouse->button() == Qt::MiddleButton
            || (mouse->button() == Qt::LeftButton && (mouse->modifiers() & Qt::ControlModifier));
        if (!asksForTab)
            return false;
        newTabLink = view->anchorAt(pos);
        if (newTabLink.isEmpty())
            return false;
        // Kept from the view: it would activate the link here, or start a
        // selection from it.
        newTabButton = mouse->button();
        return true;
    }
    case QEvent::MouseMove:
        return !newTabLink.isEmpty();
    case QEvent::MouseButtonRelease: {
        if (newTabLink.isEmpty())
            return false;
        if (mouse->button() != newTabButton)
            return true;
        const QString link = std::exchange(newTabLink, QString());
        newTabButton = Qt::NoButton;
        // Released on the link it was pressed on, as a click must be.
        if (view->anchorAt(pos) == link)
            emit linkActivatedInNewTab(View::linkTarget(link));
        return true;
    }
    default:
        return false;
    }
}

bool PageViewInput::newTabKey(QKeyEvent *key)
{
    const auto modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) || modifiers != Qt::ControlModifier)
        return false;
    // The link Tab or Shift+Tab selected: the selection is the whole of it.
    const QTextCursor cursor = view->textCursor();
    if (!cursor.hasSelection())
        return false;
    const QString link = linkAtCursor(cursor);
    if (link.isEmpty())
        return false;
    // Its last character is the link's, or the one before it (the line end
    // the view selects with a link).
    const auto linkBefore = [this](int position) {
        QTextCursor probe(view->document());
        probe.setPosition(position);
        return probe.charFormat().anchorHref();
    };
    const int end = cursor.selectionEnd();
    if (linkBefore(end) != link && (end - cursor.selectionStart() < 2 || linkBefore(end - 1) != link))
        return false;
    emit linkActivatedInNewTab(View::linkTarget(link));
    return true;
}

void PageViewInput::caretMoved()
{
    if (auto *page = qobject_cast<PageView *>(view))
        page->setCaretShown(caretKey);
}

void PageViewInput::viewActivatedLink(const QUrl &)
{
    QString link = clickLink;
    int index = clickIndex;
    if (link.isEmpty()) {
        // Keyboard activation (Return on the link that Tab or Shift+Tab
        // selected): the view activates the link at its cursor.
        const QTextCursor cursor = view->textCursor();
        link = linkAtCursor(cursor);
        index = cursor.selectionStart();
    }
    // Nothing is handed over in place of a raw target: the URL form may name
    // another item.
    if (!link.isEmpty())
        emit linkActivated(View::linkTarget(link), index);
}

void PageViewInput::dispatchToView(QEvent *event)
{
    dispatching = true;
    QCoreApplication::sendEvent(view->viewport(), event);
    dispatching = false;
}

bool PageViewInput::moveBetweenLinks(QKeyEvent *key)
{
    if (stepOverLines) {
        const auto modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if (key->key() == Qt::Key_Tab && modifiers == Qt::NoModifier && stepOverLines(true))
            return true;
        if ((key->key() == Qt::Key_Backtab || (key->key() == Qt::Key_Tab && modifiers == Qt::ShiftModifier))
            && stepOverLines(false))
            return true;
    }
    if ((key->key() != Qt::Key_Tab && key->key() != Qt::Key_Backtab)
        || (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return false;
    const ScrollPosition scroll(view);
    // Without a selection the view starts from the top (or the end); from
    // a caret the reader moved, Tab goes on from the caret.
    const QTextCursor caret = view->textCursor();
    if (!caret.hasSelection() && (view->textInteractionFlags() & Qt::TextSelectableByKeyboard)) {
        const bool forward = key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier);
        const int position = caret.position();
        const int last = view->document()->characterCount() - 1;
        if (forward ? position > 0 : position < last) {
            QTextCursor from = caret;
            from.setPosition(forward ? position - 1 : position + 1);
            from.setPosition(position, QTextCursor::KeepAnchor);
            view->setTextCursor(from);
        }
    }
    dispatching = true;
    QCoreApplication::sendEvent(view, key);
    dispatching = false;
    // Put back before anything is painted, then scrolled only as needed.
    if (view->hasFocus() && view->textCursor().hasSelection()) {
        scroll.restore();
        showSelectedLink();
        if (auto *page = qobject_cast<PageView *>(view)) {
            page->setCaretShown(false);
            page->accessibility()->selectionMoved();
        }
    }
    return true;
}

void PageViewInput::showSelectedLink()
{
    const QTextCursor selection = view->textCursor();
    QTextCursor start = selection;
    start.setPosition(selection.selectionStart());
    QTextCursor end = selection;
    end.setPosition(selection.selectionEnd());
    // In viewport coordinates.
    const QRect first = view->cursorRect(start);
    const QRect last = view->cursorRect(end);
    const QRect shown = view->viewport()->rect();
    const int margin = int(view->document()->documentMargin());

    QScrollBar *vertical = view->verticalScrollBar();
    const int top = std::min(first.top(), last.top());
    const int bottom = std::max(first.bottom(), last.bottom());
    if (top < shown.top())
        vertical->setValue(vertical->value() + top - shown.top());
    else if (bottom > shown.bottom())
        vertical->setValue(vertical->value() + std::min(bottom - shown.bottom(), top - shown.top()));

    // The start of the link first, then as much of the rest as fits.
    QScrollBar *horizontal = view->horizontalScrollBar();
    const int left = std::min(first.left(), last.left());
    const int right = std::max(first.right(), last.right());
    if (left < shown.left() || left > shown.right())
        horizontal->setValue(horizontal->value() + left - shown.left() - margin);
    else if (right > shown.right())
        horizontal->setValue(horizontal->value() + std::min(right - shown.right() + margin, left - shown.left()));
}

bool PageViewInput::eventFilter(QObject *watched, QEvent *event)
{
    if (dispatching)
        return false;
    if (watched == view) {
        if (event->type() != QEvent::KeyPress)
            return false;
        auto *key = static_cast<QKeyEvent *>(event);
        return newTabKey(key) || moveBetweenLinks(key) || moveCaret(key) || openContextMenu(key);
    }
    const QEvent::Type type = event->type();
    if (type == QEvent::MouseButtonDblClick && newTabClick(static_cast<QMouseEvent *>(event)))
        return true;
    if (type == QEvent::MouseButtonDblClick) {
        // The view takes a press soon after as a triple click.
        doubleClicked.start();
        return false;
    }
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
        return false;
    auto *mouse = static_cast<QMouseEvent *>(event);
    const QPoint pos = mouse->position().toPoint();
    if (newTabClick(mouse))
        return true;

    if (type == QEvent::MouseButtonRelease) {
        if (mouse->button() == Qt::LeftButton) {
            // The view activates the link it was pressed on, or else the one
            // under the release, while it handles this release.
            clickLink = pressLink.isEmpty() ? view->anchorAt(pos) : pressLink;
            clickIndex = view->cursorForPosition(pos).position();
            selectingLines = false;
            QTimer::singleShot(0, this, [this] {
                pressLink.clear();
                clickLink.clear();
                clickIndex = -1;
            });
        }
        return false;
    }

    QTextDocument *document = view->document();
    if (type == QEvent::MouseMove) {
        if (!selectingLines || !(mouse->buttons() & Qt::LeftButton) || document != lineDocument)
            return false;
        // Dragging on from a triple click: whole lines, not whole paragraphs.
        const int at = view->cursorForPosition(pos).position();
        const ScrollPosition scroll(view);
        dispatchToView(event);
        if (selectsWholeParagraphs(view->textCursor())) {
            view->setTextCursor(lineSelection(document, lineAnchor, at));
            scroll.restore();
            view->ensureCursorVisible();
        }
        return true;
    }

    if (mouse->button() != Qt::LeftButton)
        return false;
    pressLink = view->anchorAt(pos);

    // Only a press that may select whole paragraphs is looked at: the third
    // click (the view's own interval, with some leeway), or Shift+click after
    // a line was chosen here.
    const bool shift = mouse->modifiers() == Qt::ShiftModifier;
    const bool mayBeTriple = mouse->modifiers() == Qt::NoModifier && doubleClicked.isValid()
        && doubleClicked.elapsed() <= QApplication::doubleClickInterval() + 100;
    if (!mayBeTriple && !(shift && document == lineDocument)) {
        if (!shift)
            lineDocument = nullptr;
        selectingLines = false;
        return false;
    }
    // Where the press is, before the view scrolls to its own selection.
    const int at = view->cursorForPosition(pos).position();
    const ScrollPosition scroll(view);
    dispatchToView(event);
    if (!shift)
        doubleClicked.invalidate(); // as the view's own triple-click time
    if (!selectsWholeParagraphs(view->textCursor())) {
        if (!shift)
            lineDocument = nullptr;
        selectingLines = false;
        return true;
    }
    if (!shift) {
        lineAnchor = at;
        lineDocument = document;
    }
    // The line stays under the pointer.
    view->setTextCursor(lineSelection(document, lineAnchor, at));
    scroll.restore();
    selectingLines = true;
    return true;
}
