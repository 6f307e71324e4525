/*
 * Runs the openssl command to write PEM files into a temporary folder, then reads them back as Qt
 * certificate and key objects. Both makers derive their file names from the given name, so a name
 * used twice overwrites the earlier files. A failed command is not reported as such: whatever
 * could not be read stays null, which valid() shows. The folder is removed with this object, so
 * the object has to outlive any use of the paths in a Pair.
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Certificates made at test time with the openssl command (EC keys: quick),
// for 127.0.0.1 and localhost.
class TestCertificates {
public:
    struct Pair {
        QSslCertificate certificate;
        QSslKey key;
        QString certificateFile;
        QString keyFile;
        bool valid() const { return !certificate.isNull() && !key.isNull(); }
    };

    // A certificate that signs itself.
    Pair selfSigned(const QString &name)
    {
        const QString base = dir.filePath(name);
        // -nodes leaves the key unencrypted, so load() can read it without a passphrase.
        run({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
             QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
             QStringLiteral("-keyout"), base + QStringLiteral(".key"), QStringLiteral("-out"),
             base + QStringLiteral(".pem"), QStringLiteral("-days"), QStringLiteral("3650"), QStringLiteral("-subj"),
             QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"), QString::fromLatin1(AltNames)});
        return load(base);
    }

    // A certificate signed by `authority` (a selfSigned pair), valid for
    // `days` from now; -1 has it expired already.
    Pair signedBy(const Pair &authority, const QString &name, int days)
    {
        const QString base = dir.filePath(name);
        run({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
             QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
             base + QStringLiteral(".key"), QStringLiteral("-out"), base + QStringLiteral(".csr"),
             QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")});
        // The alternative names go in through a file because openssl x509 does not carry
        // extensions over from a request unless told to.
        QFile extensions(base + QStringLiteral(".ext"));
        if (extensions.open(QIODevice::WriteOnly))
            extensions.write(QByteArray(AltNames) + '\n');
        // Closing flushes the line to disk before openssl, a separate process, reads it.
        extensions.close();
        run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), base + QStringLiteral(".csr"),
             QStringLiteral("-CA"), authority.certificateFile, QStringLiteral("-CAkey"), authority.keyFile,
             QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), base + QStringLiteral(".pem"),
             QStringLiteral("-days"), QString::number(days), QStringLiteral("-extfile"), extensions.fileName()});
        return load(base);
    }

private:
    static constexpr const char *AltNames = "subjectAltName=IP:127.0.0.1,DNS:localhost";

    void run(const QStringList &arguments)
    {
        QProcess openssl;
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.start(QStringLiteral("openssl"), arguments);
        // Blocks for at most 30 seconds; a command still running then is killed when the QProcess
        // is destroyed on return.
        openssl.waitForFinished(30000);
    }

    // A base ending in "hole" reads hole.pem and hole.key. A file that will not open leaves its
    // object null, while both paths are set regardless.
    Pair load(const QString &base)
    {
        Pair pair;
        pair.certificateFile = base + QStringLiteral(".pem");
        pair.keyFile = base + QStringLiteral(".key");
        QFile certificate(pair.certificateFile);
        if (certificate.open(QIODevice::ReadOnly))
            pair.certificate = QSslCertificate(certificate.readAll(), QSsl::Pem);
        QFile key(pair.keyFile);
        if (key.open(QIODevice::ReadOnly))
            pair.key = QSslKey(key.readAll(), QSsl::Ec, QSsl::Pem);
        return pair;
    }

    QTemporaryDir dir;
};
