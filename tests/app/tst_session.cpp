// The last session's file and when it is saved: what goes in comes out,
// a file that cannot be used is set aside, a failing write leaves the last
// file whole, and saves keep their rhythm on a clock the test turns.

#include "app/Session.h"
#include "history/HistoryStore.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

namespace {

View::PagePlace place(int top, int intoTop = 0, int left = 0, int anchor = 0, int position = 0)
{
    View::PagePlace p;
    p.top = top;
    p.intoTop = intoTop;
    p.left = left;
    p.anchor = anchor;
    p.position = position;
    return p;
}

Session sampleSession()
{
    PageRecord menu;
    menu.backForward = {{"gopher://one.example/", place(0)},
                        {"gopher://one.example/docs/", place(1200, 7, 30, 1300, 1310)},
                        {"gopher://two.example:7070/a\tb", place(5)}};
    menu.index = 1;
    menu.address = "gopher://one.example/docs/";
    menu.place = place(1200, 7, 30, 1300, 1310);

    // A search's results are on show, with their query; the list holds the
    // menu the search was in.
    PageRecord search;
    search.backForward = {{"gopher://find.example/", place(40, 2)}};
    search.index = 0;
    search.address = "gopher://find.example/7/search";
    search.query = QStringLiteral("caf\u00e9 \u202e \"quoted\"");
    search.place = place(90, 0, 0, 95, 95);

    // A tab that has shown nothing yet.
    PageRecord fresh;

    Session session;
    session.windows = {{{menu, search}, 1}, {{fresh}, 0}};
    return session;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QByteArray replaced(QByteArray json, const QByteArray &from, const QByteArray &to)
{
    const qsizetype at = json.indexOf(from);
    if (at < 0)
        qFatal("sample text not found: %s", from.constData());
    return json.replace(at, from.size(), to);
}

// A timer that only records what it was asked for; the test fires it.
class ManualTimer : public SessionSaver::Timer {
public:
    void start(std::int64_t delayMs) override
    {
        active = true;
        delays.append(delayMs);
    }
    void stop() override { active = false; }
    bool isActive() const override { return active; }
    void fire()
    {
        QVERIFY(active);
        active = false;
        fired();
    }
    bool active = false;
    QList<std::int64_t> delays;
};

} // namespace

class SessionTest : public QObject {
    Q_OBJECT

private slots:
    void fileSitsBesideTheHistory()
    {
        QCOMPARE(SessionFile::defaultPath(), HistoryStore::defaultFolder() + "/session.json");
        QVERIFY(SessionFile::defaultPath().startsWith(qEnvironmentVariable("XDG_DATA_HOME")));
    }

    void roundTrip()
    {
        QTemporaryDir dir;
        const SessionFile file(dir.filePath("deeper/session.json"));
        const Session session = sampleSession();
        QString why;
        QVERIFY2(file.write(session, &why), qPrintable(why));
        const SessionFile::Reading reading = file.read();
        QVERIFY(reading.found);
        QVERIFY(reading.message.isEmpty());
        QCOMPARE(reading.session.windows.size(), 2);
        QCOMPARE(reading.session.windows[0].tabs[1].query, session.windows[0].tabs[1].query);
        QCOMPARE(reading.session.windows[0].tabs[0].backForward[1].place, place(1200, 7, 30, 1300, 1310));
        QVERIFY(!reading.session.windows[1].tabs[0].query);
        QVERIFY(reading.session == session);

        // Written again, the file reads the same (nothing creeps in).
        const QByteArray first = readFile(file.path());
        QVERIFY(file.write(reading.session));
        QCOMPARE(readFile(file.path()), first);
    }

    // What the program holds is always written so that it reads back: an
    // empty window, positions out of range and overlong lists are put
    // right on the way out, never left for the next start to set aside.
    void writtenIsReadable()
    {
        PageRecord overlong;
        for (int i = 0; i < BackForwardList::Limit + 3; ++i)
            overlong.backForward.append(PageRecord::Entry{QStringLiteral("gopher://h/%1").arg(i), place(i)});
        overlong.index = 2;
        PageRecord emptyList;
        emptyList.index = 4;
        emptyList.address = "gopher://h/shown";
        PageRecord pastEnd = sampleSession().windows[0].tabs[0];
        pastEnd.index = 9;
        Session session;
        session.windows = {{{}, 0}, {{overlong, emptyList, pastEnd}, 7}};

        QTemporaryDir dir;
        const SessionFile file(dir.filePath("session.json"));
        QVERIFY(file.write(session));
        const SessionFile::Reading reading = file.read();
        QVERIFY2(reading.found, qPrintable(reading.message));
        QCOMPARE(reading.session.windows.size(), 1);
        const Session::Window &window = reading.session.windows[0];
        QCOMPARE(window.current, 2);
        QCOMPARE(window.tabs[0].backForward.size(), BackForwardList::Limit);
        QCOMPARE(window.tabs[0].backForward.last().address, QStringLiteral("gopher://h/%1").arg(BackForwardList::Limit + 2));
        QCOMPARE(window.tabs[1].index, -1);
        QCOMPARE(window.tabs[1].address, "gopher://h/shown");
        QCOMPARE(window.tabs[2].index, 2);
    }

    void noFileIsNoSession()
    {
        QTemporaryDir dir;
        const SessionFile::Reading reading = SessionFile(dir.filePath("session.json")).read();
        QVERIFY(!reading.found);
        QVERIFY(reading.message.isEmpty());
        QVERIFY(!SessionFile(QString()).read().found);
    }

    // The back/forward list goes into a page's record and comes back with
    // its entries, places and position.
    void backForwardListRoundTrip()
    {
        BackForwardList list;
        for (int i = 0; i < 25; ++i)
            list.setPlace(list.push(QStringLiteral("gopher://h/%1").arg(i)), place(i * 10, i));
        QVERIFY(list.moveTo(list.entryAt(7)));
        PageRecord record;
        record.takeBackForward(list);
        QCOMPARE(record.backForward.size(), BackForwardList::Limit);
        QCOMPARE(record.index, 7);
        QVERIFY(record.isConsistent());

        const BackForwardList back = record.backForwardList();
        QCOMPARE(back.addresses(), list.addresses());
        QCOMPARE(back.index(), 7);
        QCOMPARE(back.place(back.current()), place(120, 12));
        QCOMPARE(back.place(back.entryAt(0)), place(50, 5));

        PageRecord empty;
        empty.takeBackForward(BackForwardList());
        QVERIFY(empty.isConsistent());
        QCOMPARE(empty.index, -1);
        QCOMPARE(empty.backForwardList().count(), 0);
    }

    void damagedFile_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray good = sampleSession().toJson();
        QTest::newRow("cut off") << good.left(good.size() / 2);
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not JSON") << QByteArray("\x89PNG\r\n\x1a\n\0\0", 10);
        QTest::newRow("a list") << QByteArray("[1, 2]");
        QTest::newRow("another program's") << replaced(good, "quillmere-session", "other-session");
        QTest::newRow("no format") << replaced(good, "\"format\"", "\"form\"");
        QTest::newRow("later version") << replaced(good, "\"version\": 1", "\"version\": 2");
        QTest::newRow("version as text") << replaced(good, "\"version\": 1", "\"version\": \"1\"");
        QTest::newRow("address a number") << replaced(good, "\"gopher://one.example/\"", "17");
        QTest::newRow("index past the list") << replaced(good, "\"index\": 1", "\"index\": 3");
        QTest::newRow("index of an empty list") << replaced(good, "\"index\": -1", "\"index\": 0");
        QTest::newRow("index a fraction") << replaced(good, "\"index\": 1", "\"index\": 0.5");
        QTest::newRow("current past the tabs") << replaced(good, "\"current\": 1", "\"current\": 2");
        // Written with ' for ", to keep the cases short.
        const auto quoted = [](QString text) { return text.replace(u'\'', u'"').toUtf8(); };
        QTest::newRow("a window without tabs")
            << quoted("{'format': 'quillmere-session', 'version': 1, 'windows': [{'current': 0, 'tabs': []}]}");
        QTest::newRow("place beyond int") << replaced(good, "\"top\": 1200", "\"top\": 1e12");
        QTest::newRow("place missing") << replaced(good, "\"top\": 1200", "\"tip\": 1200");
        QTest::newRow("query a list") << replaced(good, "\"query\": ", "\"query\": [], \"x\": ");
        const auto entries = [&quoted](int count) {
            const QString noPlace = "'place': {'top': 0, 'intoTop': 0, 'left': 0, 'anchor': 0, 'position': 0}";
            QString json = "{'format': 'quillmere-session', 'version': 1, 'windows': [{'current': 0, 'tabs': ["
                           "{'address': '', 'index': 0, " + noPlace + ", 'backForward': [";
            for (int i = 0; i < count; ++i)
                json += QString("%1{'address': 'gopher://h/%2', %3}").arg(i ? "," : "").arg(i).arg(noPlace);
            return quoted(json + "]}]}]}");
        };
        // As many as a list holds are read.
        QVERIFY(Session::fromJson(entries(BackForwardList::Limit)));
        QTest::newRow("more entries than a list holds") << entries(BackForwardList::Limit + 1);
    }
    // Whatever the file holds, reading it never fails the program: the file
    // is moved aside with its bytes, the user is told where, and the next
    // save starts a fresh one.
    void damagedFile()
    {
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        const QString path = dir.filePath("session.json");
        writeFile(path, bytes);
        QString why;
        QVERIFY(!Session::fromJson(bytes, &why));
        QVERIFY(!why.isEmpty());

        const SessionFile file(path);
        const SessionFile::Reading reading = file.read();
        QVERIFY(!reading.found);
        QVERIFY(reading.session.windows.isEmpty());
        QVERIFY2(reading.message.contains(path + ".damaged"), qPrintable(reading.message));
        QVERIFY(!QFile::exists(path));
        QCOMPARE(readFile(path + ".damaged"), bytes);

        QVERIFY(file.write(sampleSession()));
        QVERIFY(file.read().found);
        // A second damaged file does not replace the first one kept.
        writeFile(path, "{");
        QVERIFY(file.read().message.contains(path + ".damaged-2"));
        QCOMPARE(readFile(path + ".damaged"), bytes);
    }

    void notAFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("folder") << "folder";
        QTest::newRow("pipe") << "pipe";
        QTest::newRow("too large") << "large";
    }
    // A pipe is never opened (that would hold up start-up), a huge file never
    // read.
    void notAFile()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString path = dir.filePath("session.json");
        if (kind == "folder") {
            QVERIFY(QDir().mkdir(path));
        } else if (kind == "pipe") {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(SessionFile::MaxFileSize + 1));
        }
        const SessionFile::Reading reading = SessionFile(path).read();
        QVERIFY(!reading.found);
        QVERIFY(reading.message.contains(".damaged"));
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(SessionFile(path).write(sampleSession()));
    }

    // A write that fails halfway (here the file-size limit, as a full disk
    // would) leaves the last session as it was and no part of the new one.
    void failingWriteKeepsLastFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("session.json");
        const SessionFile file(path);
        QVERIFY(file.write(sampleSession()));
        const QByteArray before = readFile(path);

        Session large = sampleSession();
        for (int i = 0; i < 2000; ++i)
            large.windows[1].tabs.append(sampleSession().windows[0].tabs[0]);
        QVERIFY(large.toJson().size() > 1 << 20);

        rlimit old {};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &old), 0);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = old;
        limited.rlim_cur = 64 * 1024;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        QString why;
        const bool written = file.write(large, &why);
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);

        QVERIFY(!written);
        QVERIFY(!why.isEmpty());
        QCOMPARE(readFile(path), before);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{"session.json"});
        QVERIFY(file.read().session == sampleSession());
    }

    void writeWithoutFolder()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath("plain"), "x");
        QString why;
        QVERIFY(!SessionFile(dir.filePath("plain/session.json")).write(sampleSession(), &why));
        QVERIFY(!why.isEmpty());
        QVERIFY(!SessionFile(QString()).write(sampleSession(), &why));
    }

    // At most one save per interval while things change, none without a
    // change, the latest state in each, and one on quit whatever happened.
    void saveRhythm()
    {
        std::int64_t now = 5000;
        auto *timer = new ManualTimer;
        int state = 0;
        QList<int> written;
        SessionSaver saver([&] {
            Session session;
            session.windows.append({{PageRecord{}}, 0});
            session.windows[0].tabs[0].address = QString::number(state);
            return session;
        },
                           [&](const Session &session) {
                               written.append(session.windows[0].tabs[0].address.toInt());
                               return true;
                           },
                           [&] { return now; }, std::unique_ptr<SessionSaver::Timer>(timer));

        // Nothing changed: nothing to save.
        QVERIFY(!timer->isActive());
        now = 6000;
        state = 1;
        saver.changed();
        QCOMPARE(timer->delays, QList<std::int64_t>{29000});
        now = 20000;
        state = 2;
        saver.changed();
        saver.changed();
        QCOMPARE(timer->delays.size(), 1); // not put off by later changes
        now = 35000;
        timer->fire();
        QCOMPARE(written, QList<int>{2});
        QVERIFY(!saver.hasUnsavedChanges());

        // A change soon after waits out the rest of the interval.
        now = 40000;
        state = 3;
        saver.changed();
        QCOMPARE(timer->delays.last(), 25000);
        now = 65000;
        timer->fire();
        QCOMPARE(written, (QList<int>{2, 3}));

        // After a quiet spell a change is saved at once.
        now = 500000;
        state = 4;
        saver.changed();
        QCOMPARE(timer->delays.last(), 0);
        timer->fire();
        QCOMPARE(written, (QList<int>{2, 3, 4}));

        // Quitting saves even without a change, and cancels what is pending.
        now = 510000;
        state = 5;
        saver.changed();
        QVERIFY(timer->isActive());
        saver.saveNow();
        QVERIFY(!timer->isActive());
        QCOMPARE(written, (QList<int>{2, 3, 4, 5}));
        saver.saveNow();
        QCOMPARE(written.size(), 5);
        QCOMPARE(saver.saveCount(), 5);
    }

    // A save that fails keeps the change and tries again an interval later.
    void failedSaveIsRetried()
    {
        std::int64_t now = 0;
        auto *timer = new ManualTimer;
        bool disk = false;
        int attempts = 0;
        SessionSaver saver([] { return Session(); },
                           [&](const Session &) {
                               ++attempts;
                               return disk;
                           },
                           [&] { return now; }, std::unique_ptr<SessionSaver::Timer>(timer));
        QSignalSpy failed(&saver, &SessionSaver::saveFailed);
        saver.changed();
        now = 30000;
        timer->fire();
        QCOMPARE(failed.size(), 1);
        QVERIFY(saver.hasUnsavedChanges());
        QVERIFY(timer->isActive());
        QCOMPARE(timer->delays.last(), 30000);
        disk = true;
        now = 60000;
        timer->fire();
        QCOMPARE(attempts, 2);
        QVERIFY(!saver.hasUnsavedChanges());
        QVERIFY(!timer->isActive());
    }

    // The saver's own timer runs on the event loop.
    void realTimer()
    {
        int writes = 0;
        SessionSaver saver([] { return Session(); },
                           [&](const Session &) {
                               ++writes;
                               return true;
                           });
        saver.changed();
        QTest::qWait(50);
        QCOMPARE(writes, 0);
        saver.saveNow();
        QCOMPARE(writes, 1);
    }
};

QTEST_GUILESS_MAIN(SessionTest)
#include "tst_session.moc"
