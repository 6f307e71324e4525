#pragma once

#include "page/PageStatus.h"

#include <QObject>

#include <optional>

class QLabel;
class QProgressBar;

// The window's status area: the text, the connected and failed images and
// the spinner, showing one page's status.
class StatusArea : public QObject {
    Q_OBJECT

public:
    StatusArea(QLabel *text, QLabel *connectedImage, QLabel *failedImage, QProgressBar *spinner,
               QObject *parent = nullptr);

    void show(const PageStatus &status);
    // Shows the whole status again, the spinner too (another page).
    void showAll(const PageStatus &status);

private:
    QLabel *text;
    QLabel *connectedImage;
    QLabel *failedImage;
    QProgressBar *spinner;
    std::optional<PageStatus> shown;
};
