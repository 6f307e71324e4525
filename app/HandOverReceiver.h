#pragma once

#include "app/SingleInstance.h"

#include <QList>
#include <QObject>

class Browser;

// Carries out in the running program what a later start handed over: opens
// its address in a new tab of the most recent window, read as the command
// line's address is, and brings that window to the front. Requests that
// come in before start-up has finished wait for it.
class HandOverReceiver : public QObject {
    Q_OBJECT
public:
    HandOverReceiver(Browser &browser, SingleInstance &instance);

    // Start-up has finished (the first page is under way): serves what has
    // waited for it, and from now on each request as it comes.
    void launched();
    void serve(const SingleInstance::Request &request);

private:
    Browser &browser;
    bool ready = false;
    QList<SingleInstance::Request> waiting;
};
