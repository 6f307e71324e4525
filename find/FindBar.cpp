#include "find/FindBar.h"

#include "page/Page.h"
#include "view/PageColours.h"
#include "view/PageLayout.h"
#include "view/PageView.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>

FindBar::FindBar(Page *page) : QWidget(page->view()->parentWidget()), page(page)
{
    setObjectName(QStringLiteral("findBar"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto *label = new QLabel(tr("Find:"), this);
    field = new QLineEdit(this);
    field->setObjectName(QStringLiteral("findField"));
    field->setClearButtonEnabled(true);
    field->setAccessibleName(tr("Find"));
    label->setBuddy(field);
    previousButton = new QToolButton(this);
    previousButton->setText(tr("Previous"));
    previousButton->setToolTip(tr("Previous match (Shift+F3)"));
    nextButton = new QToolButton(this);
    nextButton->setText(tr("Next"));
    nextButton->setToolTip(tr("Next match (F3)"));
    caseBox = new QCheckBox(tr("Match &case"), this);
    countLabel = new QLabel(this);
    countLabel->setObjectName(QStringLiteral("findCount"));
    countLabel->setAccessibleName(tr("Matches"));
    closeButton = new QToolButton(this);
    closeButton->setText(tr("Close"));
    closeButton->setToolTip(tr("Close the find bar (Escape)"));
    row->addWidget(label);
    row->addWidget(field, 1);
    row->addWidget(previousButton);
    row->addWidget(nextButton);
    row->addWidget(caseBox);
    row->addWidget(countLabel);
    row->addStretch(0);
    row->addWidget(closeButton);
    hide();

    // Under the page, above the status area.
    if (auto *column = qobject_cast<QBoxLayout *>(view()->parentWidget()->layout()))
        column->insertWidget(column->indexOf(view()) + 1, this);

    // The bar is its page's: it goes with it.
    connect(page, &QObject::destroyed, this, [this] { delete this; });

    sliceTimer = new QTimer(this);
    sliceTimer->setSingleShot(true);
    sliceTimer->setInterval(0);
    connect(sliceTimer, &QTimer::timeout, this, &FindBar::continueSearch);

    connect(field, &QLineEdit::textChanged, this, [this] {
        // Typing on extends the search from the current match, as the reader
        // expects; a new search starts where the reader is.
        restart(current >= 0 ? current : firstVisiblePosition());
    });
    connect(caseBox, &QCheckBox::toggled, this, [this] { restart(current >= 0 ? current : firstVisiblePosition()); });
    connect(previousButton, &QToolButton::clicked, this, &FindBar::findPrevious);
    connect(nextButton, &QToolButton::clicked, this, &FindBar::findNext);
    connect(closeButton, &QToolButton::clicked, this, &FindBar::closeBar);
    for (QWidget *part : {static_cast<QWidget *>(field), static_cast<QWidget *>(caseBox),
                          static_cast<QWidget *>(previousButton), static_cast<QWidget *>(nextButton),
                          static_cast<QWidget *>(closeButton)})
        part->installEventFilter(this);

    // Scrolling and resizing bring other matches on screen.
    connect(view()->verticalScrollBar(), &QScrollBar::valueChanged, this, &FindBar::updateHighlights);
    connect(view()->horizontalScrollBar(), &QScrollBar::valueChanged, this, &FindBar::updateHighlights);
    // So does a zoom or a page laid out further.
    connect(view()->verticalScrollBar(), &QScrollBar::rangeChanged, this, &FindBar::updateHighlights);
    pageViewport = view()->viewport();
    pageViewport->installEventFilter(this);

    // The page on show goes (it is freed right after): nothing may refer to
    // it any more. Its match may be carried to the whole page that replaces
    // a first screen.
    connect(page, &Page::pageAboutToBeReplaced, this, [this] {
        carried = current;
        forgetPage();
    });
    // A new page: nothing of the old search holds; once it is shown, the
    // open bar searches it.
    connect(page, &Page::loadStarted, this, [this] {
        carried = -1;
        forgetPage();
    });
    // A failed load may write its message over the page in place.
    connect(page, &Page::loadFailed, this, [this] {
        carried = -1;
        forgetPage();
    });
    connect(page, &Page::loadFinished, this, [this] {
        // A large page's first screen may have been searched already: the
        // whole page, which starts the same, goes on from the match on show.
        const int from = current >= 0 ? current : carried;
        carried = -1;
        if (isVisible())
            restart(std::max(from, 0));
    });
}

PageView *FindBar::view() const
{
    return page->view();
}

void FindBar::forgetPage()
{
    sliceTimer->stop();
    search.clear();
    current = -1;
    selectPending = false;
    pendingSteps = 0;
    if (!view()->extraSelections().isEmpty())
        view()->setExtraSelections({});
    updateLabel();
}

void FindBar::openBar()
{
    show();
    field->setFocus(Qt::ShortcutFocusReason);
    field->selectAll();
    if (search.document() != view()->document() && !field->text().isEmpty())
        restart(firstVisiblePosition());
}

void FindBar::closeBar()
{
    sliceTimer->stop();
    const bool hadFocus = isAncestorOf(QApplication::focusWidget());
    hide();
    view()->setExtraSelections({});
    // The match found stays selected, as the place the reader was led to.
    if (current >= 0 && search.document() == view()->document()) {
        QTextCursor cursor(view()->document());
        cursor.setPosition(current);
        cursor.setPosition(current + search.length(), QTextCursor::KeepAnchor);
        const int vertical = view()->verticalScrollBar()->value();
        const int horizontal = view()->horizontalScrollBar()->value();
        view()->setTextCursor(cursor);
        view()->verticalScrollBar()->setValue(vertical);
        view()->horizontalScrollBar()->setValue(horizontal);
    }
    search.clear();
    current = -1;
    selectPending = false;
    pendingSteps = 0;
    updateLabel();
    if (hadFocus)
        view()->setFocus(Qt::OtherFocusReason);
}

void FindBar::findNext()
{
    step(true);
}

void FindBar::findPrevious()
{
    step(false);
}

void FindBar::step(bool forward)
{
    if (isHidden()) {
        openBar();
        if (current >= 0 || field->text().isEmpty())
            return;
    }
    if (field->text().isEmpty())
        return;
    if (search.document() != view()->document()) {
        restart(firstVisiblePosition());
        // Forward, the search's own first match is the one wanted.
        if (forward)
            return;
        selectPending = false;
    } else if (selectPending && forward) {
        return;
    }
    // Never a scan here: the step is taken as soon as the scan so far can
    // tell where it leads, now or in a later slice.
    pendingSteps += forward ? 1 : -1;
    takeSteps();
    if (pendingSteps != 0 && !sliceTimer->isActive())
        sliceTimer->start();
}

void FindBar::takeSteps()
{
    QElapsedTimer timer;
    timer.start();
    while (pendingSteps != 0 && !selectPending && timer.elapsed() < SliceMs) {
        const bool forward = pendingSteps > 0;
        const int from = current >= 0 ? current : firstVisiblePosition();
        const PageSearch::Lookup target = forward ? search.nextFrom(current >= 0 ? current + 1 : from)
                                                  : search.previousFrom(from);
        if (!target.known)
            break;
        if (target.position < 0) {
            pendingSteps = 0;
            break;
        }
        pendingSteps += forward ? -1 : 1;
        select(target.position);
    }
    updateLabel();
}

void FindBar::restart(int from)
{
    current = -1;
    anchor = from;
    pendingSteps = 0;
    search.start(view()->document(), field->text(),
                 caseBox->isChecked() ? Qt::CaseSensitive : Qt::CaseInsensitive, from);
    selectPending = !field->text().isEmpty();
    continueSearch();
    // A match selected has drawn them already.
    if (current < 0)
        updateHighlights();
}

void FindBar::continueSearch()
{
    const bool done = search.scan(SliceMs);
    if (selectPending) {
        // The first match at or after the anchor, once the scan can tell.
        const PageSearch::Lookup first = search.nextFrom(anchor);
        if (first.known) {
            selectPending = false;
            if (first.position >= 0)
                select(first.position);
        }
    }
    if (pendingSteps != 0)
        takeSteps();
    if (!done || pendingSteps != 0)
        sliceTimer->start();
    // Highlights are looked up on screen whatever the scan has reached:
    // they change with a match selected (which redraws them), the view or
    // the query, not with each slice.
    if (done)
        updateHighlights();
    updateLabel();
}

void FindBar::select(int position)
{
    current = position;
    QTextCursor cursor(view()->document());
    cursor.setPosition(position);
    QRect rect = view()->cursorRect(cursor);
    cursor.setPosition(position + search.length());
    rect = rect.united(view()->cursorRect(cursor));
    const QRect visible = view()->viewport()->rect();
    if (!visible.contains(rect)) {
        // Into the middle of the view, as far as the page lets it.
        QScrollBar *vertical = view()->verticalScrollBar();
        if (rect.top() < 0 || rect.bottom() > visible.height())
            vertical->setValue(vertical->value() + rect.center().y() - visible.height() / 2);
        QScrollBar *horizontal = view()->horizontalScrollBar();
        if (rect.left() < 0 || rect.right() > visible.width())
            horizontal->setValue(horizontal->value() + rect.center().x() - visible.width() / 2);
    }
    updateHighlights();
}

qsizetype FindBar::currentIndex() const
{
    return current < 0 ? -1 : search.indexOf(current);
}

int FindBar::firstVisiblePosition() const
{
    return positionAtY(view()->verticalScrollBar()->value(), false);
}

int FindBar::positionAtY(qreal y, bool endOfLine) const
{
    // The view's own hit test goes wrong on a page laid out only in part.
    // The view lays a page out from the top, and what is on screen is laid
    // out; a block not laid out yet lies below the screen. Asking a laid-out
    // block for its rectangle costs nothing; asking another would lay out
    // the page up to it (half a large page for the first probe).
    const QTextDocument *document = view()->document();
    QAbstractTextDocumentLayout *layout = document->documentLayout();
    // A page's rows are all of one height: its layout finds the row at y
    // at once, without laying out what lies above.
    if (qobject_cast<const PageLayout *>(layout))
        return layout->hitTest(QPointF(endOfLine ? 1e12 : -1e12, y), Qt::FuzzyHit);
    const auto above = [&](int number) {
        const QTextBlock block = document->findBlockByNumber(number);
        const QTextLayout *lines = block.layout();
        return lines && lines->lineCount() > 0 && layout->blockBoundingRect(block).top() <= y;
    };
    int low = 0;
    int high = document->blockCount() - 1;
    while (low < high) {
        const int middle = low + (high - low + 1) / 2;
        if (above(middle))
            low = middle;
        else
            high = middle - 1;
    }
    QTextBlock block = document->findBlockByNumber(low);
    // Scrolled past what is laid out (the view has not painted there yet):
    // lay out on, as painting will, up to y.
    while (block.next().isValid() && layout->blockBoundingRect(block).bottom() <= y)
        block = block.next();
    const qreal top = layout->blockBoundingRect(block).top();
    if (const QTextLayout *lines = block.layout()) {
        for (int i = 0; i < lines->lineCount(); ++i) {
            const QTextLine line = lines->lineAt(i);
            if (top + line.y() + line.height() > y)
                return block.position() + line.textStart() + (endOfLine ? line.textLength() : 0);
        }
    }
    return block.position() + (endOfLine ? block.length() - 1 : 0);
}

void FindBar::updateHighlights()
{
    if (isHidden() || search.document() != view()->document() || (search.isDone() && search.count() == 0)) {
        if (!view()->extraSelections().isEmpty())
            view()->setExtraSelections({});
        return;
    }
    // Only what is on screen: a page may hold hundreds of millions of
    // matches, and each highlight costs the view time at every paint. They
    // are looked up afresh, scanned yet or not.
    QTextDocument *document = view()->document();
    const int top = view()->verticalScrollBar()->value();
    const int from = positionAtY(top, false);
    const int to = positionAtY(top + view()->viewport()->height(), true) + 1;

    QTextCharFormat match;
    match.setBackground(View::FindMatchColor);
    match.setForeground(View::FindMatchTextColor);
    QTextCharFormat currentMatch;
    currentMatch.setBackground(View::FindCurrentMatchColor);
    currentMatch.setForeground(View::FindMatchTextColor);
    QList<QTextEdit::ExtraSelection> selections;
    for (const int position : matchesOnScreen(from, to)) {
        QTextCursor cursor(document);
        cursor.setPosition(position);
        cursor.setPosition(position + search.length(), QTextCursor::KeepAnchor);
        selections.append({cursor, position == current ? currentMatch : match});
    }
    view()->setExtraSelections(selections);
}

std::vector<int> FindBar::matchesOnScreen(int from, int to) const
{
    if (to - from <= WideScreen)
        return search.matchesIn(from, to, MaxHighlights);
    // Long lines: only the part of each row that is on screen, or a screen
    // of a few million-character lines would be searched whole at every
    // scroll. Rows are found by the view's own hit test, probed every half
    // a row.
    QAbstractTextDocumentLayout *layout = view()->document()->documentLayout();
    const int left = view()->horizontalScrollBar()->value();
    const int top = view()->verticalScrollBar()->value();
    const QSize size = view()->viewport()->size();
    const qreal step = std::max(1.0, QFontMetricsF(view()->document()->defaultFont()).height() / 2);
    std::vector<int> found;
    int covered = from;
    for (qreal y = 0; y <= size.height() && found.size() < MaxHighlights; y += step) {
        const int start = layout->hitTest(QPointF(left, top + y), Qt::FuzzyHit);
        const int end = layout->hitTest(QPointF(left + size.width(), top + y), Qt::FuzzyHit);
        if (start < 0 || end < start)
            continue;
        // A match may begin left of the screen and end on it.
        const int begin = std::max(covered, start - search.length() + 1);
        if (begin > end)
            continue;
        for (const int position : search.matchesIn(begin, end + 1, MaxHighlights - found.size()))
            found.push_back(position);
        covered = end + 1;
    }
    return found;
}

void FindBar::updateLabel()
{
    if (field->text().isEmpty() || search.document() == nullptr) {
        countLabel->clear();
    } else if (!search.isDone()) {
        countLabel->setText(tr("Searching..."));
    } else if (search.count() == 0) {
        countLabel->setText(tr("No matches"));
    } else if (const qsizetype index = currentIndex(); index >= 0) {
        countLabel->setText(tr("%1 of %2").arg(index + 1).arg(search.count()));
    } else {
        countLabel->setText(search.count() == 1 ? tr("1 match") : tr("%1 matches").arg(search.count()));
    }
    if (countLabel->text() != saidCount && search.isDone())
        emit countChanged(saidCount = countLabel->text());
}

bool FindBar::eventFilter(QObject *watched, QEvent *event)
{
    // Compared by address: while the window is torn down, the page view
    // may already be half destroyed.
    if (watched == pageViewport) {
        if (event->type() == QEvent::Resize && isVisible())
            QTimer::singleShot(0, this, &FindBar::updateHighlights);
        return false;
    }
    if (event->type() == QEvent::ShortcutOverride) {
        // Escape belongs to the bar while it has the focus, not to Stop.
        if (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            event->accept();
            return true;
        }
    } else if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Escape) {
            closeBar();
            return true;
        }
        if (watched == field && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            step(!(key->modifiers() & Qt::ShiftModifier));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
