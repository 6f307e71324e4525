#include "view/PageView.h"

#include "view/PageAccessible.h"
#include "view/PageRendering.h"

#include <QAbstractEventDispatcher>
#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QCoreApplication>
#include <QMimeData>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QThreadPool>

#include <algorithm>

PageView::PageView(QWidget *parent) : QTextBrowser(parent)
{
    PageAccessible::install();
    accessible = new PageAccessibility(this);
    setCaretShown(false);
}

void PageView::setCaretShown(bool shown)
{
    // The view draws a caret while it takes caret keys, and only then.
    const Qt::TextInteractionFlags flags = textInteractionFlags();
    const Qt::TextInteractionFlags wanted = shown ? flags | Qt::TextSelectableByKeyboard
                                                  : flags & ~Qt::TextSelectableByKeyboard;
    if (wanted != flags)
        setTextInteractionFlags(wanted);
}

void PageView::setPageTitle(const QString &newTitle, const QString &newAddress)
{
    if (newTitle == title && newAddress == address)
        return;
    title = newTitle;
    address = newAddress;
    if (QAccessible::isActive()) {
        QAccessibleEvent name(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&name);
        QAccessibleEvent description(this, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&description);
    }
}

void PageView::showPage(QTextDocument *page)
{
    // The view frees only the document it made itself; earlier pages are ours.
    QTextDocument *old = document();
    const bool ours = old && old != page && old->parent() == this;
    if (old != page) {
        // Nothing may refer to the old page once it is handed away: the
        // thread that frees it would pull it from under the view's
        // highlights and any cursor left on it.
        emit pageAboutToBeReplaced();
        setExtraSelections({});
    }
    page->setParent(this);
    // A page that wraps and is taller than the view is laid out for the width
    // beside the vertical scroll bar. Shown first, the bar is there when the
    // view lays out the page's first lines; coming after, it would narrow the
    // view and have them laid out again.
    QScrollBar *bar = verticalScrollBar();
    const bool barFirst = verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded && !bar->isVisible()
        && lineWrapMode() != NoWrap && page->documentLayout()->documentSize().height() > viewport()->height();
    if (barFirst)
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setDocument(page);
    if (barFirst)
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setCaretShown(false);
    // The view repaints a new document only when its size changes the scroll
    // bars: a page of the same height as the last one would stay unpainted.
    viewport()->update();
    if (ours)
        disposeOfPage(old);
}

void PageView::replaceFirstScreen(QTextDocument *page)
{
    // Positions only: a cursor would still hold on to the old page while it
    // is being freed.
    int anchor = 0;
    int position = 0;
    {
        const QTextCursor was = textCursor();
        anchor = was.anchor();
        position = was.position();
    }
    QScrollBar *vertical = verticalScrollBar();
    QScrollBar *horizontal = horizontalScrollBar();
    const int top = vertical->value();
    const int left = horizontal->value();
    const QFont font = document()->defaultFont();
    if (page->defaultFont() != font)
        page->setDefaultFont(font);
    showPage(page);
    if (anchor != 0 || position != 0) {
        QTextCursor cursor(page);
        cursor.setPosition(std::min(anchor, page->characterCount() - 1));
        cursor.setPosition(std::min(position, page->characterCount() - 1), QTextCursor::KeepAnchor);
        setTextCursor(cursor);
    }
    vertical->setValue(top);
    horizontal->setValue(left);
}

void PageView::clearPage()
{
    QTextDocument *old = document();
    if (!old || old->parent() != this) {
        clear();
        return;
    }
    // Emptied in place, a page would be taken apart here and now.
    showPage(new QTextDocument);
}

void PageView::disposeOfPage(QTextDocument *page)
{
    // Taking a document of a million items apart takes seconds. Nothing may
    // still be on its way to it or its layout on this thread.
    for (QObject *child : page->children())
        QCoreApplication::removePostedEvents(child);
    QCoreApplication::removePostedEvents(page);
    // Its layout's timers stop here. Moved to no thread with timers running,
    // an object is left a request to start them again there that nothing
    // ever carries out, and the memory of their list with it.
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance()) {
        dispatcher->unregisterTimers(page);
        for (QObject *child : page->findChildren<QObject *>())
            dispatcher->unregisterTimers(child);
    }
    page->setParent(nullptr);
    page->moveToThread(nullptr);
    QThreadPool::globalInstance()->start([page] { delete page; });
}

QString PageView::withFont(const QString &html, const QFont &font)
{
    const qsizetype body = html.indexOf(QLatin1String("<body"));
    const qsizetype end = body < 0 ? -1 : html.indexOf(u'>', body);
    if (end < 0)
        return html;
    QString family = font.family().toHtmlEscaped();
    family.replace(u'\'', QLatin1String("&#39;"));
    const QString size = font.pointSizeF() > 0 ? QString::number(font.pointSizeF()) + QLatin1String("pt")
                                                : QString::number(font.pixelSize()) + QLatin1String("px");
    const QString style = QStringLiteral("font-family:'%1', monospace; font-size:%2;").arg(family, size);
    // On the body for programs that read the page's style; on every run as
    // well, since a paste into a Qt program takes only what lies between the
    // fragment markers (and every run of a page has a style of its own).
    QString result = html.left(body);
    QStringView tag = QStringView(html).sliced(body, end - body);
    const qsizetype existing = tag.indexOf(QLatin1String("style=\""));
    if (existing >= 0) {
        result += tag.first(existing + 7);
        result += style + u' ';
        result += tag.mid(existing + 7);
    } else {
        result += tag;
        result += QLatin1String(" style=\"") + style + u'"';
    }
    const QString spanStyle = QLatin1String("<span style=\"");
    QStringView rest = QStringView(html).mid(end);
    for (qsizetype at; (at = rest.indexOf(spanStyle)) >= 0; rest = rest.mid(at + spanStyle.size())) {
        result += rest.first(at + spanStyle.size());
        result += style;
    }
    result += rest;
    return result;
}

QString PageView::withTargets(const QString &html)
{
    // Every link is written as <a href="...">, its href escaped (a quote in
    // it as &quot;).
    const QLatin1String open("<a href=\"");
    QString result;
    qsizetype from = 0;
    for (qsizetype at; (at = html.indexOf(open, from)) >= 0;) {
        const qsizetype start = at + open.size();
        const qsizetype end = html.indexOf(u'"', start);
        if (end < 0)
            break;
        result += QStringView(html).sliced(from, end - from);
        if (result.endsWith(View::SameTargetMark))
            result.chop(1);
        from = end;
    }
    if (from == 0)
        return html;
    result += QStringView(html).mid(from);
    return result;
}

QMimeData *PageView::createMimeDataFromSelection() const
{
    QMimeData *mime = QTextBrowser::createMimeDataFromSelection();
    if (mime && mime->hasHtml())
        mime->setHtml(withFont(withTargets(mime->html()), document()->defaultFont()));
    return mime;
}
