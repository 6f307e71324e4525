#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

class QThreadPool;

// The visit history file: a UTF-8 log of day headers ("[yyyy-MM-dd]") and
// entry lines ("HH:mm - address"), oldest first, LF line ends. Nothing is
// cached: every operation reads the file afresh. Safe to use from several
// threads and several processes; every read-modify-write of the file (append,
// pruning pass, deletion) is serialised with every other one, in this process
// and in any other running copy of the program.
class HistoryStore : public std::enable_shared_from_this<HistoryStore> {
public:
    using Clock = std::function<QDateTime()>;

    // folder: where "history.history" lives (created on demand).
    // clock: the current moment; the system clock when empty.
    explicit HistoryStore(QString folder = defaultFolder(), Clock clock = {});

    // The program's folder: "Quillmere" under the user's data folder.
    static QString defaultFolder();

    QString folder() const { return folderPath; }
    // Full path of the history file; creates the folder first (each call).
    // Empty when there is no folder to keep it in.
    QString historyFilePath() const;
    QDateTime now() const;

    // Files up to this size are read whole where a caller waits (a few ms).
    static constexpr qint64 kQuickReadBytes = 1 << 20;
    // Readings of the whole file go through it in blocks of this size.
    static constexpr qsizetype kReadBlockBytes = 1 << 20;

    // Records one visit of address at the current moment, under a new day
    // header unless the file's last header is today's. Returns true when a
    // pruning pass should follow (the visit went to an existing file).
    bool writeHistoryEntry(const QString &address);
    // The same for the visit made at moment. Without mayWait it does not wait
    // for the file lock or read a large file whole, and says Busy instead.
    enum AppendResult { NotPruned, Appended, Busy };
    AppendResult appendVisit(const QString &address, const QDateTime &moment, bool mayWait);
    // Records a visit from the main thread, which never waits here: when the
    // file is locked (a pruning pass putting its copy in place, another copy
    // of the program writing) or the file's last day header is not near its
    // end, the visit is queued on pool and written there, in order; pruning
    // follows on pool as well. The store must be owned by a std::shared_ptr.
    void recordVisit(const QString &address, QThreadPool *pool);

    // Drops every day section whose day began more than two calendar years
    // ago. Leaves an unreadable or undecodable file untouched.
    void pruneHistory();
    // Runs pruneHistory on pool at the lowest thread priority; the store must
    // be owned by a std::shared_ptr, which the queued pass holds on to. A pass that is
    // queued but not yet started covers every later request, so a burst of
    // visits costs one or two passes rather than one each.
    void submitPruning(QThreadPool *pool);

    // Day keys, newest first, without repeats.
    QStringList historyDates() const;
    // Trimmed entry lines of every section headed "[dayKey]", newest first. A
    // day has more than one when the clock went back to it.
    QStringList entriesForDate(const QString &dayKey) const;

    // The entries of one day as the history sheet lists them: the bytes of the
    // day's section and where each listed entry (trimmed) lies in them, newest
    // first. Compact, since a day may hold hundreds of thousands of visits.
    struct DayEntries {
        QByteArray section;
        QList<std::pair<qsizetype, qsizetype>> lines; // start, length
        qsizetype size() const { return lines.size(); }
        bool isEmpty() const { return lines.isEmpty(); }
        QString at(qsizetype i) const;
    };
    struct SheetData {
        QStringList dates;          // when asked for
        std::optional<QString> day; // the day the entries are of
        DayEntries entries;
    };
    // One reading of the file for the history sheet: the days (withDates),
    // and the entries of day (the newest day when none is given and the days
    // were asked for) that contain search, letter case aside (all of them
    // when search is empty). cancelled() is asked now and then; once it says
    // yes the result is incomplete and meant to be thrown away.
    SheetData readSheet(bool withDates, std::optional<QString> day, const QString &search,
                        const std::function<bool()> &cancelled = {}) const;

    // Removes the first line of the "[dayKey]" sections whose trimmed text
    // equals entry; the rest of the file stays byte for byte.
    bool deleteEntry(const QString &dayKey, const QString &entry);
    // Removes every line whose trimmed text is "[dayKey]".
    bool removeDayHeader(const QString &dayKey);
    // Removes the file; the folder stays.
    bool deleteAll();
    // The same; without mayWait nothing when the file is locked.
    std::optional<bool> removeFile(bool mayWait);

    // The file format holds one address per line; line breaks become spaces.
    static QString oneLine(const QString &address);
    // The date a day key names ("yyyy-MM-dd", digits only); invalid otherwise.
    static QDate dateOfKey(QStringView key);

private:
    QString folderPath;
    Clock clock;
    std::atomic<bool> prunePending{false};

    // Visits that could not be written at once, oldest first, and whether a
    // task on the pool is writing them.
    struct PendingVisit {
        QString address;
        QDateTime moment;
    };
    std::mutex queueMutex;
    std::deque<PendingVisit> pendingVisits;
    bool writingQueue = false;
    void writeQueuedVisits(QThreadPool *pool);
};
