#pragma once

#include <QObject>

class QSocketNotifier;

// The signals a desktop or a shell ends a program with (SIGTERM at logout or
// from `kill`, SIGINT from Ctrl+C in a terminal, SIGHUP when the terminal
// goes) quit the program as File > Quit does, so that the session, the visit
// history and downloads under way are put away rather than lost. A second
// such signal while quitting ends it as the signal would have.
class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(QObject *parent = nullptr);
    ~QuitSignals() override;

private:
    static void caught(int signal);
    void quit();

    QSocketNotifier *notifier = nullptr;
};
