/*
 * Tests a text-file history store through its bytes on disk: a test seeds the file, sets the clock
 * the store reads, calls the store, then compares the whole file or the lists it returns. A day is
 * a bracketed header line followed by its entry lines, oldest first, while queries return newest
 * first. Table rows cover recording, reading, pruning and deleting. Later tests make threads, a
 * foreign lock holder and child processes compete for one file. For those children main() starts
 * the same program in a second role, which must be picked before the test object is built.
 */
#include "history/HistoryLabels.h"
#include "history/HistoryStore.h"
#include "HistoryFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <unicode/locid.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>

namespace {

using HistoryFiles::fixture;

// Builds a local time. The default hour is noon, so a row that gives only a date has a pruning
// cut-off in the middle of a day, not at its start.
QDateTime at(int y, int mo, int d, int h = 12, int mi = 0, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}

// Limits how large this process may make any file, to stand in for a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // A write past the limit raises SIGXFSZ, which ends the process by default. Ignored, it
        // lets the write fail with an error that the store has to handle. The signal stays ignored
        // after this object is gone.
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved);
        // Only the soft limit is lowered. The hard limit keeps its value, because an unprivileged
        // process could not raise it again in the destructor.
        rlimit limited = saved;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    // Puts back the limit found at construction. Nested objects therefore unwind correctly: the
    // inner one restores the outer one's limit, and the outer one the original.
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved); }

private:
    rlimit saved{};
};

// The several-processes test: the old days it starts with and its visits.
const QDateTime kStressStart(QDate(2024, 6, 1), QTime(12, 0));
// More days than the clocks can expire, so that some old days must survive. By visit 250 the
// cut-off has passed days 0 to 36, and days 37 to 119 remain.
constexpr int kStressOldDays = 120;
constexpr int kStressStepSecs = 3 * 3600; // eight visits a day: many first visits of a day

// Day 0 is 2022-05-27 and day 5 is 2022-06-01, whose start lies twelve hours before the first
// cut-off of 2022-06-01 12:00. Six days are thus due for pruning from the outset, and one more
// falls due with each day the clock advances.
QDate stressOldDay(int day)
{
    return kStressStart.date().addYears(-2).addDays(day - 5);
}

QByteArray stressOldLine(int day, int line)
{
    return "10:" + QByteArray::number(10 + line) + " - gopher://old.example/" + QByteArray::number(day) + '/'
           + QByteArray::number(line);
}

// Writers, pruner and final check all derive their times from this function, so a visit's number
// alone tells its day and minute. Visits 0 to 3 fall on 1 June at 12:00, 15:00, 18:00 and 21:00;
// visit 4 is 2 June at 00:00 and needs a new header.
QDateTime stressVisitTime(int visit)
{
    return kStressStart.addSecs(qint64(visit) * kStressStepSecs);
}

// A process of the several-processes test (the test program started again
// with "--history-child"):
//   writer FOLDER ID VISITS      records VISITS visits as the program does
//   pruner FOLDER VISITS STOP    runs pruning passes until the file STOP exists
//   deleter FOLDER               deletes the first line of every old day
int runChild(const QStringList &args)
{
    const QString role = args.value(0), folder = args.value(1);
    // Milliseconds in an atomic, since the store may ask for the time on a pool thread while the
    // loop below moves the clock on.
    std::atomic<qint64> clockMs{kStressStart.toMSecsSinceEpoch()};
    auto store = std::make_shared<HistoryStore>(folder, [&clockMs] { return QDateTime::fromMSecsSinceEpoch(clockMs.load()); });
    if (role == QLatin1String("writer")) {
        const int id = args.value(2).toInt(), visits = args.value(3).toInt();
        QThreadPool pool;
        // One thread keeps the background jobs from running side by side.
        pool.setMaxThreadCount(1);
        for (int i = 0; i < visits; ++i) {
            clockMs = stressVisitTime(i).toMSecsSinceEpoch();
            store->recordVisit(QStringLiteral("gopher://w%1/%2").arg(id).arg(i), &pool);
        }
        // Visits that found the lock taken may still be queued. They have to be in the file before
        // the process reports success, as the parent checks the file once the children have ended.
        pool.waitForDone();
        return 0;
    }
    if (role == QLatin1String("pruner")) {
        const int visits = args.value(2).toInt();
        // Each pass moves this process's clock one visit further, independently of the writers'
        // clocks, so old days expire while visits arrive. std::min() holds it at the last step:
        // pass 300 of a run with 250 visits still uses visit 250's time, the same as the parent's
        // final pass.
        for (int pass = 0; !QFile::exists(args.value(3)); ++pass) {
            clockMs = stressVisitTime(std::min(pass, visits)).toMSecsSinceEpoch();
            store->pruneHistory();
        }
        return 0;
    }
    if (role == QLatin1String("deleter")) {
        // The result is ignored on purpose: the pruner may already have dropped the day, and then
        // there is nothing to delete.
        for (int day = 0; day < kStressOldDays; ++day)
            store->deleteEntry(stressOldDay(day).toString(u"yyyy-MM-dd"), QString::fromLatin1(stressOldLine(day, 0)));
        return 0;
    }
    // An unknown role gives a non-zero exit code, which the parent's exit code check reports.
    return 2;
}

// Copies the entries through size() and at() into a plain list, so that they can be compared with,
// and printed like, the result of entriesForDate().
QStringList listOf(const HistoryStore::DayEntries &entries)
{
    QStringList list;
    for (qsizetype i = 0; i < entries.size(); ++i)
        list.append(entries.at(i));
    return list;
}

} // namespace

// Qt Test runs the private slots as tests, feeding each one from the slot of the same name with
// "_data" where there is one. init() runs before each row, so rows share no file and no store.
// Tests move time by assigning to the clock member, which the store reads through its callback.
class HistoryStoreTest : public QObject, private HistoryFiles::Folder {
    Q_OBJECT

    QDateTime current;
    // Its clock callback captures this object and returns the current member, so an assignment
    // there takes effect at the store's next look at the time.
    std::shared_ptr<HistoryStore> store;


private slots:
    // Sets ICU's process-wide default locale once, before any test, because the label rows expect
    // English wording such as "May 1, 2024" whatever the machine's own locale is.
    void initTestCase()
    {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale("en_US"), status);
    }
    void init()
    {
        // Replacing the object deletes the previous row's folder with its contents, including any
        // lock file.
        tmp = std::make_unique<QTemporaryDir>();
        current = at(2024, 5, 2, 10, 0);
        // The store gets a subfolder that is not created here, so the first write has to create
        // it.
        store = std::make_shared<HistoryStore>(tmp->path() + QStringLiteral("/Quillmere"),
                                               [this] { return current; });
    }

    void recordingBuildsTheExampleFile()
    {
        // Guards the premise of the test: constructing a store must not touch the disk.
        QVERIFY(!QDir(store->folder()).exists());
        current = at(2024, 5, 1, 9, 15);
        QCOMPARE(store->writeHistoryEntry(QStringLiteral("gopher://host-a/")), false); // new file: no pruning
        QCOMPARE(file(), QByteArray("[2024-05-01]\n09:15 - gopher://host-a/\n"));
        // The 59 seconds show that times are cut to the minute, not rounded: the entry reads
        // 09:20.
        current = at(2024, 5, 1, 9, 20, 59);
        // True means that the file was there before this write. Callers take it as the sign that a
        // pruning pass is worth submitting, as the concurrent test below does.
        QCOMPARE(store->writeHistoryEntry(QStringLiteral("gopher://host-b/docs")), true);
        current = at(2024, 5, 2, 8, 5);
        QCOMPARE(store->writeHistoryEntry(QStringLiteral("gopher://host-a/readme.txt")), true);
        QCOMPARE(file(), fixture("example.history"));
    }

    // Each row gives the file before, the time, the address and just the bytes that must be added.
    // What was there before has to stay as it is, even where it is malformed.
    void recordingAppends_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QByteArray>("appended");
        const QByteArray example = fixture("example.history");
        QTest::newRow("same day: entry only") << example << at(2024, 5, 2, 9, 0) << "gopher://h/" << QByteArray("09:00 - gopher://h/\n");
        QTest::newRow("new day: header first") << example << at(2024, 5, 3, 0, 1) << "gopher://h/" << QByteArray("[2024-05-03]\n00:01 - gopher://h/\n");
        QTest::newRow("same address twice") << example + "08:05 - gopher://host-a/readme.txt\n" << at(2024, 5, 2, 8, 5)
                                            << "gopher://host-a/readme.txt" << QByteArray("08:05 - gopher://host-a/readme.txt\n");
        QTest::newRow("separators and brackets kept") << example << at(2024, 5, 2, 9, 0) << "gopher://h/a - [b] - c]"
                                                      << QByteArray("09:00 - gopher://h/a - [b] - c]\n");
        // Only header lines are headers, and only the last one counts: a visit
        // belongs to the file's last section.
        QTest::newRow("header text inside an address is no header")
            << QByteArray("[2024-05-01]\n23:59 - gopher://h/[2024-05-02]\n") << at(2024, 5, 2, 9, 0) << "gopher://h/"
            << QByteArray("[2024-05-02]\n09:00 - gopher://h/\n");
        // The last line has no line feed, so one must come first, or the new header would be glued
        // to the old entry and no longer be a line of its own.
        QTest::newRow("header text inside the last entry line") << QByteArray("[2024-05-01]\n09:00 - gopher://h/ [2024-05-02]")
                                                                << at(2024, 5, 2, 9, 0) << "gopher://h/"
                                                                << QByteArray("\n[2024-05-02]\n09:00 - gopher://h/\n");
        // The last header is 2 May and the clock says 1 May. The days differ, so a second 1 May
        // header is written at the end; the entry is not inserted into the earlier section.
        QTest::newRow("clock set back") << example << at(2024, 5, 1, 23, 0) << "gopher://h/"
                                        << QByteArray("[2024-05-01]\n23:00 - gopher://h/\n");
        QTest::newRow("last section after today's") << QByteArray("[2024-05-02]\n08:00 - a\n[9999-12-31]\n00:00 - b\n")
                                                    << at(2024, 5, 2, 9, 0) << "gopher://h/" << QByteArray("[2024-05-02]\n09:00 - gopher://h/\n");
        QTest::newRow("last header not a date") << QByteArray("[2024-05-02]\n08:00 - a\n[not a date]\n") << at(2024, 5, 2, 9, 0)
                                                << "gopher://h/" << QByteArray("[2024-05-02]\n09:00 - gopher://h/\n");
        // Blanks, a tab, a no-break space and a carriage return surround the header. It still
        // counts as today's, so a comparison with the raw line would wrongly add a second header.
        QTest::newRow("today's header last, padded, no entries") << QByteArray("[2024-05-01]\na\n \t[2024-05-02]\xc2\xa0\r\n")
                                                                 << at(2024, 5, 2, 9, 0) << "gopher://h/" << QByteArray("09:00 - gopher://h/\n");
        QTest::newRow("today's header last, no final line feed") << QByteArray("[2024-05-01]\na\n[2024-05-02]") << at(2024, 5, 2, 9, 0)
                                                                 << "gopher://h/" << QByteArray("\n09:00 - gopher://h/\n");
        QTest::newRow("no header at all") << QByteArray("a stray line\n") << at(2024, 5, 2, 9, 0) << "gopher://h/"
                                          << QByteArray("[2024-05-02]\n09:00 - gopher://h/\n");
        QTest::newRow("empty file") << QByteArray() << at(2024, 5, 2, 9, 0) << "gopher://h/"
                                    << QByteArray("[2024-05-02]\n09:00 - gopher://h/\n");
        // Last sections longer than the first look at the file's end, and than
        // what is read near the end at all.
        for (const qsizetype length : {qsizetype(100'000), HistoryStore::kQuickReadBytes + 1000}) {
            // Each filler line carries the text "[2024-05-03]" inside an entry. A plain search for
            // the header text would find it and go wrong, most clearly in the last row of this
            // loop, where 3 May is today and has no header yet.
            QByteArray section;
            while (section.size() < length)
                section += "08:00 - gopher://h/a/long/day/of/visits [2024-05-03]\n";
            QTest::addRow("today's section of %lld bytes", qlonglong(length))
                << "[2024-05-01]\na\n[2024-05-02]\n" + section << at(2024, 5, 2, 9, 0) << "gopher://h/" << QByteArray("09:00 - gopher://h/\n");
            QTest::addRow("later section of %lld bytes", qlonglong(length))
                << "[2024-05-02]\na\n[2024-05-03]\n" + section << at(2024, 5, 2, 9, 0) << "gopher://h/"
                << QByteArray("[2024-05-02]\n09:00 - gopher://h/\n");
            QTest::addRow("%lld bytes since another day's header", qlonglong(length))
                << "[2024-05-02]\n" + section << at(2024, 5, 3, 9, 0) << "gopher://h/" << QByteArray("[2024-05-03]\n09:00 - gopher://h/\n");
        }
        // The existing line endings are kept, and the new line still ends in a bare line feed.
        QTest::newRow("crlf file") << QByteArray(example).replace("\n", "\r\n") << at(2024, 5, 2, 9, 0) << "gopher://h/"
                                   << QByteArray("09:00 - gopher://h/\n");
        QTest::newRow("no final line feed") << QByteArray("[2024-05-02]\n08:05 - gopher://a/") << at(2024, 5, 2, 9, 0)
                                            << "gopher://h/" << QByteArray("\n09:00 - gopher://h/\n");
        // With bytes that are not UTF-8 the sections cannot be read, yet the visit must not be
        // lost. It is appended without a header, although the text shows another day.
        QTest::newRow("undecodable file counts as having the header") << QByteArray("\xff\xfe[2024-05-01]\n") << at(2024, 5, 2, 9, 0)
                                                                      << "gopher://h/" << QByteArray("09:00 - gopher://h/\n");
        // Each carriage return and each line feed becomes one blank, hence two blanks between a
        // and b but one between b and c. Written as they are, they would split the entry into
        // several lines, and one of those might look like a header.
        QTest::newRow("line breaks in the address") << example << at(2024, 5, 2, 9, 0) << "gopher://h/a\r\nb\nc"
                                                    << QByteArray("09:00 - gopher://h/a  b c\n");
        QTest::newRow("non-ascii address") << example << at(2024, 5, 2, 9, 0) << QString::fromUtf8("gopher://h/\xc3\xa9t\xc3\xa9")
                                           << QByteArray("09:00 - gopher://h/\xc3\xa9t\xc3\xa9\n");
    }
    void recordingAppends()
    {
        QFETCH(QByteArray, before);
        QFETCH(QDateTime, now);
        QFETCH(QString, address);
        QFETCH(QByteArray, appended);
        setFile(before);
        current = now;
        QCOMPARE(store->writeHistoryEntry(address), true);
        // Comparing the whole file, not its tail, also catches a change to the earlier bytes.
        QCOMPARE(file(), before + appended);
    }

    void visitsAfterTheClockWentBackAreListed()
    {
        // Back to 1 May after visits of 2 May: 1 May gets a second section,
        // whose visits it lists first; forward again, 2 May gets one too.
        setFile(fixture("example.history"));
        current = at(2024, 5, 1, 23, 0);
        QVERIFY(store->writeHistoryEntry(QStringLiteral("gopher://back/")));
        // Two sections of 1 May give one date, and dates come in descending order whatever the
        // order of the sections.
        QCOMPARE(store->historyDates(), QStringList({"2024-05-02", "2024-05-01"}));
        // The order is that of the file read backwards, not a sort by time: 23:00 leads because
        // its section is the later one.
        QCOMPARE(store->entriesForDate("2024-05-01"),
                 QStringList({"23:00 - gopher://back/", "09:20 - gopher://host-b/docs", "09:15 - gopher://host-a/"}));
        current = at(2024, 5, 2, 9, 0);
        QVERIFY(store->writeHistoryEntry(QStringLiteral("gopher://forward/")));
        QCOMPARE(file(), fixture("example.history") + "[2024-05-01]\n23:00 - gopher://back/\n[2024-05-02]\n09:00 - gopher://forward/\n");
        const QStringList today{"09:00 - gopher://forward/", "08:05 - gopher://host-a/readme.txt"};
        QCOMPARE(store->entriesForDate("2024-05-02"), today);
        // With no day given, the sheet settles on the newest date and returns that day's entries
        // along with the list of dates.
        const HistoryStore::SheetData sheet = store->readSheet(true, std::nullopt, QString());
        QCOMPARE(sheet.dates, QStringList({"2024-05-02", "2024-05-01"}));
        QCOMPARE(sheet.day, std::optional<QString>("2024-05-02"));
        QCOMPARE(listOf(sheet.entries), today);
        QCOMPARE(listOf(store->readSheet(false, QString("2024-05-01"), "back").entries), QStringList({"23:00 - gopher://back/"}));

        // Either section's entries can be deleted; the header goes with the
        // day's last entry, every copy of it.
        QVERIFY(store->deleteEntry("2024-05-01", "23:00 - gopher://back/"));
        QVERIFY(store->deleteEntry("2024-05-01", "09:15 - gopher://host-a/"));
        QCOMPARE(store->entriesForDate("2024-05-01"), QStringList({"09:20 - gopher://host-b/docs"}));
        QVERIFY(store->deleteEntry("2024-05-01", "09:20 - gopher://host-b/docs"));
        QVERIFY(store->removeDayHeader("2024-05-01"));
        // One call removed both 1 May headers. The two 2 May headers are now neighbours and are
        // not merged; the store still reads them as one day.
        QCOMPARE(file(), QByteArray("[2024-05-02]\n08:05 - gopher://host-a/readme.txt\n[2024-05-02]\n09:00 - gopher://forward/\n"));
        QCOMPARE(store->historyDates(), QStringList({"2024-05-02"}));
    }

    // Four spellings of the same history, which must all give the same answers: bare or CRLF line
    // ends, a missing final line feed, and padding with a byte-order mark and blank lines. Blank
    // lines are not entries, and entries come back trimmed.
    void queriesOfTheExample_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray example = fixture("example.history");
        QTest::newRow("lf") << example;
        QTest::newRow("crlf") << QByteArray(example).replace("\n", "\r\n");
        QTest::newRow("no final line feed") << example.chopped(1);
        QTest::newRow("byte-order mark, blanks and padding")
            << QByteArray("\xef\xbb\xbf[2024-05-01]\n \t09:15 - gopher://host-a/ \n\n   \n09:20 - gopher://host-b/docs\xc2\xa0\n"
                          "  [2024-05-02]\r\n08:05 - gopher://host-a/readme.txt\n");
    }
    void queriesOfTheExample()
    {
        QFETCH(QByteArray, bytes);
        setFile(bytes);
        QCOMPARE(store->historyDates(), QStringList({"2024-05-02", "2024-05-01"}));
        QCOMPARE(store->entriesForDate("2024-05-01"), QStringList({"09:20 - gopher://host-b/docs", "09:15 - gopher://host-a/"}));
        QCOMPARE(store->entriesForDate("2024-05-02"), QStringList({"08:05 - gopher://host-a/readme.txt"}));
        // A day without a section gives an empty list, which looks the same as a day whose header
        // has no entries.
        QCOMPARE(store->entriesForDate("2024-04-30"), QStringList());

        // The sheet's one reading agrees with the queries.
        const HistoryStore::SheetData sheet = store->readSheet(true, std::nullopt, QString());
        QCOMPARE(sheet.dates, store->historyDates());
        QCOMPARE(sheet.day, std::optional<QString>("2024-05-02"));
        QCOMPARE(listOf(sheet.entries), store->entriesForDate("2024-05-02"));
        QCOMPARE(listOf(store->readSheet(false, QString("2024-05-01"), QString()).entries), store->entriesForDate("2024-05-01"));
        // The filter ignores case: "HOST-B" finds the entry with host-b and leaves out the one
        // with host-a.
        QCOMPARE(listOf(store->readSheet(false, QString("2024-05-01"), "HOST-B").entries), QStringList({"09:20 - gopher://host-b/docs"}));
        QCOMPARE(store->readSheet(false, QString("2024-04-30"), QString()).entries.size(), 0);
    }

    void queriesOfOddFiles()
    {
        // Lines before the first header belong to no day; repeated headers give
        // one day read from all its sections; keys sort by their characters.
        setFile("stray [line]\n[2024-05-01]\n09:00 - a [2024-05-09]\n[not a date]\n[2024-05-01]\n10:00 - b\n"
                " x[2024-05-05]\n\xc2\xa0[2024-05-03]\n");
        // The keys are compared as text, in descending order, so "not a date" comes before the
        // dates: a letter sorts after a digit. Even a bracketed line that is no date opens a
        // section and is listed.
        QCOMPARE(store->historyDates(), QStringList({"not a date", "2024-05-03", "2024-05-01"}));
        // The line with x before the bracket is an entry, as a header must start with its bracket
        // once trimmed. It belongs to the second 1 May section, and being last in the file it is
        // listed first.
        QCOMPARE(store->entriesForDate("2024-05-01"), QStringList({"x[2024-05-05]", "10:00 - b", "09:00 - a [2024-05-09]"}));
        QCOMPARE(store->entriesForDate("2024-05-03"), QStringList());
        QCOMPARE(store->entriesForDate("not a date"), QStringList());
        QCOMPARE(listOf(store->readSheet(false, QString("2024-05-01"), QString()).entries), store->entriesForDate("2024-05-01"));

        // Repeats before and after the days have come out of order.
        setFile("[2024-05-01]\n[2024-05-02]\n[2024-05-02]\n[2024-05-01]\n[2024-05-04]\n[2024-05-04]\n[2024-05-03]\n[2024-05-02]\n");
        QCOMPARE(store->historyDates(), QStringList({"2024-05-04", "2024-05-03", "2024-05-02", "2024-05-01"}));
        // Keys beyond the Basic Multilingual Plane sort by their UTF-16 code units.
        setFile(QString::fromUtf16(u"[\uFF21bcdefghij]\n[\U0001F600abcdefgh]\n").toUtf8());
        // The second key starts with a surrogate pair whose first unit, D83D, is below FF21, so in
        // descending order it comes second. Sorting by code points or by UTF-8 bytes would swap
        // the two.
        QCOMPARE(store->historyDates(), QStringList({QString::fromUtf16(u"\uFF21bcdefghij"), QString::fromUtf16(u"\U0001F600abcdefgh")}));

        // The first has a lead byte with no continuation byte after it, the second an encoded
        // surrogate. One bad sequence makes the whole file count as empty, including the valid
        // header before it.
        for (const QByteArray &unreadable : {QByteArray("[2024-05-01]\n09:00 - \xc3\x28\n"), QByteArray("[2024-05-01]\n\xed\xa0\x80\n")}) {
            setFile(unreadable);
            QCOMPARE(store->historyDates(), QStringList());
            QCOMPARE(store->entriesForDate("2024-05-01"), QStringList());
        }
        // A missing file and an empty one both mean no history, without any error to the caller.
        QFile::remove(path());
        QCOMPARE(store->historyDates(), QStringList());
        setFile("");
        QCOMPARE(store->historyDates(), QStringList());
    }

    // Valid sequences first, including U+10FFFF, a noncharacter and a NUL, then malformed ones:
    // overlong forms, a surrogate, values past the last code point, stray and truncated bytes. The
    // explicit length of the NUL row is needed because the literal would otherwise end at the NUL.
    void readableExactlyWhenDecodable_data()
    {
        QTest::addColumn<QByteArray>("sequence");
        QTest::newRow("two bytes") << QByteArray("\xc3\xa9");
        QTest::newRow("three bytes") << QByteArray("\xe2\x82\xac");
        QTest::newRow("four bytes") << QByteArray("\xf0\x9f\x98\x80");
        QTest::newRow("highest code point") << QByteArray("\xf4\x8f\xbf\xbf");
        QTest::newRow("noncharacter") << QByteArray("\xef\xbf\xbe");
        QTest::newRow("nul") << QByteArray("a\0b", 3);
        QTest::newRow("overlong two") << QByteArray("\xc0\xaf");
        QTest::newRow("overlong three") << QByteArray("\xe0\x80\xaf");
        QTest::newRow("overlong four") << QByteArray("\xf0\x80\x80\xaf");
        QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80");
        QTest::newRow("past the last code point") << QByteArray("\xf4\x90\x80\x80");
        QTest::newRow("f5 lead") << QByteArray("\xf5\x80\x80\x80");
        QTest::newRow("lone continuation") << QByteArray("\x80");
        QTest::newRow("cut short inside") << QByteArray("\xe2\x82x");
        QTest::newRow("cut short at the end") << QByteArray("\xe2\x82");
    }
    void readableExactlyWhenDecodable()
    {
        QFETCH(QByteArray, sequence);
        const QByteArray bytes = "[2024-05-01]\n09:00 - gopher://h/" + sequence;
        // Qt's decoder is the reference for what is valid. The stateless flag makes it report a
        // sequence cut off at the end of the input; without the flag it would hold those bytes
        // back for a next call.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(bytes);
        setFile(bytes);
        // A dated header precedes the sequence, so an empty list of dates can only mean that the
        // file was refused.
        QCOMPARE(!store->historyDates().isEmpty(), !decoder.hasError());
        // The header takes 12 characters and its line feed one, so the entry starts at index 13.
        if (!decoder.hasError())
            QCOMPARE(store->entriesForDate("2024-05-01"), QStringList({text.sliced(13)}));
    }

    // The cut-off is the current time less two years, and a section goes when the start of its day
    // lies before it. Rows give the file before a pass, the time of the pass and the file after
    // it.
    void pruning_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QByteArray>("after");
        const QByteArray march("[2024-03-09]\na\n[2024-03-10]\nb\n[2024-03-11]\nc\n");
        // The cut-off is 2024-03-10 00:00:00, exactly the start of the second section. Equal is
        // not before, so that day stays.
        QTest::newRow("start of day equals the cut-off") << march << at(2026, 3, 10, 0, 0, 0) << QByteArray("[2024-03-10]\nb\n[2024-03-11]\nc\n");
        QTest::newRow("one second later") << march << at(2026, 3, 10, 0, 0, 1) << QByteArray("[2024-03-11]\nc\n");
        QTest::newRow("time of day carried over") << march << at(2026, 3, 10, 14, 30) << QByteArray("[2024-03-11]\nc\n");
        // Two years before 2028-02-29 there is no 29 February, so the cut-off becomes 2026-02-28
        // 14:30. The section of the 28th starts at midnight, before that, and goes.
        QTest::newRow("29 February clamps to 28") << QByteArray("[2026-02-28]\na\n[2026-03-01]\nb\n") << at(2028, 2, 29, 14, 30)
                                                   << QByteArray("[2026-03-01]\nb\n");
        QTest::newRow("nothing to drop") << march << at(2025, 1, 1) << march;
        QTest::newRow("only old sections") << march << at(2030, 1, 1) << QByteArray();
        // Lines before the first header stay, as does the section with month 13, which has no day
        // to compare. Each section is judged by its own date, so the old one at the end goes
        // although kept ones stand before it. Blank lines share the fate of their section.
        QTest::newRow("kept lines stay untrimmed, unordered sections")
            << QByteArray("stray\n [2024-03-11] \r\n  c \t\r\n\n[2020-01-01]\nold\n\n[2024-13-01]\nodd month\n[2024-03-01]\nold\n")
            << at(2026, 3, 10)
            << QByteArray("stray\n [2024-03-11] \r\n  c \t\r\n\n[2024-13-01]\nodd month\n");
        // The byte-order mark must not hide the first header, or that old section would pass for
        // stray lines and be kept. Here the mark goes together with the section.
        QTest::newRow("brackets in entries, byte-order mark") << QByteArray("\xef\xbb\xbf[2020-01-01]\nold [x]\n[2024-03-11]\nc [y]\n")
                                                             << at(2026, 3, 10) << QByteArray("[2024-03-11]\nc [y]\n");
        // A pass may change the file even when no section is old: it completes the last line.
        QTest::newRow("final line feed added") << QByteArray("[2024-03-11]\nc") << at(2026, 3, 10) << QByteArray("[2024-03-11]\nc\n");
        QTest::newRow("empty file") << QByteArray() << at(2026, 3, 10) << QByteArray();
        QTest::newRow("undecodable file untouched") << QByteArray("[2020-01-01]\n\xff\n") << at(2026, 3, 10) << QByteArray("[2020-01-01]\n\xff\n");
    }
    void pruning()
    {
        QFETCH(QByteArray, before);
        QFETCH(QDateTime, now);
        QFETCH(QByteArray, after);
        setFile(before);
        current = now;
        store->pruneHistory();
        QCOMPARE(file(), after);
        store->pruneHistory(); // a second pass changes nothing
        QCOMPARE(file(), after);
    }

    // A pass over a history that does not exist must not leave an empty file behind. The next
    // recorded visit would then take the file for an existing one and return true.
    void pruningLeavesAMissingFileMissing()
    {
        store->pruneHistory();
        QVERIFY(!QFile::exists(path()));
    }

    void deletionOfTheExample()
    {
        // The 09:20 entry first, then 09:15 with the day header it leaves empty.
        setFile(fixture("example.history"));
        QVERIFY(store->deleteEntry("2024-05-01", "09:20 - gopher://host-b/docs"));
        QCOMPARE(file(), fixture("example-one-deleted.history"));
        QVERIFY(store->deleteEntry("2024-05-01", "09:15 - gopher://host-a/"));
        // Deleting the last entry leaves the header in place. Taking it out is a separate call,
        // which the caller makes once the day has no entries.
        QCOMPARE(store->entriesForDate("2024-05-01"), QStringList());
        QVERIFY(store->removeDayHeader("2024-05-01"));
        QCOMPARE(file(), fixture("example-day-deleted.history"));
    }

    void deleteEntry_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("day");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("same entry in two days") << QByteArray("[2024-05-01]\n09:00 - a\n[2024-05-02]\n09:00 - a\n") << "2024-05-02"
                                                << "09:00 - a" << QByteArray("[2024-05-01]\n09:00 - a\n[2024-05-02]\n");
        // One call removes one line, the first match in file order, so a visit recorded twice
        // needs two calls.
        QTest::newRow("same entry twice: the earlier line goes") << QByteArray("[2024-05-01]\n09:00 - a\n09:01 - b\n  09:00 - a\n")
                                                                 << "2024-05-01" << "09:00 - a" << QByteArray("[2024-05-01]\n09:01 - b\n  09:00 - a\n");
        // The removed line takes its own CRLF with it, while the blank line before it and the
        // other endings stay.
        QTest::newRow("rest stays byte for byte") << QByteArray("x\r\n[2024-05-01]\r\n09:00 - a\r\n\r\n09:01 - b\r\n") << "2024-05-01"
                                                  << "09:01 - b" << QByteArray("x\r\n[2024-05-01]\r\n09:00 - a\r\n\r\n");
        // The line feed before the removed line goes too, so the file again ends without one, as
        // it did before.
        QTest::newRow("last line without line feed") << QByteArray("[2024-05-01]\n09:00 - a\n09:01 - b") << "2024-05-01" << "09:01 - b"
                                                      << QByteArray("[2024-05-01]\n09:00 - a");
        QTest::newRow("a later section of the day") << QByteArray("[2024-05-01]\n09:00 - a\n[2024-05-02]\n[2024-05-01]\n09:05 - b\n")
                                                    << "2024-05-01" << "09:05 - b"
                                                    << QByteArray("[2024-05-01]\n09:00 - a\n[2024-05-02]\n[2024-05-01]\n");
        QTest::newRow("same entry in two sections of the day: the earlier line goes")
            << QByteArray("[2024-05-01]\n09:00 - a\n[2024-05-02]\n09:00 - a\n[2024-05-01]\n09:00 - a\n") << "2024-05-01" << "09:00 - a"
            << QByteArray("[2024-05-01]\n[2024-05-02]\n09:00 - a\n[2024-05-01]\n09:00 - a\n");
        // The entry exists, but under 2 May between two sections of 1 May. A search that ran from
        // the first header of the day to the end of the last section would delete it by mistake.
        QTest::newRow("not in the day's sections") << QByteArray("[2024-05-01]\n09:00 - a\n[2024-05-02]\n09:05 - b\n[2024-05-01]\n")
                                                   << "2024-05-01" << "09:05 - b"
                                                   << QByteArray("[2024-05-01]\n09:00 - a\n[2024-05-02]\n09:05 - b\n[2024-05-01]\n");
    }
    void deleteEntry()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, day);
        QFETCH(QString, entry);
        QFETCH(QByteArray, after);
        setFile(before);
        // The expected result follows from the row: true where the bytes are to change, false
        // where nothing matched.
        QCOMPARE(store->deleteEntry(day, entry), before != after);
        QCOMPARE(file(), after);
    }

    void removingEveryCopyOfADayHeader()
    {
        // The padded copy with a carriage return goes as well. The entries a and b stay, but now
        // stand before the first header and belong to no day, so callers should first make sure
        // that the day is empty.
        setFile("[2024-05-01]\na\n [2024-05-01]\r\nb\n[2024-05-02]\n");
        QVERIFY(store->removeDayHeader("2024-05-01"));
        QCOMPARE(file(), QByteArray("a\nb\n[2024-05-02]\n"));
    }

    void undecodableFileIsNeverRewritten()
    {
        const QByteArray bad("[2020-01-01]\n09:00 - a\xff\n");
        setFile(bad);
        QVERIFY(!store->deleteEntry("2020-01-01", "09:00 - a\xff"));
        QVERIFY(!store->removeDayHeader("2020-01-01"));
        // The cut-off is now 2028-01-01, so the 2020 section would be dropped if the file could be
        // decoded. A rewrite from text would replace the bad byte for good, so the file is left
        // alone.
        current = at(2030, 1, 1);
        store->pruneHistory();
        QCOMPARE(file(), bad);
    }

    void deleteAllKeepsTheFolder()
    {
        setFile(fixture("example.history"));
        QVERIFY(store->deleteAll());
        QVERIFY(!QFile::exists(path()));
        QVERIFY(QDir(store->folder()).exists());
        QCOMPARE(store->historyDates(), QStringList());
        current = at(2024, 5, 3, 7, 0);
        // After deleteAll() the next visit starts a new file, so the result is false again and the
        // header is written anew.
        QCOMPARE(store->writeHistoryEntry("gopher://h/"), false);
        QCOMPARE(file(), QByteArray("[2024-05-03]\n07:00 - gopher://h/\n"));
    }

    void writeFailuresLoseNothing()
    {
        // The 2020 section is there to give the pruning pass something to drop, which forces a
        // rewrite. The 4000 bytes of filler make the file far larger than the second limit.
        const QByteArray before = QByteArray("[2020-01-01]\n") + QByteArray(4000, 'o') + "\n[2024-05-02]\n08:05 - a\n";
        setFile(before);
        {
            // Room for a few bytes only: the append fails part-way.
            FileSizeLimit limit(rlim_t(before.size() + 5));
            // The last header is already today's, so just the entry is appended. Five of its bytes
            // fit before the limit stops the write, and the comparison after the block requires
            // that they are taken back.
            store->writeHistoryEntry(QStringLiteral("gopher://host/long/enough/to/fail"));
            // The rewrite of pruning cannot get its new copy written.
            FileSizeLimit tiny(10);
            // The cut-off becomes 2022-05-02, so the 2020 section is due. With a limit of 10 bytes
            // the shortened copy cannot be completed, and the original has to stay in place.
            current = at(2024, 5, 2);
            store->pruneHistory();
            QVERIFY(!store->deleteEntry("2024-05-02", "08:05 - a"));
        }
        // Both limits have been lifted by now, as their objects ended with the block.
        QCOMPARE(file(), before);
        // No copy left behind; the lock file stays for the next writer.
        QCOMPARE(QDir(store->folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                 QStringList({"history.history", "history.history.lock"}));
    }

    void labels_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("label");
        // The real date, not the test clock: the labels are given a key and nothing else, so they
        // measure "Today" against the system's day.
        const QDate today = QDate::currentDate();
        QTest::newRow("today") << today.toString(u"yyyy-MM-dd") << "Today";
        QTest::newRow("yesterday") << today.addDays(-1).toString(u"yyyy-MM-dd") << "Yesterday";
        QTest::newRow("older day") << "2024-05-01" << "May 1, 2024";
        QTest::newRow("not a date") << "not a day" << "not a day";
        QTest::newRow("month 13") << "2024-13-01" << "2024-13-01";
        // As long as a proper key, but with its digits in the wrong places. A lenient parser might
        // accept it as 11 May; the label must be the key unchanged.
        QTest::newRow("loose digits") << "2024-5-011" << "2024-5-011";
    }
    void labels()
    {
        QFETCH(QString, key);
        QFETCH(QString, label);
        // The label object and the free function must agree for each key.
        QCOMPARE(HistoryDayLabels().labelForDate(key), label);
        QCOMPARE(labelForDate(key), label);
    }

    void concurrentPruningLosesNoVisit()
    {
        // Old days, each a little past the cut-off, so that pruning rewrites
        // the file again and again while visits are being appended.
        const QDateTime start = at(2024, 6, 1, 12, 0);
        QByteArray seeded;
        // This is 2022-05-27. Days 0 to 5 are past the cut-off when the test starts, and the
        // others fall due one by one as the clock advances.
        const QDate firstOld = start.date().addYears(-2).addDays(-5);
        for (int day = 0; day < 120; ++day) {
            seeded += '[' + firstOld.addDays(day).toString(u"yyyy-MM-dd").toUtf8() + "]\n";
            // The blanks around these lines show whether a rewrite copies kept lines byte for byte
            // or writes back trimmed text.
            for (int line = 0; line < 40; ++line)
                seeded += "  10:" + QByteArray::number(10 + line) + " - gopher://old.example/" + QByteArray::number(line) + " \n";
        }
        setFile(seeded);

        // The pruning threads read the clock while this thread sets it, so it has to be atomic.
        std::atomic<qint64> clockMs{start.toMSecsSinceEpoch()};
        auto shared = std::make_shared<HistoryStore>(store->folder(), [&clockMs] {
            return QDateTime::fromMSecsSinceEpoch(clockMs.load());
        });
        std::atomic<bool> done{false};
        std::atomic<int> passes{0};
        std::vector<std::thread> pruners;
        for (int t = 0; t < 2; ++t)
            pruners.emplace_back([&] {
                // The two threads prune without a pause, against each other as well as against the
                // appends and the pool's passes.
                while (!done) {
                    shared->pruneHistory();
                    ++passes;
                }
            });
        QThreadPool pool;
        pool.setThreadPriority(QThread::LowestPriority);

        constexpr int visits = 2500;
        QByteArray recorded;
        QString lastKey;
        for (int i = 0; i < visits; ++i) {
            // Steps of 45 minutes make 32 visits a day. The last one, number 2499, falls on
            // 2024-08-18 at 14:15, which moves the cut-off to 2022-08-18 14:15.
            const QDateTime now = start.addSecs(qint64(i) * 45 * 60);
            clockMs = now.toMSecsSinceEpoch();
            const QString key = now.toString(u"yyyy-MM-dd");
            // Works out the headers independently of the store: one before the first visit of each
            // new day. No second copy may appear, however often the file is replaced in between.
            if (key != lastKey)
                recorded += '[' + key.toUtf8() + "]\n";
            lastKey = key;
            recorded += now.toString(u"HH:mm").toUtf8() + " - gopher://new.example/" + QByteArray::number(i) + '\n';
            // The same order as in use: write first, and submit a pass only if the file was there
            // before.
            if (shared->writeHistoryEntry(QStringLiteral("gopher://new.example/%1").arg(i)))
                shared->submitPruning(&pool);
        }
        done = true;
        for (std::thread &t : pruners)
            t.join();
        // Passes still queued on the pool must end before the file is judged. The pass below then
        // runs alone with the final clock, so the outcome does not depend on timing.
        pool.waitForDone();
        // Without at least one completed pass on the threads, the test would not have exercised
        // the competition it is about.
        QVERIFY(passes > 0);
        shared->pruneHistory();

        // Expected: the old days the final cut-off keeps, then every visit.
        const QDateTime cutoff = QDateTime::fromMSecsSinceEpoch(clockMs.load()).addYears(-2);
        QByteArray expected;
        for (int day = 0; day < 120; ++day) {
            // The same rule as in pruning: a day goes if its start is before the cut-off. Days 0
            // to 83 go, and days 84 to 119 are expected in full.
            if (firstOld.addDays(day).startOfDay() < cutoff)
                continue;
            expected += '[' + firstOld.addDays(day).toString(u"yyyy-MM-dd").toUtf8() + "]\n";
            for (int line = 0; line < 40; ++line)
                expected += "  10:" + QByteArray::number(10 + line) + " - gopher://old.example/" + QByteArray::number(line) + " \n";
        }
        expected += recorded;
        const QByteArray result = file();
        // Checked before the full comparison, so that a lost or doubled visit shows up as a plain
        // number.
        QCOMPARE(result.count("gopher://new.example/"), visits);
        QCOMPARE(result, expected);
    }

    void recordingNeverWaitsForTheLock()
    {
        // Another copy of the program holds the lock (a lock of its own on
        // the lock file): visits queue up instead of waiting, and are written
        // in order once it lets go.
        const QByteArray example = fixture("example.history");
        setFile(example);
        // Such a lock belongs to the open file description, so a separate open() conflicts with
        // the store's lock even inside one process. O_CREAT covers the case that no writer has
        // made the lock file yet.
        const int other = ::open(QFile::encodeName(store->folder() + "/history.history.lock").constData(),
                                 O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(other >= 0);
        QCOMPARE(::flock(other, LOCK_EX), 0);
        QThreadPool pool;
        pool.setMaxThreadCount(1);
        current = at(2024, 5, 2, 9, 0);
        store->recordVisit(QStringLiteral("gopher://h/1"), &pool);
        current = at(2024, 5, 3, 9, 1);
        store->recordVisit(QStringLiteral("gopher://h/2"), &pool);
        // Both calls have returned although the lock is still held, and nothing has been written
        // around it.
        QCOMPARE(file(), example);
        ::close(other);
        // Closing the only descriptor released the lock, so the queued visits can be written now.
        pool.waitForDone();
        // The first visit carries 09:00 of 2 May although the clock stood at 3 May when it was
        // written: the time is taken when the visit is recorded. The second needs a header, as the
        // day changed between them.
        QCOMPARE(file(), example + "09:00 - gopher://h/1\n[2024-05-03]\n09:01 - gopher://h/2\n");

        // With the lock free, a visit is written at once.
        current = at(2024, 5, 3, 9, 2);
        store->recordVisit(QStringLiteral("gopher://h/3"), &pool);
        QVERIFY(file().endsWith("09:01 - gopher://h/2\n09:02 - gopher://h/3\n"));
        pool.waitForDone();
    }

    void queuedVisitsKeepTheirOrder()
    {
        // The pool's thread is idle, as it is between visits, when a visit
        // finds the lock taken: it and the visits after it, which queue
        // behind it, reach the file in the order they were made.
        setFile(fixture("example.history"));
        const int other = ::open(QFile::encodeName(store->folder() + "/history.history.lock").constData(),
                                 O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(other >= 0);
        QThreadPool pool;
        pool.setMaxThreadCount(1);
        current = at(2024, 5, 2, 9, 0);
        QByteArray expected = file();
        // An empty job makes the pool start its thread, which then stays idle and ready for the
        // first round.
        pool.start([] {});
        for (int round = 0; round < 10; ++round) {
            // Not waitForDone(), which ends the pool's threads.
            QTRY_COMPARE(pool.activeThreadCount(), 0);
            // Taken anew each round, so that the first visit finds the lock held while the pool's
            // thread is idle.
            QCOMPARE(::flock(other, LOCK_EX), 0);
            for (int i = 0; i < 3; ++i) {
                const QString address = QStringLiteral("gopher://h/%1/%2").arg(round).arg(i);
                store->recordVisit(address, &pool);
                // The clock stands still on the day of the last header, so no headers are added
                // and the times are all equal. Only the round and visit numbers in the addresses
                // reveal a wrong order.
                expected += "09:00 - " + address.toUtf8() + '\n';
            }
            // Unlocks without closing, since the same descriptor takes the lock again in the next
            // round.
            QCOMPARE(::flock(other, LOCK_UN), 0);
            QTRY_COMPARE(pool.activeThreadCount(), 0);
            QCOMPARE(file(), expected);
        }
        ::close(other);
        pool.waitForDone();
    }

    // The two rows run the same competition on a short file and on one longer than the store's
    // quick read. The stray lines stand before any header, so pruning must keep them.
    void severalProcessesLoseNothing_data()
    {
        QTest::addColumn<QByteArray>("preamble");
        QTest::newRow("small file") << QByteArray();
        // Too large to search whole while the main thread waits.
        QByteArray stray;
        while (stray.size() <= HistoryStore::kQuickReadBytes)
            stray += "a stray line before any day, kept by every pass\n";
        QTest::newRow("large file") << stray;
    }
    void severalProcessesLoseNothing()
    {
        QFETCH(QByteArray, preamble);
        // Old days, which the passes drop one by one as the clocks move on, and
        // whose first lines are being deleted meanwhile.
        QByteArray old = preamble;
        for (int day = 0; day < kStressOldDays; ++day) {
            old += '[' + stressOldDay(day).toString(u"yyyy-MM-dd").toUtf8() + "]\n";
            for (int line = 0; line < 40; ++line)
                old += stressOldLine(day, line) + '\n';
        }
        setFile(old);

        constexpr int writers = 4, visits = 250;
        const QString stop = tmp->path() + QStringLiteral("/stop");
        // Starts this same program in one of the child roles; main() recognises the flag.
        // Forwarded channels let messages from the children appear in the test's own output.
        const auto start = [&](const QStringList &args) {
            auto process = std::make_unique<QProcess>();
            process->setProcessChannelMode(QProcess::ForwardedChannels);
            process->start(QCoreApplication::applicationFilePath(), QStringList{"--history-child"} + args);
            return process;
        };
        std::vector<std::unique_ptr<QProcess>> helpers;
        // It gets the number of visits so that its clock stops where the parent's final pass will
        // stand.
        helpers.push_back(start({"pruner", store->folder(), QString::number(visits), stop}));
        helpers.push_back(start({"deleter", store->folder()}));
        std::vector<std::unique_ptr<QProcess>> recorders;
        for (int id = 0; id < writers; ++id)
            recorders.push_back(start({"writer", store->folder(), QString::number(id), QString::number(visits)}));
        // The recorders are awaited first, while the pruner is still running, so the passes go on
        // for as long as visits are being written.
        for (auto &process : recorders) {
            QVERIFY(process->waitForFinished(120'000));
            QCOMPARE(process->exitCode(), 0);
        }
        // The file's existence is the signal. The pruner looks for it before each pass, so a pass
        // already under way is still completed.
        QFile(stop).open(QIODevice::WriteOnly);
        for (auto &process : helpers) {
            QVERIFY(process->waitForFinished(120'000));
            QCOMPARE(process->exitCode(), 0);
        }
        // Visit 250 would be on 2024-07-02 at 18:00, so this pass uses the cut-off 2022-07-02
        // 18:00. It settles which old days remain, however far the pruner got.
        current = stressVisitTime(visits);
        store->pruneHistory();

        // The old days the last cut-off keeps, whole but for their deleted line.
        QByteArray kept = preamble;
        for (int day = 0; day < kStressOldDays; ++day) {
            if (stressOldDay(day).startOfDay() < current.addYears(-2))
                continue;
            kept += '[' + stressOldDay(day).toString(u"yyyy-MM-dd").toUtf8() + "]\n";
            for (int line = 1; line < 40; ++line)
                kept += stressOldLine(day, line) + '\n';
        }
        const QByteArray result = file();
        // Any old line lost, doubled or brought back by competing rewrites breaks this prefix.
        QVERIFY(result.startsWith(kept));
        QVERIFY(result.endsWith('\n'));

        // Then only whole lines of the visits: each visit once, each writer's
        // in order, each in a section of its day. The writers' clocks run
        // apart, so a day may have several sections; but no header repeats
        // the one before it, as two writers both writing the first visit of a
        // day would make it, and each header comes with a visit.
        const QRegularExpression visitLine(QStringLiteral("^(\\d\\d:\\d\\d) - gopher://w(\\d)/(\\d+)$"));
        QString header;
        bool headerLast = false;
        // For each writer, the number of the visit that must come next.
        QList<int> next(writers, 0);
        // The final line feed is cut off first, or the split would yield an empty last line, which
        // is neither a header nor a visit.
        for (const QByteArray &line : result.sliced(kept.size()).chopped(1).split('\n')) {
            const QString text = QString::fromUtf8(line);
            // Twelve characters are the two brackets around a ten-character date.
            if (text.size() == 12 && text.startsWith(u'[') && text.endsWith(u']')) {
                // The first condition refuses a header equal to the one before it, even with
                // visits between them. The second refuses a header with no visit under it.
                QVERIFY2(text != header && !headerLast, qPrintable("header again: " + text));
                header = text;
                headerLast = true;
                continue;
            }
            headerLast = false;
            const QRegularExpressionMatch match = visitLine.match(text);
            QVERIFY2(match.hasMatch(), qPrintable("not a whole visit line: " + text));
            const int id = match.captured(2).toInt(), visit = match.captured(3).toInt();
            // Must be checked before the number is used as an index. The pattern takes a single
            // digit, so the number of writers has to stay below ten.
            QVERIFY(id < writers);
            // A gap means a lost visit, and a lower number a repeated or reordered one.
            QVERIFY2(visit == next[id], qPrintable(QStringLiteral("writer %1: visit %2 where %3 was due").arg(id).arg(visit).arg(next[id])));
            ++next[id];
            const QDateTime when = stressVisitTime(visit);
            QCOMPARE(match.captured(1), when.toString(u"HH:mm"));
            // Visit 4 of any writer, for example, must read 00:00 and stand under [2024-06-02].
            // Under the previous day's header it would have been appended after another process
            // had changed the last section.
            QVERIFY2(header == '[' + when.toString(u"yyyy-MM-dd") + ']', qPrintable(text + " under " + header));
        }
        // The checks in the loop find gaps and repeats but not visits missing at a writer's end;
        // this one requires that each writer reached 250.
        QCOMPARE(next, QList<int>(writers, visits));
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A child must not run the tests, or it would start children of its own. Dropping the program
    // name and the flag leaves the role as the first argument of runChild(), whose result becomes
    // the exit code.
    if (argc > 1 && qstrcmp(argv[1], "--history-child") == 0)
        return runChild(QCoreApplication::arguments().mid(2));
    HistoryStoreTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_historystore.moc"
