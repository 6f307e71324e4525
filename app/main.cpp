#include "app/AppDelegate.h"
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

    AppDelegate delegate;
    // One gopher address as the only argument opens it instead of Home
    // (how the desktop hands gopher:// links to us).
    const QStringList args = QApplication::arguments();
    if (args.size() == 2)
        delegate.startAddress = args.at(1);

    delegate.window->show();
    QTimer::singleShot(0, &delegate, &AppDelegate::applicationDidFinishLaunching);
    return QApplication::exec();
}
