/*
 * Remembers certificate fingerprints in a text file and judges a server's certificate against
 * them. Lookups parse the file afresh through readLines, so no parsed copy can go stale when
 * another process writes. The trust, forget and first-use paths all end in change, which drops the
 * server's old line and appends the new one, or none when forgetting.
 */
#include "gopher/TrustStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

namespace Gopher {

namespace {

// Far more than any user's servers; a larger file is not the program's.
constexpr qint64 MaxFileSize = 4 * 1024 * 1024;

// Lower-casing gives Example.ORG and example.org on port 70 the same key, "example.org 70". The
// single space matches how readLines joins its first two fields.
QByteArray keyFor(const QString &host, quint16 port)
{
    return host.toLower().toUtf8() + ' ' + QByteArray::number(port);
}

// The kept lines by "host port".
QList<std::pair<QByteArray, QByteArray>> readLines(const QString &path)
{
    QList<std::pair<QByteArray, QByteArray>> lines;
    QFile file(path);
    // A missing file yields an empty list, the same as a store with nothing kept.
    if (!QFileInfo(path).isFile() || QFileInfo(path).size() > MaxFileSize || !file.open(QIODevice::ReadOnly))
        return lines;
    const QByteArray all = file.readAll();
    for (const QByteArray &line : all.split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(' ');
        // A SHA-256 digest in hex is 64 characters. Lines of another shape are skipped here, so
        // they also vanish at the next rewrite.
        if (fields.size() != 3 || fields.at(2).size() != 64)
            continue;
        lines.append({fields.at(0) + ' ' + fields.at(1), fields.at(2)});
    }
    return lines;
}

} // namespace

TrustStore::TrustStore()
    : TrustStore(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                 + QStringLiteral("/Quillmere/known-certificates"))
{
}

TrustStore::TrustStore(const QString &path) : file(path)
{
}

QByteArray TrustStore::fingerprint(const QSslCertificate &certificate)
{
    return certificate.digest(QCryptographicHash::Sha256).toHex();
}

QString TrustStore::shownFingerprint(const QByteArray &fingerprint)
{
    QString shown = QStringLiteral("SHA-256 ");
    const QByteArray upper = fingerprint.toUpper();
    // Two hex digits per step: "ab12cd" becomes "SHA-256 AB:12:CD".
    for (qsizetype i = 0; i < upper.size(); i += 2) {
        if (i > 0)
            shown += u':';
        shown += QLatin1StringView(upper.mid(i, 2));
    }
    return shown;
}

std::optional<QByteArray> TrustStore::kept(const QString &host, quint16 port) const
{
    const QByteArray key = keyFor(host, port);
    for (const auto &[name, print] : readLines(file)) {
        if (name == key)
            return print;
    }
    return std::nullopt;
}

TrustStore::Verdict TrustStore::check(const QString &host, quint16 port, const QSslCertificate &certificate)
{
    const QByteArray print = fingerprint(certificate);
    // A Changed verdict returns before change runs, so the kept line survives until trust replaces
    // it.
    if (const std::optional<QByteArray> known = kept(host, port))
        return *known == print ? Verdict::Known : Verdict::Changed;
    change(host, port, print);
    return Verdict::FirstUse;
}

bool TrustStore::trust(const QString &host, quint16 port, const QSslCertificate &certificate)
{
    return change(host, port, fingerprint(certificate));
}

bool TrustStore::trust(const QString &host, quint16 port, const QByteArray &print)
{
    if (print.size() != 64)
        return false;
    // check compares bytes with the lower-case output of toHex, so upper-case digits kept here
    // would read as Changed.
    return change(host, port, print.toLower());
}

bool TrustStore::forget(const QString &host, quint16 port)
{
    return change(host, port, std::nullopt);
}

bool TrustStore::change(const QString &host, quint16 port, const std::optional<QByteArray> &print)
{
    // A host name with white space in it could not be read back.
    if (host.isEmpty() || host.contains(QRegularExpression(QStringLiteral("\\s"))))
        return false;
    const QFileInfo info(file);
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    QLockFile lock(file + QStringLiteral(".lock"));
    if (!lock.tryLock(2000))
        return false;
    // Read again under the lock: another copy of the program may have added one.
    QList<std::pair<QByteArray, QByteArray>> lines = readLines(file);
    const QByteArray key = keyFor(host, port);
    // kept returns the first match, so an old line left in place would win over the one appended
    // below.
    lines.removeIf([&key](const auto &line) { return line.first == key; });
    if (print)
        lines.append({key, *print});
    QSaveFile save(file);
    if (!save.open(QIODevice::WriteOnly))
        return false;
    for (const auto &[name, value] : lines)
        save.write(name + ' ' + value + '\n');
    // commit also fails if an earlier write did, which is why the loop ignores the results; the
    // old file then stays.
    return save.commit();
}

} // namespace Gopher
