#include "find/FindBar.h"

#include "app/AppDelegate.h"
#include "view/PageColours.h"
#include "view/PageLayout.h"
#include "window/Menus.h"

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
#include <QMainWindow>
#include <QMenu>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>

namespace {

// The desktop's standard keys, and those every Linux desktop uses whatever
// the platform theme says.
QList<QKeySequence> withKeys(QKeySequence::StandardKey standard, QList<QKeySequence> keys)
{
    for (const QKeySequence &other : QKeySequence::keyBindings(standard)) {
        if (!keys.contains(other))
            keys.append(other);
    }
    return keys;
}

} // namespace

FindBar::FindBar(AppDelegate *delegate) : QWidget(delegate->window), d(delegate)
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
    if (auto *column = qobject_cast<QBoxLayout *>(d->contentView()->parentWidget()->layout()))
        column->insertWidget(column->indexOf(d->contentView()) + 1, this);

    QMenu *edit = Menus::menu(d->window, "menuEdit", tr("&Edit"));
    findAction = edit->addAction(tr("&Find..."), this, &FindBar::openBar);
    findAction->setObjectName(QStringLiteral("actionFind"));
    findAction->setShortcuts(QKeySequence::Find);
    findNextAction = edit->addAction(tr("Find &Next"), this, &FindBar::findNext);
    findNextAction->setObjectName(QStringLiteral("actionFindNext"));
    findNextAction->setShortcuts(withKeys(QKeySequence::FindNext, {Qt::Key_F3, Qt::CTRL | Qt::Key_G}));
    findPreviousAction = edit->addAction(tr("Find Pre&vious"), this, &FindBar::findPrevious);
    findPreviousAction->setObjectName(QStringLiteral("actionFindPrevious"));
    findPreviousAction->setShortcuts(
        withKeys(QKeySequence::FindPrevious, {Qt::SHIFT | Qt::Key_F3, Qt::CTRL | Qt::SHIFT | Qt::Key_G}));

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
    connect(d->contentView()->verticalScrollBar(), &QScrollBar::valueChanged, this, &FindBar::updateHighlights);
    connect(d->contentView()->horizontalScrollBar(), &QScrollBar::valueChanged, this, &FindBar::updateHighlights);
    // So does a zoom or a page laid out further.
    connect(d->contentView()->verticalScrollBar(), &QScrollBar::rangeChanged, this, &FindBar::updateHighlights);
    pageViewport = d->contentView()->viewport();
    pageViewport->installEventFilter(this);

    // The page on show goes (it is freed right after): nothing may refer to
    // it any more. Its match may be carried to the whole page that replaces
    // a first screen.
    connect(d, &AppDelegate::pageAboutToBeReplaced, this, [this] {
        carried = current;
        forgetPage();
    });
    // A new page: nothing of the old search holds; once it is shown, the
    // open bar searches it.
    connect(d, &AppDelegate::loadStarted, this, [this] {
        carried = -1;
        forgetPage();
    });
    // A failed load may write its message over the page in place.
    connect(d, &AppDelegate::loadFailed, this, [this] {
        carried = -1;
        forgetPage();
    });
    connect(d, &AppDelegate::loadFinished, this, [this] {
        // A large page's first screen may have been searched already: the
        // whole page, which starts the same, goes on from the match on show.
        const int from = current >= 0 ? current : carried;
        carried = -1;
        if (isVisible())
            restart(std::max(from, 0));
    });
}

void FindBar::forgetPage()
{
    sliceTimer->stop();
    search.clear();
    current = -1;
    selectPending = false;
    pendingSteps = 0;
    if (!d->contentView()->extraSelections().isEmpty())
        d->contentView()->setExtraSelections({});
    updateLabel();
}

void FindBar::openBar()
{
    show();
    field->setFocus(Qt::ShortcutFocusReason);
    field->selectAll();
    if (search.document() != d->contentView()->document() && !field->text().isEmpty())
        restart(firstVisiblePosition());
}

void FindBar::closeBar()
{
    sliceTimer->stop();
    const bool hadFocus = isAncestorOf(QApplication::focusWidget());
    hide();
    d->contentView()->setExtraSelections({});
    // The match found stays selected, as the place the reader was led to.
    if (current >= 0 && search.document() == d->contentView()->document()) {
        QTextCursor cursor(d->contentView()->document());
        cursor.setPosition(current);
        cursor.setPosition(current + search.length(), QTextCursor::KeepAnchor);
        const int vertical = d->contentView()->verticalScrollBar()->value();
        const int horizontal = d->contentView()->horizontalScrollBar()->value();
        d->contentView()->setTextCursor(cursor);
        d->contentView()->verticalScrollBar()->setValue(vertical);
        d->contentView()->horizontalScrollBar()->setValue(horizontal);
    }
    search.clear();
    current = -1;
    selectPending = false;
    pendingSteps = 0;
    updateLabel();
    if (hadFocus)
        d->contentView()->setFocus(Qt::OtherFocusReason);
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
    if (search.document() != d->contentView()->document()) {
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
    search.start(d->contentView()->document(), field->text(),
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
    QTextCursor cursor(d->contentView()->document());
    cursor.setPosition(position);
    QRect rect = d->contentView()->cursorRect(cursor);
    cursor.setPosition(position + search.length());
    rect = rect.united(d->contentView()->cursorRect(cursor));
    const QRect visible = d->contentView()->viewport()->rect();
    if (!visible.contains(rect)) {
        // Into the middle of the view, as far as the page lets it.
        QScrollBar *vertical = d->contentView()->verticalScrollBar();
        if (rect.top() < 0 || rect.bottom() > visible.height())
            vertical->setValue(vertical->value() + rect.center().y() - visible.height() / 2);
        QScrollBar *horizontal = d->contentView()->horizontalScrollBar();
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
    return positionAtY(d->contentView()->verticalScrollBar()->value(), false);
}

int FindBar::positionAtY(qreal y, bool endOfLine) const
{
    // The view's own hit test goes wrong on a page laid out only in part.
    // The view lays a page out from the top, and what is on screen is laid
    // out; a block not laid out yet lies below the screen. Asking a laid-out
    // block for its rectangle costs nothing; asking another would lay out
    // the page up to it (half a large page for the first probe).
    const QTextDocument *document = d->contentView()->document();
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
    if (isHidden() || search.document() != d->contentView()->document() || (search.isDone() && search.count() == 0)) {
        if (!d->contentView()->extraSelections().isEmpty())
            d->contentView()->setExtraSelections({});
        return;
    }
    // Only what is on screen: a page may hold hundreds of millions of
    // matches, and each highlight costs the view time at every paint. They
    // are looked up afresh, scanned yet or not.
    QTextDocument *document = d->contentView()->document();
    const int top = d->contentView()->verticalScrollBar()->value();
    const int from = positionAtY(top, false);
    const int to = positionAtY(top + d->contentView()->viewport()->height(), true) + 1;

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
    d->contentView()->setExtraSelections(selections);
}

std::vector<int> FindBar::matchesOnScreen(int from, int to) const
{
    if (to - from <= WideScreen)
        return search.matchesIn(from, to, MaxHighlights);
    // Long lines: only the part of each row that is on screen, or a screen
    // of a few million-character lines would be searched whole at every
    // scroll. Rows are found by the view's own hit test, probed every half
    // a row.
    QAbstractTextDocumentLayout *layout = d->contentView()->document()->documentLayout();
    const int left = d->contentView()->horizontalScrollBar()->value();
    const int top = d->contentView()->verticalScrollBar()->value();
    const QSize size = d->contentView()->viewport()->size();
    const qreal step = std::max(1.0, QFontMetricsF(d->contentView()->document()->defaultFont()).height() / 2);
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
