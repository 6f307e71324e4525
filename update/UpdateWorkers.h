#pragma once

#include "base/ProcessResources.h"

#include <QDialog>
#include <QThreadPool>

#include <atomic>
#include <functional>

// The threads of the version checks (low priority) and of the update
// procedure. Destroying them asks running requests to stop and waits.
class UpdateWorkers {
public:
    QThreadPool checks;
    QThreadPool procedure;
    std::atomic<bool> cancelled{false};

    UpdateWorkers()
    {
        checks.setThreadPriority(QThread::LowestPriority);
        // The check at start-up and one asked for beside it.
        checks.setMaxThreadCount(2);
        procedure.setMaxThreadCount(1);
        // Their threads now: a task whose thread could not start later (short
        // of memory) would never run, and closing waits for it.
        Process::startAllThreads(&checks);
        Process::startAllThreads(&procedure);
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
