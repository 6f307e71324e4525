#pragma once

#include <QByteArray>
#include <QString>

// An update bundle is trusted only when its signed manifest (see Manifest.h)
// carries a valid minisign signature of `publicKey` and describes exactly
// what is in the bundle folder.
namespace BundleVerification {

bool verify(const QString &bundleDir, const QByteArray &publicKey, QString *error = nullptr);

} // namespace BundleVerification
