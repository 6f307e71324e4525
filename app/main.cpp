#include "app/AppDelegate.h"
#include "app/Browser.h"
#include "app/HandOverReceiver.h"
#include "app/QuitSignals.h"
#include "app/SingleInstance.h"
#include "base/BuildSettings.h"

#include <QApplication>
#include <QMainWindow>
#include <QTimer>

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
    // A program that starts while this one quits (the update's new copy)
    // runs on its own.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &instance, &SingleInstance::release);

    // Ended by the desktop or a shell: quit as the user would, keeping the
    // session and the history.
    QuitSignals quitSignals;
    AppDelegate delegate;
    if (args.size() == 2)
        delegate.startAddress = start.address;
    auto *receiver = new HandOverReceiver(*delegate.browser, instance);

    delegate.window->show();
    QTimer::singleShot(0, &delegate, [&delegate, receiver] {
        delegate.applicationDidFinishLaunching();
        receiver->launched();
    });
    return QApplication::exec();
}
