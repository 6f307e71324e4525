#include "window/StatusArea.h"

#include <QLabel>
#include <QProgressBar>

StatusArea::StatusArea(QLabel *text, QLabel *connectedImage, QLabel *failedImage, QProgressBar *spinner,
                       QObject *parent)
    : QObject(parent), text(text), connectedImage(connectedImage), failedImage(failedImage), spinner(spinner)
{
}

void StatusArea::showAll(const PageStatus &status)
{
    shown.reset();
    show(status);
}

void StatusArea::show(const PageStatus &status)
{
    const bool all = !shown;
    const PageStatus was = shown.value_or(PageStatus());
    shown = status;
    if (all || status.text != was.text)
        text->setText(status.text);
    if (all || status.icon != was.icon) {
        connectedImage->setVisible(status.icon == PageStatus::Icon::Connected);
        failedImage->setVisible(status.icon == PageStatus::Icon::Failed);
    }
    if (all || status.toolTip != was.toolTip) {
        text->setToolTip(status.toolTip);
        failedImage->setToolTip(status.toolTip.isEmpty() ? QStringLiteral("Failed") : status.toolTip);
    }
    if (all || status.busy != was.busy) {
        if (status.busy) {
            spinner->setRange(0, 0);
            spinner->show();
        } else {
            spinner->setRange(0, 1); // stopped: leave the busy state
            spinner->setValue(0);
            spinner->hide();
        }
    }
}
