// The transfer on its own: no window, no controller, only a server on
// 127.0.0.1 and the transfer's signals.

#include "gopher/Transfer.h"
#include "support/StreamingGopherServer.h"
#include "support/TestGopherServer.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <cerrno>
#include <memory>

using Gopher::Transfer;

namespace {

const QString Loopback = QStringLiteral("127.0.0.1");

// Every signal a transfer sends, counted.
struct Spies {
    explicit Spies(Transfer *transfer)
        : progress(transfer, &Transfer::progress), finished(transfer, &Transfer::finished),
          failed(transfer, &Transfer::failed), limitPassed(transfer, &Transfer::limitPassed)
    {
    }
    qsizetype ends() const { return finished.count() + failed.count() + limitPassed.count(); }
    qsizetype all() const { return progress.count() + ends(); }
    QSignalSpy progress;
    QSignalSpy finished;
    QSignalSpy failed;
    QSignalSpy limitPassed;
};

// A port on 127.0.0.1 that nothing listens on.
quint16 closedPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

StreamingGopherServer::Script lines(qint64 size, std::chrono::microseconds pause, qint64 chunk)
{
    StreamingGopherServer::Script script;
    script.fill = StreamingGopherServer::textLines(64);
    script.size = size;
    script.chunk = chunk;
    script.pause = pause;
    return script;
}

} // namespace

class TransferTest : public QObject {
    Q_OBJECT
private slots:
    // The request goes out exactly as given, and the response comes back
    // whole, once, with progress on the way.
    void response_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("menu") << QByteArray("/menu\r\n") << QByteArray("iHello\t\terror.host\t1\r\n.\r\n");
        QTest::newRow("empty root, empty reply") << QByteArray("\r\n") << QByteArray();
        QTest::newRow("search with its query") << QByteArray("/find\tsome words\r\n") << QByteArray("0x\t/x\th\t70\r\n");
        QTest::newRow("bytes that are not UTF-8") << QByteArray("caf\xe9.bin\r\n") << QByteArray("\x00\xff\xfe", 3);
        QTest::newRow("many chunks") << QByteArray("/big\r\n") << QByteArray(1000 * 1000 + 7, 'z');
    }
    void response()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, reply);
        TestGopherServer server;
        server.setReply(request.chopped(2), reply);
        Transfer transfer;
        Spies spies(&transfer);
        transfer.start(Loopback, server.port(), request);
        QVERIFY(transfer.running());
        QVERIFY(spies.finished.wait(10000));
        QTest::qWait(50);

        QCOMPARE(server.requests, QList<QByteArray>{request});
        QCOMPARE(spies.ends(), 1);
        QCOMPARE(spies.finished.count(), 1);
        QVERIFY(spies.finished.first().first().toByteArray() == reply);
        QCOMPARE(transfer.bytesReceived(), reply.size());
        QVERIFY(!transfer.running());
        if (!reply.isEmpty()) {
            QVERIFY(!spies.progress.isEmpty());
            QCOMPARE(spies.progress.last().first().toLongLong(), qint64(reply.size()));
        }
    }

    // In whatever slices a response comes, it arrives byte for byte: every
    // byte value, in order and once, also where Qt's buffer and the kernel
    // each hold a part of it, and across the steps in which the buffer grows.
    void responseInSlices_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("chunk");
        QTest::addColumn<int>("pauseUs");
        QTest::newRow("one byte") << qint64(1) << qint64(1) << 0;
        QTest::newRow("single bytes") << qint64(3000) << qint64(1) << 50;
        QTest::newRow("just under a page") << qint64(300000) << qint64(4095) << 0;
        QTest::newRow("just over a page, apart") << qint64(300000) << qint64(4097) << 200;
        QTest::newRow("odd large slices") << qint64(3 * 1024 * 1024 + 11) << qint64(65537) << 0;
        QTest::newRow("one burst past the mapped step") << qint64(9 * 1024 * 1024 + 5) << qint64(9 * 1024 * 1024 + 5)
                                                        << 0;
    }
    void responseInSlices()
    {
        QFETCH(qint64, size);
        QFETCH(qint64, chunk);
        QFETCH(int, pauseUs);
        StreamingGopherServer::Script script;
        script.fill = StreamingGopherServer::noise(28);
        script.size = size;
        script.chunk = chunk;
        script.pause = std::chrono::microseconds(pauseUs);
        StreamingGopherServer server(script);
        QByteArray expected(size, Qt::Uninitialized);
        script.fill(0, expected.data(), size);
        Transfer transfer;
        Spies spies(&transfer);
        transfer.start(Loopback, server.port(), "/slices\r\n");
        QVERIFY(spies.finished.wait(20000));
        QCOMPARE(spies.ends(), 1);
        const QByteArray got = spies.finished.first().first().toByteArray();
        QCOMPARE(got.size(), size);
        QVERIFY(got == expected);
        QCOMPARE(spies.progress.last().first().toLongLong(), size);
    }

    // Failures come with a code the user can look up, never at once from
    // start (the caller finishes its own start first), and only once.
    void failure_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<long>("code");
        QTest::newRow("refused") << "refused" << long(ECONNREFUSED);
        QTest::newRow("reset after a part") << "reset" << long(ECONNRESET);
        QTest::newRow("failed before connecting") << "fail" << long(EINVAL);
    }
    void failure()
    {
        QFETCH(QString, how);
        QFETCH(long, code);
        TestGopherServer server;
        server.setReply("/reset", "iPart of a menu\r\n", TestGopherServer::Ending::Reset);
        Transfer transfer;
        Spies spies(&transfer);
        if (how == u"refused") {
            const quint16 port = closedPort();
            QVERIFY(port != 0);
            transfer.start(Loopback, port, "/\r\n");
        } else if (how == u"reset") {
            transfer.start(Loopback, server.port(), "/reset\r\n");
        } else {
            transfer.fail(EINVAL, QStringLiteral("Invalid port 0"));
        }
        QCOMPARE(spies.all(), 0);
        QVERIFY(spies.failed.wait(10000));
        QTest::qWait(50);
        QCOMPARE(spies.ends(), 1);
        QCOMPARE(spies.failed.first().at(0).value<long>(), code);
        QVERIFY(!transfer.running());
        QVERIFY(transfer.data().isEmpty());
    }

    // Silence for the time-out ends a transfer; one that keeps sending runs
    // as long as it takes, well past the time-out.
    void silenceEndsATransfer()
    {
        TestGopherServer server;
        server.setReply("/stall", "iSome of it\r\n", TestGopherServer::Ending::KeepOpen);
        Transfer transfer;
        transfer.setTimeout(300);
        Spies spies(&transfer);
        transfer.start(Loopback, server.port(), "/stall\r\n");
        QVERIFY(spies.failed.wait(10000));
        // Ended by the silence after the reply, not before it came.
        QCOMPARE(spies.progress.count(), 1);
        QCOMPARE(spies.failed.first().at(0).value<long>(), Transfer::TimeoutErrorCode);
        QCOMPARE(spies.failed.first().at(1).toString(), QStringLiteral("Connection timed out"));
        QCOMPARE(transfer.bytesReceived(), qint64(13));
        QCOMPARE(spies.ends(), 1);
    }
    void steadyTransferIsNotEnded()
    {
        // Twelve writes 150 ms apart: 1.8 s in all, never silent for 1 s.
        StreamingGopherServer server(lines(12 * 1024, std::chrono::milliseconds(150), 1024));
        Transfer transfer;
        transfer.setTimeout(1000);
        Spies spies(&transfer);
        QElapsedTimer clock;
        clock.start();
        transfer.start(Loopback, server.port(), "/steady\r\n");
        QVERIFY(spies.finished.wait(20000));
        QVERIFY2(clock.elapsed() > 1000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(spies.failed.count(), 0);
        QCOMPARE(spies.finished.first().first().toByteArray().size(), 12 * 1024);
    }

    // Past the size limit nothing more is read; the socket and the bytes so
    // far are handed over and together make the whole response.
    void sizeLimitHandsOver()
    {
        const QByteArray reply = QByteArray(200 * 1024, 'q') + "end";
        TestGopherServer server;
        server.setReply("/big", reply);
        auto transfer = std::make_unique<Transfer>();
        transfer->setSizeLimit(10000);
        Spies spies(transfer.get());
        transfer->start(Loopback, server.port(), "/big\r\n");
        QVERIFY(spies.limitPassed.wait(10000));
        const qint64 received = transfer->bytesReceived();
        QVERIFY2(received > 10000 && received <= 10000 + Transfer::ReadChunkSize, qPrintable(QString::number(received)));
        QCOMPARE(spies.limitPassed.first().first().toLongLong(), received);
        std::unique_ptr<QTcpSocket> socket(transfer->takeSocket());
        QVERIFY(socket);
        QByteArray bytes = transfer->takeData();
        QCOMPARE(bytes.size(), received);
        // The transfer goes; the connection it handed over stays open.
        transfer.reset();
        bool closed = false;
        connect(socket.get(), &QTcpSocket::disconnected, this, [&] { closed = true; });
        QTRY_VERIFY_WITH_TIMEOUT((bytes += socket->readAll(), closed), 10000);
        bytes += socket->readAll();
        QVERIFY(bytes == reply);
        QCOMPARE(spies.ends(), 1);
    }

    // Deleting a transfer ends all of it: no signal afterwards, from any
    // point, also from a slot connected to its own signals.
    void deletingEndsEverything_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("mid-stream") << "mid-stream";
        QTest::newRow("in its progress") << "progress";
        QTest::newRow("in its time-out") << "failed";
        QTest::newRow("in its end") << "finished";
        QTest::newRow("before a failure comes") << "fail";
    }
    void deletingEndsEverything()
    {
        QFETCH(QString, when);
        const bool ends = when == u"finished";
        StreamingGopherServer::Script script = lines(ends ? 64 * 1024 : 64 * 1024 * 1024, std::chrono::milliseconds(5), 16 * 1024);
        if (when == u"failed") {
            script.size = 4096;
            script.ending = StreamingGopherServer::Ending::KeepOpen;
        }
        StreamingGopherServer server(script);
        Transfer *transfer = new Transfer;
        transfer->setTimeout(when == u"failed" ? 200 : 30000);
        Spies spies(transfer);
        bool deleted = false;
        qsizetype seen = -1;
        const auto deleteIt = [&] {
            if (deleted)
                return;
            seen = spies.all();
            delete transfer;
            deleted = true;
        };
        if (when == u"progress")
            connect(transfer, &Transfer::progress, this, deleteIt);
        else if (when == u"failed")
            connect(transfer, &Transfer::failed, this, deleteIt);
        else if (when == u"finished")
            connect(transfer, &Transfer::finished, this, deleteIt);

        if (when == u"fail") {
            transfer->fail(EINVAL, QString());
            deleteIt();
        } else {
            transfer->start(Loopback, server.port(), "/x\r\n");
        }
        if (when == u"mid-stream") {
            QVERIFY(QTest::qWaitFor([&] { return spies.progress.count() >= 3; }, 10000));
            deleteIt();
        }
        QVERIFY(QTest::qWaitFor([&] { return deleted; }, 10000));
        // The spies counted up to the deletion (the signal in whose slot it
        // was deleted included), and nothing since.
        QTest::qWait(400);
        QVERIFY(seen >= 0);
        QCOMPARE(spies.all(), seen);
    }
};

QTEST_MAIN(TransferTest)
#include "tst_transfer.moc"
