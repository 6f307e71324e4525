#include "update/Install.h"

#include "update/BundleVerification.h"
#include "update/Version.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStandardPaths>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <new>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Two minutes, for a started tool to finish; the wait for its start has QProcess's own limit.
constexpr int toolTimeoutMs = 120000;

// Runs a tool with an argument list (no shell) and waits for it; its exit
// status, or nullopt when it could not be started or did not end in time.
std::optional<int> runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    // nullopt means that the tool's effect is unknown, which callers treat differently from an
    // exit status that reports failure.
    if (!process.waitForStarted())
        return std::nullopt;
    if (!process.waitForFinished(toolTimeoutMs)) {
        process.kill();
        // Waits for the killed process to be gone, so that QProcess is not destroyed with it still
        // running.
        process.waitForFinished();
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return process.exitCode();
}

bool writeAll(int fd, const char *data, ssize_t size)
{
    while (size > 0) {
        // write() may take fewer bytes than offered: if 40000 of 65536 go out, the next pass sends
        // the remaining 25536. A call interrupted by a signal is repeated.
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// Copies a tree: folders and files with their permission bits, symbolic
// links as links. The destination must not exist.
bool copyTree(const QByteArray &from, const QByteArray &to)
{
    struct stat st {};
    if (::lstat(from.constData(), &st) != 0)
        return false;
    const mode_t mode = st.st_mode & 07777;
    if (S_ISLNK(st.st_mode)) {
        QByteArray target(st.st_size > 0 ? st.st_size + 1 : 4096, Qt::Uninitialized);
        const ssize_t n = ::readlink(from.constData(), target.data(), target.size());
        if (n < 0 || n >= target.size())
            return false;
        target.truncate(n);
        return ::symlink(target.constData(), to.constData()) == 0;
    }
    if (S_ISDIR(st.st_mode)) {
        if (::mkdir(to.constData(), 0700) != 0)
            return false;
        DIR *dir = ::opendir(from.constData());
        if (!dir)
            return false;
        bool ok = true;
        while (const dirent *d = ::readdir(dir)) {
            const QByteArray name(d->d_name);
            if (name == "." || name == "..")
                continue;
            if (!copyTree(from + '/' + name, to + '/' + name)) {
                ok = false;
                break;
            }
        }
        ::closedir(dir);
        // Permissions last, so that a read-only folder could still be filled.
        return ok && ::chmod(to.constData(), mode) == 0;
    }
    if (!S_ISREG(st.st_mode))
        return false;
    // On the heap: a thread_local buffer would be part of every thread's
    // static TLS, zeroed at each thread start of the process.
    constexpr std::size_t BufferSize = 1 << 16;
    const std::unique_ptr<char[]> storage(new (std::nothrow) char[BufferSize]);
    char *const buffer = storage.get();
    if (!buffer)
        return false;
    const int in = ::open(from.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return false;
    const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(in, buffer, BufferSize);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (!writeAll(out, buffer, n)) {
            ok = false;
            break;
        }
    }
    ok = ::fchmod(out, mode) == 0 && ok;
    ok = ::close(out) == 0 && ok;
    ::close(in);
    return ok;
}

// Removes a tree without following links, also read-only folders in it.
bool removeTree(const QByteArray &path)
{
    struct stat st {};
    // A path that is already gone counts as removed, so cleaning up works even if the copy never
    // got as far as making it.
    if (::lstat(path.constData(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return ::unlink(path.constData()) == 0;
    ::chmod(path.constData(), (st.st_mode & 07777) | S_IRWXU);
    // The owner's bits added above make it possible to list and empty a read-only folder. A
    // failure in one entry is remembered, but the others are still removed.
    bool ok = true;
    if (DIR *dir = ::opendir(path.constData())) {
        while (const dirent *d = ::readdir(dir)) {
            const QByteArray name(d->d_name);
            if (name != "." && name != "..")
                ok = removeTree(path + '/' + name) && ok;
        }
        ::closedir(dir);
    }
    return ::rmdir(path.constData()) == 0 && ok;
}

QByteArray siblingName(const QByteArray &path, const char *purpose)
{
    // The new name lies in the same folder, so that rename() stays within one file system.
    // "/a/Q.app" with "new" becomes "/a/.Q.app.new-" and a random number in base 36. Without a
    // slash the index is -1, which makes the folder empty and the name the whole path.
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = path.left(slash + 1);
    const QByteArray name = path.mid(slash + 1);
    return folder + '.' + name + '.' + purpose + '-'
        + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
}

} // namespace

QString Install::defaultVolumesFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // The runtime folder is used only if it really exists; otherwise the volumes go below the
    // cache folder.
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return runtime + QStringLiteral("/Quillmere/Volumes");
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/Quillmere/Volumes");
}

QString Install::defaultApplicationsFolder()
{
    return QDir::homePath() + QStringLiteral("/Applications");
}

std::optional<QString> Install::attach(const QString &image, const QString &volumesFolder, const QString &volumeName)
{
    if (!QDir().mkpath(volumesFolder))
        return std::nullopt;
    // Like a second attach on other systems, an occupied name gets a number.
    QString mountPoint = volumesFolder + u'/' + volumeName;
    // rmdir() in the condition frees a name held by an empty leftover folder; a mounted or filled
    // one cannot be removed and counts as occupied. The names tried are the plain one, then "NAME
    // 1" up to "NAME 99".
    for (int i = 1; QFileInfo::exists(mountPoint) && !QDir().rmdir(mountPoint); ++i) {
        if (i > 99)
            return std::nullopt;
        mountPoint = volumesFolder + u'/' + volumeName + u' ' + QString::number(i);
    }
    if (!QDir().mkdir(mountPoint))
        return std::nullopt;
    const auto status = runTool(QStringLiteral("squashfuse"), {image, mountPoint});
    // An empty optional also differs from 0, so this covers a tool that did not run to its end as
    // well as one that reported failure.
    if (status != 0) {
        // A tool that was stopped may have mounted the image all the same.
        if (!status)
            detach(mountPoint);
        QDir().rmdir(mountPoint);
        return std::nullopt;
    }
    return mountPoint;
}

QString Install::findUpdateVolume(const QString &volumesFolder)
{
    const QDir folder(volumesFolder);
    // Unsorted and with hidden entries: the first match is whatever the file system lists first.
    const QStringList names = folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                               QDir::Unsorted);
    for (const QString &name : names) {
        if (name.contains(QLatin1String("Quillmere"), Qt::CaseInsensitive))
            return folder.filePath(name);
    }
    return QString();
}

QString Install::findNewBundle(const QString &volume)
{
    const QStringList names = QDir(volume).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                                     QDir::Unsorted);
    for (const QString &name : names) {
        // Gives the bare name, since run() needs it both on the volume and in the applications
        // folder.
        if (name.endsWith(QLatin1String(".app"), Qt::CaseSensitive))
            return name;
    }
    return QString();
}

bool Install::replaceInstalledCopy(const QString &newBundle, const QString &installedCopy, QString *error)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    const QFileInfo installed(installedCopy);
    if (!QDir().mkpath(installed.absolutePath()))
        return fail(QStringLiteral("cannot make the applications folder"));
    const QByteArray target = QFile::encodeName(installedCopy);
    // The copy is completed under a hidden name next to the target, so up to the swap a failure
    // costs no more than this staging tree.
    const QByteArray staging = siblingName(target, "new");
    if (!copyTree(QFile::encodeName(newBundle), staging)) {
        removeTree(staging);
        return fail(QStringLiteral("cannot copy the new bundle"));
    }
    struct stat st {};
    // lstat() also finds a link that points nowhere, so such a link counts as an installed copy.
    // Only ENOENT means that the place is free for a plain rename.
    if (::lstat(target.constData(), &st) != 0) {
        if (errno != ENOENT || ::rename(staging.constData(), target.constData()) != 0) {
            removeTree(staging);
            return fail(QStringLiteral("cannot put the new bundle in place"));
        }
        return true;
    }
    // Swap in one step where the file system can; else move the old copy
    // aside, move the new one in, and move the old one back on failure.
    if (::renameat2(AT_FDCWD, staging.constData(), AT_FDCWD, target.constData(), RENAME_EXCHANGE) == 0) {
        // After the exchange the staging name holds the old copy, so this removes the old one, not
        // the new.
        removeTree(staging);
        return true;
    }
    const QByteArray aside = siblingName(target, "old");
    if (::rename(target.constData(), aside.constData()) != 0) {
        removeTree(staging);
        return fail(QStringLiteral("cannot move the installed copy aside"));
    }
    if (::rename(staging.constData(), target.constData()) != 0) {
        ::rename(aside.constData(), target.constData());
        removeTree(staging);
        return fail(QStringLiteral("cannot put the new bundle in place"));
    }
    // The new copy is already in place, so trouble in removing the old one does not fail the
    // install.
    removeTree(aside);
    return true;
}

void Install::detach(const QString &volume)
{
    // fusermount3, or fusermount where only the older one is installed.
    auto unmount = [&volume](QStringList arguments) {
        arguments += volume;
        auto status = runTool(QStringLiteral("fusermount3"), arguments);
        // The older tool is tried only when the first gave no exit status; a reported failure
        // stands.
        if (!status)
            status = runTool(QStringLiteral("fusermount"), arguments);
        return status == 0;
    };
    // A volume kept busy (a file browser looking in) is let go of lazily, so
    // that it is gone from the mount folder before the next attempt.
    if (!unmount({QStringLiteral("-u")}))
        unmount({QStringLiteral("-u"), QStringLiteral("-z")});
    // rmdir() takes only an empty folder that is no longer a mount point, so a volume still
    // mounted keeps its contents.
    QDir().rmdir(volume);
}

Install::Outcome Install::run(const QString &downloadFile, const Settings &settings)
{
    Outcome outcome;
    const std::optional<QString> attached = attach(downloadFile, settings.volumesFolder, settings.volumeName);
    if (!attached) {
        outcome.error = QStringLiteral("the image cannot be attached");
        return outcome;
    }
    // Each attempt attaches anew; what a failed one leaves attached (a mount
    // and a squashfuse process) would pile up and could later be taken for
    // the update volume.
    bool detached = false;
    // Covers each early return below. It captures `detached` by reference, so the flag must be
    // declared before it and set once the detaching is done.
    const auto detachOnFailure = qScopeGuard([&] {
        if (!detached)
            detach(*attached);
    });

    // Searches the folder by name instead of using the mount point from attach(), so it may come
    // upon another volume; both are detached at the end in that case.
    const QString volume = findUpdateVolume(settings.volumesFolder);
    if (volume.isEmpty()) {
        outcome.error = QStringLiteral("no update volume");
        return outcome;
    }
    const QString bundleName = findNewBundle(volume);
    if (bundleName.isEmpty()) {
        outcome.error = QStringLiteral("no bundle on the update volume");
        return outcome;
    }
    QString signedVersion;
    if (!BundleVerification::verify(volume + u'/' + bundleName, settings.publicKey, &outcome.error, &signedVersion))
        return outcome;
    // A valid signature alone would let anyone on the way replay an older
    // signed release.
    if (signedVersion.isEmpty() || signedVersion != settings.offeredVersion) {
        outcome.error = QStringLiteral("the bundle is signed as version \"%1\", the offer was \"%2\"")
                            .arg(signedVersion, settings.offeredVersion);
        return outcome;
    }
    if (!UpdateVersion::isGreaterThan(signedVersion, settings.runningVersion)) {
        outcome.error = QStringLiteral("the bundle's version %1 is not newer than the running %2")
                            .arg(signedVersion, settings.runningVersion);
        return outcome;
    }
    // The target takes the bundle's name from the volume, so it replaces an installed copy of that
    // same name.
    const bool replaced = replaceInstalledCopy(volume + u'/' + bundleName,
                                               settings.applicationsFolder + u'/' + bundleName, &outcome.error);
    detach(volume);
    if (QDir::cleanPath(volume) != QDir::cleanPath(*attached))
        detach(*attached);
    detached = true;
    // Reached whether or not the replacement worked; the early returns above leave the download
    // where it is.
    QFile::remove(downloadFile);
    if (!replaced)
        return outcome;
    outcome.installed = true;
    outcome.bundleName = bundleName;
    return outcome;
}
