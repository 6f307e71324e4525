/*
 * Decides whether a bundle folder is exactly what its signed manifest lists. verify() goes from
 * cheap to costly: the folders must exist, the signature must hold over the manifest's bytes, the
 * manifest must be well formed, and only then is the whole bundle hashed and compared. The first
 * check that does not hold ends it with a reason in `error`. The signed version is merely
 * reported; comparing it with an offer is the caller's part.
 */
#include "update/BundleVerification.h"

#include "update/Manifest.h"
#include "update/Minisign.h"

#include <QFile>

#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads a regular file that is not a link, up to `limit` bytes.
std::optional<QByteArray> readPlainFile(const QByteArray &path, qint64 limit)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    // Asked of the open descriptor, so the answer is about the very file that is read below.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > limit) {
        ::close(fd);
        return std::nullopt;
    }
    QByteArray data;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // The limit is tested again while reading, since the file may have grown after fstat().
        if (n < 0 || data.size() + n > limit) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        data.append(buffer, n);
    }
    ::close(fd);
    return data;
}

} // namespace

QString BundleVerification::versionOfComment(const QByteArray &trustedComment)
{
    static const QByteArray prefix = "Quillmere ";
    if (!trustedComment.startsWith(prefix))
        return QString();
    const QByteArray version = trustedComment.mid(prefix.size());
    // One word of printable ASCII, as the release script writes it.
    for (const char c : version) {
        // A second word spoils the whole version: "Quillmere 1.2 beta" gives an empty string, not
        // "1.2".
        if (c <= ' ' || c > '~')
            return QString();
    }
    return QString::fromLatin1(version);
}

bool BundleVerification::verify(const QString &bundleDir, const QByteArray &publicKey, QString *error,
                                QString *signedVersion)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    const QByteArray root = QFile::encodeName(bundleDir);
    struct stat st {};
    const QByteArray folder = root + '/' + Manifest::signatureFolder;
    if (::lstat(root.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail(QStringLiteral("the bundle is not a folder"));
    if (::lstat(folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail(QStringLiteral("the bundle is not signed"));
    // The limits are 64 MiB for the manifest and 64 KiB for the signature.
    const auto manifest = readPlainFile(root + '/' + Manifest::manifestPath, qint64(64) << 20);
    const auto signature = readPlainFile(root + '/' + Manifest::signaturePath, 64 << 10);
    if (!manifest || !signature)
        return fail(QStringLiteral("the bundle is not signed"));
    QByteArray trustedComment;
    if (!Minisign::verify(*manifest, *signature, publicKey, &trustedComment))
        return fail(QStringLiteral("the signature does not hold"));
    QString why;
    if (!Manifest::isSound(*manifest, &why))
        return fail(why);
    const auto actual = Manifest::compute(bundleDir, &why);
    if (!actual)
        return fail(why);
    // Manifest text is sorted and has one form, so comparing bytes finds added, missing and
    // changed entries alike.
    if (*actual != *manifest)
        return fail(QStringLiteral("the bundle differs from its manifest"));
    // Written only on success; after a failure the caller's string is as it was.
    if (signedVersion)
        *signedVersion = versionOfComment(trustedComment);
    return true;
}
