#include "settings/HomeSetting.h"

#include "app/AppDelegate.h"
#include "base/Settings.h"
#include "window/Menus.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>

namespace {
const QString HomeKey = QStringLiteral("home/address");
}

HomeSetting::HomeSetting(AppDelegate *delegate)
    : QObject(delegate), d(delegate), builtInHome(delegate->homeAddress)
{
    if (const QString stored = storedHome(); !stored.isEmpty())
        d->homeAddress = stored;

    QMenu *go = Menus::menu(d->window, "menuGo", tr("&Go"));
    go->addSeparator();
    setHomeAction = go->addAction(tr("Set Current Page as Ho&me"), this, &HomeSetting::setCurrentPageAsHome);
    setHomeAction->setObjectName(QStringLiteral("actionSetHome"));
    resetHomeAction = go->addAction(tr("&Reset Home"), this, &HomeSetting::resetHome);
    resetHomeAction->setObjectName(QStringLiteral("actionResetHome"));
    resetHomeAction->setToolTip(tr("Home goes to %1 again").arg(builtInHome));

    // A search result cannot be a home page: its address alone asks the
    // search item without the query.
    connect(d, &AppDelegate::loadStarted, this, [this](const QString &address, const std::optional<QString> &query) {
        loadingAddress = query ? QString() : address;
    });
    connect(d, &AppDelegate::loadFinished, this, [this] {
        shownAddress = loadingAddress;
        updateActions();
    });
    updateActions();

    // A settings file that could not be used was set aside when it was
    // first opened; say so once, without holding up start-up.
    if (const QString problem = Settings::takeProblem(); !problem.isEmpty()) {
        auto *box = new QMessageBox(QMessageBox::Warning, tr("Settings"), problem, QMessageBox::Ok, d->window);
        box->setObjectName(QStringLiteral("settingsProblem"));
        box->setTextFormat(Qt::PlainText);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::NonModal);
        box->show();
    }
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
    d->homeAddress = shownAddress;
    updateActions();
}

void HomeSetting::resetHome()
{
    Settings::open()->remove(HomeKey);
    d->homeAddress = builtInHome;
    updateActions();
}

void HomeSetting::updateActions()
{
    setHomeAction->setEnabled(!shownAddress.isEmpty());
    resetHomeAction->setEnabled(!storedHome().isEmpty());
}
