// The history sheet on a window of its own, without the program's controller:
// what it needs comes through the recorder and the functions it is given.
#include "history/HistoryListInput.h"
#include "history/HistoryRecorder.h"
#include "history/HistorySheetLoader.h"
#include "history/HistoryStore.h"
#include "history/HistoryWindow.h"
#include "HistoryFiles.h"

#include <QDateTime>
#include <QDialog>
#include <QPointer>
#include <QSemaphore>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QThreadPool>

// Each test drives a real sheet over a temporary history file: init() builds store, recorder,
// window and sheet afresh, with the sheet's callbacks replaced by recording lambdas. Tests then
// pick lines by moving the caret and read the sheet's fields, the recorded calls or the file
// itself.
class HistoryWindowTest : public QObject, private HistoryFiles::Folder {
    Q_OBJECT

    std::unique_ptr<QWidget> mainWindow;
    std::unique_ptr<HistoryRecorder> recorder;
    QPointer<HistoryWindow> sheet;
    QList<QDialog *> begun;
    QStringList opened;
    // The sheet reads its time from here, so a test decides how far apart two choices are: 100
    // followed by 100.2 on the same line opens the entry.
    double clickTime = 1000;

    // The clock has to be set before the caret moves, because the move is what makes the sheet
    // handle a choice and ask for the time.
    void choose(int line, double at)
    {
        clickTime = at;
        const QTextBlock block = sheet->HistorycontentView->document()->findBlockByNumber(line);
        QVERIFY(block.isValid());
        HistoryListInput::moveCaret(sheet->HistorycontentView, block.position());
    }
    // One day of visits, too large to be read or rewritten while the user waits.
    static QByteArray largeDay(int visits)
    {
        // All visits share one day and one minute, so only the number in the address tells them
        // apart. The result has visits + 1 line ends, the extra one from the date heading.
        QByteArray bytes = "[2024-05-01]\n";
        for (int i = 0; i < visits; ++i)
            bytes += "09:00 - gopher://h/" + QByteArray::number(i) + "/padding-padding-padding-padding\n";
        if (bytes.size() <= HistoryStore::kQuickReadBytes)
            qFatal("largeDay: too small to be rewritten in the background");
        return bytes;
    }

private slots:
    void init()
    {
        reset();
        mainWindow = std::make_unique<QWidget>();
        mainWindow->resize(800, 600);
        recorder = std::make_unique<HistoryRecorder>();
        // With the clock fixed at 10:00 on 2 May 2024, a visit recorded in a test is listed as
        // 10:00 under 2024-05-02, a day after the file's entries.
        recorder->store = std::make_shared<HistoryStore>(folder(), [] { return QDateTime(QDate(2024, 5, 2), QTime(10, 0)); });
        sheet = new HistoryWindow(mainWindow.get(), *recorder);
        // open() returns at once, unlike exec(), so the test goes on while the sheet is visible.
        sheet->beginSheet = [this](QDialog *dialog) {
            begun << dialog;
            dialog->open();
        };
        sheet->openAddress = [this](const QString &address) { opened << address; };
        sheet->clickClock = [this] { return clickTime; };
        begun.clear();
        opened.clear();
        mainWindow->show();
    }
    void cleanup()
    {
        // The sheet goes first because it was built on the recorder and the main window. If a test
        // has already deleted it, the QPointer is null and this does nothing.
        delete sheet;
        mainWindow.reset();
        recorder.reset();
    }

    void opensAnEntryThroughWhatItIsGiven()
    {
        setFile("[2024-05-01]\n09:15 - gopher://host-a/\n09:20 - gopher://host-b/a - b\n");
        sheet->showHistoryPanel();
        QCOMPARE(begun, QList<QDialog *>{sheet->HistorySheetWindow});
        QCOMPARE(sheet->HistorySheetWindow->parentWidget(), mainWindow.get());
        QVERIFY(sheet->HistorySheetWindow->isVisible());
        QCOMPARE(sheet->_hSelDate, std::optional<QString>("2024-05-01"));

        choose(0, 100);
        QCOMPARE(sheet->_hSelIdx, 0);
        QVERIFY(opened.isEmpty());
        choose(0, 100.2);
        QCOMPARE(opened, QStringList{"gopher://host-b/a - b"});
        QVERIFY(!sheet->HistorySheetWindow->isVisible());

        // Visits recorded meanwhile show at the next opening.
        recorder->recordVisit(QStringLiteral("gopher://host-c/"));
        recorder->queue()->waitForDone();
        sheet->showHistoryPanel();
        QCOMPARE(begun.size(), 2);
        QTRY_VERIFY(!sheet->loader()->isBusy());
        QCOMPARE(sheet->_hSelDate, std::optional<QString>("2024-05-02"));
        QCOMPARE(sheet->loader()->shownDates(), QStringList({"2024-05-02", "2024-05-01"}));
        QCOMPARE(sheet->HistorycontentView->toPlainText(), QString("10:00 - gopher://host-c/\n"));
    }

    void goingAwayWhileItsDeletionWaits()
    {
        // A deletion from a large file waits its turn on the history's queue;
        // the window goes before it is done. The visit is still deleted, and
        // nothing comes back to the window that has gone.
        constexpr int visits = 30000;
        setFile(largeDay(visits));
        sheet->showHistoryPanel();
        QTRY_VERIFY(!sheet->loader()->isBusy());
        choose(1, 100);
        QCOMPARE(sheet->_hSelIdx, 1);
        const QString doomed = QStringLiteral("gopher://h/%1/").arg(visits - 2);

        // Holds up the queue so that the deletion is still pending when the sheet is deleted. The
        // task refers to this local, so the queue must be drained before the test returns.
        QSemaphore gate;
        recorder->queue()->start([&gate] { gate.acquire(); });
        sheet->DeleteSelClicked();
        sheet->OKSelClicked();
        QVERIFY(sheet->loader()->isBusy());
        delete sheet;
        gate.release();
        recorder->queue()->waitForDone();
        // Gives a result still posted to the deleted window the chance to arrive, so that a wrong
        // delivery would show up here.
        QCoreApplication::sendPostedEvents();
        QTest::qWait(20);
        QVERIFY(!file().contains(doomed.toUtf8()));
        // The heading and 30000 visits made 30001 lines; with one visit gone, 30000 remain.
        QCOMPARE(file().count('\n'), visits);
    }
};

QTEST_MAIN(HistoryWindowTest)
#include "tst_historywindow.moc"
