#include "app/AppDelegate.h"

#include "app/TextRules.h"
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
#include <QMainWindow>
#include <QStringDecoder>

namespace {

struct CheckResult {
    AppDelegate::UpdateCheckOutcome outcome = AppDelegate::UpdateCheckOutcome::Failed;
    QString version; // the version file's text
};

CheckResult runVersionCheck(const QString &host, const QByteArray &publicKey, int timeoutMs,
                            const std::atomic<bool> *cancelled)
{
    using Outcome = AppDelegate::UpdateCheckOutcome;
    if (host.isEmpty() || publicKey.isEmpty())
        return {};
    HttpFetch::Options options;
    options.timeoutMs = timeoutMs;
    options.bypassCache = true;
    options.cancelled = cancelled;
    const HttpFetch::Reply reply =
        HttpFetch::fetch(QUrl(QStringLiteral("http://") + host + QStringLiteral("/projects/quillmere/ver.txt")), options);
    if (!reply.answered)
        return {};
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(reply.body);
    if (decoder.hasError())
        return {};
    const QString version = TextRules::trimmed(text).toString();
    return {AppDelegate::versionIsGreaterThan(version, AppDelegate::localVersion()) ? Outcome::Newer
                                                                                    : Outcome::NotNewer,
            version};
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
            this, [this, result] { updateCheckFinished(result.outcome, result.version); }, Qt::QueuedConnection);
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

void AppDelegate::updateCheckFinished(UpdateCheckOutcome outcome, const QString &offeredVersion)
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
        UpdateSearchingWindow->hide();
        makeKeyAndOrderFront(UpdateNoNewWindow);
        updaterbasegui = false;
    }
}
