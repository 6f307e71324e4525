/*
 * Runs in-memory downloads against local servers and checks their end state, data and error text,
 * along with what the server or proxy was asked. The tests go through fetch(), which starts a
 * download and runs the event loop until it finishes. Two things are shared beyond a single test:
 * the user's store of trusted certificates, emptied once at the start, and the ALL_PROXY variable,
 * which a test sets only around its own fetch.
 */
#include "downloads/Download.h"
#include "gopher/Connector.h"
#include "support/Socks5Proxy.h"
#include "support/TestCertificates.h"
#include "support/TestGopherServer.h"
#include "support/TlsGopherServer.h"

#include <QSignalSpy>
#include <QSslSocket>
#include <QTest>

#include <memory>

// Downloads (and so pictures) connect as pages do: over TLS for a gophers
// address, through the proxy in force.
class DownloadConnectTest : public QObject {
    Q_OBJECT

    TestCertificates certificates;
    // Two certificates, so that one server can change its identity between two downloads.
    TestCertificates::Pair identity;
    TestCertificates::Pair other;

    // Runs an in-memory download to its end.
    static std::unique_ptr<Download> fetch(const QString &address, const QString &host, quint16 port,
                                           const QString &selector)
    {
        std::unique_ptr<Download> download(Download::toMemory(address, 1024 * 1024));
        // Shorter than the 15 seconds waited below, so a silent server ends the download as failed
        // before fetch() gives up on it.
        download->silenceTimeoutMs = 10000;
        QSignalSpy finished(download.get(), &Download::finished);
        download->start(host, port, selector);
        // Null means only that no end came in time; a failed download is still returned, for its
        // state and message to be checked. wait() notices signals sent while it waits, so
        // finished() must come after start() has returned.
        if (!finished.wait(15000))
            return nullptr;
        return download;
    }

private slots:
    void initTestCase()
    {
        // A proxy set in the tester's environment would otherwise take the connections meant to be
        // direct.
        qunsetenv("ALL_PROXY");
        qunsetenv("all_proxy");
        if (!QSslSocket::supportsSsl())
            QSKIP("no TLS backend");
        identity = certificates.selfSigned(QStringLiteral("hole"));
        other = certificates.selfSigned(QStringLiteral("other"));
        QVERIFY(identity.valid() && other.valid());
        // Certificates are new each run: nothing kept from an earlier one.
        QFile::remove(Gopher::Connector::userTrustStore()->path());
    }

    void overTls()
    {
        TlsGopherServer server(identity);
        // The length is given in full: one byte 0x89 and 17 characters make 18. The escape stops
        // at "P", which is no hex digit.
        server.reply = QByteArray("\x89PNG picture bytes", 18);
        const auto download = fetch(server.address(QStringLiteral("/pic.png")), QStringLiteral("127.0.0.1"),
                                    server.port(), QStringLiteral("/pic.png"));
        QVERIFY(download);
        QCOMPARE(download->state(), Download::State::Finished);
        QCOMPARE(download->data(), server.reply);
        QCOMPARE(server.requests, QList<QByteArray>{"/pic.png\r\n"});

        // Another certificate on the same server: refused, nothing asked.
        server.setIdentity(other);
        // Relies on the first download having left its certificate in the trust store for this
        // address, so the order of the two fetches matters.
        const auto refused = fetch(server.address(QStringLiteral("/pic.png")), QStringLiteral("127.0.0.1"),
                                   server.port(), QStringLiteral("/pic.png"));
        QVERIFY(refused);
        QCOMPARE(refused->state(), Download::State::Failed);
        QVERIFY2(refused->errorString().contains(u"has changed"), qPrintable(refused->errorString()));
        // Still the one request from before: the refusal comes before the selector is sent.
        QCOMPARE(server.requests.size(), 1);
    }

    void throughProxy()
    {
        TestGopherServer server;
        server.setDefaultReply("file bytes");
        Socks5Proxy proxy;
        qputenv("ALL_PROXY", proxy.url().toUtf8());
        // An .onion name has no ordinary DNS address, so the bytes can arrive only if the name is
        // handed to the proxy unresolved.
        const auto download = fetch(server.address(QStringLiteral("/f")), QStringLiteral("files.onion"),
                                    server.port(), QStringLiteral("/f"));
        // Unset before the checks, since a failing one returns at once and would leave the proxy
        // set for the next test.
        qunsetenv("ALL_PROXY");
        QVERIFY(download);
        QCOMPARE(download->state(), Download::State::Finished);
        QCOMPARE(download->data(), QByteArray("file bytes"));
        QCOMPARE(proxy.asked.size(), 1);
        QCOMPARE(proxy.asked.first().host, u"files.onion"_qs);
    }

    // A proxy that is not there ends the download with a message, in time.
    void deadProxy()
    {
        // This server is up and reachable directly, so its empty request list at the end shows
        // that the download did not go round the dead proxy.
        TestGopherServer server;
        qputenv("ALL_PROXY", "socks5h://127.0.0.1:9");
        const auto download = fetch(server.address(QStringLiteral("/f")), QStringLiteral("127.0.0.1"), server.port(),
                                    QStringLiteral("/f"));
        qunsetenv("ALL_PROXY");
        QVERIFY(download);
        QCOMPARE(download->state(), Download::State::Failed);
        QVERIFY2(download->errorString().contains(u"proxy"), qPrintable(download->errorString()));
        QVERIFY(server.requests.isEmpty());
    }
};

QTEST_GUILESS_MAIN(DownloadConnectTest)
#include "tst_downloadconnect.moc"
