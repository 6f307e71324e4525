/*
 * Keeps the home address in a string owned by the caller and mirrors the user's choice in the
 * settings under one key. A load's address waits in one member and moves to another once its page
 * is shown; that second one is what gets stored as home. Both actions' enabled states are worked
 * out again after each change.
 */
#include "settings/HomeSetting.h"

#include "base/Settings.h"
#include "window/Menus.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>

namespace {
const QString HomeKey = QStringLiteral("home/address");
}

// builtInHome copies the string before the body overwrites it through the reference; resetHome()
// depends on that order.
HomeSetting::HomeSetting(QString &home, QMainWindow *window, QObject *parent)
    : QObject(parent), homeAddress(home), builtInHome(home)
{
    // This opens the settings, which is when a damaged file is noticed, so it must come before
    // takeProblem() below.
    if (const QString stored = storedHome(); !stored.isEmpty())
        homeAddress = stored;
    addActions(window);

    // A settings file that could not be used was set aside when it was
    // first opened; say so once, without holding up start-up.
    if (const QString problem = Settings::takeProblem(); !problem.isEmpty()) {
        auto *box = new QMessageBox(QMessageBox::Warning, tr("Settings"), problem, QMessageBox::Ok, window);
        box->setObjectName(QStringLiteral("settingsProblem"));
        box->setTextFormat(Qt::PlainText);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::NonModal);
        box->show();
    }
}

HomeSetting::HomeSetting(QString &home, const HomeSetting &first, QMainWindow *window, QObject *parent)
    : QObject(parent), homeAddress(home), builtInHome(first.builtInHome)
{
    addActions(window);
}

void HomeSetting::addActions(QMainWindow *window)
{
    QMenu *go = Menus::menu(window, "menuGo", tr("&Go"));
    go->addSeparator();
    setHomeAction = go->addAction(tr("Set Current Page as Ho&me"), this, &HomeSetting::setCurrentPageAsHome);
    setHomeAction->setObjectName(QStringLiteral("actionSetHome"));
    resetHomeAction = go->addAction(tr("&Reset Home"), this, &HomeSetting::resetHome);
    resetHomeAction->setObjectName(QStringLiteral("actionResetHome"));
    resetHomeAction->setToolTip(tr("Home goes to %1 again").arg(builtInHome));

    updateActions();
}

void HomeSetting::loadStarted(const QString &address, const std::optional<QString> &searchQuery)
{
    // A search result cannot be a home page: its address alone asks the
    // search item without the query.
    loadingAddress = searchQuery ? QString() : address;
}

void HomeSetting::loadFinished()
{
    // Empty after a search, which turns Set Current Page as Home off.
    shownAddress = loadingAddress;
    updateActions();
}

void HomeSetting::showPage(const QString &shown, const QString &loading)
{
    shownAddress = shown;
    loadingAddress = loading;
    updateActions();
}

QString HomeSetting::storedHome()
{
    return Settings::open()->value(HomeKey).toString();
}

void HomeSetting::setCurrentPageAsHome()
{
    if (shownAddress.isEmpty())
        return;
    Settings::open()->setValue(HomeKey, shownAddress);
    homeAddress = shownAddress;
    updateActions();
    emit homeChanged();
}

void HomeSetting::resetHome()
{
    Settings::open()->remove(HomeKey);
    homeAddress = builtInHome;
    updateActions();
    emit homeChanged();
}

void HomeSetting::updateActions()
{
    setHomeAction->setEnabled(!shownAddress.isEmpty());
    // Read from the settings rather than from a member, so a change made in another window is seen
    // here too.
    resetHomeAction->setEnabled(!storedHome().isEmpty());
}
