#include "failures/FailureNotice.h"

#include "app/AppDelegate.h"
#include "gopher/FailureDescription.h"
#include "gopher/ShownText.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

FailureNotice::FailureNotice(AppDelegate *delegate) : QObject(delegate), d(delegate)
{
    // A panel over the page view rather than text in it: the page stays empty
    // after a failure, and nothing of the notice can be taken for the page.
    panel = new QWidget(d->contentView());
    panel->setObjectName(QStringLiteral("failureNotice"));
    panel->setAutoFillBackground(false);
    auto *layout = new QVBoxLayout(panel);
    messageLabel = new QLabel(panel);
    messageLabel->setObjectName(QStringLiteral("failureMessage"));
    messageLabel->setWordWrap(true);
    messageLabel->setAlignment(Qt::AlignCenter);
    messageLabel->setTextFormat(Qt::PlainText);
    messageLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    tryAgainButton = new QPushButton(tr("Try Again"), panel);
    tryAgainButton->setObjectName(QStringLiteral("TryAgainButton"));
    layout->addStretch(1);
    layout->addWidget(messageLabel);
    layout->addWidget(tryAgainButton, 0, Qt::AlignHCenter);
    layout->addStretch(2);
    panel->hide();
    d->contentView()->installEventFilter(this);
    connect(tryAgainButton, &QPushButton::clicked, this, &FailureNotice::tryAgain);

    connect(d, &AppDelegate::loadStarted, this, [this](const QString &started) {
        address = started;
        clear();
    });
    connect(d, &AppDelegate::loadFailed, this, [this](long code, const QString &detail) {
        show(Gopher::describeFailure({code, address, d->totalBytesReceived(), d->transferTimeoutMs, detail}));
    });
}

void FailureNotice::show(const QString &description)
{
    // The description quotes hosts and addresses: plain text only.
    shownDescription = Gopher::shownText(description);
    d->page()->setStatusToolTip(Gopher::shownToolTip(description));
    messageLabel->setText(shownDescription);
    place();
    panel->show();
}

void FailureNotice::clear()
{
    shownDescription.clear();
    d->page()->setStatusToolTip(QString());
    panel->hide();
}

void FailureNotice::place()
{
    panel->setGeometry(d->contentView()->rect().adjusted(24, 24, -24, -24));
}

bool FailureNotice::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == d->contentView() && event->type() == QEvent::Resize)
        place();
    return false;
}
