#include "update/Updater.h"

#include "base/Settings.h"
#include "downloads/DiskRoom.h"
#include "downloads/SafeSave.h"
#include "update/HttpFetch.h"
#include "update/Install.h"
#include "update/UpdateWorkers.h"
#include "update/WriteOut.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>

#include <sys/stat.h>

// Everything the worker needs, copied on the main thread when it starts.
struct Updater::Job {
    QUrl imageUrl;
    int timeoutMs = 15000;
    QString downloadFile;
    std::int64_t maxBytes = 0;
    std::int64_t keepFreeBytes = 0;
    // The image an earlier attempt left (its path and identity), which may
    // be replaced; anything else under the name is kept.
    QString ownImage;
    QString ownImageId;
    Install::Settings install;
};

namespace {

const QString ownImageKey = QStringLiteral("update/imageFile");
const QString ownImageIdKey = QStringLiteral("update/imageId");

// What tells our own file from one put in its place since: the entry
// itself (never what a link points to), its inode, size and time.
QString fileIdentity(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return QString();
    return QStringLiteral("%1:%2:%3:%4.%5")
        .arg(quint64(st.st_dev))
        .arg(quint64(st.st_ino))
        .arg(qint64(st.st_size))
        .arg(qint64(st.st_mtim.tv_sec))
        .arg(qint64(st.st_mtim.tv_nsec));
}

// A bar leaves its busy (animating) state; a determinate bar keeps its value.
void stopAnimation(QProgressBar *bar)
{
    if (bar->minimum() == 0 && bar->maximum() == 0) {
        bar->setRange(0, 1);
        bar->setValue(0);
    }
}

} // namespace

void Updater::updateClicked()
{
    UpdateButton->setEnabled(false);
    LaterButton->setEnabled(false);
    ErrImage->setHidden(true);
    progressLabel->setHidden(false);
    ProgressUpdate->setHidden(false);
    ProgressUpdate->setRange(0, 0); // indeterminate and animating
    progressLabel->setText(QStringLiteral("Connecting..."));
    progressLabel->setToolTip(QString());
    running = true;

    Job job;
    job.imageUrl = QUrl(QStringLiteral("http://") + host + QStringLiteral("/downloads/Quillmere-Alpha.dmg"));
    job.timeoutMs = timeoutMs;
    job.downloadFile = homeFolder + QStringLiteral("/Downloads/Quillmere-Alpha.dmg");
    job.maxBytes = imageMaxBytes;
    job.keepFreeBytes = keepFreeBytes;
    {
        const auto settings = Settings::open();
        job.ownImage = settings->value(ownImageKey).toString();
        job.ownImageId = settings->value(ownImageIdKey).toString();
    }
    job.install = Install::Settings{volumesFolder,  volumeName,     applicationsFolder,
                                    publicKey,      offeredVersion, localVersion()};
    workers->procedure.start([this, job] { runUpdateProcedure(job); });
}

void Updater::runUpdateProcedure(const Job &job)
{
    const std::atomic<bool> &cancelled = workers->cancelled;
    auto post = [this](auto &&call) { QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection); };
    auto fail = [&](const QString &reason) { post([this, reason] { updateFailed(reason); }); };

    HttpFetch::Options options;
    options.timeoutMs = job.timeoutMs;
    options.cancelled = &cancelled;
    options.method = HttpFetch::Method::Head;
    const HttpFetch::Reply head = HttpFetch::fetch(job.imageUrl, options);
    if (!head.answered)
        return fail(tr("The update server could not be reached (%1).").arg(head.errorText));
    const std::int64_t announced = head.contentLength;
    const QString tooLarge = tr("The update is larger than %1.")
                                 .arg(QLocale::c().formattedDataSize(job.maxBytes, 0,
                                                                     QLocale::DataSizeTraditionalFormat));
    if (announced > job.maxBytes)
        return fail(tooLarge);
    post([this, announced] { updateTransferStarted(announced); });

    // The image is saved like every download: into a part file that takes
    // the name only when complete, never written through what is planted
    // at the name. Only an image of our own is replaced; a file of the
    // user's (or a link) under the name stays, and the image takes a free
    // name beside it.
    SafeSave::Writer writer;
    const bool ours = !job.ownImage.isEmpty() && QFileInfo(job.ownImage).absolutePath()
            == QFileInfo(job.downloadFile).absolutePath()
        && !job.ownImageId.isEmpty() && fileIdentity(job.ownImage) == job.ownImageId;
    const QFileInfo name(job.downloadFile);
    if (!(ours ? writer.open(job.ownImage) : writer.openFree(name.absolutePath(), name.fileName(), {})))
        return fail(tr("The update cannot be saved in %1: %2.").arg(name.absolutePath(), writer.errorString()));

    bytesWritten.store(0);
    DiskRoom room(name.absolutePath(), job.keepFreeBytes);
    bool noRoom = false;
    WriteOut::Stream out(
        announced, bytesWritten, WriteOut::steadySeconds,
        [&](const WriteOut::Report &r) {
            post([this, r] { updateProgressReport(r.announced, r.percentage, r.speed); });
        },
        [&](const char *bytes, qsizetype count) {
            if (!room.roomFor(count)) {
                noRoom = true;
                return false;
            }
            return writer.write(bytes, count);
        });
    options.method = HttpFetch::Method::Get;
    options.maxBytes = job.maxBytes;
    options.sink = [&](const char *bytes, qint64 count) { return out.write(bytes, count); };
    const HttpFetch::Reply get = HttpFetch::fetch(job.imageUrl, options);
    if (!get.answered) {
        // A part of an image is of no use; nothing stays under the name.
        writer.discard();
        if (get.failure == HttpFetch::Failure::TooLarge)
            return fail(tooLarge);
        if (noRoom)
            return fail(tr("The disk would have less than %1 free.")
                            .arg(QLocale::c().formattedDataSize(job.keepFreeBytes, 0,
                                                                QLocale::DataSizeTraditionalFormat)));
        if (get.failure == HttpFetch::Failure::SinkFailed)
            return fail(tr("The update cannot be saved: %1.").arg(writer.errorString()));
        return fail(tr("The download of the update broke off (%1).").arg(get.errorText));
    }
    if (!writer.commit())
        return fail(tr("The update cannot be saved: %1.").arg(writer.errorString()));
    const QString downloadFile = writer.path();
    const QString identity = fileIdentity(downloadFile);
    post([downloadFile, identity] {
        const auto settings = Settings::open();
        settings->setValue(ownImageKey, downloadFile);
        settings->setValue(ownImageIdKey, identity);
    });
    post([this] { updateTransferFinished(); });
    if (cancelled.load())
        return;

    const Install::Outcome outcome = Install::run(downloadFile, job.install);
    if (!outcome.installed)
        return fail(outcome.error);
    const QString installedCopy = job.install.applicationsFolder + u'/' + outcome.bundleName;
    post([this, installedCopy] { updateRestart(installedCopy); });
}

void Updater::updateTransferStarted(std::int64_t announcedSize)
{
    if (announcedSize > 0) {
        ProgressUpdate->setRange(0, 100);
        ProgressUpdate->setValue(0);
    }
    progressLabel->setText(QStringLiteral("0% | 0.00 mb/s"));
}

void Updater::updateProgressReport(std::int64_t announcedSize, double percentage, double speed)
{
    if (announcedSize > 0) {
        // The text tells the truth past 100 %; the bar cannot show more than full.
        ProgressUpdate->setValue(int(std::clamp(percentage, 0.0, 100.0)));
        progressLabel->setText(QString::asprintf("%.0f%% | %.2f mb/s", percentage, speed));
    } else {
        progressLabel->setText(
            QString::asprintf("%.2f MB | %.2f mb/s", double(bytesWritten.load()) / 1048576.0, speed));
    }
}

void Updater::updateTransferFinished()
{
    ProgressUpdate->setValue(100);
    progressLabel->setText(QStringLiteral("100% | Installing..."));
}

void Updater::updateFailed(const QString &reason)
{
    stopAnimation(ProgressUpdate);
    ProgressUpdate->setHidden(true);
    ErrImage->setHidden(false);
    NrmlImage->setHidden(false);
    progressLabel->setText(QStringLiteral("Update failed."));
    // The one failure text stays; why, for whoever asks, as a sentence.
    QString why = reason;
    if (!why.isEmpty()) {
        why[0] = why[0].toUpper();
        if (!why.endsWith(u'.'))
            why += u'.';
    }
    progressLabel->setToolTip(why);
    UpdateButton->setEnabled(true);
    LaterButton->setEnabled(true);
    running = false;
}

void Updater::updateRestart(const QString &installedCopy)
{
    progressLabel->setText(QStringLiteral("Restarting..."));
    stopAnimation(ProgressUpdate);
    // The new copy is in place either way; if it cannot be started, say so
    // and keep this one running rather than leave the user with nothing.
    if (!QProcess::startDetached(installedCopy + QStringLiteral("/AppRun"), {}))
        return updateFailed(tr("The new copy could not be started."));
    // The update is over: the offer window may close now like any other.
    running = false;
    quit();
}
