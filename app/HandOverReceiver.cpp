#include "app/HandOverReceiver.h"

#include "app/AppDelegate.h"
#include "items/ItemActions.h"

#include <QMainWindow>

HandOverReceiver::HandOverReceiver(AppDelegate &appDelegate, SingleInstance &instance)
    : QObject(&instance), delegate(appDelegate)
{
    connect(&instance, &SingleInstance::requested, this, [this](const SingleInstance::Request &request) {
        if (ready)
            serve(request);
        else
            waiting.append(request);
    });
}

void HandOverReceiver::launched()
{
    ready = true;
    for (const SingleInstance::Request &request : std::exchange(waiting, {}))
        serve(request);
}

void HandOverReceiver::serve(const SingleInstance::Request &request)
{
    if (!request.address.isEmpty()) {
        // As the command line's address: a standard gopher URL when it is
        // one, else as typed; a Go, pushed and recorded like any other.
        if (!request.typed)
            delegate.open(request.address, std::nullopt, {AppDelegate::Reading::Stored, AppDelegate::Record::Push});
        else if (!delegate.itemActions->openAddress(request.address))
            delegate.open(request.address, std::nullopt, {AppDelegate::Reading::Typed, AppDelegate::Record::Push});
    }
    QMainWindow *window = delegate.window;
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}
