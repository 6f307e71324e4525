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
    const bool busyChanged = !shown || shown->busy != status.busy;
    shown = status;
    // Cheap when unchanged (a label ignores the same text, a widget the same
    // visibility), and right even where a component wrote the label itself.
    text->setText(status.text);
    connectedImage->setVisible(status.icon == PageStatus::Icon::Connected);
    failedImage->setVisible(status.icon == PageStatus::Icon::Failed);
    text->setToolTip(status.toolTip);
    failedImage->setToolTip(status.toolTip.isEmpty() ? QStringLiteral("Failed") : status.toolTip);
    // A progress bar repaints on every range set: only as the load starts or ends.
    if (busyChanged) {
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
