#pragma once

#include "page/PageRecord.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

// The last session: the open windows, their tabs and each tab's page
// (back/forward list, the page on show with its query, the reader's places).
struct Session {
    struct Window {
        QList<PageRecord> tabs;
        // Position of the chosen tab.
        std::int64_t current = 0;
        friend bool operator==(const Window &, const Window &) = default;
    };
    QList<Window> windows;
    friend bool operator==(const Session &, const Session &) = default;

    // The file's form: one JSON object, {"format": "quillmere-session",
    // "version": 1, "windows": [...]}.
    QByteArray toJson() const;
    // Reads the file's form; fails (with why, in words) on anything that the
    // program would not have written: a damaged or cut-off file, another
    // program's, a later version's, values of the wrong kind or out of range.
    static std::optional<Session> fromJson(const QByteArray &json, QString *why = nullptr);
};

// The session file: session.json in the folder the visit history is kept
// in. Written whole and atomically: a failing write leaves the last file as
// it was.
class SessionFile {
public:
    // Larger than any session the program writes; a larger file is damaged.
    static constexpr std::int64_t MaxFileSize = 16 * 1024 * 1024;

    explicit SessionFile(QString path = defaultPath());
    static QString defaultPath();
    QString path() const { return filePath; }

    struct Reading {
        Session session;
        // A session was read; none when there is no file or it was damaged.
        bool found = false;
        // For the user: why the file could not be read and where it has
        // been kept; empty when there is nothing to say.
        QString message;
    };
    // Reads the file. One that cannot be used is moved aside (as settings
    // files are), so that the next save does not write over it; what is not
    // a regular file is moved aside unopened.
    Reading read() const;
    // False, with why in words, when the session could not be written.
    bool write(const Session &session, QString *why = nullptr) const;

private:
    QString filePath;
};

// When the session is saved: at most every Interval while something has
// changed, and on quit. The clock and the timer are handed in, so that the
// rhythm can be followed without waiting for it.
class SessionSaver : public QObject {
    Q_OBJECT
public:
    static constexpr std::int64_t IntervalMs = 30000;

    // One pending call of `fired` after a delay; start() replaces it.
    class Timer {
    public:
        virtual ~Timer() = default;
        virtual void start(std::int64_t delayMs) = 0;
        virtual void stop() = 0;
        virtual bool isActive() const = 0;
        std::function<void()> fired;
    };
    using Clock = std::function<std::int64_t()>; // milliseconds, steady
    using Writer = std::function<bool(const Session &)>;
    using Snapshot = std::function<Session()>;

    // A saver on a steady clock and a QTimer.
    SessionSaver(Snapshot snapshot, Writer writer, QObject *parent = nullptr);
    SessionSaver(Snapshot snapshot, Writer writer, Clock clock, std::unique_ptr<Timer> timer,
                 QObject *parent = nullptr);
    ~SessionSaver() override;

    // Something the session holds has changed: it is saved as soon as the
    // last save is Interval old (at once when there was none).
    void changed();
    // Saves now, whether anything has changed or not (quitting); a failed
    // save is tried again an interval later.
    void saveNow();
    bool hasUnsavedChanges() const { return dirty; }
    int saveCount() const { return saves; }

signals:
    // A save failed; the changes stay unsaved and are tried again later.
    void saveFailed();

private:
    void save();
    void schedule();

    Snapshot snapshot;
    Writer writer;
    Clock clock;
    std::unique_ptr<Timer> timer;
    bool dirty = false;
    bool savedOnce = false;
    std::int64_t lastSave = 0;
    int saves = 0;
};
