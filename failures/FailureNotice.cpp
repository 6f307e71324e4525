#include "failures/FailureNotice.h"

#include "gopher/FailureDescription.h"
#include "gopher/ShownText.h"
#include "page/Page.h"
#include "view/PageView.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

FailureNotice::FailureNotice(Page *page) : QObject(page), page(page), view(page->view())
{
    // A panel over the page view rather than text in it: the page stays empty
    // after a failure, and nothing of the notice can be taken for the page.
    panel = new QWidget(view);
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
    view->installEventFilter(this);
    connect(tryAgainButton, &QPushButton::clicked, this, &FailureNotice::tryAgain);

    connect(page, &Page::loadStarted, this, [this](const QString &started) {
        address = started;
        clear();
    });
    connect(page, &Page::loadFailed, this, [this](long code, const QString &detail) {
        // The time-out every load reads as it starts.
        const int timeoutMs = (this->page->limits ? this->page->limits() : Page::Limits()).transferTimeoutMs;
        show(Gopher::describeFailure({code, address, this->page->totalBytesReceived(), timeoutMs, detail}));
    });
}

void FailureNotice::show(const QString &description)
{
    // The description quotes hosts and addresses: plain text only.
    shownDescription = Gopher::shownText(description);
    page->setStatusToolTip(Gopher::shownToolTip(description));
    // The panel goes with the view.
    if (!view)
        return;
    messageLabel->setText(shownDescription);
    place();
    panel->show();
}

void FailureNotice::clear()
{
    shownDescription.clear();
    page->setStatusToolTip(QString());
    if (view)
        panel->hide();
}

void FailureNotice::place()
{
    panel->setGeometry(view->rect().adjusted(24, 24, -24, -24));
}

bool FailureNotice::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == view && event->type() == QEvent::Resize)
        place();
    return false;
}
