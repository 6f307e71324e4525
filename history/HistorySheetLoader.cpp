#include "history/HistorySheetLoader.h"

#include "base/ProcessResources.h"
#include "base/TextRules.h"
#include "history/HistoryLabels.h"
#include "history/HistoryRecorder.h"
#include "history/HistorySheetParts.h"
#include "history/HistoryWindow.h"

#include <QApplication>
#include <QDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>

#include <algorithm>

namespace {

QString searchText(const HistoryWindow &w)
{
    return TextRules::trimmed(w.HistorySearchField->text()).toString();
}

struct DeletionResult {
    bool dayLeft = false;           // the day still has entries
    qsizetype shown = 0;            // of which the search displays this many
    std::optional<QString> newest;  // else: the newest day left, if any
};

DeletionResult deleteFrom(HistoryStore &store, const QString &day, const QString &entry, const QString &search)
{
    DeletionResult result;
    store.deleteEntry(day, entry);
    if (!store.readSheet(false, day, QString()).entries.isEmpty()) {
        result.dayLeft = true;
        result.shown = store.readSheet(false, day, search).entries.size();
        return result;
    }
    store.removeDayHeader(day);
    const QStringList left = store.historyDates();
    if (!left.isEmpty())
        result.newest = left.first();
    return result;
}

// Covers a list with its background colour, partly transparent, so that its
// lines show faded while new ones are read. Disabling alone would not grey
// them: the lines carry colours of their own.
class Veil : public QWidget {
public:
    static constexpr QLatin1StringView name{"HistoryListVeil"};

    explicit Veil(QWidget *list) : QWidget(list)
    {
        setObjectName(name);
        list->installEventFilter(this);
        setGeometry(list->rect());
        show();
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        return false;
    }
    void paintEvent(QPaintEvent *) override
    {
        QColor veil = parentWidget()->palette().color(QPalette::Active, QPalette::Base);
        veil.setAlpha(160);
        QPainter(this).fillRect(rect(), veil);
    }
};

} // namespace

HistorySheetLoader::HistorySheetLoader(HistoryWindow *sheet) : QObject(sheet), w(sheet)
{
    readers.setMaxThreadCount(1);
    // Its thread now: a read whose thread could not start later would never
    // end, and closing the sheet waits for it.
    Process::startAllThreads(&readers);
    searchDelay.setSingleShot(true);
    searchDelay.setInterval(kSearchDelayMs);
    connect(&searchDelay, &QTimer::timeout, this, &HistorySheetLoader::reloadEntries);
    status = w->HistorySheetWindow->findChild<QLabel *>(QStringLiteral("HistoryStatusLabel"));
    // More lines as the user nears the end of those drawn.
    QScrollBar *bar = w->HistorycontentView->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        if (value >= bar->maximum() - bar->pageStep())
            drawMore();
        else if (value <= bar->minimum() + bar->pageStep())
            drawEarlierEntries();
    });
    QScrollBar *daysBar = w->HistoryDatecontentView->verticalScrollBar();
    connect(daysBar, &QScrollBar::valueChanged, this, [this, daysBar](int value) {
        if (value >= daysBar->maximum() - daysBar->pageStep())
            drawMoreDates();
        else if (value <= daysBar->minimum() + daysBar->pageStep())
            drawEarlierDates();
    });
}

HistorySheetLoader::~HistorySheetLoader()
{
    {
        // Work of ours still waiting on the history's queue reports to no one.
        const std::lock_guard lock(presence->mutex);
        presence->here = false;
    }
    // The widgets may be gone already: only the work is stopped.
    searchDelay.stop();
    ++*latest;
    readers.waitForDone(); // before anything they post back to goes away
}

bool HistorySheetLoader::quick() const
{
    const QFileInfo file(w->history.store->historyFilePath());
    return file.size() <= HistoryStore::kQuickReadBytes; // 0 when there is none
}

bool HistorySheetLoader::isBusy() const
{
    return applied != latest->load() || searchDelay.isActive() || deletions > 0;
}

void HistorySheetLoader::cancel()
{
    searchDelay.stop();
    applied = ++*latest;
    panelOwed = false;
    datesCurrent = false; // what the next opening shows first is last time's
    showBusy();
}

void HistorySheetLoader::showBusy()
{
    const bool busy = isBusy();
    setWaiting(w->HistorycontentView, busy);
    // The days read since the sheet opened stay open to clicks: a click on
    // another day replaces the reading under way.
    setWaiting(w->HistoryDatecontentView, busy && !datesCurrent);
    if (status)
        status->setVisible(busy);
}

void HistorySheetLoader::setWaiting(QTextEdit *view, bool waiting)
{
    if (waiting == !view->isEnabled())
        return;
    if (waiting) {
        const bool hadFocus = view->hasFocus();
        new Veil(view);
        view->setEnabled(false);
        if (hadFocus) {
            refocus = view;
            focusMovedTo = QApplication::focusWidget();
        }
    } else {
        delete view->findChild<QWidget *>(Veil::name, Qt::FindDirectChildrenOnly);
        view->setEnabled(true);
        // The focus comes back unless the user has moved it meanwhile.
        if (refocus == view) {
            refocus = nullptr;
            if (QApplication::focusWidget() == focusMovedTo)
                view->setFocus(Qt::OtherFocusReason);
        }
    }
}

void HistorySheetLoader::reloadPanel()
{
    searchDelay.stop();
    read(true);
}

void HistorySheetLoader::reloadEntries()
{
    searchDelay.stop();
    if (!w->_hSelDate && !panelOwed) {
        applied = ++*latest;
        entries = {};
        drawEntries();
        showBusy();
        return;
    }
    read(false);
}

void HistorySheetLoader::read(bool panel)
{
    // A reading of the days that was replaced before it was drawn is owed to
    // the next reading (the search field may be typed in before the sheet has
    // shown anything).
    panel = panel || panelOwed;
    panelOwed = panel;
    const quint64 serial = ++*latest;
    const std::optional<QString> day = w->_hSelDate;
    const QString search = searchText(*w);
    const auto reading = [store = w->history.store, latest = latest, serial, panel, day, search,
                          drawn = panel ? dates : QStringList()] {
        Reading result;
        result.data = store->readSheet(panel, day, search, [&] { return latest->load() != serial; });
        if (panel && latest->load() == serial) {
            result.sameDates = result.data.dates == drawn;
            if (result.sameDates)
                result.data.dates = QStringList(); // freed here, not where the user waits
            const QStringList &days = result.sameDates ? drawn : result.data.dates;
            result.selectedKey = day ? *day : days.value(0);
            result.selected = days.indexOf(result.selectedKey);
        }
        return result;
    };
    if (quick()) {
        apply(serial, panel, reading());
        return;
    }
    // The day clicked is highlighted at once, as the list it was clicked in
    // stays; its entries follow.
    if (panel && datesCurrent && day) {
        const qsizetype clicked = dates.indexOf(*day);
        if (clicked != selectedDate) {
            styleDay(selectedDate, false);
            styleDay(clicked, true);
            selectedDate = clicked;
        }
    }
    showBusy();
    readers.start([this, reading, latest = latest, serial, panel] {
        Reading result = reading();
        if (latest->load() != serial)
            return; // replaced: a newer reading draws
        QMetaObject::invokeMethod(this, [this, serial, panel, result = std::move(result)]() mutable {
            apply(serial, panel, std::move(result));
        }, Qt::QueuedConnection);
    });
}

void HistorySheetLoader::apply(quint64 serial, bool panel, Reading result)
{
    if (serial != latest->load())
        return;
    applied = serial;
    HistoryStore::SheetData &data = result.data;
    if (panel) {
        panelOwed = false;
        const QStringList &days = result.sameDates ? dates : data.dates;
        w->DeleteAllButton->setEnabled(!days.isEmpty());
        w->DeleteSelButton->setEnabled(w->_hSelIdx >= 0);
        if (!w->_hSelDate && !days.isEmpty())
            w->_hSelDate = days.first();
        qsizetype selected = -1;
        if (w->_hSelDate)
            selected = *w->_hSelDate == result.selectedKey ? result.selected : days.indexOf(*w->_hSelDate);
        if (result.sameDates && labelledOn == QDate::currentDate()
            && (selected < 0 || (selected >= datesFirst && selected < datesFirst + datesDrawn))) {
            // The same days as drawn (a day click): only the highlight moves.
            if (selectedDate != selected)
                styleDay(selectedDate, false);
            styleDay(selected, true);
        } else {
            if (!result.sameDates) {
                // The old list goes on the readers' thread: freeing many
                // strings takes a while.
                readers.start([old = std::exchange(dates, std::move(data.dates))] {});
            }
            drawDates(selected);
        }
        selectedDate = selected;
        datesCurrent = true;
    }
    entries = w->_hSelDate && data.day == w->_hSelDate ? std::move(data.entries) : HistoryStore::DayEntries();
    // The file may have lost lines since the entry was chosen.
    if (w->_hSelIdx >= entries.size())
        w->_hSelIdx = -1;
    drawEntries();
    showBusy();
}

void HistorySheetLoader::drawDates(qsizetype selected)
{
    const qsizetype block = std::max<qsizetype>(selected, 0) / kLinesPerBlock * kLinesPerBlock;
    datesFirst = std::max<qsizetype>(block - kLinesPerBlock, 0);
    datesDrawn = std::min(dates.size(), block + kLinesPerBlock) - datesFirst;
    labelFormat = std::make_unique<HistoryDayLabels>();
    labelledOn = QDate::currentDate();
    drawingDates = true;
    HistorySheet::drawDates(*w, HistorySheet::dayLabels(*labelFormat, dates, datesFirst, datesFirst + datesDrawn),
                            selected < 0 ? -1 : selected - datesFirst);
    drawingDates = false;
}

void HistorySheetLoader::styleDay(qsizetype i, bool selected)
{
    if (i >= datesFirst && i < datesFirst + datesDrawn)
        HistorySheet::styleDate(*w, int(i - datesFirst), selected);
}

qsizetype HistorySheetLoader::dayAtLine(std::int64_t line)
{
    if (line < 0)
        return -1;
    const qsizetype day = datesFirst + line;
    if (line >= datesDrawn && day < dates.size())
        drawMoreDates(); // a key moved past the lines drawn so far
    return day < datesFirst + datesDrawn ? day : -1;
}

void HistorySheetLoader::drawMoreDates()
{
    const qsizetype end = datesFirst + datesDrawn;
    if (drawingDates || end >= dates.size())
        return;
    const qsizetype to = std::min(dates.size(), end + kLinesPerBlock);
    drawingDates = true;
    HistorySheet::appendDates(*w, HistorySheet::dayLabels(*labelFormat, dates, end, to), selectedDate - end);
    datesDrawn += to - end;
    if (datesDrawn > kDaysDrawnAtMost) {
        const qsizetype dropped = datesDrawn - kDaysDrawnAtMost;
        HistorySheet::dropDates(*w, int(dropped), true);
        datesFirst += dropped;
        datesDrawn -= dropped;
    }
    drawingDates = false;
}

void HistorySheetLoader::drawEarlierDates()
{
    if (drawingDates || datesFirst == 0)
        return;
    const qsizetype from = std::max<qsizetype>(datesFirst - kLinesPerBlock, 0);
    drawingDates = true;
    HistorySheet::prependDates(*w, HistorySheet::dayLabels(*labelFormat, dates, from, datesFirst), selectedDate - from);
    datesDrawn += datesFirst - from;
    datesFirst = from;
    if (datesDrawn > kDaysDrawnAtMost) {
        HistorySheet::dropDates(*w, int(datesDrawn - kDaysDrawnAtMost), false);
        datesDrawn = kDaysDrawnAtMost;
    }
    drawingDates = false;
}

void HistorySheetLoader::drawEntries()
{
    entriesFirst = 0;
    drawn = 0;
    if (!w->_hSelDate) {
        HistorySheet::showEmptyMessage(w->HistorycontentView);
        w->DeleteAllButton->setEnabled(false);
        w->DeleteSelButton->setEnabled(false);
        return;
    }
    if (entries.isEmpty()) {
        HistorySheet::showEmptyMessage(w->HistorycontentView);
        w->DeleteSelButton->setEnabled(false);
        return;
    }
    // Whole blocks, enough to hold the selected entry, and no more lines than
    // the list holds at most.
    const qsizetype wanted = std::max<qsizetype>(w->_hSelIdx + 1, 1);
    const qsizetype end = std::min(entries.size(), (wanted + kLinesPerBlock - 1) / kLinesPerBlock * kLinesPerBlock);
    entriesFirst = std::max<qsizetype>(end - kEntriesDrawnAtMost, 0);
    drawn = end - entriesFirst;
    drawing = true;
    HistorySheet::drawEntries(*w, entries, entriesFirst, end);
    drawing = false;
    w->DeleteSelButton->setEnabled(w->_hSelIdx >= 0);
}

qsizetype HistorySheetLoader::entryAtLine(std::int64_t line)
{
    if (line < 0)
        return -1;
    const qsizetype entry = entriesFirst + line;
    if (line >= drawn && entry < entries.size())
        drawMore(); // a key moved past the lines drawn so far
    return entry >= entriesFirst && entry < entriesFirst + drawn ? entry : -1;
}

void HistorySheetLoader::drawMore()
{
    const qsizetype end = entriesFirst + drawn;
    if (drawing || end >= entries.size())
        return;
    const qsizetype to = std::min(entries.size(), end + kLinesPerBlock);
    drawing = true;
    HistorySheet::appendEntries(*w, entries, end, to);
    drawn += to - end;
    if (drawn > kEntriesDrawnAtMost) {
        const qsizetype dropped = drawn - kEntriesDrawnAtMost;
        HistorySheet::dropEntries(*w, int(dropped), true);
        entriesFirst += dropped;
        drawn -= dropped;
    }
    drawing = false;
}

void HistorySheetLoader::drawEarlierEntries()
{
    if (drawing || entriesFirst == 0)
        return;
    const qsizetype from = std::max<qsizetype>(entriesFirst - kLinesPerBlock, 0);
    drawing = true;
    HistorySheet::prependEntries(*w, entries, from, entriesFirst);
    drawn += entriesFirst - from;
    entriesFirst = from;
    if (drawn > kEntriesDrawnAtMost) {
        HistorySheet::dropEntries(*w, int(drawn - kEntriesDrawnAtMost), false);
        drawn = kEntriesDrawnAtMost;
    }
    drawing = false;
}

void HistorySheetLoader::searchChanged(std::int64_t previousSelection)
{
    if (quick()) {
        reloadEntries();
        return;
    }
    // The selection goes at once; the list follows when typing pauses.
    highlightEntry(previousSelection);
    ++*latest; // stops a reading under way
    searchDelay.start();
    showBusy();
}

void HistorySheetLoader::highlightEntry(std::int64_t previous)
{
    const auto drawnAt = [this](std::int64_t entry) { return entry >= entriesFirst && entry < entriesFirst + drawn; };
    if (previous != w->_hSelIdx && drawnAt(previous))
        HistorySheet::styleEntry(*w, int(previous - entriesFirst), false);
    if (drawnAt(w->_hSelIdx))
        HistorySheet::styleEntry(*w, int(w->_hSelIdx - entriesFirst), true);
    w->DeleteSelButton->setEnabled(w->_hSelIdx >= 0);
}

void HistorySheetLoader::deleteEntry(const QString &day, const QString &entry)
{
    const auto finish = [this, day](const DeletionResult &result) {
        if (w->_hSelDate != day) {
            w->reloadHistoryPanel(); // the user moved on meanwhile
            return;
        }
        if (result.dayLeft) {
            // The entry that moved up takes the place, or the new last one.
            w->_hSelIdx = std::min<std::int64_t>(w->_hSelIdx, result.shown - 1);
        } else {
            w->_hSelDate = result.newest;
            w->_hSelIdx = -1;
        }
        w->reloadHistoryPanel();
    };
    const QString search = searchText(*w);
    if (quick()) {
        finish(deleteFrom(*w->history.store, day, entry, search));
        return;
    }
    // A large file is rewritten on the history's queue, in turn with the
    // visits and pruning passes waiting there.
    ++deletions;
    showBusy();
    w->history.queue()->start([this, presence = presence, store = w->history.store, day, entry, search, finish] {
        const DeletionResult result = deleteFrom(*store, day, entry, search);
        const std::lock_guard lock(presence->mutex);
        if (!presence->here)
            return;
        QMetaObject::invokeMethod(this, [this, result, finish] {
            --deletions;
            finish(result);
        }, Qt::QueuedConnection);
    }, 1);
}

void HistorySheetLoader::deleteAll()
{
    const auto finish = [this] {
        w->_hSelDate.reset();
        w->_hSelIdx = -1;
        w->reloadHistoryPanel();
    };
    if (w->history.store->removeFile(false).has_value()) {
        finish();
        return;
    }
    // Locked by a long rewrite: removed on the history's queue, after it.
    ++deletions;
    showBusy();
    w->history.queue()->start([this, presence = presence, store = w->history.store, finish] {
        store->deleteAll();
        const std::lock_guard lock(presence->mutex);
        if (!presence->here)
            return;
        QMetaObject::invokeMethod(this, [this, finish] {
            --deletions;
            finish();
        }, Qt::QueuedConnection);
    }, 1);
}
