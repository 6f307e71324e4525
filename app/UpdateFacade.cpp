#include "app/AppDelegate.h"

#include <QAction>
#include <QCoreApplication>
#include <QMainWindow>

// The controller's update operations are the updater's; they forward.

std::unique_ptr<Updater> AppDelegate::makeUpdater()
{
    // Not quit(): it asks every window to close and gives up when one
    // refuses. The new copy already runs, so this one ends whatever a
    // window would say.
    return std::make_unique<Updater>([] { QCoreApplication::exit(0); });
}

void AppDelegate::loadUpdateWindows()
{
    updater->createWindows(window);
    // The menu item lives in the main window's description; reach it by name.
    if (auto *action = window->findChild<QAction *>(QStringLiteral("actionCheckForUpdates")))
        connect(action, &QAction::triggered, updater.get(), &Updater::updateCheckClicked);
}

void AppDelegate::checkForUpdates() { updater->checkForUpdates(); }
void AppDelegate::updateCheckClicked() { updater->updateCheckClicked(); }
void AppDelegate::updateCheckFinished(UpdateCheckOutcome outcome, const QString &offeredVersion, const QString &reason)
{
    updater->updateCheckFinished(outcome, offeredVersion, reason);
}
void AppDelegate::updateClicked() { updater->updateClicked(); }
void AppDelegate::updateFailed(const QString &reason) { updater->updateFailed(reason); }
void AppDelegate::updateTransferStarted(std::int64_t announcedSize) { updater->updateTransferStarted(announcedSize); }
void AppDelegate::updateProgressReport(std::int64_t announcedSize, double percentage, double speed)
{
    updater->updateProgressReport(announcedSize, percentage, speed);
}
void AppDelegate::updateTransferFinished() { updater->updateTransferFinished(); }
void AppDelegate::updateRestart(const QString &installedCopy) { updater->updateRestart(installedCopy); }
QString AppDelegate::localVersion() { return Updater::localVersion(); }
bool AppDelegate::versionIsGreaterThan(const QString &a, const QString &b) { return Updater::versionIsGreaterThan(a, b); }
