#include "app/AppDelegate.h"
#include "app/SingleInstance.h"
#include "base/BuildSettings.h"
#include "items/ItemActions.h"

#include <QApplication>
#include <QMainWindow>
#include <QTimer>

namespace {

// Opens an address as the command line does: a standard gopher URL when it
// is one, else as typed.
void openAsTyped(AppDelegate &delegate, const QString &address)
{
    if (!delegate.itemActions->openAddress(address))
        delegate.open(address, std::nullopt, {AppDelegate::Reading::Typed, AppDelegate::Record::Push});
}

void bringToFront(QMainWindow *window)
{
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmere"));
    QApplication::setApplicationVersion(BuildSettings::version());
    QApplication::setDesktopFileName(QStringLiteral("org.quillmere.Quillmere"));

    // One gopher address as the only argument opens it instead of Home
    // (how the desktop hands gopher:// links to us).
    const QStringList args = QApplication::arguments();
    SingleInstance::Request start;
    if (args.size() == 2)
        start.address = args.at(1);
    // Where this user already runs the program, it takes the address and
    // this start ends.
    SingleInstance instance;
    if (instance.claim(start) == SingleInstance::Claim::HandedOver)
        return 0;

    AppDelegate delegate;
    if (args.size() == 2)
        delegate.startAddress = start.address;

    // Requests that come before start-up has finished wait for it.
    bool launched = false;
    QList<SingleInstance::Request> waiting;
    const auto serve = [&delegate](const SingleInstance::Request &request) {
        if (!request.address.isEmpty()) {
            if (request.typed)
                openAsTyped(delegate, request.address);
            else
                delegate.open(request.address, std::nullopt,
                              {AppDelegate::Reading::Stored, AppDelegate::Record::Push});
        }
        bringToFront(delegate.window);
    };
    QObject::connect(&instance, &SingleInstance::requested, &delegate,
                     [&](const SingleInstance::Request &request) {
                         if (launched)
                             serve(request);
                         else
                             waiting.append(request);
                     });
    // A program that starts while this one quits (the update's new copy)
    // runs on its own.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &instance, &SingleInstance::release);

    delegate.window->show();
    QTimer::singleShot(0, &delegate, [&] {
        delegate.applicationDidFinishLaunching();
        launched = true;
        for (const SingleInstance::Request &request : std::exchange(waiting, {}))
            serve(request);
    });
    return QApplication::exec();
}
