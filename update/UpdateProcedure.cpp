#include "app/AppDelegate.h"

#include "update/HttpFetch.h"
#include "update/Install.h"
#include "update/UpdateWorkers.h"
#include "update/WriteOut.h"

#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>

// Everything the worker needs, copied on the main thread when it starts.
struct AppDelegate::UpdateJob {
    QUrl imageUrl;
    int timeoutMs = 15000;
    QString downloadFile;
    Install::Settings install;
};

namespace {

// A bar leaves its busy (animating) state; a determinate bar keeps its value.
void stopAnimation(QProgressBar *bar)
{
    if (bar->minimum() == 0 && bar->maximum() == 0) {
        bar->setRange(0, 1);
        bar->setValue(0);
    }
}

} // namespace

void AppDelegate::updateClicked()
{
    UpdateButton->setEnabled(false);
    LaterButton->setEnabled(false);
    ErrImage->setHidden(true);
    progressLabel->setHidden(false);
    ProgressUpdate->setHidden(false);
    ProgressUpdate->setRange(0, 0); // indeterminate and animating
    progressLabel->setText(QStringLiteral("Connecting..."));
    updateRunning = true;

    UpdateJob job;
    job.imageUrl = QUrl(QStringLiteral("http://") + updateHost + QStringLiteral("/downloads/Quillmere-Alpha.dmg"));
    job.timeoutMs = updateTimeoutMs;
    job.downloadFile = updateHomeFolder + QStringLiteral("/Downloads/Quillmere-Alpha.dmg");
    job.install = Install::Settings{updateVolumesFolder,  updateVolumeName,     updateApplicationsFolder,
                                    updatePublicKey,      updateOfferedVersion, localVersion()};
    updateWorkers->procedure.start([this, job] { runUpdateProcedure(job); });
}

void AppDelegate::runUpdateProcedure(const UpdateJob &job)
{
    const std::atomic<bool> &cancelled = updateWorkers->cancelled;
    auto post = [this](auto &&call) { QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection); };
    auto fail = [&] { post([this] { updateFailed(); }); };

    HttpFetch::Options options;
    options.timeoutMs = job.timeoutMs;
    options.cancelled = &cancelled;
    options.method = HttpFetch::Method::Head;
    const HttpFetch::Reply head = HttpFetch::fetch(job.imageUrl, options);
    if (!head.answered)
        return fail();
    const std::int64_t announced = head.contentLength;
    post([this, announced] { updateTransferStarted(announced); });

    QFile file(job.downloadFile);
    // When the file cannot be made, the write-out still runs (and reports);
    // the attach then finds nothing usable and fails.
    const bool writable = file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
    updateBytesWritten.store(0);
    options.method = HttpFetch::Method::Get;
    const HttpFetch::Reply get = HttpFetch::fetch(job.imageUrl, options);
    if (!get.answered) {
        file.close();
        return fail();
    }
    const bool written = WriteOut::run(get.body, writable ? &file : nullptr, announced, updateBytesWritten,
                                       WriteOut::steadySeconds, [&](const WriteOut::Report &r) {
                                           post([this, r] { updateProgressReport(r.announced, r.percentage, r.speed); });
                                       });
    file.close();
    if (!written || (writable && file.error() != QFileDevice::NoError)) {
        // A half-written image is of no use; do not leave it filling the disk.
        file.remove();
        return fail();
    }
    post([this] { updateTransferFinished(); });
    if (cancelled.load())
        return;

    const Install::Outcome outcome = Install::run(job.downloadFile, job.install);
    if (!outcome.installed)
        return fail();
    const QString installedCopy = job.install.applicationsFolder + u'/' + outcome.bundleName;
    post([this, installedCopy] { updateRestart(installedCopy); });
}

void AppDelegate::updateTransferStarted(std::int64_t announcedSize)
{
    if (announcedSize > 0) {
        ProgressUpdate->setRange(0, 100);
        ProgressUpdate->setValue(0);
    }
    progressLabel->setText(QStringLiteral("0% | 0.00 mb/s"));
}

void AppDelegate::updateProgressReport(std::int64_t announcedSize, double percentage, double speed)
{
    if (announcedSize > 0) {
        // The text tells the truth past 100 %; the bar cannot show more than full.
        ProgressUpdate->setValue(int(std::clamp(percentage, 0.0, 100.0)));
        progressLabel->setText(QString::asprintf("%.0f%% | %.2f mb/s", percentage, speed));
    } else {
        progressLabel->setText(
            QString::asprintf("%.2f MB | %.2f mb/s", double(updateBytesWritten.load()) / 1048576.0, speed));
    }
}

void AppDelegate::updateTransferFinished()
{
    ProgressUpdate->setValue(100);
    progressLabel->setText(QStringLiteral("100% | Installing..."));
}

void AppDelegate::updateFailed()
{
    stopAnimation(ProgressUpdate);
    ProgressUpdate->setHidden(true);
    ErrImage->setHidden(false);
    NrmlImage->setHidden(false);
    progressLabel->setText(QStringLiteral("Update failed."));
    UpdateButton->setEnabled(true);
    LaterButton->setEnabled(true);
    updateRunning = false;
}

void AppDelegate::updateRestart(const QString &installedCopy)
{
    progressLabel->setText(QStringLiteral("Restarting..."));
    stopAnimation(ProgressUpdate);
    // The new copy is in place either way; if it cannot be started, say so
    // and keep this one running rather than leave the user with nothing.
    if (!QProcess::startDetached(installedCopy + QStringLiteral("/AppRun"), {}))
        return updateFailed();
    // The update is over: the offer window may close now like any other.
    updateRunning = false;
    updateQuit();
}
