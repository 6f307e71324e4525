#include "history/HistoryStore.h"

#include "base/KeepAside.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One lock for every writer of the history file in this process, whichever
// store object or thread it comes from.
QMutex &fileMutex()
{
    static QMutex mutex;
    return mutex;
}

// Counts this process's writes; stands in for the shared count when there is
// no lock file to keep it in.
std::atomic<quint64> localGeneration{0};

// Which writes have happened: this process's and, through the lock file,
// every process's. Two readings differ when the file may have changed.
struct Generation {
    quint64 local = 0;
    quint64 shared = 0;
    bool operator==(const Generation &) const = default;
};

// Exclusive access to the history file: the mutex for the threads of this
// process, and an advisory lock (flock) on a file beside the history file for
// every other running copy of the program, which the desktop starts one per
// link. The history file itself cannot carry the lock, since rewrites replace
// it with a new file. The lock file also counts the writes, so that a rewrite
// prepared without the lock can tell whether anyone changed the file since.
// The kernel drops the lock when its holder exits, however it exits.
class FileLock {
public:
    enum Mode { Wait, DontWait };

    FileLock(const QString &folder, Mode mode)
    {
        if (mode == Wait)
            fileMutex().lock();
        else if (!fileMutex().tryLock())
            return;
        const QByteArray name = QFile::encodeName(folder + QStringLiteral("/history.history.lock"));
        fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            int result;
            do
                result = ::flock(fd, mode == Wait ? LOCK_EX : LOCK_EX | LOCK_NB);
            while (result < 0 && errno == EINTR);
            if (result < 0 && errno == EWOULDBLOCK) {
                ::close(fd);
                fd = -1;
                fileMutex().unlock();
                return;
            }
            if (result < 0) {
                // No advisory locks here (some network file systems): this
                // process is still serialised.
                ::close(fd);
                fd = -1;
            }
        }
        held = true;
    }
    ~FileLock()
    {
        if (fd >= 0)
            ::close(fd); // releases the advisory lock
        if (held)
            fileMutex().unlock();
    }
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    explicit operator bool() const { return held; }

    Generation generation() const
    {
        Generation g{localGeneration.load(), 0};
        if (fd >= 0 && ::pread(fd, &g.shared, sizeof g.shared, 0) != ssize_t(sizeof g.shared))
            g.shared = 0;
        return g;
    }
    // Called after every change of the history file, or attempt at one.
    void bump()
    {
        ++localGeneration;
        if (fd >= 0) {
            const quint64 next = generation().shared + 1;
            [[maybe_unused]] const ssize_t written = ::pwrite(fd, &next, sizeof next, 0);
        }
    }

private:
    int fd = -1;
    bool held = false;
};

Generation currentGeneration(const QString &folder)
{
    return FileLock(folder, FileLock::Wait).generation();
}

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

// Strict UTF-8 (no overlong forms, surrogates or code points past U+10FFFF):
// exactly what decodes without error. The file is worked on in this form;
// only the lines a caller gets back are turned into strings.
bool isValidUtf8(QByteArrayView bytes)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.data());
    const auto *end = p + bytes.size();
    while (p < end) {
        // Plain ASCII, 32 bytes at a time.
        while (end - p >= 32) {
            quint64 words[4];
            std::memcpy(words, p, 32);
            if ((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ULL)
                break;
            p += 32;
        }
        while (p < end && *p < 0x80)
            ++p;
        if (p == end)
            break;
        const uchar lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        int more;
        char32_t code;
        if (lead >= 0xc2 && lead <= 0xdf) {
            more = 1;
            code = lead & 0x1f;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            more = 2;
            code = lead & 0x0f;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            more = 3;
            code = lead & 0x07;
        } else {
            return false;
        }
        if (end - p <= more)
            return false;
        for (int i = 1; i <= more; ++i) {
            if ((p[i] & 0xc0) != 0x80)
                return false;
            code = (code << 6) | (p[i] & 0x3f);
        }
        if ((more == 2 && (code < 0x800 || (code >= 0xd800 && code <= 0xdfff)))
            || (more == 3 && (code < 0x10000 || code > 0x10ffff)))
            return false;
        p += more + 1;
    }
    return true;
}

// The file's bytes when it exists and is valid UTF-8; otherwise it reads as
// an empty history.
std::optional<QByteArray> readHistory(const QString &path)
{
    std::optional<QByteArray> bytes = readBytes(path);
    if (!bytes || !isValidUtf8(*bytes))
        return std::nullopt;
    return bytes;
}

// The code point at the start of valid UTF-8 text, and its length in bytes.
char32_t firstCodePoint(QByteArrayView text, qsizetype *length)
{
    const auto lead = uchar(text[0]);
    const int more = lead < 0x80 ? 0 : lead < 0xe0 ? 1 : lead < 0xf0 ? 2 : 3;
    char32_t code = more == 0 ? lead : lead & (0x3f >> more);
    for (int i = 1; i <= more; ++i)
        code = (code << 6) | (uchar(text[i]) & 0x3f);
    *length = more + 1;
    return code;
}

// TextRules::trimmed for valid UTF-8: white space and line ends go from
// both ends (QChar::isSpace decides, as it does for the string form).
QByteArrayView trimmed(QByteArrayView text)
{
    while (!text.isEmpty()) {
        qsizetype length;
        if (!QChar::isSpace(firstCodePoint(text, &length)))
            break;
        text = text.sliced(length);
    }
    while (!text.isEmpty()) {
        qsizetype start = text.size() - 1;
        while (start > 0 && (uchar(text[start]) & 0xc0) == 0x80)
            --start;
        qsizetype length;
        if (!QChar::isSpace(firstCodePoint(text.sliced(start), &length)))
            break;
        text = text.first(start);
    }
    return text;
}

// A trimmed line is a day header when it is "[", ten characters and "]";
// characters count in UTF-16 units.
bool isHeaderLine(QByteArrayView line)
{
    if (line.size() < 12 || line.size() > 42 || line.front() != '[' || line.back() != ']')
        return false;
    qsizetype units = 0;
    for (const char c : line) {
        const auto b = uchar(c);
        if ((b & 0xc0) != 0x80)
            units += b >= 0xf0 ? 2 : 1;
    }
    return units == 12;
}

// Cheap test before trimming: a line that starts with anything but "[" or
// white space is no day header.
bool mayBeHeader(QByteArrayView line)
{
    if (line.isEmpty())
        return false;
    const auto first = uchar(line.front());
    return first == '[' || first >= 0x80 || QChar::isSpace(char32_t(first));
}

// The day header a line holds, or an empty view.
QByteArrayView headerIn(QByteArrayView line)
{
    if (!mayBeHeader(line))
        return {};
    const QByteArrayView text = trimmed(line);
    return isHeaderLine(text) ? text : QByteArrayView();
}

QByteArrayView keyOf(QByteArrayView header)
{
    return header.sliced(1, header.size() - 2);
}

QByteArray headerFor(const QString &dayKey)
{
    return '[' + dayKey.toUtf8() + ']';
}

// Calls f(raw, text) for every piece of bytes[from, to) between line feeds,
// in order, until f returns false. from is the start of a line. text is raw
// without the byte-order mark a file may start with, which is no part of the
// first line's content.
template <typename F>
void forEachLine(QByteArrayView bytes, F f, qsizetype from = 0, qsizetype to = -1)
{
    static constexpr QByteArrayView bom("\xef\xbb\xbf");
    const QByteArrayView range = bytes.first(to < 0 ? bytes.size() : to);
    qsizetype start = from;
    for (;;) {
        const qsizetype end = range.indexOf('\n', start);
        const QByteArrayView raw = range.sliced(start, (end < 0 ? range.size() : end) - start);
        const QByteArrayView text = start == 0 && raw.startsWith(bom) ? raw.sliced(bom.size()) : raw;
        if (!f(raw, text))
            return;
        if (end < 0)
            return;
        start = end + 1;
    }
}

// Calls f(lineStart, lineEnd, header) for every day header of the file, in
// order, until f returns false. Rather than splitting every line, it jumps
// from one "[" to the next: a header's first character that is not white
// space is a "[", and entry lines rarely hold one.
// fileStart: bytes begin the file (and may begin with a byte-order mark).
template <typename F>
void forEachHeader(QByteArrayView bytes, F f, bool fileStart = true)
{
    static constexpr QByteArrayView bom("\xef\xbb\xbf");
    const qsizetype contentStart = fileStart && bytes.startsWith(bom) ? bom.size() : 0;
    qsizetype pos = 0; // always the start of a line
    while (pos < bytes.size()) {
        const qsizetype bracket = bytes.indexOf('[', pos);
        if (bracket < 0)
            return;
        const void *feed = memrchr(bytes.data() + pos, '\n', size_t(bracket - pos));
        const qsizetype lineStart = feed ? static_cast<const char *>(feed) - bytes.data() + 1 : pos;
        qsizetype lineEnd = bytes.indexOf('\n', bracket);
        if (lineEnd < 0)
            lineEnd = bytes.size();
        const qsizetype textStart = lineStart == 0 ? contentStart : lineStart;
        if (trimmed(bytes.sliced(textStart, bracket - textStart)).isEmpty()) {
            const QByteArrayView header = headerIn(bytes.sliced(textStart, lineEnd - textStart));
            if (!header.isEmpty() && !f(lineStart, lineEnd, header))
                return;
        }
        pos = lineEnd + 1;
    }
}

// The bytes of the lines keep(text) accepts, untouched, joined with line
// feeds. dropped tells whether keep() refused any line.
template <typename Keep>
QByteArray keepLines(const QByteArray &bytes, Keep keep, bool *dropped)
{
    QByteArray out;
    out.reserve(bytes.size());
    *dropped = false;
    bool firstKept = true;
    forEachLine(bytes, [&](QByteArrayView raw, QByteArrayView text) {
        if (!keep(text)) {
            *dropped = true;
            return true;
        }
        if (!firstKept)
            out.append('\n');
        out.append(raw);
        firstKept = false;
        return true;
    });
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
// The caller holds the lock.
bool replaceFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!openCopy(file))
        return false;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// One read-modify-write of the history file: transform(bytes) gives the new
// text, or nothing to leave the file alone. Reading, computing, and writing
// and syncing the new copy happen without the lock; it is held only to check
// that no write happened since the read and to put the copy in place, so
// that appends, from this process or another one, never wait for a whole
// pass. After two such misses the lock is held throughout, so that a busy
// writer cannot starve the rewrite.
template <typename Transform>
bool rewriteHistory(const QString &folder, const QString &path, Transform transform)
{
    for (int attempt = 0;; ++attempt) {
        const bool lockedThroughout = attempt >= 2;
        std::optional<FileLock> lock;
        Generation generation;
        if (lockedThroughout) {
            lock.emplace(folder, FileLock::Wait);
            generation = lock->generation();
        } else {
            generation = currentGeneration(folder);
        }
        const std::optional<QByteArray> bytes = readHistory(path);
        if (!bytes)
            return false;
        const std::optional<QByteArray> result = transform(*bytes);
        if (!result)
            return false;
        QSaveFile file(path);
        if (!openCopy(file) || file.write(*result) != result->size())
            return false;
        // On the disk before the lock is taken: committing then has nothing
        // left to wait for.
        ::fdatasync(file.handle());
        if (!lockedThroughout)
            lock.emplace(folder, FileLock::Wait);
        if (lock->generation() != generation) {
            file.cancelWriting(); // the file changed since it was read: redo
            continue;
        }
        const bool ok = file.commit();
        lock->bump();
        return ok;
    }
}

// Whether header is the last day header line of the whole file, read a
// block at a time from its start (defined further down).
bool lastHeaderInFile(const QString &path, QByteArrayView header);

// Whether header is the file's last day header line, from the file's last
// `within` bytes: nothing when none of them is a header line. A file that
// cannot be read or decoded counts as ending in header, as it would count
// as holding it: no header is added to it.
std::optional<bool> lastHeaderNearEnd(const QString &path, QByteArrayView header, qint64 within)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return true;
    const qint64 size = file.size();
    // Today's section is normally short: a small read answers.
    qint64 span = std::min<qint64>({size, within, 64 * 1024});
    for (;;) {
        const qint64 start = size - span;
        if (!file.seek(start))
            return true;
        const QByteArray tail = file.read(span);
        QByteArrayView lines(tail);
        if (start > 0) {
            // From the first whole line on: a cut line may not be whole UTF-8.
            const qsizetype feed = lines.indexOf('\n');
            lines = feed < 0 ? QByteArrayView() : lines.sliced(feed + 1);
        }
        if (!isValidUtf8(lines))
            return true;
        QByteArrayView last;
        forEachHeader(lines, [&](qsizetype, qsizetype, QByteArrayView found) {
            last = found;
            return true;
        }, start == 0);
        if (!last.isEmpty())
            return last == header;
        if (start == 0)
            return false; // no header line at all
        if (span >= within)
            return std::nullopt;
        span = std::min({size, within, span * 4});
    }
}

bool endsWithLineFeed(const QString &path, qint64 size)
{
    QFile reading(path);
    char last = '\n';
    if (reading.open(QIODevice::ReadOnly) && reading.seek(size - 1))
        reading.getChar(&last);
    return last == '\n';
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
    const QString path = folderPath + QStringLiteral("/history.history");
    // A pipe, device or folder at the name is set aside unopened (opening a
    // pipe would hold up the program); one that cannot be is left alone,
    // and the history is neither read nor written meanwhile.
    const auto isOther = [&path] {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 && !S_ISREG(info.st_mode);
    };
    if (isOther() && Files::keepAside(path).isEmpty() && isOther())
        return QString();
    return path;
}

QDateTime HistoryStore::now() const
{
    return (clock ? clock() : QDateTime::currentDateTime()).toLocalTime();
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
    return appendVisit(address, now(), true) == Appended;
}

HistoryStore::AppendResult HistoryStore::appendVisit(const QString &address, const QDateTime &moment, bool mayWait)
{
    const QString path = historyFilePath();
    if (path.isEmpty())
        return NotPruned;
    const QByteArray header = '[' + moment.date().toString(u"yyyy-MM-dd").toUtf8() + ']';
    const QByteArray entry = (moment.time().toString(u"HH:mm") + QStringLiteral(" - ") + oneLine(address)).toUtf8() + '\n';

    // Under the lock from the look at the file's last header to the append,
    // so that two copies of the program recording the first visit of a day
    // write its header once.
    std::optional<Generation> searchedAt; // when the whole file was searched unlocked
    bool lacksHeader = false;
    for (int attempt = 0;; ++attempt) {
        std::optional<FileLock> lock;
        lock.emplace(folderPath, mayWait ? FileLock::Wait : FileLock::DontWait);
        if (!*lock)
            return Busy;
        if (!QFileInfo::exists(path)) {
            replaceFile(path, header + '\n' + entry);
            lock->bump();
            return NotPruned; // a new file holds nothing to prune
        }

        // A visit belongs to the last section of the file, so it needs a
        // header of its own unless that section is today's. Any other header
        // today's visits stood under earlier (before the clock went back, say)
        // does not count; nor does the header's text inside an entry line.
        // The last header is normally close to the end: the file's tail
        // answers without reading the whole file.
        bool needsHeader = false;
        if (const std::optional<bool> todayLast = lastHeaderNearEnd(path, header, kQuickReadBytes)) {
            needsHeader = !*todayLast;
        } else if (searchedAt && *searchedAt == lock->generation()) {
            needsHeader = lacksHeader; // nobody wrote since the search
        } else if (!mayWait) {
            return Busy; // the whole file must be searched: not while the caller waits
        } else if (attempt >= 2) {
            needsHeader = !lastHeaderInFile(path, header);
        } else {
            // A large file is searched without the lock, so that other
            // writers do not wait for the search; the append follows
            // under the lock if nobody wrote meanwhile.
            searchedAt = lock->generation();
            lock.reset();
            lacksHeader = !lastHeaderInFile(path, header);
            continue;
        }

        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            return Appended;
        const qint64 oldSize = file.size();
        QByteArray tail;
        // A file edited by hand may lack its final line feed; without one the new
        // line would run into the last line.
        if (oldSize > 0 && !endsWithLineFeed(path, oldSize))
            tail += '\n';
        if (needsHeader)
            tail += header + '\n';
        tail += entry;
        // One write; if it fails part-way, cut the file back so no broken line stays.
        if (file.write(tail) != tail.size() || !file.flush())
            file.resize(oldSize);
        lock->bump();
        return Appended;
    }
}

void HistoryStore::recordVisit(const QString &address, QThreadPool *pool)
{
    const QDateTime moment = now();
    // Held only for a write that does not wait, or for a moment by the task
    // that takes the next queued visit.
    const std::lock_guard guard(queueMutex);
    // Visits go to the file in the order they were made: while one waits in
    // the queue, later ones queue behind it.
    if (!writingQueue) {
        const AppendResult result = appendVisit(address, moment, false);
        if (result == Appended)
            submitPruning(pool);
        if (result != Busy)
            return;
    }
    pendingVisits.push_back({address, moment});
    if (writingQueue)
        return;
    writingQueue = true;
    // One task writes the whole queue. A task per visit would not keep
    // their order: the pool hands a task to an idle thread at the lowest
    // priority, so the next visit's task, queued at a higher one, could
    // run first.
    pool->start([self = shared_from_this(), pool] { self->writeQueuedVisits(pool); },
                1); // ahead of any pruning pass that is waiting
}

void HistoryStore::writeQueuedVisits(QThreadPool *pool)
{
    for (;;) {
        PendingVisit visit;
        {
            const std::lock_guard guard(queueMutex);
            if (pendingVisits.empty()) {
                writingQueue = false;
                return;
            }
            visit = std::move(pendingVisits.front());
            pendingVisits.pop_front();
        }
        if (appendVisit(visit.address, visit.moment, true) == Appended)
            submitPruning(pool);
    }
}

void HistoryStore::pruneHistory()
{
    const QString path = historyFilePath();
    if (path.isEmpty())
        return;
    const QDateTime cutoff = now().addYears(-2);

    rewriteHistory(folderPath, path, [&](const QByteArray &bytes) -> std::optional<QByteArray> {
        // The file is a run of sections, each from a header's line to the
        // next header's; what precedes the first header always stays.
        QByteArray kept;
        kept.reserve(bytes.size() + 1);
        bool dropped = false;
        bool keeping = true;
        qsizetype sectionStart = 0;
        forEachHeader(bytes, [&](qsizetype lineStart, qsizetype, QByteArrayView header) {
            if (keeping)
                kept.append(QByteArrayView(bytes).sliced(sectionStart, lineStart - sectionStart));
            else
                dropped = true;
            const QDate day = dateOfKey(QString::fromUtf8(keyOf(header)));
            keeping = !(day.isValid() && day.startOfDay() < cutoff);
            sectionStart = lineStart;
            return true;
        });
        if (keeping) {
            kept.append(QByteArrayView(bytes).sliced(sectionStart));
            if (sectionStart < bytes.size() && !bytes.endsWith('\n'))
                kept.append('\n'); // every line ends with a line feed
        } else {
            dropped = true;
        }
        // Nothing to drop and nothing to mend: leave the file alone.
        if (!dropped && kept.size() == bytes.size())
            return std::nullopt;
        return kept;
    });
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

namespace {

// Calls f(block, fileStart) for the file at path a block of whole lines at a
// time (the last may lack its line feed), until f returns false, so that a
// reading never holds more of a large file than a block and what it keeps.
// Every block is checked to be UTF-8 before f sees it; since a line feed is
// never part of a longer sequence, checking whole lines one block at a time
// finds exactly what checking the whole file finds.
enum class Scan { Done, Stopped, Unreadable };
template <typename F>
Scan forEachBlock(const QString &path, F f)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return Scan::Unreadable;
    QByteArray buffer;
    qsizetype carried = 0; // an unfinished line at the front of buffer
    bool fileStart = true;
    for (;;) {
        if (buffer.size() < carried + HistoryStore::kReadBlockBytes)
            buffer.resize(carried + HistoryStore::kReadBlockBytes); // a long line grows it
        const qint64 got = file.read(buffer.data() + carried, HistoryStore::kReadBlockBytes);
        if (got < 0)
            return Scan::Unreadable;
        const qsizetype filled = carried + qsizetype(got);
        qsizetype whole = filled; // at the end, the rest is the last line
        if (got > 0) {
            const void *feed = memrchr(buffer.constData() + carried, '\n', size_t(got));
            if (!feed) {
                carried = filled;
                continue;
            }
            whole = static_cast<const char *>(feed) - buffer.constData() + 1;
        }
        const QByteArrayView block(buffer.constData(), whole);
        if (!isValidUtf8(block))
            return Scan::Unreadable;
        if (!block.isEmpty() && !f(block, fileStart))
            return Scan::Stopped;
        fileStart = false;
        if (got == 0)
            return Scan::Done;
        carried = filled - whole;
        std::memmove(buffer.data(), buffer.constData() + whole, size_t(carried));
    }
}

bool lastHeaderInFile(const QString &path, QByteArrayView header)
{
    QByteArray last;
    const Scan result = forEachBlock(path, [&](QByteArrayView block, bool fileStart) {
        QByteArrayView found;
        forEachHeader(block, [&](qsizetype, qsizetype, QByteArrayView h) {
            found = h;
            return true;
        }, fileStart);
        if (!found.isEmpty())
            last = found.toByteArray();
        return true;
    });
    return result != Scan::Done || last == header;
}

// One pass over the history file: the day keys (when asked) and the entry
// lines of one day, either the day of a given header or the newest day (the
// greatest key). Every section of that day counts, in file order: a clock
// set back gives a day a second section, which holds its latest visits.
class DayScan {
public:
    enum Collect { NoEntries, EntriesOfHeader, EntriesOfNewest };

    DayScan(bool withDates, Collect collect, QByteArray header = {})
        : withDates(withDates), collect(collect), wanted(std::move(header))
    {
    }

    // Reads the file; false when it reads as an empty history (missing,
    // unreadable, not UTF-8) or cancelled() said yes.
    bool read(const QString &path, const std::function<bool()> &cancelled)
    {
        const Scan result = forEachBlock(path, [&](QByteArrayView block, bool fileStart) {
            if (cancelled && cancelled())
                return false;
            scanBlock(block, fileStart);
            return true;
        });
        if (result != Scan::Done)
            return false;
        // Already in order but for the direction, as a file written in
        // order gives them: turned round without sorting.
        if (std::is_sorted(dates.begin(), dates.end()))
            std::reverse(dates.begin(), dates.end());
        else
            std::sort(dates.begin(), dates.end(), std::greater<>());
        std::reverse(entries.lines.begin(), entries.lines.end()); // newest first
        return true;
    }

    QStringList dates;
    QString newest; // the greatest key, for EntriesOfNewest
    HistoryStore::DayEntries entries;

private:
    void scanBlock(QByteArrayView block, bool fileStart)
    {
        qsizetype from = 0; // lines not yet looked at
        forEachHeader(block, [&](qsizetype lineStart, qsizetype lineEnd, QByteArrayView header) {
            if (inside)
                addEntries(block.sliced(from, lineStart - from));
            atHeader(header);
            from = lineEnd + 1;
            return true;
        }, fileStart);
        if (inside && from < block.size())
            addEntries(block.sliced(from));
    }

    void atHeader(QByteArrayView header)
    {
        const QByteArrayView key = keyOf(header);
        if (withDates) {
            // Days normally come in ascending order: a key past every key
            // before it is new, and needs no look-up. The set of keys seen is
            // made only once one comes out of order.
            if (dates.isEmpty() || key > greatest) {
                dates.append(QString::fromUtf8(key));
                greatest = key.toByteArray();
                if (!seen.isEmpty())
                    seen.insert(greatest);
            } else {
                if (seen.isEmpty()) {
                    seen.reserve(dates.size() + 1);
                    for (const QString &date : std::as_const(dates))
                        seen.insert(date.toUtf8());
                }
                QByteArray copy = key.toByteArray();
                if (!seen.contains(copy)) {
                    dates.append(QString::fromUtf8(key));
                    seen.insert(std::move(copy));
                }
            }
        }
        switch (collect) {
        case NoEntries:
            break;
        case EntriesOfHeader:
            inside = header == wanted;
            break;
        case EntriesOfNewest: {
            // A key greater than all before it heads that day's first section;
            // the same key later heads another of its sections.
            QString day = QString::fromUtf8(key);
            if (!found || day > newest) {
                found = true;
                newest = std::move(day);
                entries.section.resize(0);
                entries.lines.resize(0);
                inside = true;
            } else {
                inside = day == newest;
            }
            break;
        }
        }
    }

    // Keeps the trimmed text of every line of lines that is not blank.
    void addEntries(QByteArrayView lines)
    {
        qsizetype start = 0;
        while (start < lines.size()) {
            qsizetype end = lines.indexOf('\n', start);
            if (end < 0)
                end = lines.size();
            if (const QByteArrayView text = trimmed(lines.sliced(start, end - start)); !text.isEmpty()) {
                entries.lines.append({entries.section.size(), text.size()});
                entries.section.append(text);
            }
            start = end + 1;
        }
    }

    const bool withDates;
    const Collect collect;
    const QByteArray wanted;
    QSet<QByteArray> seen;
    QByteArray greatest; // the greatest key so far, by its bytes
    bool inside = false;
    bool found = false;
};

} // namespace

QStringList HistoryStore::historyDates() const
{
    DayScan scan(true, DayScan::NoEntries);
    return scan.read(historyFilePath(), {}) ? scan.dates : QStringList();
}

QStringList HistoryStore::entriesForDate(const QString &dayKey) const
{
    DayScan scan(false, DayScan::EntriesOfHeader, headerFor(dayKey));
    QStringList entries;
    if (!scan.read(historyFilePath(), {}))
        return entries;
    entries.reserve(scan.entries.size());
    for (qsizetype i = 0; i < scan.entries.size(); ++i)
        entries.append(scan.entries.at(i));
    return entries;
}

QString HistoryStore::DayEntries::at(qsizetype i) const
{
    const auto [start, length] = lines.at(i);
    return QString::fromUtf8(QByteArrayView(section).sliced(start, length));
}

HistoryStore::SheetData HistoryStore::readSheet(bool withDates, std::optional<QString> day, const QString &search,
                                                const std::function<bool()> &cancelled) const
{
    SheetData data;
    if (!withDates && !day)
        return data;
    DayScan scan(withDates, day ? DayScan::EntriesOfHeader : DayScan::EntriesOfNewest,
                 day ? headerFor(*day) : QByteArray());
    if (!scan.read(historyFilePath(), cancelled))
        return data;
    data.dates = std::move(scan.dates);
    if (!day && !data.dates.isEmpty())
        day = scan.newest;
    data.day = day;
    if (!day)
        return data;
    DayEntries &entries = data.entries;
    entries = std::move(scan.entries);
    if (!search.isEmpty()) {
        qsizetype kept = 0;
        for (qsizetype i = 0; i < entries.lines.size(); ++i) {
            if ((i & 0xfff) == 0 && cancelled && cancelled())
                return data;
            if (entries.at(i).contains(search, Qt::CaseInsensitive))
                entries.lines[kept++] = entries.lines.at(i);
        }
        entries.lines.resize(kept);
    }
    return data;
}

bool HistoryStore::deleteEntry(const QString &dayKey, const QString &entry)
{
    const QString path = historyFilePath();
    if (path.isEmpty())
        return false;
    const QByteArray wanted = headerFor(dayKey);
    const QByteArray target = entry.toUtf8();
    return rewriteHistory(folderPath, path, [&](const QByteArray &bytes) -> std::optional<QByteArray> {
        // In any of the day's sections, as the day lists them all.
        enum { Outside, Inside, Done } state = Outside;
        bool dropped = false;
        QByteArray kept = keepLines(bytes, [&](QByteArrayView line) {
            if (state == Done)
                return true;
            const QByteArrayView header = headerIn(line);
            if (!header.isEmpty()) {
                state = header == wanted ? Inside : Outside;
                return true;
            }
            if (state == Inside && trimmed(line) == target) {
                state = Done;
                return false;
            }
            return true;
        }, &dropped);
        return dropped ? std::optional<QByteArray>(std::move(kept)) : std::nullopt;
    });
}

bool HistoryStore::removeDayHeader(const QString &dayKey)
{
    const QString path = historyFilePath();
    if (path.isEmpty())
        return false;
    const QByteArray wanted = headerFor(dayKey);
    return rewriteHistory(folderPath, path, [&](const QByteArray &bytes) -> std::optional<QByteArray> {
        bool dropped = false;
        QByteArray kept = keepLines(bytes, [&](QByteArrayView line) {
            return trimmed(line) != wanted;
        }, &dropped);
        return dropped ? std::optional<QByteArray>(std::move(kept)) : std::nullopt;
    });
}

bool HistoryStore::deleteAll()
{
    return *removeFile(true);
}

std::optional<bool> HistoryStore::removeFile(bool mayWait)
{
    const QString path = historyFilePath();
    if (path.isEmpty())
        return false;
    FileLock lock(folderPath, mayWait ? FileLock::Wait : FileLock::DontWait);
    if (!lock)
        return std::nullopt;
    const bool removed = QFile::remove(path);
    lock.bump();
    return removed;
}
