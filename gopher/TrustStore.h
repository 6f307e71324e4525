#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>

#include <optional>

// Certificates of TLS servers that no trusted authority vouches for, trusted
// on first use: the SHA-256 fingerprint each host and port showed first is
// kept, and a later different one is refused until the user trusts it
// deliberately. One line per server, "host port fingerprint", in
// known-certificates in the program's data folder, rewritten whole and
// atomically under a lock file (two running copies may add at once).
namespace Gopher {

class TrustStore {
public:
    // The user's store (~/.local/share/Quillmere/known-certificates).
    TrustStore();
    explicit TrustStore(const QString &path);

    QString path() const { return file; }

    enum class Verdict {
        FirstUse, // nothing kept for the server: kept now, trusted
        Known,    // the certificate kept for it
        Changed,  // another one is kept: refused
    };
    // Checks a certificate against the one kept for host and port, keeping
    // it when there is none (and when that cannot be written, trusting it
    // for now all the same).
    Verdict check(const QString &host, quint16 port, const QSslCertificate &certificate);

    // The fingerprint kept for host and port (hex, lower case).
    std::optional<QByteArray> kept(const QString &host, quint16 port) const;

    // Keeps this certificate for host and port in place of any other: the
    // user has chosen to trust it. False when the file cannot be written.
    bool trust(const QString &host, quint16 port, const QSslCertificate &certificate);
    bool trust(const QString &host, quint16 port, const QByteArray &fingerprint);
    // Forgets what is kept for host and port.
    bool forget(const QString &host, quint16 port);

    // Authorities trusted beside the system's (none but in tests).
    QList<QSslCertificate> extraAuthorities;

    // The SHA-256 fingerprint of a certificate, hex, lower case.
    static QByteArray fingerprint(const QSslCertificate &certificate);
    // As shown to the user: "SHA-256 AB:CD:...".
    static QString shownFingerprint(const QByteArray &fingerprint);

private:
    bool change(const QString &host, quint16 port, const std::optional<QByteArray> &fingerprint);

    QString file;
};

} // namespace Gopher
