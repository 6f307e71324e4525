#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QTimer;

namespace Pictures {

// One piece of picture work (a decode, a scaling) on a low-priority thread
// of its own, never on Qt's global pool, which painting uses. At most
// MaxRunning tasks run at a time; the others wait their turn. A task is
// abandoned when it runs past its time limit or when its owner deletes it:
// its slot goes to the next task at once, its thread ends on its own and its
// result is dropped. Nothing ever waits for a picture thread, quitting
// included: a process that quits while one still runs ends without waiting.
class Task : public QObject {
    Q_OBJECT

public:
    static constexpr int MaxRunning = 2;
    // Runs on the task's thread: it must not touch the task or any widget.
    // What it throws ends as failed().
    using Work = std::function<void()>;

    // timeLimitMs 0: no limit. Nothing runs before start().
    Task(Work work, int timeLimitMs, QObject *parent);
    ~Task() override;

    void start();

    // Threads of picture work still running, abandoned ones included.
    static int runningThreads();

signals:
    // On the main thread, once: the work is done, or why it is not.
    void done();
    void failed(const QString &why);

private:
    struct Shared;
    enum class Phase { New, Waiting, Running, Over };

    void run();
    void finish(const QString &failure);
    void leave();

    Work work;
    int timeLimitMs;
    Phase phase = Phase::New;
    QTimer *limit = nullptr;
    std::shared_ptr<Shared> shared;
};

} // namespace Pictures
