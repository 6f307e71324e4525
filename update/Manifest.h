#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The manifest of an application bundle: one line per entry, so that a
// signature over it covers every file, folder and link of the bundle.
//
//   quillmere-manifest 1
//   KIND MODE SIZE DIGEST PATH [TARGET]
//
// KIND is d (folder), f (file) or l (symbolic link); MODE the permission
// bits as four octal digits; SIZE the byte count of a file or link target
// (0 for folders); DIGEST the lowercase hex SHA-256 of a file ("-"
// otherwise); PATH the path relative to the bundle ("." for the bundle
// itself); TARGET the link's target, for links only. In PATH and TARGET
// every byte outside 0x21..0x7E and every "%" is written as %XX (capitals).
// Lines end in LF. The bundle itself comes first, then the other entries
// sorted by their raw path bytes. The signature folder and its two files
// are not listed. Any other kind of entry (device, pipe, socket) makes the
// bundle unusable.
namespace Manifest {

inline constexpr char signatureFolder[] = ".signature";
inline constexpr char manifestPath[] = ".signature/manifest";
inline constexpr char signaturePath[] = ".signature/manifest.minisig";

// Manifest of the bundle folder as it is on disk; nullopt (and a reason)
// when the folder cannot be read completely or holds an unusable entry.
std::optional<QByteArray> compute(const QString &bundleDir, QString *error = nullptr);

// Checks a manifest's form: header, kinds, clean relative paths in order,
// and that no link can lead out of the bundle (absolute targets, or ".."
// beyond the top, also by way of other links). The reason on failure.
bool isSound(const QByteArray &manifest, QString *error = nullptr);

} // namespace Manifest
