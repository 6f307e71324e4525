/*
 * Ties the Check for Updates actions of the browser windows to the updater and forwards the
 * controller's other update calls to it. A click goes through checkForUpdatesIn, which first
 * places the update windows and then tells the updater. That function asks each of the three
 * update windows whether it is visible, so they must exist before an action can fire.
 */
#include "app/AppDelegate.h"

#include "app/OverWindow.h"
#include "window/BrowserWindow.h"

#include <QAction>

#include <algorithm>

// The controller's update operations are the updater's; they forward.

void AppDelegate::loadUpdateWindows()
{
    updater->createWindows(window);
    if (QAction *action = mainWindow->action("actionCheckForUpdates"))
        connect(action, &QAction::triggered, this, [this] { checkForUpdatesIn(mainWindow); });
    // Every later window's Help > Check for Updates answers over that window.
    connect(browser.get(), &Browser::windowAdded, this, [this](BrowserWindow *added) {
        // The main window was connected above; a second connection would run the check twice for
        // one click.
        if (QAction *check = added == mainWindow ? nullptr : added->action("actionCheckForUpdates"))
            connect(check, &QAction::triggered, this, [this, asking = QPointer<BrowserWindow>(added)] {
                // The QPointer turns null when its window is destroyed, so the check is never run
                // for a window that is gone.
                if (asking)
                    checkForUpdatesIn(asking);
            });
    });
}

void AppDelegate::checkForUpdatesIn(BrowserWindow *asking)
{
    // Its windows come over the asking window, but one on show (an offer
    // read, an update under way) stays where it is.
    const QList<QWidget *> own{UpdateWindow, UpdateSearchingWindow, UpdateNoNewWindow};
    // All or nothing: with one of the three visible, the two hidden ones are not moved either.
    if (std::none_of(own.begin(), own.end(), [](const QWidget *shown) { return shown->isVisible(); })) {
        for (QWidget *window : own)
            OverWindow::move(window, asking);
    }
    updater->updateCheckClicked();
}

// Separate from updateCheckClicked, which is the call the menu actions end in.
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
// This and the comparison below call static functions of Updater, so they work without an updater
// object.
QString AppDelegate::localVersion() { return Updater::localVersion(); }
bool AppDelegate::versionIsGreaterThan(const QString &a, const QString &b) { return Updater::versionIsGreaterThan(a, b); }
