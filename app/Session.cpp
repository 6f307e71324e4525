/*
 * Turns the open windows into JSON and back, keeps that JSON in a file, and decides when it is
 * written. Session::toJson and fromJson are a pair: a key or range changed in one must be changed
 * in the other, or the next read refuses the file and SessionFile::read moves it aside. Reading
 * goes from file to bytes to fromJson, whose helpers throw Malformed at the first mismatch.
 * SessionSaver knows nothing of files: changed() marks the state dirty and starts a timer, and
 * save() passes a fresh snapshot to the writer it was given.
 */
#include "app/Session.h"

#include "base/KeepAside.h"
#include "history/HistoryStore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QSaveFile>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const QString Format = QStringLiteral("quillmere-session");
// fromJson asks for exactly this number, so raising it makes files written under the old one
// unreadable unless fromJson learns to take both.
constexpr int Version = 1;

QJsonObject placeToJson(const View::PagePlace &place)
{
    return {{"top", place.top},
            {"intoTop", place.intoTop},
            {"left", place.left},
            {"anchor", place.anchor},
            {"position", place.position}};
}

QJsonObject pageToJson(const PageRecord &page)
{
    QJsonArray entries;
    for (const PageRecord::Entry &entry : page.backForward)
        entries.append(QJsonObject{{"address", entry.address}, {"place", placeToJson(entry.place)}});
    QJsonObject json{{"backForward", entries},
                     {"index", qint64(page.index)},
                     {"address", page.address},
                     {"place", placeToJson(page.place)}};
    // A missing key stands for no query, so an empty query, which is written, stays distinct from
    // none.
    if (page.query)
        json.insert("query", *page.query);
    return json;
}

// Reads the file's form strictly: the first thing that is not as written
// throws its reason, which fromJson hands back.
struct Malformed {
    QString why;
};

[[noreturn]] void fail(const QString &why)
{
    throw Malformed{why};
}

QJsonObject object(const QJsonValue &value, const char *what)
{
    if (!value.isObject())
        fail(QStringLiteral("%1 is not an object").arg(QLatin1String(what)));
    return value.toObject();
}

QJsonArray array(const QJsonObject &json, const char *key)
{
    const QJsonValue value = json.value(QLatin1String(key));
    if (!value.isArray())
        fail(QStringLiteral("\"%1\" is not a list").arg(QLatin1String(key)));
    return value.toArray();
}

QString string(const QJsonObject &json, const char *key)
{
    const QJsonValue value = json.value(QLatin1String(key));
    if (!value.isString())
        fail(QStringLiteral("\"%1\" is not a text").arg(QLatin1String(key)));
    return value.toString();
}

// A missing key or another kind of value fails isDouble(), and the negated range test turns NaN
// away as well. Fractions fail the floor test: 2.5 lies in 0 to 4, but its floor is 2. The bounds
// must fit std::int64_t, or the cast at the end could overflow.
std::int64_t integer(const QJsonObject &json, const char *key, double lowest, double highest)
{
    const QJsonValue value = json.value(QLatin1String(key));
    const double number = value.toDouble(std::nan(""));
    if (!value.isDouble() || !(number >= lowest && number <= highest) || std::floor(number) != number)
        fail(QStringLiteral("\"%1\" is not a whole number in range").arg(QLatin1String(key)));
    return std::int64_t(number);
}

View::PagePlace placeFromJson(const QJsonValue &value)
{
    const QJsonObject json = object(value, "a place");
    // Both limits of int are exact in a double, so a number that passes can be narrowed without
    // overflow.
    constexpr double low = std::numeric_limits<int>::min();
    constexpr double high = std::numeric_limits<int>::max();
    View::PagePlace place;
    place.top = int(integer(json, "top", low, high));
    place.intoTop = int(integer(json, "intoTop", low, high));
    place.left = int(integer(json, "left", low, high));
    place.anchor = int(integer(json, "anchor", low, high));
    place.position = int(integer(json, "position", low, high));
    return place;
}

PageRecord pageFromJson(const QJsonValue &value)
{
    const QJsonObject json = object(value, "a tab");
    PageRecord page;
    for (const QJsonValue &entryValue : array(json, "backForward")) {
        const QJsonObject entry = object(entryValue, "a back/forward entry");
        page.backForward.append({string(entry, "address"), placeFromJson(entry.value("place"))});
    }
    // -1 goes with an empty list, as toJson writes it. The upper bound is only a coarse one;
    // whether index and list agree is left to isConsistent, so both must be filled in first.
    page.index = integer(json, "index", -1, double(BackForwardList::Limit));
    if (!page.isConsistent())
        fail(QStringLiteral("a back/forward list does not fit its position"));
    page.address = string(json, "address");
    if (json.contains("query"))
        page.query = string(json, "query");
    page.place = placeFromJson(json.value("place"));
    return page;
}

} // namespace

QByteArray Session::toJson() const
{
    // Only what fromJson takes back is written, or the next start would set
    // the program's own file aside: windows without tabs are left out, and
    // positions brought into range.
    QJsonArray windowsJson;
    for (const Window &window : windows) {
        if (window.tabs.isEmpty())
            continue;
        QJsonArray tabs;
        for (PageRecord tab : window.tabs) {
            if (tab.backForward.size() > BackForwardList::Limit)
                tab.backForward.remove(0, tab.backForward.size() - BackForwardList::Limit);
            // With three entries an index of 7 becomes 2 and -1 becomes 0. An empty list gets -1
            // directly, since clamp needs an upper bound that is not below the lower.
            tab.index = tab.backForward.isEmpty()
                ? -1
                : std::clamp<std::int64_t>(tab.index, 0, tab.backForward.size() - 1);
            tabs.append(pageToJson(tab));
        }
        const std::int64_t current = std::clamp<std::int64_t>(window.current, 0, window.tabs.size() - 1);
        windowsJson.append(QJsonObject{{"current", qint64(current)}, {"tabs", tabs}});
    }
    const QJsonObject json{{"format", Format}, {"version", Version}, {"windows", windowsJson}};
    return QJsonDocument(json).toJson(QJsonDocument::Indented);
}

std::optional<Session> Session::fromJson(const QByteArray &json, QString *why)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    try {
        if (error.error != QJsonParseError::NoError)
            fail(QStringLiteral("not JSON: %1 at byte %2").arg(error.errorString()).arg(error.offset));
        const QJsonObject top = object(document.isObject() ? QJsonValue(document.object()) : QJsonValue(),
                                       "the file");
        if (top.value("format").toString() != Format)
            fail(QStringLiteral("not a session file of this program"));
        // 2 passes the range and is reported as a later version; 0 or 1.5 fails inside integer()
        // with its own reason.
        if (integer(top, "version", 1, std::numeric_limits<int>::max()) != Version)
            fail(QStringLiteral("written by a later version"));
        Session session;
        for (const QJsonValue &windowValue : array(top, "windows")) {
            const QJsonObject windowJson = object(windowValue, "a window");
            Window window;
            for (const QJsonValue &tab : array(windowJson, "tabs"))
                window.tabs.append(pageFromJson(tab));
            // Checked before current is read: with no tabs the range below would be 0 to -1, and
            // the reason given would be about the number.
            if (window.tabs.isEmpty())
                fail(QStringLiteral("a window without tabs"));
            window.current = integer(windowJson, "current", 0, double(window.tabs.size() - 1));
            session.windows.append(window);
        }
        return session;
    } catch (const Malformed &malformed) {
        if (why)
            *why = malformed.why;
        return std::nullopt;
    }
}

SessionFile::SessionFile(QString path) : filePath(std::move(path)) {}

// An empty path is passed on as such: read() then finds no session, and write() refuses with a
// reason.
QString SessionFile::defaultPath()
{
    const QString folder = HistoryStore::defaultFolder();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/session.json");
}

SessionFile::Reading SessionFile::read() const
{
    Reading reading;
    if (filePath.isEmpty())
        return reading;
    struct stat info {};
    if (::stat(QFile::encodeName(filePath).constData(), &info) != 0)
        return reading; // no session yet
    QString why;
    QByteArray bytes;
    if (!S_ISREG(info.st_mode)) {
        // A pipe would hold up start-up, a device could be anything.
        why = QStringLiteral("it is not a regular file");
    } else if (info.st_size > MaxFileSize) {
        why = QStringLiteral("it is larger than %1 MB").arg(MaxFileSize >> 20);
    } else {
        QFile file(filePath);
        if (!file.open(QIODevice::ReadOnly))
            why = QStringLiteral("it cannot be read: %1").arg(file.errorString());
        else
            bytes = file.read(MaxFileSize + 1);
        // One byte past the limit was asked for, so a file that grew after stat() is still caught
        // here.
        if (why.isEmpty() && bytes.size() > MaxFileSize)
            why = QStringLiteral("it is larger than %1 MB").arg(MaxFileSize >> 20);
    }
    if (why.isEmpty()) {
        if (std::optional<Session> session = Session::fromJson(bytes, &why)) {
            reading.session = std::move(*session);
            reading.found = true;
            return reading;
        }
    }
    // Reached only with a reason in why, from the checks above or from fromJson. The method is
    // const but moves the file on disk, so after a successful move a second read() finds no
    // session.
    const QString aside = Files::keepAside(filePath);
    reading.message = aside.isEmpty()
        ? QStringLiteral("The last session could not be read from %1 (%2), and the file could not be moved aside.")
              .arg(filePath, why)
        : QStringLiteral("The last session could not be read (%1). The file has been kept as %2.").arg(why, aside);
    return reading;
}

bool SessionFile::write(const Session &session, QString *why) const
{
    const auto failed = [why](const QString &reason) {
        if (why)
            *why = reason;
        return false;
    };
    if (filePath.isEmpty())
        return failed(QStringLiteral("there is no data folder to keep it in"));
    const QString folder = QFileInfo(filePath).path();
    if (!QDir().mkpath(folder))
        return failed(QStringLiteral("the folder %1 cannot be made").arg(folder));
    // QSaveFile writes to a temporary file and puts it in place at commit(), so each return before
    // that leaves the previous session file as it was.
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly))
        return failed(file.errorString());
    const QByteArray bytes = session.toJson();
    if (file.write(bytes) != bytes.size()) {
        // Taken first, because cancelWriting() sets an error of its own.
        const QString reason = file.errorString();
        file.cancelWriting();
        return failed(reason);
    }
    if (!file.commit())
        return failed(file.errorString());
    return true;
}

namespace {

class QtTimer : public SessionSaver::Timer {
public:
    QtTimer()
    {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (fired)
                fired();
        });
    }
    // QTimer takes an int of milliseconds; the upper bound, 1 << 30, is about twelve days.
    void start(std::int64_t delayMs) override { timer.start(int(std::clamp<std::int64_t>(delayMs, 0, 1 << 30))); }
    void stop() override { timer.stop(); }
    bool isActive() const override { return timer.isActive(); }

private:
    QTimer timer;
};

SessionSaver::Clock steadyClock()
{
    // Shared because std::function copies what it holds: copies of the clock then count from the
    // same start.
    auto elapsed = std::make_shared<QElapsedTimer>();
    elapsed->start();
    return [elapsed] { return std::int64_t(elapsed->elapsed()); };
}

} // namespace

SessionSaver::SessionSaver(Snapshot snapshot, Writer writer, QObject *parent)
    : SessionSaver(std::move(snapshot), std::move(writer), steadyClock(), std::make_unique<QtTimer>(), parent)
{
}

SessionSaver::SessionSaver(Snapshot snapshotFunction, Writer writerFunction, Clock clockFunction,
                           std::unique_ptr<Timer> saveTimer, QObject *parent)
    : QObject(parent),
      snapshot(std::move(snapshotFunction)),
      writer(std::move(writerFunction)),
      clock(std::move(clockFunction)),
      timer(std::move(saveTimer))
{
    // The first change of a run waits its interval too: a start-up that
    // changes many things at once is saved once.
    lastSave = clock();
    timer->fired = [this] { save(); };
}

SessionSaver::~SessionSaver()
{
    timer->fired = nullptr;
}

void SessionSaver::changed()
{
    dirty = true;
    // A running timer is left alone, so a steady stream of changes cannot keep putting the save
    // off.
    if (!timer->isActive())
        schedule();
}

void SessionSaver::schedule()
{
    // With the last save at 10000, a change at 25000 waits 15000 and is saved at 40000; one at
    // 90000 gives a negative wait, raised to 0.
    timer->start(std::max<std::int64_t>(0, lastSave + IntervalMs - clock()));
}

void SessionSaver::save()
{
    if (!dirty)
        return;
    // Cleared before the snapshot and the write, so that a change reported during either marks the
    // state dirty again.
    dirty = false;
    const bool written = writer(snapshot());
    // Set after a failure too, since schedule() counts the next interval from it.
    lastSave = clock();
    if (written) {
        ++saves;
        return;
    }
    // Tried again an interval later, not at once: a full disk stays full.
    dirty = true;
    schedule();
    emit saveFailed();
}

void SessionSaver::saveNow()
{
    // Drops the pending call, which this save replaces; dirty is then forced so that save() does
    // not return early.
    timer->stop();
    dirty = true;
    save();
}
