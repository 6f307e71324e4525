#include "app/AppDelegate.h"
#include "items/ItemActions.h"
#include "support/StreamingGopherServer.h"
#include "support/TestGopherServer.h"

#include "support/RunUntil.h"

#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include <chrono>

using namespace std::chrono_literals;
using Script = StreamingGopherServer::Script;
using Ending = StreamingGopherServer::Ending;

Q_DECLARE_METATYPE(StreamingGopherServer::Script)

namespace {

constexpr qint64 MiB = 1024 * 1024;
constexpr int OutcomeWaitMs = 240000; // a bound for a hang, far above any run


// The transfer has ended, one way or the other.
bool waitIdle(AppDelegate &d)
{
    return runUntil([&] { return d.goButton->isEnabled(); }, OutcomeWaitMs);
}

void go(AppDelegate &d, const QString &address)
{
    d.addressBar->setText(address);
    d.goClicked();
}

} // namespace

// Servers that misbehave on purpose. Every load ends in a page or in a
// failure text, the event loop keeps running while the bytes come in, and
// the controller goes on working afterwards.
class HostileTest : public QObject {
    Q_OBJECT
private slots:
    void hostileServer_data()
    {
        QTest::addColumn<QString>("selector");
        QTest::addColumn<Script>("script");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<QString>("outcome");  // the final status text, as a pattern
        QTest::addColumn<qint64>("size");      // bytes of a completed page

        // As fast as the client takes it, in 1 MiB writes at least a
        // millisecond apart (so that the transfer lasts a while even on a
        // fast machine).
        Script flood;
        flood.fill = StreamingGopherServer::textLines(1024);
        flood.size = 200 * MiB;
        flood.chunk = MiB;
        flood.pause = 1ms;
        QTest::newRow("200 MB") << "/flood" << flood << 30000 << "Connected! Size: 200\\.00 MB" << flood.size;

        Script trickle;
        trickle.fill = StreamingGopherServer::textLines(80);
        trickle.size = 3600;
        trickle.chunk = 1;
        trickle.pause = 3s;
        trickle.ending = Ending::KeepOpen;
        QTest::newRow("silent longer than the time-out") << "/trickle" << trickle << 2500
                                                         << "Failed\\.\\.\\. \\(error 408\\)" << qint64(-1);

        // Still sending when the time-out would have passed: the time-out
        // is for a silent server, not for the length of a transfer.
        Script steady;
        steady.fill = StreamingGopherServer::textLines(80);
        steady.size = 15 * 64 * 1024;
        steady.chunk = 64 * 1024;
        steady.pause = 200ms;
        QTest::newRow("steady, longer than the time-out") << "/steady" << steady << 1000
                                                          << "Connected! Size: 0\\.94 MB" << steady.size;

        // A menu item whose display text never ends.
        Script line;
        line.size = 10 * MiB;
        line.fill = StreamingGopherServer::framed("1Endless ", 'x', "\t/endless\t127.0.0.1\t70", line.size);
        line.chunk = 256 * 1024;
        line.pause = 5ms;
        QTest::newRow("10 MB line without line feed") << "/endless" << line << 30000
                                                      << "Connected! Size: 10\\.00 MB, Links: 1" << line.size;

        // Reads "/half-" of "/half-request\r\n", stalls, and hangs up with
        // the rest unread: the kernel resets the connection.
        Script half;
        half.requestBytes = 6;
        half.hold = 300ms;
        QTest::newRow("closes after half a request") << "/half-request" << half << 30000
                                                     << "Failed\\.\\.\\. \\(error 104\\)" << qint64(-1);

        Script noise;
        noise.fill = StreamingGopherServer::noise(1436);
        noise.size = MiB;
        noise.chunk = 16 * 1024;
        noise.pause = 5ms;
        QTest::newRow("binary noise") << "/noise" << noise << 30000 << "Connected! Size: 1\\.00 MB(, Links: \\d+)?"
                                      << noise.size;
    }

    void hostileServer()
    {
        QFETCH(QString, selector);
        QFETCH(Script, script);
        QFETCH(int, timeoutMs);
        QFETCH(QString, outcome);
        QFETCH(qint64, size);

        TestGopherServer home;
        home.setReply("", "iA well-behaved home\tfake\t(NULL)\t0\r\n1Docs\t/docs\t127.0.0.1\t70\r\n.\r\n");
        StreamingGopherServer hostile(script);
        QVERIFY(hostile.port() != 0);

        AppDelegate d;
        d.homeAddress = home.address();
        d.window->show();
        d.applicationDidFinishLaunching();
        QVERIFY(waitIdle(d));
        d.transferTimeoutMs = timeoutMs;

        // The interface must keep answering while the transfer runs.
        int ticks = 0;
        QTimer ticker;
        ticker.setInterval(20);
        connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
        ticker.start();
        go(d, hostile.address(selector));
        QVERIFY(!d.goButton->isEnabled());
        QVERIFY(waitIdle(d));
        const int transferTicks = ticks;
        QVERIFY2(transferTicks >= 3, qPrintable(QStringLiteral("the timer ticked %1 times").arg(transferTicks)));

        const QString status = d.statusLabel->text();
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(outcome)).match(status).hasMatch(),
                 qPrintable(status));
        QVERIFY(d.loadingSpinner->isHidden());
        QVERIFY(!hostile.requests().isEmpty());
        if (status.startsWith(QLatin1String("Connected!"))) {
            QCOMPARE(d.totalBytesReceived(), size);
            QVERIFY(!d.connectedImage->isHidden());
            QVERIFY(d.failedImage->isHidden());
            // Text is shown; a file (here NUL bytes) gets the notice instead.
            const bool file = Items::sniffFile(d.receivedData()) != Items::FileKind::Text;
            QCOMPARE(d.itemActions->fileNotice()->isVisible(), file);
            QCOMPARE(d.contentView()->document()->isEmpty(), file);
        } else {
            QVERIFY(d.connectedImage->isHidden());
            QVERIFY(!d.failedImage->isHidden());
            QVERIFY(d.contentView()->document()->isEmpty());
            QVERIFY(d.receivedData().isEmpty());
        }

        // Once the page is up (and laid out in the background) the event
        // loop still runs ...
        const int shown = ticks;
        QVERIFY(runUntil([&] { return ticks >= shown + 3; }, OutcomeWaitMs));
        QVERIFY(QTest::qWaitForWindowExposed(d.window));
        // ... and the next load works as usual.
        go(d, home.address());
        QVERIFY(waitIdle(d));
        QCOMPARE(d.statusLabel->text(), QStringLiteral("Connected! Size: 0.00 MB, Links: 1"));
    }
};

QTEST_MAIN(HostileTest)
#include "tst_hostile.moc"
