#pragma once

#include <QByteArray>
#include <QString>

// An update bundle is trusted only when its signed manifest (see Manifest.h)
// carries a valid minisign signature of `publicKey` and describes exactly
// what is in the bundle folder.
namespace BundleVerification {

// `signedVersion`, when given, receives the version the signature names
// (its trusted comment "Quillmere VERSION"); empty when it names none.
bool verify(const QString &bundleDir, const QByteArray &publicKey, QString *error = nullptr,
            QString *signedVersion = nullptr);

// The version named by a trusted comment of the form "Quillmere VERSION";
// empty for any other comment.
QString versionOfComment(const QByteArray &trustedComment);

} // namespace BundleVerification
