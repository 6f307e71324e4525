#pragma once

#include "app/AppDelegate.h"
#include "base/Settings.h"
#include "history/HistoryStore.h"
#include "support/TestGopherServer.h"

#include <QDir>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// A main window started on a test server's root menu, with its own visit
// history folder, for the tests of the components beyond the core browser.
namespace ToolsSession {

inline constexpr int TransferWaitMs = 20000;

// Every test starts from default settings. The settings and the data files
// live under XDG_CONFIG_HOME and XDG_DATA_HOME, which CTest points into the
// build folder; a test program started by hand without them gets throw-away
// folders, never the user's own.
inline void resetSettings()
{
    static QTemporaryDir fallback;
    for (const char *variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
        if (qEnvironmentVariableIsEmpty(variable))
            qputenv(variable, QDir(fallback.path()).filePath(QString::fromLatin1(variable)).toLocal8Bit());
    }
    Settings::open()->clear();
}

// The transfer has ended, one way or the other.
inline bool waitIdle(AppDelegate &d)
{
    return QTest::qWaitFor([&] { return d.goButton->isEnabled(); }, TransferWaitMs);
}

// Go with an address typed into the bar.
inline void go(AppDelegate &d, const QString &address)
{
    d.addressBar->setText(address);
    d.addressBar->setModified(true);
    d.goClicked();
}

// Go with an address the program wrote itself (a link's, an entry's): read
// as written.
inline void goStored(AppDelegate &d, const QString &address)
{
    d.addressBar->setText(address);
    d.goClicked();
}

struct Session {
    explicit Session(TestGopherServer &server, bool activate = false)
    {
        d.homeAddress = server.address();
        d.historyStore = std::make_shared<HistoryStore>(historyDir.path());
        d.window->show();
        if (activate) {
            QApplication::setActiveWindow(d.window);
            active = QTest::qWaitForWindowActive(d.window);
        }
        d.applicationDidFinishLaunching();
    }
    // Visits recorded in the history file (every day).
    int visits() const
    {
        int count = 0;
        for (const QString &day : d.historyStore->historyDates())
            count += int(d.historyStore->entriesForDate(day).size());
        return count;
    }
    QTemporaryDir historyDir;
    AppDelegate d;
    bool active = false;
};

} // namespace ToolsSession
