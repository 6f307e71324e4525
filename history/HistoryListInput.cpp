/*
 * Turns clicks and keys on the watched text views into caret moves. After watch has registered a
 * view, eventFilter takes mouse events from its viewport and key presses from the view itself.
 * Left clicks are consumed and replaced by moveCaret, while keys without a special meaning pass on
 * to the view. keyInput is set before the caret moves, so a slot run by the move can ask what
 * caused it.
 */
#include "history/HistoryListInput.h"

#include "history/HistorySheetLoader.h"
#include "history/HistoryWindow.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextEdit>

#include <algorithm>

HistoryListInput::HistoryListInput(HistoryWindow *sheet) : QObject(sheet), w(sheet)
{
}

void HistoryListInput::watch(QTextEdit *view)
{
    lists.append({view, view->viewport()});
    view->installEventFilter(this);
    view->viewport()->installEventFilter(this);
}

void HistoryListInput::moveCaret(QTextEdit *view, int position)
{
    // Setting the caret where it already is emits no cursorPositionChanged. characterCount
    // includes the final paragraph separator, so "abc" counts 4: from 0 the caret steps aside to
    // 3, from 2 to 0.
    if (view->textCursor().position() == position) {
        // Step aside unobserved first, so that the move below is a change.
        const int aside = position > 0 ? 0 : view->document()->characterCount() - 1;
        if (aside == position)
            return; // an empty list: there is nothing to choose
        // setTextCursor scrolls to make the caret visible, so the trip aside would otherwise shift
        // the list under the mouse.
        const int h = view->horizontalScrollBar()->value();
        const int v = view->verticalScrollBar()->value();
        {
            // The blocker's scope ends before the real move, which must be reported.
            const QSignalBlocker blocker(view);
            QTextCursor cursor(view->document());
            cursor.setPosition(aside);
            view->setTextCursor(cursor);
        }
        view->horizontalScrollBar()->setValue(h);
        view->verticalScrollBar()->setValue(v);
    }
    QTextCursor cursor(view->document());
    cursor.setPosition(position);
    view->setTextCursor(cursor);
}

bool HistoryListInput::eventFilter(QObject *watched, QEvent *event)
{
    // Only input matters; other events may come while the widgets are being
    // torn down, when they must not be touched.
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
    case QEvent::KeyPress:
        break;
    default:
        return false;
    }
    const auto list = std::find_if(lists.cbegin(), lists.cend(), [&](const List &l) {
        return watched == l.view || watched == l.viewport;
    });
    if (list == lists.cend())
        return false;
    QTextEdit *view = list->view;
    if (!view->isEnabled())
        return true; // a list waiting for its new lines chooses nothing

    if (watched == list->viewport) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() != Qt::LeftButton)
                return false;
            keyInput = false;
            view->setFocus(Qt::MouseFocusReason);
            moveCaret(view, view->cursorForPosition(mouse->position().toPoint()).position());
            return true;
        }
        case QEvent::MouseMove:
        case QEvent::MouseButtonRelease: {
            auto *mouse = static_cast<QMouseEvent *>(event);
            // During a drag button() is NoButton and only buttons() shows the left one; at its
            // release it is the other way round.
            return mouse->button() == Qt::LeftButton || (mouse->buttons() & Qt::LeftButton);
        }
        default:
            return false;
        }
    }

    if (event->type() != QEvent::KeyPress)
        return false;
    keyInput = true;
    const int key = static_cast<QKeyEvent *>(event)->key();
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    if (view == w->HistorycontentView) {
        if (enter) {
            const HistorySheetLoader *loader = w->loader();
            // The selected index may be -1 or outlast the list it came from, so it is checked
            // before use; Return is consumed either way.
            if (!loader->isBusy() && w->_hSelIdx >= 0 && w->_hSelIdx < loader->shownEntries().size())
                w->openEntry(loader->shownEntries().at(w->_hSelIdx));
            return true;
        }
        if (key == Qt::Key_Down && w->_hSelIdx < 0) {
            moveCaret(view, 0); // the first entry, not the second
            return true;
        }
    } else if (enter) {
        // Return in the other list hands the focus to the entries, where a second Return can open
        // one.
        w->HistorycontentView->setFocus(Qt::TabFocusReason);
        return true;
    }
    return false;
}
