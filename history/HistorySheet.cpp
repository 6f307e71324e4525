#include "app/AppDelegate.h"

#include "app/Fonts.h"
#include "app/TextRules.h"
#include "history/HistoryLabels.h"
#include "history/HistorySheetParts.h"
#include "history/HistoryStore.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

namespace {

QFont dayFont(bool bold)
{
    QFont font = QApplication::font();
    font.setPointSizeF(12 * Fonts::zoom()); // the lists follow the page zoom
    font.setBold(bold);
    return font;
}

QFont entryFont()
{
    return Fonts::fixedWidth(11);
}

QTextCharFormat textFormat(const QFont &font, const QColor &foreground)
{
    QTextCharFormat format;
    format.setFont(font);
    format.setForeground(foreground);
    return format;
}

QTextCharFormat selectedFormat(const QTextEdit *view, const QFont &font)
{
    QTextCharFormat format = textFormat(font, view->palette().color(QPalette::HighlightedText));
    format.setBackground(view->palette().color(QPalette::Highlight));
    return format;
}

void showEmptyMessage(QTextEdit *view)
{
    HistorySheet::replaceText(view, [](QTextCursor &cursor) {
        QTextBlockFormat centred;
        centred.setAlignment(Qt::AlignHCenter);
        cursor.setBlockFormat(centred);
        cursor.insertText(QStringLiteral("\n\nThere is no links in the history at the moment"),
                          textFormat(dayFont(false), QColor(0x80, 0x80, 0x80)));
    }, 0);
}

} // namespace

namespace HistorySheet {

QStringList displayedEntries(const AppDelegate &d)
{
    if (!d._hSelDate)
        return {};
    QStringList entries = d.historyStore->entriesForDate(*d._hSelDate);
    const QString search = TextRules::trimmed(d.HistorySearchField->text()).toString();
    if (!search.isEmpty())
        entries.removeIf([&](const QString &entry) { return !entry.contains(search, Qt::CaseInsensitive); });
    return entries;
}

void replaceText(QTextEdit *view, const std::function<void(QTextCursor &)> &build, int caretLine)
{
    const QSignalBlocker blocker(view); // our own redraw is no user's choice
    const int h = view->horizontalScrollBar()->value();
    const int v = view->verticalScrollBar()->value();
    QTextDocument *document = view->document();
    document->clear();
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    cursor.setBlockFormat(QTextBlockFormat());
    build(cursor);
    cursor.endEditBlock();

    const QTextBlock line = document->findBlockByNumber(caretLine);
    QTextCursor caret(document);
    caret.setPosition(line.isValid() ? line.position() : 0);
    view->setTextCursor(caret);
    view->horizontalScrollBar()->setValue(h);
    view->verticalScrollBar()->setValue(v);
    view->ensureCursorVisible();
}

void writeList(QTextCursor &cursor, const QStringList &items, qsizetype selected, const QTextCharFormat &format,
               const QTextCharFormat &selectedFormat)
{
    // One insertion per run of equal format: far quicker than one per line.
    QString run;
    const auto flush = [&](const QTextCharFormat &runFormat) {
        if (!run.isEmpty())
            cursor.insertText(run, runFormat);
        run.clear();
    };
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i == selected)
            flush(format);
        // A hand-edited file may hold characters the view would take for a
        // line break; each item must stay one line, or clicks would pick the
        // wrong one.
        const qsizetype start = run.size();
        run += items.at(i);
        for (qsizetype c = start; c < run.size(); ++c) {
            const char16_t u = run.at(c).unicode();
            if (u == u'\r' || u == u'\n' || u == 0x2028 || u == 0x2029 || u == 0xfdd0 || u == 0xfdd1 || u == 0)
                run[c] = u' ';
        }
        run += u'\n';
        if (i == selected)
            flush(selectedFormat);
    }
    flush(format);
}

} // namespace HistorySheet

void AppDelegate::ShowHistoryClicked()
{
    showHistoryPanel();
}

void AppDelegate::showHistoryPanel()
{
    if (HistorySheetWindow->isVisible()) {
        // Already open: observing twice would run every handler twice.
        HistorySheetWindow->raise();
        HistorySheetWindow->activateWindow();
        return;
    }
    _hSelDate.reset();
    _hSelIdx = -1;
    reloadHistoryPanel();
    historyObservations = {
        connect(HistorySearchField, &QLineEdit::textEdited, this, &AppDelegate::historySearchChanged),
        connect(HistoryDatecontentView, &QTextEdit::cursorPositionChanged, this, &AppDelegate::dateSelChanged),
        connect(HistorycontentView, &QTextEdit::cursorPositionChanged, this, &AppDelegate::entrySelChanged),
    };
    beginSheet(HistorySheetWindow);
    HistorySearchField->setFocus(Qt::OtherFocusReason);
}

void AppDelegate::CloseHistoryClicked()
{
    HistorySheetWindow->done(0);
}

void AppDelegate::HistorySheetDidEnd(int)
{
    for (const QMetaObject::Connection &observation : std::as_const(historyObservations))
        disconnect(observation);
    historyObservations.clear();
    HistorySheetWindow->hide();
    // A pending confirmation belongs to the sheet and goes with it.
    ConfirmationWindow->hide();
}

void AppDelegate::historySearchChanged()
{
    _hSelIdx = -1;
    reloadHistoryEntries();
}

void AppDelegate::reloadHistoryPanel()
{
    const QStringList dates = historyStore->historyDates();
    DeleteAllButton->setEnabled(!dates.isEmpty());
    DeleteSelButton->setEnabled(_hSelIdx >= 0);
    if (!_hSelDate && !dates.isEmpty())
        _hSelDate = dates.first();

    const qsizetype selected = _hSelDate ? dates.indexOf(*_hSelDate) : -1;
    HistorySheet::replaceText(HistoryDatecontentView, [&](QTextCursor &cursor) {
        const HistoryDayLabels labels; // one formatter for the whole list
        QStringList shown;
        shown.reserve(dates.size());
        for (const QString &date : dates)
            shown.append(labels.labelForDate(date));
        HistorySheet::writeList(cursor, shown, selected,
                                textFormat(dayFont(false), HistoryDatecontentView->palette().color(QPalette::Text)),
                                selectedFormat(HistoryDatecontentView, dayFont(true)));
    }, int(std::max<qsizetype>(selected, 0)));
    reloadHistoryEntries();
}

void AppDelegate::reloadHistoryEntries()
{
    if (!_hSelDate) {
        showEmptyMessage(HistorycontentView);
        DeleteAllButton->setEnabled(false);
        DeleteSelButton->setEnabled(false);
        return;
    }
    const QStringList entries = HistorySheet::displayedEntries(*this);
    if (entries.isEmpty()) {
        showEmptyMessage(HistorycontentView);
        DeleteSelButton->setEnabled(false);
        return;
    }
    const bool selectionShown = _hSelIdx >= 0 && _hSelIdx < entries.size();
    HistorySheet::replaceText(HistorycontentView, [&](QTextCursor &cursor) {
        HistorySheet::writeList(cursor, entries, _hSelIdx,
                                textFormat(entryFont(), HistorycontentView->palette().color(QPalette::Text)),
                                selectedFormat(HistorycontentView, entryFont()));
    }, selectionShown ? int(_hSelIdx) : 0);
    DeleteSelButton->setEnabled(_hSelIdx >= 0);
}
