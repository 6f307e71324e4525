#pragma once

#include "history/HistoryStore.h"

#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class HistoryDayLabels;
class HistoryWindow;
class QLabel;
class QTextEdit;
class QWidget;

// Reads the history file for the history sheet and has its lists drawn. A
// small file is read at once; a large one on a worker thread, and what it
// gives is drawn when it comes back unless a newer reading replaced it
// meanwhile (the older one is then cancelled), so the window never waits for
// a large file. Meanwhile a list about to be replaced is shown faded and takes
// no clicks, and a line under the lists says the history is being read. Both
// lists are drawn a block of lines at a time, more as the user scrolls, and
// hold only a few blocks around the lines in view, since a file may hold
// hundreds of thousands of days, and one day as many visits. Clicks and
// deletion act on the entries as the list shows them.
class HistorySheetLoader : public QObject {
    Q_OBJECT

public:
    static constexpr qsizetype kLinesPerBlock = 500;
    // The days list holds at most this many lines, those around the ones in
    // view: any change to a line costs time in proportion to the lines after
    // it, and a file may hold hundreds of thousands of days.
    static constexpr qsizetype kDaysDrawnAtMost = 4 * kLinesPerBlock;
    // The same for the entries list: a day may hold hundreds of thousands of
    // visits, and scrolling through them must not make every click slower.
    static constexpr qsizetype kEntriesDrawnAtMost = 4 * kLinesPerBlock;
    // Quiet time after a keystroke in the search field before a large file
    // is searched, so that typing a word costs one reading, not one a letter.
    static constexpr int kSearchDelayMs = 150;

    explicit HistorySheetLoader(HistoryWindow *sheet);
    ~HistorySheetLoader() override;

    // Both lists (the dates afresh), or the entries list only.
    void reloadPanel();
    void reloadEntries();
    // The search text changed (the selection is already cleared).
    void searchChanged(std::int64_t previousSelection);
    // The selected entry changed from previous to the sheet's _hSelIdx:
    // redraws the two lines' highlight.
    void highlightEntry(std::int64_t previous);
    // Deletes entry from day's section, then the day's header when the day is
    // left empty, and redraws with the selection the deletion leaves.
    void deleteEntry(const QString &day, const QString &entry);
    // Removes the history file and redraws (no day, no entry selected).
    void deleteAll();
    // Drops work whose result is no longer wanted (the sheet closed).
    void cancel();

    // What the lists show: the days, of which drawnDates() from
    // firstDrawnDate() on are drawn, and the displayed entries of the
    // selected day, of which drawnEntries() from firstDrawnEntry() on are.
    const QStringList &shownDates() const { return dates; }
    qsizetype firstDrawnDate() const { return datesFirst; }
    qsizetype drawnDates() const { return datesDrawn; }
    const HistoryStore::DayEntries &shownEntries() const { return entries; }
    qsizetype firstDrawnEntry() const { return entriesFirst; }
    qsizetype drawnEntries() const { return drawn; }
    // The day or the entry drawn on line of its list, or -1. A line just
    // past those drawn, which a key reaches, has the next block drawn first.
    qsizetype dayAtLine(std::int64_t line);
    qsizetype entryAtLine(std::int64_t line);
    // Draws the next block of days, or the one before those drawn, and the
    // same for the entries, if any are left.
    void drawMoreDates();
    void drawEarlierDates();
    void drawMore();
    void drawEarlierEntries();
    // Whether the lists are about to change: a reading, a search or a
    // deletion is under way. Entry clicks wait for it.
    bool isBusy() const;

private:
    // Whether the history file is small enough to read while the user waits.
    bool quick() const;
    void read(bool panel);
    // What a reading gives. The days are compared with those drawn, and
    // looked up, where they were read: on a worker for a large file, since
    // there may be hundreds of thousands.
    struct Reading {
        HistoryStore::SheetData data; // its dates empty when sameDates
        bool sameDates = false;
        QString selectedKey;     // the day selected when it was asked for (or the newest)
        qsizetype selected = -1; // its place among the days
    };
    void apply(quint64 serial, bool panel, Reading result);
    // Draws the dates list afresh: the block that holds selected, and the
    // block before it.
    void drawDates(qsizetype selected);
    // Redraws day i's line as selected or not, if it is drawn.
    void styleDay(qsizetype i, bool selected);
    void drawEntries();
    // Shows which lists are about to be replaced (see isBusy()).
    void showBusy();
    void setWaiting(QTextEdit *view, bool waiting);

    HistoryWindow *w;
    QThreadPool readers;
    // Number of the newest reading asked for, shared with the readers so
    // that they stop early once it moves on.
    std::shared_ptr<std::atomic<quint64>> latest = std::make_shared<std::atomic<quint64>>(0);
    quint64 applied = 0;
    int deletions = 0;
    // Deletions run on the history's queue, which may outlive the sheet;
    // they report back only while it is there.
    struct Presence {
        std::mutex mutex;
        bool here = true;
    };
    std::shared_ptr<Presence> presence = std::make_shared<Presence>();
    bool panelOwed = false;
    QTimer searchDelay;
    QStringList dates;
    qsizetype datesFirst = 0, datesDrawn = 0;
    bool drawingDates = false;
    // Labels are made as their lines are drawn, by one formatter for the
    // whole list; the words for nearby days depend on the day it was made.
    std::unique_ptr<HistoryDayLabels> labelFormat;
    QDate labelledOn;
    qsizetype selectedDate = -1; // the line drawn highlighted
    bool datesCurrent = false;   // the dates list was read since the sheet opened
    QLabel *status = nullptr;
    // The list that had the focus when it began to wait, and where the
    // focus went then.
    QPointer<QWidget> refocus, focusMovedTo;
    HistoryStore::DayEntries entries;
    qsizetype entriesFirst = 0, drawn = 0;
    bool drawing = false;
};
