#include "view/PageAccessible.h"

#include "view/PageView.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessibleActionInterface>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace View {

namespace {

const char *kindWords(QStringView marker)
{
    struct Kind {
        QStringView marker;
        const char *words;
    };
    static const Kind kinds[] = {
        {u"[TXT] ", "text file"},       {u"[DIR] ", "menu"},           {u"[SEARCH] ", "search"},
        {u"[BIN] ", "binary file"},     {u"[ARC] ", "archive"},        {u"[HQX] ", "BinHex file"},
        {u"[UUE] ", "uuencoded file"},  {u"[IMG] ", "picture"},        {u"[WEB] ", "web link"},
        {u"[TEL] ", "telnet session"},  {u"[DOC] ", "document"},       {u"[SND] ", "sound"},
        {u"[VID] ", "video"},           {u"[CAL] ", "calendar"},       {u"[EVT] ", "event"},
        {u"[MAIL] ", "mail"},           {u"[XML] ", "XML file"},
    };
    for (const Kind &kind : kinds) {
        if (kind.marker == marker)
            return kind.words;
    }
    return nullptr;
}

bool isViewKind(QStringView marker)
{
    return marker == u"[TXT] " || marker == u"[DIR] " || marker == u"[SEARCH] ";
}

} // namespace

QString kindInWords(QStringView marker)
{
    return QString::fromLatin1(kindWords(marker));
}

bool actsWithout(QStringView marker)
{
    return !isViewKind(marker) && kindWords(marker);
}

PageLine pageLineAt(const QTextDocument *document, int position)
{
    position = std::clamp(position, 0, std::max(0, document->characterCount() - 1));
    const QTextBlock block = document->findBlock(position);
    const QString text = block.text();
    const int offset = position - block.position();
    const int before = offset > 0 ? int(text.lastIndexOf(QChar::LineSeparator, offset - 1)) : -1;
    const qsizetype after = text.indexOf(QChar::LineSeparator, offset);
    PageLine line;
    line.start = block.position() + before + 1;
    line.length = int(after >= 0 ? after : text.size()) - (before + 1);
    return line;
}

std::optional<PageItem> pageItemAt(const QTextDocument *document, int position)
{
    const PageLine line = pageLineAt(document, position);
    if (line.length < 2)
        return std::nullopt;
    // The format of the line's first character, from its fragment: a text
    // cursor placed there would lay the page out down to it, seconds on a
    // large menu that is still being laid out.
    const QTextBlock block = document->findBlock(line.start);
    QTextCharFormat format;
    for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
        if (it.fragment().contains(line.start)) {
            format = it.fragment().charFormat();
            break;
        }
    }
    if (!format.isAnchor() && format.underlineStyle() == QTextCharFormat::NoUnderline)
        return std::nullopt;
    const QString text = block.text().mid(line.start - block.position(), line.length);
    // Every menu line starts with its marker; the underline alone marks the
    // kinds the view has no link for (a directory without a host is
    // underlined too, and does nothing).
    const qsizetype close = text.startsWith(u'[') ? text.indexOf(QLatin1String("] ")) : -1;
    if (close < 0)
        return std::nullopt;
    PageItem item;
    item.line = line;
    item.marker = text.first(close + 2);
    item.name = text.mid(close + 2);
    item.href = format.anchorHref();
    if (item.href.isEmpty() && !actsWithout(item.marker))
        return std::nullopt;
    return item;
}

} // namespace View

namespace {

// The text of a document range as a reader gets it: paragraph and line
// separators read as line feeds (one character each, so offsets hold).
QString plainRange(QTextDocument *document, int start, int end)
{
    QTextCursor cursor(document);
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    QString text = cursor.selectedText();
    for (QChar &c : text) {
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator)
            c = u'\n';
    }
    return text;
}

// One item that acts, as a link of the page.
class PageLink : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    PageLink(PageView *view, int start)
        : view(view), document(view->document()), revision(view->document()->revision()), start(start)
    {
    }

    bool isValid() const override
    {
        return view && document && view->document() == document && document->revision() == revision;
    }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return view ? view->window()->windowHandle() : nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(view.data()); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }

    QString text(QAccessible::Text t) const override
    {
        const std::optional<View::PageItem> item = this->item();
        if (!item)
            return QString();
        switch (t) {
        case QAccessible::Name:
            return item->name;
        case QAccessible::Description:
            return View::kindInWords(item->marker);
        default:
            return QString();
        }
    }
    void setText(QAccessible::Text, const QString &) override {}

    QRect rect() const override
    {
        const std::optional<View::PageItem> item = this->item();
        if (!item || !view)
            return QRect();
        QTextCursor first(document);
        first.setPosition(item->line.start);
        QTextCursor last(document);
        last.setPosition(item->line.start + item->line.length);
        const QRect a = view->cursorRect(first);
        const QRect b = view->cursorRect(last);
        QRect shown = a.top() == b.top() ? a.united(b)
                                         : QRect(QPoint(0, a.top()), QPoint(view->viewport()->width(), b.bottom()));
        return QRect(view->viewport()->mapToGlobal(shown.topLeft()), shown.size());
    }

    QAccessible::Role role() const override { return QAccessible::Link; }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        state.focusable = true;
        state.selectable = true;
        state.linked = true;
        const bool focused = view->accessibility()->focusedLink() == start;
        state.focused = focused;
        state.selected = focused;
        // A reader says "visited" of a traversed link.
        if (const auto &visited = view->accessibility()->visited) {
            const std::optional<View::PageItem> item = this->item();
            state.traversed = item && !item->href.isEmpty() && visited(item->href);
        }
        const QRect shown(view->viewport()->mapToGlobal(QPoint(0, 0)), view->viewport()->size());
        state.offscreen = !view->isVisible() || !shown.intersects(rect());
        return state;
    }

    void *interface_cast(QAccessible::InterfaceType t) override
    {
        return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }

    // Action.
    QStringList actionNames() const override { return {pressAction(), setFocusAction()}; }
    QStringList keyBindingsForAction(const QString &name) const override
    {
        return name == pressAction() ? QStringList{QStringLiteral("Return")} : QStringList();
    }
    void doAction(const QString &name) override
    {
        if (!isValid() || (name != pressAction() && name != setFocusAction()))
            return;
        const std::optional<View::PageItem> item = this->item();
        if (!item)
            return;
        // The item is selected as Tab selects it and opened as Return opens
        // it: the one way the page's keys and pointer act.
        QTextCursor select(document);
        select.setPosition(item->line.start);
        select.setPosition(item->line.start + item->line.length, QTextCursor::KeepAnchor);
        view->setFocus(Qt::OtherFocusReason);
        view->setTextCursor(select);
        view->ensureCursorVisible();
        if (name == pressAction()) {
            QCoreApplication::postEvent(view, new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r")));
            QCoreApplication::postEvent(view, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r")));
        }
    }

private:
    std::optional<View::PageItem> item() const
    {
        if (!isValid())
            return std::nullopt;
        return View::pageItemAt(document, start);
    }

    QPointer<PageView> view;
    QPointer<QTextDocument> document;
    int revision;
    int start;
};

QAccessibleInterface *pageFactory(const QString &, QObject *object)
{
    if (auto *view = qobject_cast<PageView *>(object))
        return new PageAccessible(view);
    return nullptr;
}

} // namespace

PageAccessible::PageAccessible(PageView *view) : QAccessibleWidget(view, QAccessible::Document) {}

void PageAccessible::install()
{
    static bool installed = false;
    if (!installed) {
        installed = true;
        QAccessible::installFactory(pageFactory);
    }
}

PageView *PageAccessible::view() const
{
    return static_cast<PageView *>(widget());
}

QString PageAccessible::text(QAccessible::Text t) const
{
    switch (t) {
    case QAccessible::Name: {
        const QString title = view()->pageTitle();
        return title.isEmpty() ? QStringLiteral("Page") : QStringLiteral("Page: ") + title;
    }
    case QAccessible::Description:
        return view()->pageAddress();
    case QAccessible::Value:
        return QString(); // the text is read through the text interface
    default:
        return QAccessibleWidget::text(t);
    }
}

QAccessible::State PageAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.readOnly = true;
    state.multiLine = true;
    state.selectableText = true;
    state.focusable = true;
    return state;
}

void *PageAccessible::interface_cast(QAccessible::InterfaceType t)
{
    if (t == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    return QAccessibleWidget::interface_cast(t);
}

int PageAccessible::childCount() const
{
    return int(view()->accessibility()->linkStarts().size());
}

QAccessibleInterface *PageAccessible::child(int index) const
{
    const QVector<int> &starts = view()->accessibility()->linkStarts();
    if (index < 0 || index >= starts.size())
        return nullptr;
    return view()->accessibility()->linkAt(starts.at(index));
}

int PageAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    if (!child || child->role() != QAccessible::Link || child->parent() != this)
        return -1;
    const QVector<int> &starts = view()->accessibility()->linkStarts();
    const QAccessible::Id id = QAccessible::uniqueId(const_cast<QAccessibleInterface *>(child));
    const int start = view()->accessibility()->startOf(id);
    const auto at = std::lower_bound(starts.cbegin(), starts.cend(), start);
    return at != starts.cend() && *at == start ? int(at - starts.cbegin()) : -1;
}

QAccessibleInterface *PageAccessible::childAt(int x, int y) const
{
    const int offset = offsetAtPoint(QPoint(x, y));
    if (offset < 0)
        return nullptr;
    const std::optional<View::PageItem> item = View::pageItemAt(view()->document(), offset);
    return item ? view()->accessibility()->linkAt(item->line.start) : nullptr;
}

QAccessibleInterface *PageAccessible::focusChild() const
{
    const int focused = view()->accessibility()->focusedLink();
    return focused >= 0 ? view()->accessibility()->linkAt(focused) : nullptr;
}

void PageAccessible::selection(int selectionIndex, int *startOffset, int *endOffset) const
{
    const QTextCursor cursor = view()->textCursor();
    if (selectionIndex != 0 || !cursor.hasSelection()) {
        *startOffset = *endOffset = 0;
        return;
    }
    *startOffset = cursor.selectionStart();
    *endOffset = cursor.selectionEnd();
}

int PageAccessible::selectionCount() const
{
    return view()->textCursor().hasSelection() ? 1 : 0;
}

void PageAccessible::addSelection(int startOffset, int endOffset)
{
    setSelection(0, startOffset, endOffset);
}

void PageAccessible::removeSelection(int selectionIndex)
{
    if (selectionIndex != 0)
        return;
    QTextCursor cursor = view()->textCursor();
    cursor.clearSelection();
    view()->setTextCursor(cursor);
}

void PageAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex != 0)
        return;
    const int count = characterCount();
    QTextCursor cursor(view()->document());
    cursor.setPosition(std::clamp(startOffset, 0, count));
    cursor.setPosition(std::clamp(endOffset, 0, count), QTextCursor::KeepAnchor);
    view()->setTextCursor(cursor);
}

int PageAccessible::cursorPosition() const
{
    return view()->textCursor().position();
}

void PageAccessible::setCursorPosition(int position)
{
    QTextCursor cursor(view()->document());
    cursor.setPosition(std::clamp(position, 0, characterCount()));
    view()->setTextCursor(cursor);
}

QString PageAccessible::text(int startOffset, int endOffset) const
{
    const int count = characterCount();
    if (endOffset < 0 || endOffset > count)
        endOffset = count;
    startOffset = std::clamp(startOffset, 0, endOffset);
    return plainRange(view()->document(), startOffset, endOffset);
}

int PageAccessible::characterCount() const
{
    return std::max(0, view()->document()->characterCount() - 1);
}

QString PageAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                                     int *endOffset) const
{
    *startOffset = *endOffset = -1;
    const int count = characterCount();
    if (offset == -2)
        offset = cursorPosition();
    if (offset < 0 || offset > count)
        return QString();
    QTextDocument *document = view()->document();
    if (boundaryType == QAccessible::NoBoundary) {
        *startOffset = 0;
        *endOffset = count;
        return text(0, count);
    }
    // Everything but the whole text is looked for within its line: a page
    // may be a million lines long, and no boundary crosses a line end.
    const View::PageLine line = View::pageLineAt(document, offset);
    const int lineEnd = std::min(count, line.start + line.length + 1); // with its end
    if (boundaryType == QAccessible::LineBoundary || boundaryType == QAccessible::ParagraphBoundary) {
        *startOffset = line.start;
        *endOffset = lineEnd;
        return plainRange(document, line.start, lineEnd);
    }
    const QString lineText = plainRange(document, line.start, lineEnd);
    const int at = offset - line.start;
    if (at >= lineText.size()) {
        *startOffset = *endOffset = offset;
        return QString();
    }
    if (boundaryType == QAccessible::CharBoundary) {
        int from = at;
        int to = at + 1;
        if (lineText.at(at).isLowSurrogate() && at > 0)
            from = at - 1;
        else if (lineText.at(at).isHighSurrogate() && to < lineText.size())
            ++to;
        *startOffset = line.start + from;
        *endOffset = line.start + to;
        return lineText.mid(from, to - from);
    }
    const QTextBoundaryFinder::BoundaryType type = boundaryType == QAccessible::WordBoundary
        ? QTextBoundaryFinder::Word
        : QTextBoundaryFinder::Sentence;
    QTextBoundaryFinder finder(type, lineText);
    finder.setPosition(at);
    int from = at;
    if (!finder.isAtBoundary())
        from = int(finder.toPreviousBoundary());
    finder.setPosition(at);
    int to = int(finder.toNextBoundary());
    if (from < 0)
        from = 0;
    if (to < 0)
        to = int(lineText.size());
    *startOffset = line.start + from;
    *endOffset = line.start + to;
    return lineText.mid(from, to - from);
}

QString PageAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                                         int *endOffset) const
{
    if (offset == -2)
        offset = cursorPosition();
    int start = 0;
    int end = 0;
    textAtOffset(offset, boundaryType, &start, &end);
    if (start <= 0) {
        *startOffset = *endOffset = -1;
        return QString();
    }
    return textAtOffset(start - 1, boundaryType, startOffset, endOffset);
}

QString PageAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                                        int *endOffset) const
{
    if (offset == -2)
        offset = cursorPosition();
    int start = 0;
    int end = 0;
    textAtOffset(offset, boundaryType, &start, &end);
    if (end < 0 || end >= characterCount() || end <= offset) {
        *startOffset = *endOffset = -1;
        return QString();
    }
    return textAtOffset(end, boundaryType, startOffset, endOffset);
}

QRect PageAccessible::characterRect(int offset) const
{
    QTextDocument *document = view()->document();
    if (offset < 0 || offset >= characterCount())
        return QRect();
    QTextCursor cursor(document);
    cursor.setPosition(offset);
    const QRect at = view()->cursorRect(cursor);
    const QFontMetrics metrics(document->defaultFont());
    const QString character = plainRange(document, offset, offset + 1);
    const int width = character == u"\n" ? 0 : metrics.horizontalAdvance(character);
    return QRect(view()->viewport()->mapToGlobal(at.topLeft()), QSize(width, at.height()));
}

int PageAccessible::offsetAtPoint(const QPoint &point) const
{
    const QPoint local = view()->viewport()->mapFromGlobal(point);
    if (!view()->viewport()->rect().contains(local))
        return -1;
    return view()->cursorForPosition(local).position();
}

void PageAccessible::scrollToSubstring(int startIndex, int endIndex)
{
    const int count = characterCount();
    QTextCursor cursor(view()->document());
    cursor.setPosition(std::clamp(endIndex, 0, count));
    view()->setTextCursor(cursor);
    view()->ensureCursorVisible();
    cursor.setPosition(std::clamp(startIndex, 0, count));
    view()->setTextCursor(cursor);
    view()->ensureCursorVisible();
}

QString PageAccessible::attributes(int offset, int *startOffset, int *endOffset) const
{
    // No attributes, but over the run that holds the offset: a reader joins
    // a line from the runs it is given, and empty ones would lose its end.
    const int count = characterCount();
    offset = std::clamp(offset, 0, count);
    *startOffset = offset;
    *endOffset = std::min(offset + 1, count);
    const QTextBlock block = view()->document()->findBlock(offset);
    for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (fragment.position() <= offset && offset < fragment.position() + fragment.length()) {
            *startOffset = fragment.position();
            *endOffset = std::min(fragment.position() + fragment.length(), count);
            break;
        }
    }
    if (offset >= block.position() + block.length() - 1 && offset < count) {
        // The paragraph's end is no fragment's.
        *startOffset = offset;
        *endOffset = offset + 1;
    }
    return QString();
}

PageAccessibility::PageAccessibility(PageView *view) : QObject(view), view(view)
{
    connect(view, &PageView::pageAboutToBeReplaced, this, &PageAccessibility::forgetLinks);
    connect(view, &QTextEdit::cursorPositionChanged, this, &PageAccessibility::selectionMoved);
}

PageAccessibility::~PageAccessibility()
{
    forgetLinks();
}

bool PageAccessibility::current()
{
    QTextDocument *shown = view->document();
    if (shown == document && shown->revision() == revision)
        return true;
    forgetLinks();
    document = shown;
    revision = shown->revision();
    return false;
}

void PageAccessibility::forgetLinks()
{
    for (const QAccessible::Id id : std::as_const(links))
        QAccessible::deleteAccessibleInterface(id);
    links.clear();
    starts.clear();
    startsKnown = false;
    document = nullptr;
    revision = -1;
    lastFocused = -1;
}

QAccessibleInterface *PageAccessibility::linkAt(int start)
{
    current();
    if (const auto it = links.constFind(start); it != links.cend()) {
        if (QAccessibleInterface *link = QAccessible::accessibleInterface(*it))
            return link;
    }
    const std::optional<View::PageItem> item = View::pageItemAt(view->document(), start);
    if (!item || item->line.start != start)
        return nullptr;
    auto *link = new PageLink(view, start);
    const QAccessible::Id id = QAccessible::registerAccessibleInterface(link);
    links.insert(start, id);
    return link;
}

int PageAccessibility::startOf(QAccessible::Id id) const
{
    for (auto it = links.cbegin(); it != links.cend(); ++it) {
        if (it.value() == id)
            return it.key();
    }
    return -1;
}

const QVector<int> &PageAccessibility::linkStarts()
{
    current();
    if (startsKnown)
        return starts;
    startsKnown = true;
    // Only runs that are links or underlined can hold an item that acts;
    // each of their lines is looked at on its own.
    QTextDocument *document = view->document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const QString text = block.text();
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (!format.isAnchor() && format.underlineStyle() == QTextCharFormat::NoUnderline)
                continue;
            const int from = fragment.position() - block.position();
            const int to = from + fragment.length();
            const bool linked = !format.anchorHref().isEmpty();
            // Lines of the page start at the start of a fragment or after
            // a line separator within it; each starts with its marker.
            int lineStart = from;
            if (from > 0 && text.at(from - 1) != QChar::LineSeparator) {
                const qsizetype next = text.indexOf(QChar::LineSeparator, from);
                lineStart = next < 0 ? int(text.size()) : int(next) + 1;
            }
            while (lineStart < to && lineStart < text.size()) {
                const QStringView rest = QStringView(text).sliced(lineStart, std::min<qsizetype>(16, text.size() - lineStart));
                const qsizetype close = rest.startsWith(u'[') ? rest.indexOf(u"] ") : -1;
                if (close > 0 && (linked || View::actsWithout(rest.first(close + 2))))
                    starts.append(block.position() + lineStart);
                const qsizetype next = text.indexOf(QChar::LineSeparator, lineStart);
                if (next < 0)
                    break;
                lineStart = int(next) + 1;
            }
        }
    }
    return starts;
}

int PageAccessibility::focusedLink() const
{
    if (!view->hasFocus())
        return -1;
    const QTextCursor cursor = view->textCursor();
    if (!cursor.hasSelection())
        return -1;
    const std::optional<View::PageItem> item = View::pageItemAt(view->document(), cursor.selectionStart());
    if (!item || item->line.start != cursor.selectionStart())
        return -1;
    // Tab selects an item's line, a link of the view with its line end.
    const int end = cursor.selectionEnd() - item->line.start;
    return end == item->line.length || end == item->line.length + 1 ? item->line.start : -1;
}

void PageAccessibility::selectionMoved()
{
    if (!QAccessible::isActive())
        return;
    const int focused = focusedLink();
    if (focused >= 0) {
        if (focused == lastFocused)
            return;
        lastFocused = focused;
        if (QAccessibleInterface *link = linkAt(focused)) {
            QAccessibleEvent event(link, QAccessible::Focus);
            QAccessible::updateAccessibility(&event);
        }
        return;
    }
    // Off a link, the page itself has the focus again: a reader follows
    // the caret of the object in focus only.
    if (lastFocused >= 0 && view->hasFocus()) {
        QAccessibleEvent focus(view, QAccessible::Focus);
        QAccessible::updateAccessibility(&focus);
    }
    lastFocused = -1;
    QAccessibleTextCursorEvent event(view, view->textCursor().position());
    QAccessible::updateAccessibility(&event);
}
