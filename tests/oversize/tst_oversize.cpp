/*
 * Serves responses larger than the page limit and checks that the load pauses, asks, and then ends
 * as the answer says. A script sets the bytes, size and ending of the streamed response; prepare()
 * lowers the limit to 1 MiB and points downloads at a temporary folder. After go() or Page::open()
 * a test waits for the question, answers through the bar, the toolbar or a new load, and inspects
 * the status, the download list and the folder. The later tests repeat this with a background page
 * and a second window, which share one download list.
 */
#include "app/AppDelegate.h"
#include "downloads/Download.h"
#include "downloads/DownloadManager.h"
#include "items/ItemActions.h"
#include "loading/LoadControl.h"
#include "oversize/OversizeQuestion.h"
#include "page/Page.h"
#include "support/RunUntil.h"
#include "support/StreamingGopherServer.h"
#include "support/TestGopherServer.h"

#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>

#include "window/BrowserWindow.h"

using namespace std::chrono_literals;
using Script = StreamingGopherServer::Script;

namespace {

// Being 64-bit, it keeps products such as the disk floor below, 1024 * 1024 * MiB, from
// overflowing an int.
constexpr qint64 MiB = 1024 * 1024;

// Returns as soon as the load is under way, so callers have to wait for the outcome they expect.
void go(AppDelegate &d, const QString &address)
{
    d.addressBar->setText(address);
    d.goClicked();
}

// Searches this controller's window alone, so a bar in another window is not found. The result is
// null if the window has no such frame.
QFrame *questionBar(AppDelegate &d)
{
    return d.window->findChild<QFrame *>(QStringLiteral("oversizeBar"));
}

// Null if the bar or the button is missing. Callers use the result directly, which is why they
// wait for asked() first.
QPushButton *barButton(AppDelegate &d, const char *name)
{
    QFrame *bar = questionBar(d);
    return bar ? bar->findChild<QPushButton *>(QLatin1String(name)) : nullptr;
}

// A controller whose pages may be at most 1 MB, saving into `folder`.
void prepare(AppDelegate &d, const QString &folder)
{
    d.pageSizeLimit = MiB;
    d.itemActions->downloads()->downloadFolder = folder;
    // isVisible() is true only when the parents are shown as well, so without this the bar would
    // never count as visible.
    d.window->show();
}

// Gives up with false after 20 seconds. The null test comes first because the lambda runs
// repeatedly, possibly before there is a bar.
bool asked(AppDelegate &d)
{
    return runUntil([&] { return questionBar(d) && questionBar(d)->isVisible(); }, 20000);
}

// Hidden and system files are listed too, so a temporary or partial file left behind would also
// make a comparison fail.
QStringList namesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

} // namespace

// A response past the page-size limit is paused and asks: Save as a file, or
// Stop. Nothing is written before the answer.
class OversizeTest : public QObject {
    Q_OBJECT

private slots:
    // While the question is open the server keeps sending but nothing is
    // read past the limit: it is held up by the full buffers.
    void pausedWhileAsking()
    {
        Script script;
        script.fill = StreamingGopherServer::noise(21);
        // Far more than the buffers between server and client can take, so the server still has
        // data left when it is held up.
        script.size = 96 * MiB;
        script.ending = StreamingGopherServer::Ending::KeepOpen;
        StreamingGopherServer server(script);
        QTemporaryDir folder;
        AppDelegate d;
        prepare(d, folder.path());
        go(d, server.address(QStringLiteral("/huge.bin")));
        QVERIFY(asked(d));
        const qint64 received = d.totalBytesReceived();
        // The read that crosses the limit may overshoot it by up to 4096 bytes: between 1048577
        // and 1052672 bytes are accepted.
        QVERIFY(received > MiB && received <= MiB + 4096);
        // The first wait lets the buffers fill up. The two readings of bytesSent() half a second
        // apart must then agree, which shows that sending has come to a halt.
        QTest::qWait(1500);
        const qint64 sent = server.bytesSent();
        QTest::qWait(500);
        // The kernel's buffers and Qt's own took a few MB at most, and then
        // the server had to wait.
        QCOMPARE(server.bytesSent(), sent);
        // A quarter of the response at most, so the readings did not agree merely because
        // everything had been sent.
        QVERIFY2(sent < 24 * MiB, qPrintable(QString::number(sent)));
        QCOMPARE(d.totalBytesReceived(), received);
        QVERIFY(d.itemActions->downloads()->downloads().isEmpty());
        QCOMPARE(namesIn(folder.path()), QStringList());
        // A paused load still counts as loading, so the toolbar can end it as well as the bar.
        QVERIFY(d.loadControl->stopButton->isEnabled());
        QVERIFY(d.contentView()->toPlainText().contains(QLatin1String("larger than 1 MB")));
        // The page's status says so, not only the window's label: the window
        // shows it again whenever it shows the page.
        QCOMPARE(d.page()->status().text, QStringLiteral("Paused: too large to show as a page."));
        QCOMPARE(d.statusLabel->text(), d.page()->status().text);
    }

    // Each answer ends the paused load; only Save writes, as a download, and
    // the status tells how it ended (never "Saving as a file..." with Stop on).
    void answers_data()
    {
        // The answer column selects the branch in answers(). The status column holds just the
        // beginning of the expected text, since the rest may vary, as with the file name after
        // "Saved as ".
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("saved");
        QTest::addColumn<QString>("status");
        QTest::newRow("Save as a file") << "save" << true << "Saved as ";
        QTest::newRow("Stop on the bar") << "bar stop" << false << "Stopped.";
        QTest::newRow("Stop on the toolbar") << "toolbar stop" << false << "Stopped.";
        QTest::newRow("another page is loaded") << "go" << false << "Connected!";
        QTest::newRow("the disk would keep less than the floor") << "floor" << false
                                                                  << "Saving as a file failed: Stopped: the disk would have less than";
    }
    void answers()
    {
        QFETCH(QString, answer);
        QFETCH(bool, saved);
        QFETCH(QString, status);
        Script script;
        script.fill = StreamingGopherServer::noise(22);
        // 3145745 bytes, not a round number of blocks, so a lost final piece would show up in the
        // comparison.
        script.size = 3 * MiB + 17;
        StreamingGopherServer server(script);
        TestGopherServer pages;
        pages.setDefaultReply("iAnother page\tfake\t(NULL)\t0\r\n");
        QTemporaryDir folder;
        AppDelegate d;
        prepare(d, folder.path());
        DownloadManager *downloads = d.itemActions->downloads();
        // The question object belongs to the page and is there before any load, so it can be
        // fetched once and asked for its state throughout.
        auto *question = d.page()->findChild<OversizeQuestion *>();
        QVERIFY(question);
        go(d, server.address(QStringLiteral("/files/huge.bin")));
        QVERIFY(asked(d));
        QVERIFY(question->isAsking());

        if (answer == u"save" || answer == u"floor") {
            // The floor is the present free space plus 1 TiB, which the disk cannot meet however
            // much is free. It has to be set before the click that starts the save.
            if (answer == u"floor")
                downloads->oversizeKeepFreeBytes = QStorageInfo(folder.path()).bytesAvailable() + 1024 * 1024 * MiB;
            barButton(d, "oversizeSaveButton")->click();
            // The load is over at once; the save runs as a download.
            QVERIFY(!d.loadControl->stopButton->isEnabled());
            QCOMPARE(downloads->downloads().size(), 1);
            Download *download = downloads->downloads().first();
            // Waits for either ending, success or failure; the row's saved value then decides
            // which one is right.
            QVERIFY(runUntil([&] { return !download->isRunning(); }, 20000));
            if (saved) {
                QCOMPARE(download->state(), Download::State::Finished);
                QCOMPARE(download->destination(), QDir(folder.path()).filePath(QStringLiteral("huge.bin")));
                QFile file(download->destination());
                QVERIFY(file.open(QIODevice::ReadOnly));
                QByteArray expected(script.size, Qt::Uninitialized);
                // Runs the server's own generator again from offset 0 over the whole size. The
                // file must match it byte for byte, so the part received before the pause and the
                // part after it have to join without a gap or a repeat.
                script.fill(0, expected.data(), script.size);
                QVERIFY(file.readAll() == expected);
            } else {
                QCOMPARE(download->state(), Download::State::Failed);
            }
            // The page may learn of the download's end a little after isRunning() turns false, so
            // the status gets time to move on from the saving text.
            QTRY_VERIFY(d.statusLabel->text() != OversizeQuestion::savingText());
        } else if (answer == u"bar stop") {
            barButton(d, "oversizeStopButton")->click();
        } else if (answer == u"toolbar stop") {
            QTest::mouseClick(d.loadControl->stopButton, Qt::LeftButton);
        } else {
            go(d, pages.address(QStringLiteral("/next")));
            // Loading another page takes time, unlike the two stops, whose status is checked
            // straight after the click.
            QVERIFY(runUntil([&] { return d.statusLabel->text().startsWith(status); }, 15000));
        }

        QVERIFY2(d.statusLabel->text().startsWith(status), qPrintable(d.statusLabel->text()));
        QCOMPARE(d.page()->status().text, d.statusLabel->text());
        QVERIFY(!question->isAsking());
        QVERIFY(!questionBar(d)->isVisible());
        QVERIFY(!d.loadControl->stopButton->isEnabled());
        QCOMPARE(namesIn(folder.path()), saved ? QStringList{QStringLiteral("huge.bin")} : QStringList());
        // In the floor row a download was created and then failed, so an empty list is not
        // demanded there; the folder must still be empty.
        if (!saved && answer != u"floor")
            QVERIFY(downloads->downloads().isEmpty());
    }

    // A page in the background asks too, but its bar waits for its page to
    // be shown: the current page's view keeps its place, and nothing is
    // failed or saved meanwhile. Each page answers for itself.
    void backgroundPageAsksWhenShown()
    {
        Script script;
        script.fill = StreamingGopherServer::noise(23);
        script.size = 3 * MiB + 5;
        StreamingGopherServer server(script);
        TestGopherServer pages;
        pages.setDefaultReply("iFront page\tfake\t(NULL)\t0\r\n");
        QTemporaryDir folder;
        AppDelegate d;
        prepare(d, folder.path());
        go(d, pages.address(QStringLiteral("/front")));
        QVERIFY(runUntil([&] { return d.goButton->isEnabled(); }, 20000));
        // Kept because d.page() follows the page being shown. The new page does not come to the
        // front by itself, so the front page's status stays in the window.
        Page *front = d.page();
        Page *back = d.mainWindow->newPage();
        auto *question = back->findChild<OversizeQuestion *>();
        QVERIFY(question);
        QVERIFY(back->open(server.address(QStringLiteral("/huge.bin")), std::nullopt,
                           {Page::Reading::Stored, Page::Record::Push}));
        QVERIFY(runUntil([&] { return question->isAsking(); }, 20000));
        // Leaves time for a bar that wrongly opened over the front page to appear before its
        // absence is checked.
        QTest::qWait(200);
        QVERIFY(!question->bar()->isVisible());
        QCOMPARE(back->status().text, QStringLiteral("Paused: too large to show as a page."));
        QVERIFY(d.statusLabel->text().startsWith(u"Connected!"));
        // The toolbar reflects the front page, which is idle, even though the paused page behind
        // it could be stopped.
        QVERIFY(!d.loadControl->stopButton->isEnabled());

        d.mainWindow->showPage(back);
        QVERIFY(question->bar()->isVisible());
        QCOMPARE(d.statusLabel->text(), QStringLiteral("Paused: too large to show as a page."));
        QVERIFY(d.loadControl->stopButton->isEnabled());
        d.mainWindow->showPage(front);
        QVERIFY(!question->bar()->isVisible());
        // Hiding the bar is not an answer: the question stays open and the bar can return with its
        // page.
        QVERIFY(question->isAsking());
        d.mainWindow->showPage(back);
        // Taken from this page's own question, because a search of the window by name could find
        // the other page's bar.
        question->bar()->findChild<QPushButton *>(QStringLiteral("oversizeSaveButton"))->click();
        QVERIFY(!question->isAsking());
        QVERIFY(!d.loadControl->stopButton->isEnabled());
        QCOMPARE(d.itemActions->downloads()->downloads().size(), 1);
        Download *download = d.itemActions->downloads()->downloads().first();
        QVERIFY(runUntil([&] { return !download->isRunning(); }, 20000));
        QCOMPARE(download->state(), Download::State::Finished);
        QVERIFY(!front->status().busy);
    }

    // Another window asks over its own page, and its save goes into the
    // program's one list of downloads.
    void otherWindowSavesIntoTheOneList()
    {
        Script script;
        script.fill = StreamingGopherServer::noise(24);
        script.size = 2 * MiB + 3;
        StreamingGopherServer server(script);
        QTemporaryDir folder;
        AppDelegate d;
        prepare(d, folder.path());
        BrowserWindow *other = d.browser->newWindow();
        other->show();
        Page *page = other->currentPage();
        // Opened through the page itself, since the go() helper types into the first window's
        // address bar.
        QVERIFY(page->open(server.address(QStringLiteral("/other.bin")), std::nullopt,
                           {Page::Reading::Stored, Page::Record::Push}));
        auto *bar = other->findChild<QFrame *>(QStringLiteral("oversizeBar"));
        QVERIFY(bar);
        QVERIFY(runUntil([&] { return bar->isVisible(); }, 20000));
        // The first window has its own bar, which must stay hidden while the other window asks.
        QVERIFY(!questionBar(d)->isVisible());
        bar->findChild<QPushButton *>(QStringLiteral("oversizeSaveButton"))->click();
        // The manager comes from the controller, not from the window that asked, so finding the
        // download here shows that the list is shared.
        DownloadManager *downloads = d.itemActions->downloads();
        QCOMPARE(downloads->downloads().size(), 1);
        Download *download = downloads->downloads().first();
        QVERIFY(runUntil([&] { return !download->isRunning(); }, 20000));
        QCOMPARE(download->state(), Download::State::Finished);
        QCOMPARE(download->destination(), QDir(folder.path()).filePath(QStringLiteral("other.bin")));
        // The page's status may change slightly after the download finishes, so this check is
        // retried where the ones above are immediate.
        QTRY_VERIFY(page->status().text.startsWith(u"Saved as "));
        QVERIFY(!page->status().busy);
    }
};

QTEST_MAIN(OversizeTest)
#include "tst_oversize.moc"
