#include "tls/Padlock.h"

#include "gopher/TrustStore.h"
#include "page/Page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>

static void initPadlockResources()
{
    // The image lives in the static core library, whose resource
    // registration the linker would otherwise drop.
    Q_INIT_RESOURCE(padlock);
}

Padlock::Padlock(QMainWindow *window, QObject *parent) : QObject(parent)
{
    initPadlockResources();
    image = new QLabel;
    image->setObjectName(QStringLiteral("secureImage"));
    image->setPixmap(QPixmap(QStringLiteral(":/tls/padlock.svg")));
    image->setScaledContents(true);
    image->setFixedSize(16, 16);
    image->setAccessibleName(tr("Secure connection"));
    image->hide();
    // First in the status row, before the connected and failed images.
    if (auto *row = window->findChild<QHBoxLayout *>(QStringLiteral("statusLayout")))
        row->insertWidget(0, image);
    else
        image->setParent(window);
}

void Padlock::follow(Page *page)
{
    for (const QMetaObject::Connection &change : followedChanges)
        disconnect(change);
    followedChanges.clear();
    followed = page;
    if (page) {
        // A page shown, a load started, failed or stopped all change its status.
        followedChanges.append(connect(page, &Page::statusChanged, this, &Padlock::showState));
        followedChanges.append(connect(page, &Page::loadStarted, this, &Padlock::showState));
    }
    showState();
}

void Padlock::showState()
{
    if (!image)
        return;
    const bool secure = followed && followed->secure();
    if (secure) {
        const QByteArray fingerprint = followed->certificateFingerprint();
        QString tip = tr("Secure connection (TLS)");
        if (!fingerprint.isEmpty())
            tip += u'\n' + tr("Certificate: %1").arg(Gopher::TrustStore::shownFingerprint(fingerprint));
        image->setToolTip(tip);
        image->setAccessibleDescription(tip);
    } else {
        image->setToolTip(QString());
        image->setAccessibleDescription(QString());
    }
    image->setVisible(secure);
}
