// Times fetching a 64 MiB text over TLS and over plain TCP on loopback with
// the program's transfer (no rendering), servers on a thread of their own:
//   bench_tls [--repeat N] [PLAIN_PORT TLS_PORT]
// prints the best seconds of each and their ratio (the goal: TLS at most
// 1.5 times plain). The servers are socat (OpenSSL) in front of "cat" of
// the text, so both sides are as fast as they come; without socat, the
// test servers on a thread of their own (Qt's TLS server encrypts a whole
// reply before sending any, so that measures the server more than the
// client). With two ports, servers on 127.0.0.1 elsewhere serve the text.
#include "gopher/Connector.h"
#include "gopher/Transfer.h"
#include "support/TestCertificates.h"
#include "support/TestGopherServer.h"
#include "support/TlsGopherServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>

namespace {

double fetchSeconds(const Gopher::Endpoint &endpoint, qint64 expected)
{
    Gopher::Transfer transfer;
    QEventLoop loop;
    qint64 size = -1;
    QObject::connect(&transfer, &Gopher::Transfer::finished, &loop, [&](const QByteArray &data) {
        size = data.size();
        loop.quit();
    });
    QObject::connect(&transfer, &Gopher::Transfer::failed, &loop, [&](long code, const QString &why) {
        std::fprintf(stderr, "failed (%ld): %s\n", code, qPrintable(why));
        loop.quit();
    });
    QElapsedTimer timer;
    timer.start();
    transfer.start(endpoint, "/big.txt\r\n");
    loop.exec();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    // -2: any size will do (a server elsewhere).
    return size == expected || (expected == -2 && size > 0) ? seconds : -1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int repeat = 5;
    QStringList args = app.arguments().mid(1);
    if (args.size() >= 2 && args.at(0) == u"--repeat") {
        repeat = std::max(1, args.at(1).toInt());
        args = args.mid(2);
    }
    const quint16 plainPort = args.size() == 2 ? quint16(args.at(0).toUInt()) : 0;
    const quint16 tlsPort = args.size() == 2 ? quint16(args.at(1).toUInt()) : 0;

    TestCertificates certificates;
    const TestCertificates::Pair identity = certificates.selfSigned(QStringLiteral("bench"));
    if (!identity.valid()) {
        std::fprintf(stderr, "no certificate (is openssl installed?)\n");
        return 1;
    }
    QFile::remove(Gopher::Connector::userTrustStore()->path());

    QByteArray text;
    const QByteArray line = "All work and no play makes a long text over a loopback connection.\r\n";
    while (text.size() < 64 * 1024 * 1024)
        text += line;

    QThread serverThread;
    serverThread.start();
    QObject anchor;
    anchor.moveToThread(&serverThread);
    TestGopherServer *plain = nullptr;
    TlsGopherServer *tls = nullptr;
    // socat in front of cat, when it is installed.
    QTemporaryDir scratch;
    QList<QProcess *> socats;
    quint16 socatPlain = 0;
    quint16 socatTls = 0;
    if (!plainPort && !QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty()) {
        QFile file(scratch.filePath(QStringLiteral("big.txt")));
        QFile both(scratch.filePath(QStringLiteral("identity.pem")));
        QFile key(identity.keyFile);
        QFile certificate(identity.certificateFile);
        if (file.open(QIODevice::WriteOnly) && both.open(QIODevice::WriteOnly) && key.open(QIODevice::ReadOnly)
            && certificate.open(QIODevice::ReadOnly)) {
            file.write(text);
            file.close();
            both.write(key.readAll() + certificate.readAll());
            both.close();
            const auto freePort = [] {
                QTcpServer probe;
                probe.listen(QHostAddress::LocalHost, 0);
                return probe.serverPort();
            };
            socatPlain = freePort();
            socatTls = freePort();
            const QString cat = QStringLiteral("EXEC:cat %1").arg(file.fileName());
            for (const QString &listen :
                 {QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr,fork").arg(socatPlain),
                  QStringLiteral("OPENSSL-LISTEN:%1,bind=127.0.0.1,reuseaddr,fork,cert=%2,verify=0")
                      .arg(socatTls)
                      .arg(both.fileName())}) {
                auto *socat = new QProcess;
                socat->setProcessChannelMode(QProcess::ForwardedErrorChannel);
                socat->start(QStringLiteral("socat"), {listen, cat});
                socats.append(socat);
            }
            QThread::msleep(300);
        }
    }
    if (!plainPort && !socatPlain) {
        QMetaObject::invokeMethod(&anchor, [&] {
            plain = new TestGopherServer;
            plain->setDefaultReply(text);
            tls = new TlsGopherServer(identity);
            tls->reply = text;
        }, Qt::BlockingQueuedConnection);
    }
    const quint16 toPlain = plain ? plain->port() : socatPlain ? socatPlain : plainPort;
    const quint16 toTls = tls ? tls->port() : socatTls ? socatTls : tlsPort;
    const qint64 expected = plain ? text.size() : -2;

    double bestPlain = 1e9;
    double bestTls = 1e9;
    for (int run = 0; run < repeat; ++run) {
        const double p = fetchSeconds({QStringLiteral("127.0.0.1"), toPlain, false}, expected);
        const double t = fetchSeconds({QStringLiteral("127.0.0.1"), toTls, true}, expected);
        if (p < 0 || t < 0) {
            for (QProcess *socat : socats) {
                socat->kill();
                socat->waitForFinished(2000);
            }
            return 1;
        }
        bestPlain = std::min(bestPlain, p);
        bestTls = std::min(bestTls, t);
    }
    std::printf("64 MiB text (%s), best of %d: plain %.3f s, TLS %.3f s, TLS/plain %.2f (goal <= 1.50)\n",
                plain ? "test servers" : "socat", repeat, bestPlain, bestTls, bestTls / bestPlain);
    for (QProcess *socat : socats) {
        socat->terminate();
        socat->waitForFinished(2000);
        delete socat;
    }

    QMetaObject::invokeMethod(&anchor, [&] {
        delete plain;
        delete tls;
    }, Qt::BlockingQueuedConnection);
    serverThread.quit();
    serverThread.wait();
    return 0;
}
