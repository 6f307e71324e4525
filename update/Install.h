#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Installing a downloaded update image: attach it, find the volume and the
// bundle on it, verify the bundle's signature, put it in place of the
// installed copy, detach the image and delete the download. No user
// interface; runs on the update's worker thread.
namespace Install {

struct Settings {
    QString volumesFolder;   // where images are attached
    QString volumeName;      // mount point name for the image
    QString applicationsFolder;
    QByteArray publicKey;    // minisign key the bundle must be signed with
    QString offeredVersion;  // the version the check offered; the signature must name it
    QString runningVersion;  // ... and it must be newer than this one
};

struct Outcome {
    bool installed = false;
    QString bundleName; // name of the installed bundle, on success
    QString error;      // why it failed (for debugging; the user sees one text)
};

QString defaultVolumesFolder();
QString defaultApplicationsFolder();

// Makes a free mount point in `volumesFolder` and mounts the image there
// with squashfuse; the mount point, or nullopt when the tool fails.
std::optional<QString> attach(const QString &image, const QString &volumesFolder, const QString &volumeName);
// Path of the first entry (listing order) whose name contains "Quillmere"
// in any case; empty when there is none.
QString findUpdateVolume(const QString &volumesFolder);
// Name of the first entry (listing order) of the volume ending in ".app";
// empty when there is none.
QString findNewBundle(const QString &volume);
// Puts a copy of `newBundle` at `installedCopy`. The old installed copy
// stays in place until the new one is complete, and stays when the copy
// fails.
bool replaceInstalledCopy(const QString &newBundle, const QString &installedCopy, QString *error = nullptr);
// Unmounts the volume, which ends its squashfuse process, and removes its
// empty mount point; errors are ignored.
void detach(const QString &volume);

// The whole install. Whatever fails, nothing it attached stays attached.
Outcome run(const QString &downloadFile, const Settings &settings);

} // namespace Install
