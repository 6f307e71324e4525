#pragma once

#include "app/SingleInstance.h"

#include <QList>
#include <QObject>

class AppDelegate;

// Carries out in the running program what a later start handed over: opens
// its address as the command line does and brings the window to the front.
// Requests that come in before start-up has finished wait for it.
class HandOverReceiver : public QObject {
    Q_OBJECT
public:
    HandOverReceiver(AppDelegate &delegate, SingleInstance &instance);

    // Start-up has finished (the first page is under way): serves what has
    // waited for it, and from now on each request as it comes.
    void launched();
    void serve(const SingleInstance::Request &request);

private:
    AppDelegate &delegate;
    bool ready = false;
    QList<SingleInstance::Request> waiting;
};
