// Makes the README's picture of the main window: the program, driven as a
// user would, on a menu served from the loopback.
//
//     screenshot OUTPUT.png [WIDTHxHEIGHT]
//
// Run it with QT_QPA_PLATFORM=offscreen (scripts/screenshot does).

#include "app/AppDelegate.h"
#include "support/TestGopherServer.h"

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QMainWindow>
#include <QPixmap>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

// A menu line is a type character and its text, then selector, host and port, parted by tabs and
// ended by CR LF; a lone dot closes the menu. The "i" lines are plain text, so their host and port
// are fillers.
QByteArray holeMenu(quint16 port)
{
    const QByteArray at = "\t127.0.0.1\t" + QByteArray::number(port) + "\r\n";
    return "i\tfake\t(NULL)\t0\r\n"
           "i      ___        _ _ _\tfake\t(NULL)\t0\r\n"
           "i     / _ \\ _   _(_) | |_ __ ___   ___ _ __ ___\tfake\t(NULL)\t0\r\n"
           "i    | | | | | | | | | | '_ ` _ \\ / _ \\ '__/ _ \\\tfake\t(NULL)\t0\r\n"
           "i    | |_| | |_| | | | | | | | | |  __/ | |  __/\tfake\t(NULL)\t0\r\n"
           "i     \\__\\_\\\\__,_|_|_|_|_| |_| |_|\\___|_|  \\___|\tfake\t(NULL)\t0\r\n"
           "i\tfake\t(NULL)\t0\r\n"
           "i    Welcome to the Lakeside Gopher Hole, est. 1993.\tfake\t(NULL)\t0\r\n"
           "i\tfake\t(NULL)\t0\r\n"
           "0About this server\t/about.txt" + at +
           "1Phlog: notes from the lake\t/phlog" + at +
           "1Software archive\t/software" + at +
           "1Gopher history and RFCs\t/docs" + at +
           "7Search the hole\t/search" + at +
           "i\tfake\t(NULL)\t0\r\n"
           "i    Recent entries\tfake\t(NULL)\t0\r\n"
           "02024-05-12  Spring on the pier\t/phlog/2024-05-12.txt" + at +
           "02024-04-30  Rebuilding the boat shed\t/phlog/2024-04-30.txt" + at +
           "02024-04-02  A quiet month of reading\t/phlog/2024-04-02.txt" + at +
           "i\tfake\t(NULL)\t0\r\n"
           "3The weather station is offline\t\terror.host\t1\r\n"
           "i\tfake\t(NULL)\t0\r\n"
           "0RFC 1436: The Internet Gopher Protocol\t/docs/rfc1436.txt" + at +
           ".\r\n";
}

} // namespace

int main(int argc, char *argv[])
{
    // Nothing of the user's: no update check, no visit history, bookmarks
    // or settings.
    QTemporaryDir home;
    qputenv("QUILLMERE_UPDATE_HOST", "");
    // Set before the application and the delegate exist, so that whatever they read from the
    // environment is already this. The folder is declared ahead of both and so is removed after
    // they are gone.
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    // Qt has taken its own options out of the list by now. Exit status 2 means wrong usage; 1
    // means no page or no picture.
    if (args.size() < 2 || args.size() > 3) {
        std::fprintf(stderr, "usage: screenshot OUTPUT.png [WIDTHxHEIGHT]\n");
        return 2;
    }
    QSize size(900, 600);
    if (args.size() == 3) {
        // "1200x800" gives a window of 1200 by 800; text that does not split into exactly two
        // parts keeps 900 by 600.
        const QStringList parts = args.at(2).split(u'x');
        if (parts.size() == 2)
            size = QSize(parts.at(0).toInt(), parts.at(1).toInt());
    }

    // A steady address for the picture, where the port is free.
    TestGopherServer server(nullptr, 7070);
    // The links carry the port the server really has, which need not be 7070.
    server.setReply("", holeMenu(server.port()));

    AppDelegate d;
    d.homeAddress = server.address();
    d.window->resize(size);
    d.window->show();
    d.applicationDidFinishLaunching();

    QEventLoop loop;
    QTimer check;
    // The page loads while the event loop runs, and an enabled Go button is taken as the end of
    // it. The 20 second timer leaves the same loop, so the button is asked again afterwards to
    // tell a loaded page from a timeout.
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (d.goButton->isEnabled())
            loop.quit();
    });
    check.start(10);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    if (!d.goButton->isEnabled()) {
        std::fprintf(stderr, "screenshot: the page did not load\n");
        return 1;
    }
    // The caret and focus frame belong to no picture.
    d.addressBar->clearFocus();
    d.addressBar->deselect();
    QTimer::singleShot(200, &loop, &QEventLoop::quit);
    loop.exec();

    // The widget is painted straight into a pixmap, so no screen is needed; the file's suffix
    // picks the image format.
    if (!d.window->grab().save(args.at(1))) {
        std::fprintf(stderr, "screenshot: cannot write %s\n", qPrintable(args.at(1)));
        return 1;
    }
    return 0;
}
