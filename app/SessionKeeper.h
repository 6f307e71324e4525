#pragma once

#include "app/Session.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class Browser;
class BrowserWindow;
class Page;
class QAction;
class QMessageBox;

// The last session, kept for the next run: the open windows with their tabs
// in order, each tab's page as a record, and each window's chosen tab. It
// reads the file the previous run left once, at start-up, before anything
// is written over it; saves while the windows change (at most every
// SessionSaver interval) and on quit; and restores what it read through
// History > Reopen Last Session, or at start-up when the user asked for it
// (History > Start with the Last Session).
class SessionKeeper : public QObject {
    Q_OBJECT

public:
    // Whether start-up restores the last session in place of Home.
    static const QString StartSettingKey;

    // `folder`: where the session file goes, asked at each read and write
    // (the folder of the visit history in use, which tests point elsewhere).
    SessionKeeper(Browser &browser, std::function<QString()> folder, QObject *parent = nullptr);
    ~SessionKeeper() override;

    // The file as it is named now; empty without a folder.
    QString filePath() const;

    // Saves on this clock and timer rather than the steady clock and a
    // QTimer; before start().
    void useClock(SessionSaver::Clock clock, std::unique_ptr<SessionSaver::Timer> timer);
    // Reads the last session (a damaged file is set aside and the user told
    // why) and starts saving this run's. Once; nothing is written before.
    void start();
    bool started() const { return saver != nullptr; }
    SessionSaver *sessionSaver() const { return saver.get(); }

    // The session read at start-up, while it has not been restored.
    bool hasLastSession() const { return last.has_value(); }
    const std::optional<Session> &lastSession() const { return last; }
    // Why the file could not be read, as the user was told; empty if it could.
    QString readProblem() const { return problem; }

    // The setting; off unless the user turned it on.
    static bool startsWithLastSession();
    static void setStartsWithLastSession(bool on);

    // Restores the last session: its first window into `from` when that
    // window holds nothing but its untouched start page, every other one
    // (all of them, otherwise) into a new window. Each window's chosen tab
    // is fetched at once, the others when they are chosen; nothing restored
    // counts as a new visit. With `leaveFirstWaiting`, every tab of the
    // first window waits to be chosen (a start address takes the window's
    // front next). False when there was nothing to restore.
    bool reopen(BrowserWindow *from, bool leaveFirstWaiting = false);

    // What would be saved now.
    Session snapshot() const;
    // Saves now (a test, quitting).
    void saveNow();
    // The program is quitting: saves what is open and keeps it, whatever
    // the windows do as they go.
    void quit();

signals:
    // hasLastSession() has changed.
    void lastSessionChanged(bool available);

private:
    void watchWindow(BrowserWindow *window);
    void watchPage(Page *page);
    void windowClosing(BrowserWindow *window);
    void changed();
    void addActions(BrowserWindow *window);
    void updateActions();
    void showProblem(const QString &message);
    // The window shows nothing but the page it opened with.
    bool untouched(const BrowserWindow *window) const;
    void restoreWindow(BrowserWindow *window, const Session::Window &kept, bool leaveWaiting);

    Browser &browser;
    std::function<QString()> folder;
    SessionSaver::Clock saverClock;
    std::unique_ptr<SessionSaver::Timer> saverTimer;
    std::unique_ptr<SessionSaver> saver;
    std::optional<Session> last;
    QString problem;
    // Windows the user closed while others stayed: no longer in the session.
    QSet<const BrowserWindow *> closed;
    // Loads started per page, to tell a window's untouched start page.
    QHash<const Page *, int> loads;
    // After the last window closed, or on quit: what was saved stays.
    bool frozen = false;
    QList<QPointer<QAction>> reopenActions;
    QList<QPointer<QAction>> startActions;
};
