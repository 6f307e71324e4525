#include "loading/LoadControl.h"

#include "app/AppDelegate.h"
#include "window/Menus.h"

#include <QAction>
#include <QBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>

LoadControl::LoadControl(AppDelegate *delegate) : QObject(delegate), d(delegate)
{
    QMenu *view = Menus::menu(d->window, "menuView", tr("&View"));
    reloadAction = view->addAction(tr("&Reload"), this, &LoadControl::reload);
    reloadAction->setObjectName(QStringLiteral("actionReload"));
    // F5 and Ctrl+R on every desktop; the standard keys may add others.
    QList<QKeySequence> reloadKeys{QKeySequence(Qt::Key_F5), QKeySequence(Qt::CTRL | Qt::Key_R)};
    for (const QKeySequence &key : QKeySequence::keyBindings(QKeySequence::Refresh)) {
        if (!reloadKeys.contains(key))
            reloadKeys.append(key);
    }
    reloadAction->setShortcuts(reloadKeys);
    reloadAction->setEnabled(false);

    stopAction = view->addAction(tr("&Stop"), this, &LoadControl::stop);
    stopAction->setObjectName(QStringLiteral("actionStop"));
    stopAction->setShortcuts(QKeySequence::Cancel);
    stopAction->setEnabled(false);

    // The Stop button stands at the end of the toolbar row, after Go.
    stopButton = new QPushButton(tr("Stop"));
    stopButton->setObjectName(QStringLiteral("StopButton"));
    stopButton->setAccessibleName(tr("Stop"));
    stopButton->setToolTip(tr("Stop loading (Escape)"));
    stopButton->setFocusPolicy(Qt::TabFocus);
    stopButton->setEnabled(false);
    if (auto *row = d->window->findChild<QHBoxLayout *>(QStringLiteral("toolbarLayout")))
        row->insertWidget(row->indexOf(d->goButton) + 1, stopButton);
    connect(stopButton, &QPushButton::clicked, this, &LoadControl::stop);

    connect(d, &AppDelegate::loadStarted, this, [this](const QString &started, const std::optional<QString> &query) {
        address = started;
        searchQuery = query;
        reloadAction->setEnabled(true);
        setLoading(true);
    });
    connect(d, &AppDelegate::loadFinished, this, [this] { setLoading(false); });
    connect(d, &AppDelegate::loadFailed, this, [this] { setLoading(false); });
}

void LoadControl::setLoading(bool on)
{
    loading = on;
    stopAction->setEnabled(on);
    stopButton->setEnabled(on);
}

void LoadControl::reload()
{
    if (address.isEmpty())
        return;
    // Copies: the start of the load sets them anew.
    const QString again = address;
    const std::optional<QString> query = searchQuery;
    d->loadAgain(again, query);
}

void LoadControl::stop()
{
    if (!loading)
        return;
    // The controller's clean-up drops the connection, its time-out and what
    // has arrived; the controls come back as after a failure, with no failure.
    d->cleanupConnection();
    d->endLoad(AppDelegate::LoadEnd::Stopped);
    d->page()->setStatusText(stoppedText());
    setLoading(false);
    emit stopped();
}
