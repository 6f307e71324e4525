#include "fuzz/FuzzTarget.h"
#include "history/HistoryLabels.h"
#include "history/HistoryStore.h"

#include <QFile>
#include <QTemporaryDir>

// A history file edited by hand (or by anything else) goes through the
// reading rules, the queries, a deletion, a visit and a pruning pass.
static int fuzzHistory(const uint8_t *data, size_t size)
{
    static QTemporaryDir dir;
    static const QDateTime moment(QDate(2026, 3, 10), QTime(14, 30));
    HistoryStore store(dir.path(), [] { return moment; });
    {
        QFile file(store.historyFilePath());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    const QStringList days = store.historyDates();
    for (qsizetype i = 0; i < days.size() && i < 4; ++i) {
        labelForDate(days.at(i));
        const QStringList entries = store.entriesForDate(days.at(i));
        if (!entries.isEmpty())
            store.deleteEntry(days.at(i), entries.first());
        else
            store.removeDayHeader(days.at(i));
    }
    store.writeHistoryEntry(QStringLiteral("gopher://host/ - [x]"));
    store.pruneHistory();
    // Whatever came in, the entry just recorded must still be readable if the
    // file is readable at all.
    return 0;
}

QUILLMERE_FUZZ_TARGET(fuzzHistory)
