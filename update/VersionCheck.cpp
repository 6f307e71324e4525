#include "app/AppDelegate.h"

#include "base/TextRules.h"
#include "update/HttpFetch.h"
#include "update/Install.h"
#include "update/UpdateWorkers.h"
#include "update/Version.h"
#include "update/WindowFit.h"

#include "ui_UpdateNoNewWindow.h"
#include "ui_UpdateSearchingWindow.h"
#include "ui_UpdateWindow.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QIcon>
#include <QLabel>
#include <QMainWindow>
#include <QStringDecoder>

namespace {

struct CheckResult {
    AppDelegate::UpdateCheckOutcome outcome = AppDelegate::UpdateCheckOutcome::Failed;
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
    case Failure::ClosedEarly:
        return QObject::tr("The update server %1 closed the connection before it had answered.").arg(host);
    case Failure::TooLarge:
        return QObject::tr("The version file on %1 is too long to be a version number.").arg(host);
    case Failure::Cancelled: return QObject::tr("The check was stopped.");
    case Failure::SinkFailed:
    case Failure::Other:
    case Failure::None: break;
    }
    return QObject::tr("The update server %1 could not be reached: %2.").arg(host, reply.errorText);
}

CheckResult runVersionCheck(const QString &host, const QByteArray &publicKey, int timeoutMs,
                            const std::atomic<bool> *cancelled)
{
    using Outcome = AppDelegate::UpdateCheckOutcome;
    if (host.isEmpty())
        return {Outcome::Off, {}, QObject::tr("It was built without an update server.")};
    if (publicKey.isEmpty())
        return {Outcome::Off, {}, QObject::tr("It was built without a key to check updates with.")};
    HttpFetch::Options options;
    options.timeoutMs = timeoutMs;
    options.bypassCache = true;
    options.cancelled = cancelled;
    // A version is a few bytes; anything longer is not one, and reading on
    // would let whoever is on the way fill the memory.
    options.maxBytes = AppDelegate::updateVersionFileMaxBytes;
    const HttpFetch::Reply reply =
        HttpFetch::fetch(QUrl(QStringLiteral("http://") + host + QStringLiteral("/projects/quillmere/ver.txt")), options);
    // An error page is no version; its status says more than its text.
    const QString errorStatus =
        QObject::tr("The update server %1 answered with the error %2.").arg(host).arg(reply.status);
    if (!reply.answered)
        return {Outcome::Failed, {},
                reply.failure == HttpFetch::Failure::TooLarge && reply.status >= 400 ? errorStatus
                                                                                    : failureText(reply, host)};
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(reply.body);
    const QString version = TextRules::trimmed(text).toString();
    if (decoder.hasError() || !UpdateVersion::isWellFormed(version))
        return {Outcome::Failed, {},
                reply.status >= 400
                    ? errorStatus
                    : QObject::tr("The version file on %1 does not hold a version number.").arg(host)};
    return {AppDelegate::versionIsGreaterThan(version, AppDelegate::localVersion()) ? Outcome::Newer
                                                                                    : Outcome::NotNewer,
            version, {}};
}

void makeKeyAndOrderFront(QWidget *window)
{
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

void AppDelegate::deleteUpdateWorkers(UpdateWorkers *workers)
{
    delete workers;
}

void AppDelegate::loadUpdateWindows()
{
    updateWorkers.reset(new UpdateWorkers);
    updateHomeFolder = QDir::homePath();
    updateVolumesFolder = Install::defaultVolumesFolder();
    updateApplicationsFolder = Install::defaultApplicationsFolder();
    // Not quit(): it asks every window to close and gives up when one
    // refuses. The new copy already runs, so this one ends whatever a
    // window would say.
    updateQuit = [] { QCoreApplication::exit(0); };
    // A trial run (and the test suite) can point the check elsewhere, or turn
    // it off with an empty value; what is installed must still carry the
    // built-in key's signature.
    if (qEnvironmentVariableIsSet("QUILLMERE_UPDATE_HOST"))
        updateHost = qEnvironmentVariable("QUILLMERE_UPDATE_HOST");

    // The windows belong to the main window and go with it.
    auto *offer = new UpdateOfferDialog(window, [this] { return !updateRunning; });
    Ui::UpdateWindow offerUi;
    offerUi.setupUi(offer);
    UpdateWindow = offer;
    UpdateButton = offerUi.UpdateButton;
    LaterButton = offerUi.LaterButton;
    ProgressUpdate = offerUi.ProgressUpdate;
    progressLabel = offerUi.progressLabel;
    ErrImage = offerUi.ErrImage;
    NrmlImage = offerUi.NrmlImage;
    NrmlImage->setPixmap(QIcon(QStringLiteral(":/icons/quillmere.svg")).pixmap(64, 64));
    ErrImage->setPixmap(QIcon(QStringLiteral(":/icons/failed.svg")).pixmap(24, 24));
    ErrImage->setHidden(true);
    progressLabel->setHidden(true);
    ProgressUpdate->setHidden(true);
    connect(UpdateButton, &QPushButton::clicked, this, &AppDelegate::updateClicked);
    connect(LaterButton, &QPushButton::clicked, offer, &QWidget::close);

    auto *searching = new QDialog(window);
    Ui::UpdateSearchingWindow searchingUi;
    searchingUi.setupUi(searching);
    UpdateSearchingWindow = searching;
    ProgressSearchUpdate = searchingUi.ProgressSearchUpdate;

    auto *noNew = new QDialog(window);
    Ui::UpdateNoNewWindow noNewUi;
    noNewUi.setupUi(noNew);
    noNewUi.versionLabel->setText(tr("You are running the newest version, %1.").arg(localVersion()));
    UpdateNoNewWindow = noNew;
    connect(noNewUi.okButton, &QPushButton::clicked, noNew, &QDialog::accept);

    // Their texts must stay whole in any font as progress appears.
    for (QWidget *updateWindow : {UpdateWindow, UpdateSearchingWindow, UpdateNoNewWindow})
        WindowFit::keepContentsWhole(updateWindow);

    // The menu item lives in the main window's description; reach it by name.
    if (auto *action = window->findChild<QAction *>(QStringLiteral("actionCheckForUpdates")))
        connect(action, &QAction::triggered, this, &AppDelegate::updateCheckClicked);
}

QString AppDelegate::localVersion()
{
    return UpdateVersion::local();
}

bool AppDelegate::versionIsGreaterThan(const QString &a, const QString &b)
{
    return UpdateVersion::isGreaterThan(a, b);
}

void AppDelegate::checkForUpdates()
{
    UpdateWorkers *workers = updateWorkers.get();
    workers->checks.start([this, workers, host = updateHost, key = updatePublicKey, timeout = updateTimeoutMs] {
        const CheckResult result = runVersionCheck(host, key, timeout, &workers->cancelled);
        QMetaObject::invokeMethod(
            this, [this, result] { updateCheckFinished(result.outcome, result.version, result.reason); },
            Qt::QueuedConnection);
    });
}

void AppDelegate::updateCheckClicked()
{
    if (updaterbasegui)
        return;
    updaterbasegui = true;
    // Posted before the check starts, so it is always shown before the answer.
    QMetaObject::invokeMethod(this, [this] { makeKeyAndOrderFront(UpdateSearchingWindow); }, Qt::QueuedConnection);
    ProgressSearchUpdate->setRange(0, 0);
    checkForUpdates();
}

void AppDelegate::updateCheckFinished(UpdateCheckOutcome outcome, const QString &offeredVersion, const QString &reason)
{
    if (outcome == UpdateCheckOutcome::Newer) {
        // What the window offers is what the update must turn out to be.
        updateOfferedVersion = offeredVersion;
        if (updaterbasegui) {
            UpdateSearchingWindow->close();
            updaterbasegui = false;
        }
        makeKeyAndOrderFront(UpdateWindow);
    } else if (updaterbasegui) {
        // One answer window, with the words for what the check came to.
        auto *headline = UpdateNoNewWindow->findChild<QLabel *>(QStringLiteral("upToDateLabel"));
        auto *details = UpdateNoNewWindow->findChild<QLabel *>(QStringLiteral("versionLabel"));
        switch (outcome) {
        case UpdateCheckOutcome::Failed:
            headline->setText(tr("Quillmere could not check for updates."));
            details->setText(reason);
            break;
        case UpdateCheckOutcome::Off:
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
