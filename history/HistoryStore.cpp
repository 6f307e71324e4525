#include "history/HistoryStore.h"

#include "app/TextRules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <optional>

namespace {

// One lock for every writer of the history file in this process, whichever
// store object or thread it comes from.
QMutex &fileMutex()
{
    static QMutex mutex;
    return mutex;
}

// Counts completed writes. A pruning pass reads and computes without the
// lock and only replaces the file if no write happened in between, so the
// main thread never waits for a whole pass.
std::atomic<quint64> writeGeneration{0};

std::optional<QByteArray> readBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

// Strict UTF-8: any malformed sequence makes the whole file unreadable.
std::optional<QString> decodeUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<QString> readText(const QString &path)
{
    const std::optional<QByteArray> bytes = readBytes(path);
    if (!bytes)
        return std::nullopt;
    return decodeUtf8(*bytes);
}

// Calls f(line) for every piece of text between line feeds, in order, until
// f returns false.
template <typename F>
void forEachLine(QStringView text, F f)
{
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = text.indexOf(u'\n', start);
        if (!f(text.mid(start, (end < 0 ? text.size() : end) - start)))
            return;
        if (end < 0)
            return;
        start = end + 1;
    }
}

enum class Join {
    EachEndsWithLF, // every kept line is written with a line feed after it
    Between,        // kept lines are joined with line feeds
};

// Walks the lines of the decoded text and of the file's bytes together (the
// same line feeds split both) and returns the bytes of the lines keep()
// accepts, untouched. dropped tells whether keep() refused any line.
template <typename Keep>
QByteArray keepLines(const QByteArray &bytes, QStringView text, Join join, Keep keep, bool *dropped)
{
    QByteArray out;
    out.reserve(bytes.size() + 1);
    *dropped = false;
    bool firstKept = true;
    qsizetype textStart = 0;
    qsizetype byteStart = 0;
    for (;;) {
        const qsizetype textEnd = text.indexOf(u'\n', textStart);
        const qsizetype byteEnd = bytes.indexOf('\n', byteStart);
        const bool last = textEnd < 0;
        const QStringView line = text.mid(textStart, (last ? text.size() : textEnd) - textStart);
        const QByteArrayView raw(bytes.constData() + byteStart,
                                 (last || byteEnd < 0 ? bytes.size() : byteEnd) - byteStart);
        if (keep(line)) {
            if (join == Join::EachEndsWithLF) {
                // The empty remainder after the final line feed is no line.
                if (!(last && raw.isEmpty())) {
                    out.append(raw);
                    out.append('\n');
                }
            } else {
                if (!firstKept)
                    out.append('\n');
                out.append(raw);
            }
            firstKept = false;
        } else {
            *dropped = true;
        }
        if (last || byteEnd < 0)
            break;
        textStart = textEnd + 1;
        byteStart = byteEnd + 1;
    }
    return out;
}

// Opens the new copy of the file. Unbuffered, so that a short write (a full
// disk) shows in the count write() returns: a buffered QSaveFile would not
// notice it and would commit a truncated file.
bool openCopy(QSaveFile &file)
{
    return file.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

// Replaces the file with bytes atomically; the old file stays on failure.
bool replaceFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!openCopy(file))
        return false;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    const bool ok = file.commit();
    if (ok)
        ++writeGeneration;
    return ok;
}

int digit(QChar c)
{
    return c >= u'0' && c <= u'9' ? c.unicode() - u'0' : -1;
}

} // namespace

HistoryStore::HistoryStore(QString folder, Clock clockFunction)
    : folderPath(std::move(folder)), clock(std::move(clockFunction))
{
}

QString HistoryStore::defaultFolder()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // Without a data folder there is nowhere sensible to keep the history.
    return data.isEmpty() ? QString() : data + QStringLiteral("/Quillmere");
}

QString HistoryStore::historyFilePath() const
{
    if (folderPath.isEmpty())
        return QString();
    QDir().mkpath(folderPath);
    return folderPath + QStringLiteral("/history.history");
}

QDateTime HistoryStore::now() const
{
    return (clock ? clock() : QDateTime::currentDateTime()).toLocalTime();
}

bool HistoryStore::isDayHeader(QStringView line)
{
    return line.size() == 12 && line.front() == u'[' && line.back() == u']';
}

QString HistoryStore::oneLine(const QString &address)
{
    QString line = address;
    line.replace(u'\n', u' ');
    line.replace(u'\r', u' ');
    return line;
}

QDate HistoryStore::dateOfKey(QStringView key)
{
    if (key.size() != 10 || key[4] != u'-' || key[7] != u'-')
        return QDate();
    int fields[3] = {0, 0, 0};
    const qsizetype starts[3] = {0, 5, 8};
    const qsizetype lengths[3] = {4, 2, 2};
    for (int f = 0; f < 3; ++f) {
        for (qsizetype i = 0; i < lengths[f]; ++i) {
            const int d = digit(key[starts[f] + i]);
            if (d < 0)
                return QDate();
            fields[f] = fields[f] * 10 + d;
        }
    }
    return QDate(fields[0], fields[1], fields[2]); // invalid for month 13 etc.
}

bool HistoryStore::writeHistoryEntry(const QString &address)
{
    const QString path = historyFilePath();
    if (path.isEmpty())
        return false;
    const QDateTime moment = now();
    const QByteArray header = '[' + moment.date().toString(u"yyyy-MM-dd").toUtf8() + ']';
    const QByteArray entry = (moment.time().toString(u"HH:mm") + QStringLiteral(" - ") + oneLine(address)).toUtf8() + '\n';

    QMutexLocker lock(&fileMutex());
    if (!QFileInfo::exists(path)) {
        replaceFile(path, header + '\n' + entry);
        return false; // a new file holds nothing to prune
    }

    // The header is plain ASCII, so looking for it in the bytes finds exactly
    // what a search in the decoded text finds. A file that cannot be read or
    // decoded counts as already holding it.
    const std::optional<QByteArray> bytes = readBytes(path);
    bool needsHeader = false;
    if (bytes && bytes->lastIndexOf(header) < 0)
        needsHeader = decodeUtf8(*bytes).has_value();

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return true;
    const qint64 oldSize = file.size();
    QByteArray tail;
    // A file edited by hand may lack its final line feed; without one the new
    // line would run into the last line.
    if (oldSize > 0 && bytes && !bytes->isEmpty() && !bytes->endsWith('\n'))
        tail += '\n';
    if (needsHeader)
        tail += header + '\n';
    tail += entry;
    // One write; if it fails part-way, cut the file back so no broken line stays.
    if (file.write(tail) != tail.size() || !file.flush())
        file.resize(oldSize);
    ++writeGeneration;
    return true;
}

void HistoryStore::pruneHistory()
{
    const QString path = historyFilePath();
    if (path.isEmpty())
        return;
    const QDateTime cutoff = now().addYears(-2);

    for (int attempt = 0;; ++attempt) {
        // Normally the pass reads and computes unlocked and takes the lock only
        // to replace the file; after two collisions with other writers it holds
        // the lock throughout so that it cannot starve.
        const bool lockedThroughout = attempt >= 2;
        std::optional<QMutexLocker<QMutex>> lock;
        if (lockedThroughout)
            lock.emplace(&fileMutex());
        const quint64 generation = writeGeneration.load();

        const std::optional<QByteArray> bytes = readBytes(path);
        if (!bytes)
            return;
        const std::optional<QString> text = decodeUtf8(*bytes);
        if (!text)
            return;

        bool dropping = false;
        bool dropped = false;
        const QByteArray kept = keepLines(*bytes, *text, Join::EachEndsWithLF, [&](QStringView line) {
            const QStringView trimmed = TextRules::trimmed(line);
            if (isDayHeader(trimmed)) {
                const QDate day = dateOfKey(trimmed.mid(1, 10));
                dropping = day.isValid() && day.startOfDay() < cutoff;
            }
            return !dropping;
        }, &dropped);
        // Nothing to drop and nothing to mend: leave the file alone.
        if (!dropped && kept.size() == bytes->size())
            return;

        QSaveFile file(path);
        if (!openCopy(file) || file.write(kept) != kept.size())
            return;
        if (!lockedThroughout)
            lock.emplace(&fileMutex());
        if (writeGeneration.load() != generation) {
            file.cancelWriting(); // the file changed since it was read: redo
            continue;
        }
        if (file.commit())
            ++writeGeneration;
        return;
    }
}

void HistoryStore::submitPruning(QThreadPool *pool)
{
    if (prunePending.exchange(true))
        return;
    pool->start([self = shared_from_this()] {
        QThread::currentThread()->setPriority(QThread::LowestPriority);
        // Cleared before reading, so a visit recorded from now on queues a new pass.
        self->prunePending = false;
        self->pruneHistory();
    });
}

QStringList HistoryStore::historyDates() const
{
    const std::optional<QString> text = readText(historyFilePath());
    if (!text)
        return {};
    QStringList dates;
    QSet<QStringView> seen;
    forEachLine(*text, [&](QStringView line) {
        const QStringView trimmed = TextRules::trimmed(line);
        if (isDayHeader(trimmed)) {
            const QStringView key = trimmed.mid(1, 10);
            if (!seen.contains(key)) {
                seen.insert(key);
                dates.append(key.toString());
            }
        }
        return true;
    });
    std::sort(dates.begin(), dates.end(), std::greater<>());
    return dates;
}

QStringList HistoryStore::entriesForDate(const QString &dayKey) const
{
    const std::optional<QString> text = readText(historyFilePath());
    if (!text)
        return {};
    const QString wanted = u'[' + dayKey + u']';
    QStringList entries;
    bool inside = false;
    forEachLine(*text, [&](QStringView line) {
        const QStringView trimmed = TextRules::trimmed(line);
        if (isDayHeader(trimmed)) {
            if (inside)
                return false; // only the first section with this header counts
            inside = trimmed == wanted;
        } else if (inside && !trimmed.isEmpty()) {
            entries.append(trimmed.toString());
        }
        return true;
    });
    std::reverse(entries.begin(), entries.end());
    return entries;
}

bool HistoryStore::deleteEntry(const QString &dayKey, const QString &entry)
{
    const QString path = historyFilePath();
    if (path.isEmpty())
        return false;
    const QString wanted = u'[' + dayKey + u']';
    QMutexLocker lock(&fileMutex());
    const std::optional<QByteArray> bytes = readBytes(path);
    if (!bytes)
        return false;
    const std::optional<QString> text = decodeUtf8(*bytes);
    if (!text)
        return false;

    enum { Before, Inside, Done } state = Before;
    bool dropped = false;
    const QByteArray kept = keepLines(*bytes, *text, Join::Between, [&](QStringView line) {
        if (state == Done)
            return true;
        const QStringView trimmed = TextRules::trimmed(line);
        if (isDayHeader(trimmed)) {
            if (state == Inside)
                state = Done;
            else if (trimmed == wanted)
                state = Inside;
            return true;
        }
        if (state == Inside && trimmed == entry) {
            state = Done;
            return false;
        }
        return true;
    }, &dropped);
    return dropped && replaceFile(path, kept);
}

bool HistoryStore::removeDayHeader(const QString &dayKey)
{
    const QString path = historyFilePath();
    if (path.isEmpty())
        return false;
    const QString wanted = u'[' + dayKey + u']';
    QMutexLocker lock(&fileMutex());
    const std::optional<QByteArray> bytes = readBytes(path);
    if (!bytes)
        return false;
    const std::optional<QString> text = decodeUtf8(*bytes);
    if (!text)
        return false;
    bool dropped = false;
    const QByteArray kept = keepLines(*bytes, *text, Join::Between, [&](QStringView line) {
        return TextRules::trimmed(line) != wanted;
    }, &dropped);
    return dropped && replaceFile(path, kept);
}

bool HistoryStore::deleteAll()
{
    const QString path = historyFilePath();
    if (path.isEmpty())
        return false;
    QMutexLocker lock(&fileMutex());
    const bool removed = QFile::remove(path);
    ++writeGeneration;
    return removed;
}
