/*
 * Checks how a failed load is put into words and where those words appear. The first tests pass an
 * error code, address, byte count, time-out and optional detail straight to
 * Gopher::describeFailure and compare the sentence that comes back. The later ones make real loads
 * fail against local servers, through a port nobody listens on or a reply that leaves the
 * connection open, and look for the same sentence in the page's notice and its status tooltip.
 * Each function ending in _data fills the table that Qt Test feeds, row by row, to the test of the
 * same name.
 */
#include "failures/FailureNotice.h"
#include "gopher/FailureDescription.h"
#include "page/Page.h"
#include "support/RunUntil.h"
#include "support/ToolsSession.h"
#include "view/PageView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTextBrowser>

#include <cerrno>
#include <memory>

using namespace ToolsSession;

// A failed load says in words what happened, beside the bare status code,
// and offers to try again.
class FailureNoticeTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and again before each data row, so the rows of
    // one table also start from reset settings.
    void init() { resetSettings(); }

    void descriptions_data()
    {
        // Column names and types must match the QFETCH lines of the test exactly. That is why the
        // int errno macros are cast to long and the byte counts to qint64 in the rows.
        QTest::addColumn<long>("code");
        QTest::addColumn<QString>("address");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<QString>("text");
        QTest::newRow("refused") << long(ECONNREFUSED) << "gopher://127.0.0.1:7072/x" << qint64(0) << 30000
                                 << "Connection refused by 127.0.0.1 port 7072";
        QTest::newRow("silence") << 408L << "gopher://gopher.example.org/" << qint64(0) << 30000
                                 << "No server answered within 30 seconds";
        // Same code and time-out as the row above; only the 5000 bytes already received turn "No
        // server answered" into "sent nothing more".
        QTest::newRow("slow") << 408L << "gopher://h.example:7070/big" << qint64(5000) << 30000
                              << "h.example port 7070 sent nothing more for 30 seconds; the transfer was ended";
        // 1500 ms has to come out as 1.5 seconds, not rounded to whole seconds.
        QTest::newRow("short time-out") << 408L << "gopher://h/" << qint64(0) << 1500
                                        << "No server answered within 1.5 seconds";
        QTest::newRow("host not found") << long(ENXIO) << "gopher://nosuch.example" << qint64(0) << 30000
                                        << "Host not found: nosuch.example";
        // Shares ENXIO with the row above, so the empty host in the address has to select the
        // sentence.
        QTest::newRow("no host") << long(ENXIO) << "gopher://" << qint64(0) << 30000 << "The address names no host";
        QTest::newRow("bad port") << long(EINVAL) << "gopher://h:99999/" << qint64(0) << 30000
                                  << "Port 99999 does not exist: ports go from 1 to 65535";
        // The address names no port, so the sentence falls back to 70, the standard Gopher port.
        QTest::newRow("reset") << long(ECONNRESET) << "gopher://h/x" << qint64(10) << 30000
                               << "h port 70 broke off the connection before the page was complete";
    }
    void descriptions()
    {
        QFETCH(long, code);
        QFETCH(QString, address);
        QFETCH(qint64, bytes);
        QFETCH(int, timeoutMs);
        QFETCH(QString, text);
        // The last field, the detail, is left empty here, so the sentence must be built from the
        // other four alone.
        QCOMPARE(Gopher::describeFailure({code, address, bytes, timeoutMs, QString()}), text);
    }

    void otherErrorsSayWhatTheSystemSays()
    {
        const QString text = Gopher::describeFailure({EHOSTUNREACH, QStringLiteral("gopher://h/"), 0, 30000,
                                                      QStringLiteral("Network unreachable")});
        QCOMPARE(text, QStringLiteral("h port 70 cannot be reached: Network unreachable"));
        // With no detail to append, the sentence must not end in a dangling colon.
        QVERIFY(!Gopher::describeFailure({EIO, QStringLiteral("gopher://h/"), 0, 30000, QString()}).endsWith(u':'));
    }

    // The connection's own failures (proxy, TLS, certificates) come with
    // their sentence, which is shown as it is; without one, the system's.
    void connectionSentences_data()
    {
        QTest::addColumn<long>("code");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("text");
        const QString changed = u"The certificate of h port 70 has changed since it was first trusted"_qs;
        QTest::newRow("certificate changed") << long(EKEYREJECTED) << changed << changed;
        QTest::newRow("expired") << long(EKEYEXPIRED) << u"The certificate of h port 70 expired on 2020-01-01"_qs
                                 << u"The certificate of h port 70 expired on 2020-01-01"_qs;
        // The detail has a space at each end and the expected text has none: surrounding blanks
        // are trimmed, the words themselves kept.
        QTest::newRow("proxy") << long(EHOSTDOWN) << u" The proxy 127.0.0.1 port 9 (from ALL_PROXY) refused the connection "_qs
                               << u"The proxy 127.0.0.1 port 9 (from ALL_PROXY) refused the connection"_qs;
        // (The system's text for the code follows; it is in the user's language.)
        QTest::newRow("handshake, no words") << long(EPROTO) << QString() << u"Loading from h port 70 failed: "_qs;
    }
    void connectionSentences()
    {
        QFETCH(long, code);
        QFETCH(QString, detail);
        QFETCH(QString, text);
        const QString described = Gopher::describeFailure({code, QStringLiteral("gophers://h/"), 0, 30000, detail});
        // An expected text ending in a colon and a space is only a prefix. The size check then
        // makes sure that something follows it, without fixing the wording.
        if (text.endsWith(u": "))
            QVERIFY2(described.startsWith(text) && described.size() > text.size(), qPrintable(described));
        else
            QCOMPARE(described, text);
    }

    void shownOnThePageAndInTheStatusTooltip_data()
    {
        QTest::addColumn<QString>("selector");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("text");
        // The error number and the port are known only at run time, so %1 and %2 are filled in by
        // the test. The empty selector also marks this row as the refused case.
        QTest::newRow("refused") << "" << "Failed... (error %1)" << "Connection refused by 127.0.0.1 port %2";
        QTest::newRow("silence") << "/hang" << "Failed... (error 408)" << "No server answered within 1 second";
    }
    void shownOnThePageAndInTheStatusTooltip()
    {
        QFETCH(QString, selector);
        QFETCH(QString, status);
        QFETCH(QString, text);
        TestGopherServer home;
        home.setReply("", "iHome\tfake\t(NULL)\t0\r\n");
        home.setReply("/hang", "", TestGopherServer::Ending::KeepOpen);
        QTcpServer closed;
        // Listening without naming a port lets the system pick a free one. Closing the socket
        // again leaves a port number where a connection is refused.
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 closedPort = closed.serverPort();
        closed.close();
        const bool refused = selector.isEmpty();
        const QString address = refused ? QStringLiteral("gopher://127.0.0.1:%1/").arg(closedPort)
                                        : home.address(selector);
        status = refused ? status.arg(ECONNREFUSED) : status;
        text = refused ? text.arg(closedPort) : text;

        Session s(home);
        AppDelegate &d = s.d;
        // Gives the "within 1 second" of the silence row, and must be set before the load starts.
        d.transferTimeoutMs = 1000;
        QVERIFY(waitIdle(d));
        QVERIFY(d.failureNotice->panel->isHidden());
        go(d, address);
        QVERIFY(waitIdle(d));

        QCOMPARE(d.statusLabel->text(), status); // the status text itself is unchanged
        QCOMPARE(d.statusLabel->toolTip(), text);
        QCOMPARE(d.failureNotice->messageLabel->text(), text);
        QVERIFY(d.failureNotice->panel->isVisible());
        QVERIFY(d.contentView()->toPlainText().isEmpty()); // the page itself stays empty

        // Try Again: now a server answers there.
        TestGopherServer later(nullptr, refused ? closedPort : 0);
        // The retry goes to the address that failed, so the new server must really have obtained
        // that port. In the silence row the home server is still running, and only its reply to
        // /hang is replaced.
        if (refused)
            QCOMPARE(later.port(), closedPort);
        else
            home.setReply("/hang", "iAwake now\tfake\t(NULL)\t0\r\n");
        later.setDefaultReply("iAwake now\tfake\t(NULL)\t0\r\n");
        const int pushed = int(d.history().size());
        QTest::mouseClick(d.failureNotice->tryAgainButton, Qt::LeftButton);
        // Checked before waiting: the notice and tooltip must go as soon as the retry starts, not
        // when it succeeds.
        QVERIFY(d.failureNotice->panel->isHidden());
        QVERIFY(d.statusLabel->toolTip().isEmpty());
        QVERIFY(waitIdle(d));
        QCOMPARE(d.contentView()->toPlainText(), QStringLiteral("  Awake now\n"));
        QVERIFY(d.statusLabel->text().startsWith(QStringLiteral("Connected!")));
        // The failed Go still owed its push; trying again pays it once.
        QCOMPARE(d.history().size(), pushed + 1);
        QCOMPARE(d.history().last(), address);
    }

    // Each page has its own notice, over its own view: a failure of one page
    // shows on it alone, with the time-out that page loads with.
    void onePerPage()
    {
        TestGopherServer server;
        server.setReply("/fine", "iFine\tfake\t(NULL)\t0\r\n");
        server.setReply("/hang", "", TestGopherServer::Ending::KeepOpen);
        // The window goes before its pages, as the program's does.
        std::unique_ptr<Page> pageA;
        // Locals are destroyed in reverse order, so the page pointers are declared ahead of the
        // window but filled after it, once the views they need exist.
        std::unique_ptr<Page> pageB;
        auto window = std::make_unique<QWidget>();
        auto *row = new QHBoxLayout(window.get());
        auto *viewA = new PageView;
        auto *viewB = new PageView;
        // Adding the views to the window's layout makes the window their parent, and so their
        // owner.
        row->addWidget(viewA);
        row->addWidget(viewB);
        window->resize(800, 400);
        window->show();
        pageA = std::make_unique<Page>(viewA, window.get());
        pageB = std::make_unique<Page>(viewB, window.get());
        Page &a = *pageA;
        Page &b = *pageB;
        // Only this page gets the 1500 ms limit, which is where the 1.5 seconds in the expected
        // text come from.
        a.limits = [] { return Page::Limits{1500}; };
        auto *noticeA = new FailureNotice(&a);
        auto *noticeB = new FailureNotice(&b);
        // The spies have to be attached before the loads start, or they could miss a signal.
        QSignalSpy failedA(&a, &Page::loadFailed);
        QSignalSpy finishedB(&b, &Page::loadFinished);

        const Page::Opening go(Page::Reading::Stored, Page::Record::Push);
        QVERIFY(a.open(server.address("/hang"), std::nullopt, go));
        QVERIFY(b.open(server.address("/fine"), std::nullopt, go));
        // Both loads run side by side; the wait ends once the first page has failed and the second
        // has finished, exactly once each.
        QVERIFY(runUntil([&] { return failedA.size() == 1 && finishedB.size() == 1; }, TransferWaitMs));

        const QString text = QStringLiteral("No server answered within 1.5 seconds");
        QVERIFY(noticeA->panel->isVisible());
        QCOMPARE(noticeA->messageLabel->text(), text);
        QCOMPARE(a.status().toolTip, text);
        QVERIFY(noticeB->panel->isHidden());
        QVERIFY(noticeB->description().isEmpty());
        QVERIFY(b.status().toolTip.isEmpty());

        // A load of the other page leaves the notice where it is.
        QVERIFY(b.open(server.address("/hang"), std::nullopt, go));
        // Looked at right after the other page's load starts, without waiting for that load to
        // end.
        QVERIFY(noticeA->panel->isVisible());
        QCOMPARE(a.status().toolTip, text);
    }
};

// The test class is declared in a .cpp file, so the moc output for its Q_OBJECT has to be included
// here, after the class.
QTEST_MAIN(FailureNoticeTest)
#include "tst_failurenotice.moc"
