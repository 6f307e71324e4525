/*
 * Runs a version check off the main thread and presents what came of it. checkForUpdates hands
 * copies of the settings to a pool task, runVersionCheck fetches and judges the version file
 * there, and a queued call brings the result back to updateCheckFinished. The flag updaterbasegui
 * marks that the user is waiting: without it, an outcome other than Newer shows nothing.
 */
#include "update/Updater.h"

#include "base/TextRules.h"
#include "update/HttpFetch.h"
#include "update/UpdateWorkers.h"
#include "update/Version.h"

#include <QLabel>
#include <QProgressBar>
#include <QStringDecoder>

namespace {

// Carries one check's result from the worker to the main thread; the queued call holds its own
// copy.
struct CheckResult {
    Updater::CheckOutcome outcome = Updater::CheckOutcome::Failed;
    QString version; // the version file's text
    QString reason;  // why it failed, in words
};

// Why a request got no answer, in words.
QString failureText(const HttpFetch::Reply &reply, const QString &host)
{
    using HttpFetch::Failure;
    switch (reply.failure) {
    case Failure::Refused: return QObject::tr("The update server %1 refused the connection.").arg(host);
    case Failure::HostNotFound: return QObject::tr("The update server %1 could not be found.").arg(host);
    case Failure::TimedOut: return QObject::tr("The update server %1 did not answer in time.").arg(host);
    case Failure::TooSlow:
        return QObject::tr("The update server %1 took too long to send the version file.").arg(host);
    case Failure::ClosedEarly:
        return QObject::tr("The update server %1 closed the connection before it had answered.").arg(host);
    case Failure::TooLarge:
        return QObject::tr("The version file on %1 is too long to be a version number.").arg(host);
    case Failure::Cancelled: return QObject::tr("The check was stopped.");
    // These have no wording of their own: they leave the switch and get the general sentence with
    // the request's own error text.
    case Failure::SinkFailed:
    case Failure::Other:
    case Failure::None: break;
    }
    return QObject::tr("The update server %1 could not be reached: %2.").arg(host, reply.errorText);
}

CheckResult runVersionCheck(const QString &host, const QByteArray &publicKey, int timeoutMs, int deadlineMs,
                            const std::atomic<bool> *cancelled)
{
    using Outcome = Updater::CheckOutcome;
    // The host is tested first, so a build that lacks both host and key names the missing server.
    if (host.isEmpty())
        return {Outcome::Off, {}, QObject::tr("It was built without an update server.")};
    if (publicKey.isEmpty())
        return {Outcome::Off, {}, QObject::tr("It was built without a key to check updates with.")};
    HttpFetch::Options options;
    // Two limits work together: at the default 15000 and 30000 ms, a server sending one byte every
    // 14 seconds never trips the first but is cut off by the second.
    options.timeoutMs = timeoutMs;
    options.deadlineMs = deadlineMs;
    options.bypassCache = true;
    // The UpdateWorkers destructor sets this flag before it waits, so that closing need not last
    // until the deadline.
    options.cancelled = cancelled;
    // A version is a few bytes; anything longer is not one, and reading on
    // would let whoever is on the way fill the memory.
    options.maxBytes = Updater::versionFileMaxBytes;
    const HttpFetch::Reply reply =
        HttpFetch::fetch(QUrl(QStringLiteral("http://") + host + QStringLiteral("/projects/quillmere/ver.txt")), options);
    // An error page is no version; its status says more than its text.
    const QString errorStatus =
        QObject::tr("The update server %1 answered with the error %2.").arg(host).arg(reply.status);
    // An error page longer than the limit arrives as TooLarge; with a status of 400 or more, the
    // status is reported instead of a version file that is too long.
    if (!reply.answered)
        return {Outcome::Failed, {},
                reply.failure == HttpFetch::Failure::TooLarge && reply.status >= 400 ? errorStatus
                                                                                    : failureText(reply, host)};
    // The bytes are decoded when the result becomes a QString, so hasError() means something only
    // after that.
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(reply.body);
    const QString version = TextRules::trimmed(text).toString();
    if (decoder.hasError() || !UpdateVersion::isWellFormed(version))
        return {Outcome::Failed, {},
                reply.status >= 400
                    ? errorStatus
                    : QObject::tr("The version file on %1 does not hold a version number.").arg(host)};
    // An equal or older published version counts as NotNewer.
    return {Updater::versionIsGreaterThan(version, Updater::localVersion()) ? Outcome::Newer : Outcome::NotNewer,
            version, {}};
}

// show() alone does not bring forward a window that is already visible, hence the other two calls.
void makeKeyAndOrderFront(QWidget *window)
{
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

void Updater::checkForUpdates()
{
    // The task must not go through `workers`: unique_ptr's reset() clears that pointer before it
    // deletes the pool, while tasks may still be running. The object behind the raw pointer lives
    // until its destructor has waited for them.
    UpdateWorkers *pool = workers.get();
    pool->checks.start([this, pool, server = host, key = publicKey, timeout = timeoutMs, deadline = checkDeadlineMs] {
        const CheckResult result = runVersionCheck(server, key, timeout, deadline, &pool->cancelled);
        // Windows may be touched only on the main thread, so the result is queued to this object.
        // Qt drops the call if the updater is destroyed before it is delivered.
        QMetaObject::invokeMethod(
            this, [this, result] { updateCheckFinished(result.outcome, result.version, result.reason); },
            Qt::QueuedConnection);
    });
}

void Updater::updateCheckClicked()
{
    if (updaterbasegui)
        return;
    updaterbasegui = true;
    // Posted before the check starts, so it is always shown before the answer.
    QMetaObject::invokeMethod(this, [this] { makeKeyAndOrderFront(UpdateSearchingWindow); }, Qt::QueuedConnection);
    // A range of 0 to 0 turns the bar into a busy indicator.
    ProgressSearchUpdate->setRange(0, 0);
    checkForUpdates();
}

void Updater::updateCheckFinished(CheckOutcome outcome, const QString &offeredVersion, const QString &reason)
{
    if (outcome == CheckOutcome::Newer) {
        // What the window offers is what the update must turn out to be.
        this->offeredVersion = offeredVersion;
        // A check made at start-up gets here with no searching window to close.
        if (updaterbasegui) {
            UpdateSearchingWindow->close();
            updaterbasegui = false;
        }
        makeKeyAndOrderFront(UpdateWindow);
    } else if (updaterbasegui) {
        // One answer window, with the words for what the check came to.
        auto *headline = UpdateNoNewWindow->findChild<QLabel *>(QStringLiteral("upToDateLabel"));
        // Both labels are found by object name; renaming one in the window's description would
        // make findChild return null here.
        auto *details = UpdateNoNewWindow->findChild<QLabel *>(QStringLiteral("versionLabel"));
        // Each case sets both labels, since the window is reused and would otherwise keep words
        // from an earlier answer.
        switch (outcome) {
        case CheckOutcome::Failed:
            headline->setText(tr("Quillmere could not check for updates."));
            details->setText(reason);
            break;
        case CheckOutcome::Off:
            headline->setText(tr("This build of Quillmere does not update itself."));
            details->setText(reason);
            break;
        default:
            headline->setText(tr("Quillmere is up to date."));
            details->setText(tr("You are running the newest version, %1.").arg(localVersion()));
            break;
        }
        UpdateSearchingWindow->hide();
        makeKeyAndOrderFront(UpdateNoNewWindow);
        updaterbasegui = false;
    }
}
