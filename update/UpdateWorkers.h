#pragma once

#include "app/AppDelegate.h"

#include <QDialog>
#include <QThreadPool>

#include <atomic>

// The threads of the version checks (low priority) and of the update
// procedure. Destroying them asks running requests to stop and waits.
struct AppDelegate::UpdateWorkers {
    QThreadPool checks;
    QThreadPool procedure;
    std::atomic<bool> cancelled{false};

    UpdateWorkers()
    {
        checks.setThreadPriority(QThread::LowestPriority);
        procedure.setMaxThreadCount(1);
    }
    ~UpdateWorkers()
    {
        cancelled.store(true);
        checks.waitForDone();
        procedure.waitForDone();
    }
};

// The update offer window refuses to close while an update is running, so
// that its outcome stays visible.
class UpdateOfferDialog : public QDialog {
public:
    explicit UpdateOfferDialog(QWidget *parent, std::function<bool()> mayClose)
        : QDialog(parent), mayClose(std::move(mayClose)) {}

    void reject() override
    {
        if (mayClose())
            QDialog::reject();
    }

private:
    std::function<bool()> mayClose;
};
