#include "base/Settings.h"
#include "gopher/Connector.h"
#include "gopher/FailureDescription.h"
#include "gopher/Transfer.h"
#include "support/RunUntil.h"
#include "support/Socks5Proxy.h"
#include "support/TestCertificates.h"
#include "support/TestGopherServer.h"
#include "support/TlsGopherServer.h"

#include <QDir>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace {

// How one transfer ended.
struct Outcome {
    bool finished = false;
    QByteArray data;
    long code = 0;
    QString description;
    QByteArray refused; // the refused certificate's fingerprint
};

Outcome fetch(const Gopher::Endpoint &endpoint, const QByteArray &request,
              const std::optional<Gopher::Proxy> &proxy = std::nullopt)
{
    Outcome outcome;
    bool ended = false;
    Gopher::Transfer transfer;
    transfer.setTimeout(10000);
    QObject::connect(&transfer, &Gopher::Transfer::finished, [&](const QByteArray &data) {
        outcome.finished = true;
        outcome.data = data;
        ended = true;
    });
    QObject::connect(&transfer, &Gopher::Transfer::failed, [&](long code, const QString &description) {
        outcome.code = code;
        outcome.description = description;
        ended = true;
    });
    if (proxy) {
        // The transfer's connector takes the proxy from the settings; a test
        // proxy goes in through the environment's variable.
        qputenv("ALL_PROXY", proxy->text.toUtf8());
    }
    transfer.start(endpoint, request);
    runUntil([&] { return ended; }, 15000);
    outcome.refused = transfer.refusedFingerprint();
    if (proxy)
        qunsetenv("ALL_PROXY");
    return outcome;
}

Gopher::Proxy socks(const Socks5Proxy &proxy, const QString &scheme)
{
    return *Gopher::parseProxy(proxy.url(scheme));
}

} // namespace

class ConnectorTest : public QObject {
    Q_OBJECT

    TestCertificates certificates;
    TestCertificates::Pair authority;
    TestCertificates::Pair first;
    TestCertificates::Pair second;
    TestCertificates::Pair vouched;
    TestCertificates::Pair expired;
    std::shared_ptr<Gopher::TrustStore> store;

private slots:
    void initTestCase()
    {
        qunsetenv("ALL_PROXY");
        qunsetenv("all_proxy");
        qunsetenv("NO_PROXY");
        qunsetenv("no_proxy");
        if (!QSslSocket::supportsSsl())
            QSKIP("no TLS backend");
        authority = certificates.selfSigned(QStringLiteral("authority"));
        first = certificates.selfSigned(QStringLiteral("first"));
        second = certificates.selfSigned(QStringLiteral("second"));
        vouched = certificates.signedBy(authority, QStringLiteral("vouched"), 365);
        expired = certificates.signedBy(authority, QStringLiteral("expired"), -1);
        QVERIFY(authority.valid() && first.valid() && second.valid() && vouched.valid() && expired.valid());
        store = Gopher::Connector::userTrustStore();
        store->extraAuthorities = {authority.certificate};
    }

    void init()
    {
        QFile::remove(store->path());
    }

    // First use keeps the fingerprint; the same certificate again is
    // trusted; another one is refused before a request is sent, with both
    // fingerprints, until it is trusted deliberately.
    void trustOnFirstUse()
    {
        TlsGopherServer server(first);
        const Gopher::Endpoint endpoint{QStringLiteral("127.0.0.1"), server.port(), true};

        Outcome outcome = fetch(endpoint, "/x\r\n");
        QVERIFY2(outcome.finished, qPrintable(outcome.description));
        QCOMPARE(outcome.data, server.reply);
        QCOMPARE(server.requests, QList<QByteArray>{"/x\r\n"});
        QCOMPARE(store->kept(QStringLiteral("127.0.0.1"), server.port()),
                 std::optional(Gopher::TrustStore::fingerprint(first.certificate)));

        outcome = fetch(endpoint, "/y\r\n");
        QVERIFY2(outcome.finished, qPrintable(outcome.description));
        QCOMPARE(server.requests.size(), 2);

        server.setIdentity(second);
        outcome = fetch(endpoint, "/z\r\n");
        QVERIFY(!outcome.finished);
        QCOMPARE(outcome.code, long(EKEYREJECTED));
        QCOMPARE(server.requests.size(), 2); // nothing sent
        QCOMPARE(outcome.refused, Gopher::TrustStore::fingerprint(second.certificate));
        const QString was = Gopher::TrustStore::shownFingerprint(Gopher::TrustStore::fingerprint(first.certificate));
        const QString now = Gopher::TrustStore::shownFingerprint(Gopher::TrustStore::fingerprint(second.certificate));
        QVERIFY2(outcome.description.contains(was) && outcome.description.contains(now),
                 qPrintable(outcome.description));
        const QString words = Gopher::describeFailure({outcome.code, server.address(), 0, 30000, outcome.description});
        QCOMPARE(words, outcome.description);
        // The kept one stays kept.
        QCOMPARE(store->kept(QStringLiteral("127.0.0.1"), server.port()),
                 std::optional(Gopher::TrustStore::fingerprint(first.certificate)));

        QVERIFY(store->trust(QStringLiteral("127.0.0.1"), server.port(), outcome.refused));
        outcome = fetch(endpoint, "/z\r\n");
        QVERIFY2(outcome.finished, qPrintable(outcome.description));
        QCOMPARE(server.requests.last(), QByteArray("/z\r\n"));
    }

    // What the connector offers for a deliberate trust is the refused one.
    void refusedFingerprintIsOffered()
    {
        TlsGopherServer server(second);
        QVERIFY(store->trust(QStringLiteral("127.0.0.1"), server.port(), first.certificate));
        Gopher::Connector connector;
        QSignalSpy failed(&connector, &Gopher::Connector::failed);
        connector.open({QStringLiteral("127.0.0.1"), server.port(), true});
        QVERIFY(failed.wait(10000));
        QCOMPARE(failed.first().at(0).toLongLong(), qint64(EKEYREJECTED));
        QCOMPARE(connector.refusedFingerprint(), Gopher::TrustStore::fingerprint(second.certificate));
    }

    // A receiver may delete the connector (a page load does, as it ends):
    // the words it is given stay whole.
    void receiverDeletesTheConnector()
    {
        TlsGopherServer server(second);
        QVERIFY(store->trust(QStringLiteral("127.0.0.1"), server.port(), first.certificate));
        auto *connector = new Gopher::Connector;
        QString words;
        bool ended = false;
        connect(connector, &Gopher::Connector::failed, this, [&](long, const QString &description) {
            delete connector;
            // What the connector held, if the words were still its, is
            // overwritten by the next blocks of its size.
            std::vector<std::unique_ptr<char[]>> blocks;
            for (int i = 0; i < 8; ++i) {
                blocks.emplace_back(new char[sizeof(Gopher::Connector)]);
                std::memset(blocks.back().get(), 0, sizeof(Gopher::Connector));
            }
            words = description;
            ended = true;
        });
        connector->open({QStringLiteral("127.0.0.1"), server.port(), true});
        runUntil([&] { return ended; }, 15000);
        QVERIFY(ended);
        QVERIFY2(words.startsWith(u"The certificate of ") && words.contains(u"has changed"), qPrintable(words));
    }

    // A certificate a trusted authority signed is taken as it is, and not
    // kept; an expired one is refused.
    void authorities()
    {
        TlsGopherServer good(vouched);
        Outcome outcome = fetch({QStringLiteral("127.0.0.1"), good.port(), true}, "\r\n");
        QVERIFY2(outcome.finished, qPrintable(outcome.description));
        QVERIFY(!store->kept(QStringLiteral("127.0.0.1"), good.port()));

        TlsGopherServer old(expired);
        outcome = fetch({QStringLiteral("127.0.0.1"), old.port(), true}, "\r\n");
        QVERIFY(!outcome.finished);
        QCOMPARE(outcome.code, long(EKEYEXPIRED));
        QVERIFY2(outcome.description.contains(u"expired"), qPrintable(outcome.description));
        QVERIFY(old.requests.isEmpty());
        QVERIFY(!store->kept(QStringLiteral("127.0.0.1"), old.port()));
    }

    // TLS to a server that speaks plain Gopher fails in words.
    void handshakeWithPlainServer()
    {
        QTcpServer plain;
        QVERIFY(plain.listen(QHostAddress::LocalHost));
        connect(&plain, &QTcpServer::newConnection, this, [&plain] {
            QTcpSocket *socket = plain.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                socket->readAll();
                socket->write("3Not a TLS server\t\terror.host\t1\r\n");
                socket->disconnectFromHost();
            });
        });
        const Outcome outcome = fetch({QStringLiteral("127.0.0.1"), plain.serverPort(), true}, "\r\n");
        QVERIFY(!outcome.finished);
        QCOMPARE(outcome.code, long(EPROTO));
        QVERIFY2(outcome.description.startsWith(u"The TLS handshake with 127.0.0.1 port"),
                 qPrintable(outcome.description));
    }

    // socks5h hands the proxy the name; socks5 looks it up here first.
    void socksNames_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("addressType");
        QTest::addColumn<bool>("reached");
        QTest::newRow("socks5h, onion name") << "socks5h" << "hole.onion" << 3 << true;
        QTest::newRow("socks5h, address") << "socks5h" << "127.0.0.1" << 1 << true;
        QTest::newRow("socks5, address") << "socks5" << "127.0.0.1" << 1 << true;
        // No lookup here knows the name: the proxy is never asked.
        QTest::newRow("socks5, onion name") << "socks5" << "hole.onion" << 0 << false;
    }
    void socksNames()
    {
        QFETCH(QString, scheme);
        QFETCH(QString, host);
        QFETCH(int, addressType);
        QFETCH(bool, reached);
        TestGopherServer server;
        server.setDefaultReply("iBehind the proxy\r\n");
        Socks5Proxy proxy;
        const Outcome outcome = fetch({host, server.port(), false}, "/hidden\r\n", socks(proxy, scheme));
        QCOMPARE(outcome.finished, reached);
        if (!reached) {
            QVERIFY(proxy.asked.isEmpty());
            QCOMPARE(outcome.code, long(ENXIO));
            QVERIFY2(outcome.description.contains(u"socks5h://"), qPrintable(outcome.description));
            return;
        }
        QCOMPARE(outcome.data, QByteArray("iBehind the proxy\r\n"));
        QCOMPARE(proxy.asked.size(), 1);
        QCOMPARE(proxy.asked.first().addressType, addressType);
        QCOMPARE(proxy.asked.first().host, host);
        QCOMPARE(proxy.asked.first().port, server.port());
        QCOMPARE(server.requests, QList<QByteArray>{"/hidden\r\n"});
    }

    // An onion name is never looked up here: without a socks5h proxy it
    // fails at once, in words.
    void onionWithoutProxy()
    {
        const Outcome outcome = fetch({QStringLiteral("Hole.ONION."), 70, false}, "\r\n");
        QCOMPARE(outcome.code, long(ENXIO));
        const QString words = Gopher::describeFailure({outcome.code, u"gopher://Hole.ONION./"_qs, 0, 30000, outcome.description});
        QVERIFY2(words.startsWith(u"Hole.ONION. is a Tor onion address"), qPrintable(words));
        QCOMPARE(Gopher::describeFailure({ENXIO, u"gopher://nosuch.example/"_qs, 0, 30000, u"Host not found"_qs}),
                 u"Host not found: nosuch.example"_qs);
    }

    // gophers:// goes through the proxy too, certificate check and all.
    void tlsThroughProxy()
    {
        TlsGopherServer server(first);
        Socks5Proxy proxy;
        const Outcome outcome = fetch({QStringLiteral("hole.onion"), server.port(), true}, "/x\r\n",
                                      socks(proxy, QStringLiteral("socks5h")));
        // The certificate names 127.0.0.1, not the onion name: trusted on first use.
        QVERIFY2(outcome.finished, qPrintable(outcome.description));
        QCOMPARE(proxy.asked.size(), 1);
        QCOMPARE(proxy.asked.first().host, u"hole.onion"_qs);
        QVERIFY(store->kept(QStringLiteral("hole.onion"), server.port()));
    }

    // A proxy that is not there, or refuses the server, fails in words.
    void proxyFailures()
    {
        TestGopherServer server;
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 deadPort = closed.serverPort();
        closed.close();
        Gopher::Proxy dead = *Gopher::parseProxy(QStringLiteral("socks5h://127.0.0.1:%1").arg(deadPort));
        Outcome outcome = fetch({QStringLiteral("127.0.0.1"), server.port(), false}, "\r\n", dead);
        QCOMPARE(outcome.code, long(EHOSTDOWN));
        QVERIFY2(outcome.description.contains(u"proxy 127.0.0.1 port %1"_qs.arg(deadPort)),
                 qPrintable(outcome.description));
        QVERIFY(server.requests.isEmpty());

        Socks5Proxy refusing;
        refusing.replyCode = 5;
        outcome = fetch({QStringLiteral("127.0.0.1"), server.port(), false}, "\r\n",
                        socks(refusing, QStringLiteral("socks5h")));
        QCOMPARE(outcome.code, long(ECONNREFUSED));
        QVERIFY(server.requests.isEmpty());
    }

    // NO_PROXY keeps a host off the proxy; the Proxy setting wins over
    // ALL_PROXY; a proxy of another kind is not gone around.
    void proxyChoice()
    {
        Socks5Proxy proxy;
        TestGopherServer server;
        const Gopher::Endpoint endpoint{QStringLiteral("127.0.0.1"), server.port(), false};

        qputenv("NO_PROXY", "example.org, 127.0.0.1");
        Outcome outcome = fetch(endpoint, "/direct\r\n", socks(proxy, QStringLiteral("socks5h")));
        qunsetenv("NO_PROXY");
        QVERIFY(outcome.finished);
        QVERIFY(proxy.asked.isEmpty());
        QCOMPARE(server.requests.size(), 1);

        auto settings = Settings::open();
        settings->setValue(Gopher::ProxySettingKey.toString(), proxy.url());
        settings->sync();
        qputenv("ALL_PROXY", "socks5h://127.0.0.1:9");
        outcome = fetch(endpoint, "/set\r\n");
        QVERIFY2(outcome.finished, qPrintable(outcome.description));
        QCOMPARE(proxy.asked.size(), 1);

        settings->setValue(Gopher::ProxySettingKey.toString(), QStringLiteral("none"));
        settings->sync();
        outcome = fetch(endpoint, "/none\r\n");
        QVERIFY2(outcome.finished, qPrintable(outcome.description));
        QCOMPARE(proxy.asked.size(), 1);

        settings->setValue(Gopher::ProxySettingKey.toString(), QStringLiteral("http://user:secret@proxy:3128"));
        settings->sync();
        outcome = fetch(endpoint, "/http\r\n");
        QCOMPARE(outcome.code, long(EPROTONOSUPPORT));
        QVERIFY(!outcome.description.contains(u"secret"));
        QVERIFY2(outcome.description.contains(u"the Proxy setting"), qPrintable(outcome.description));
        settings->remove(Gopher::ProxySettingKey.toString());
        settings->sync();
        qunsetenv("ALL_PROXY");
        QCOMPARE(server.requests.size(), 3);
    }

    void parseProxy_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("kind"); // -1: refused
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("socks5h") << "socks5h://127.0.0.1:9050" << int(Gopher::Proxy::Kind::Socks5h) << "127.0.0.1" << 9050;
        QTest::newRow("socks5, default port") << "SOCKS5://proxy" << int(Gopher::Proxy::Kind::Socks5) << "proxy" << 1080;
        QTest::newRow("with a user") << "socks5h://me:pw@proxy:1" << int(Gopher::Proxy::Kind::Socks5h) << "proxy" << 1;
        QTest::newRow("none") << "none" << int(Gopher::Proxy::Kind::None) << "" << 1080;
        QTest::newRow("empty") << " " << int(Gopher::Proxy::Kind::None) << "" << 1080;
        QTest::newRow("http") << "http://proxy:3128" << -1 << "" << 0;
        QTest::newRow("socks4") << "socks4://proxy:1080" << -1 << "" << 0;
        QTest::newRow("no host") << "socks5h://:1080" << -1 << "" << 0;
        QTest::newRow("bad port") << "socks5h://proxy:99999" << -1 << "" << 0;
        QTest::newRow("a path") << "socks5h://proxy:1080/x" << -1 << "" << 0;
    }
    void parseProxy()
    {
        QFETCH(QString, text);
        QFETCH(int, kind);
        QFETCH(QString, host);
        QFETCH(int, port);
        const std::optional<Gopher::Proxy> proxy = Gopher::parseProxy(text);
        QCOMPARE(proxy.has_value(), kind >= 0);
        if (!proxy)
            return;
        QCOMPARE(int(proxy->kind), kind);
        QCOMPARE(proxy->host, host);
        QCOMPARE(int(proxy->port), port);
        QVERIFY(!proxy->text.contains(u"pw"));
    }

    void noProxy_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("list");
        QTest::addColumn<bool>("bypassed");
        QTest::newRow("exact") << "gopher.example.org" << "gopher.example.org" << true;
        QTest::newRow("domain") << "a.example.org" << "example.org" << true;
        QTest::newRow("dot domain") << "a.example.org" << ".example.org" << true;
        QTest::newRow("star domain") << "a.example.org" << "*.example.org" << true;
        QTest::newRow("not a suffix of a label") << "badexample.org" << "example.org" << false;
        QTest::newRow("letter case, port") << "Example.ORG" << "localhost,example.org:70" << true;
        QTest::newRow("all") << "x.onion" << "*" << true;
        QTest::newRow("spaces and commas") << "127.0.0.1" << " localhost , 127.0.0.1 " << true;
        QTest::newRow("IPv6") << "::1" << "[::1]" << true;
        QTest::newRow("empty list") << "h" << "" << false;
        QTest::newRow("other host") << "x.onion" << "localhost" << false;
    }
    void noProxy()
    {
        QFETCH(QString, host);
        QFETCH(QString, list);
        QFETCH(bool, bypassed);
        QCOMPARE(Gopher::bypassesProxy(host, list), bypassed);
    }

    // The store survives reading back, keeps one line per server and ignores
    // what it did not write.
    void storeFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sub/known-certificates"));
        Gopher::TrustStore kept(path);
        QCOMPARE(kept.check(QStringLiteral("Host.example"), 70, first.certificate), Gopher::TrustStore::Verdict::FirstUse);
        QCOMPARE(kept.check(QStringLiteral("host.example"), 70, first.certificate), Gopher::TrustStore::Verdict::Known);
        QCOMPARE(kept.check(QStringLiteral("host.example"), 7070, second.certificate), Gopher::TrustStore::Verdict::FirstUse);
        QCOMPARE(kept.check(QStringLiteral("host.example"), 70, second.certificate), Gopher::TrustStore::Verdict::Changed);
        QVERIFY(kept.trust(QStringLiteral("host.example"), 70, second.certificate));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Append));
        file.write("garbage line\n");
        file.close();
        Gopher::TrustStore again(path);
        QCOMPARE(again.check(QStringLiteral("host.example"), 70, second.certificate), Gopher::TrustStore::Verdict::Known);
        QVERIFY(again.forget(QStringLiteral("host.example"), 7070));
        QVERIFY(!again.kept(QStringLiteral("host.example"), 7070));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll().count('\n'), 1);
        QVERIFY(!again.trust(QStringLiteral("two words"), 70, first.certificate));
    }
};

QTEST_GUILESS_MAIN(ConnectorTest)
#include "tst_connector.moc"
