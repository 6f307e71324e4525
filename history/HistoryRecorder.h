#pragma once

#include <QString>
#include <QThreadPool>

#include <memory>

class HistoryStore;

// The visit history as the program records it: the history file and the one
// queue on which its slow work runs in order (pruning passes, visits that
// could not be written at once, rewrites of a large file), on a thread of the
// lowest priority. One for the whole program; every window records into it.
class HistoryRecorder {
public:
    // The history file in the program's folder.
    HistoryRecorder();
    // Waits for the queue, so that no visit is lost at exit.
    ~HistoryRecorder();

    HistoryRecorder(const HistoryRecorder &) = delete;
    HistoryRecorder &operator=(const HistoryRecorder &) = delete;

    // Records one visit now. Never waits for the file: what cannot be written
    // at once is written on the queue, and pruning follows there.
    void recordVisit(const QString &address);

    // The history file; tests point it at a temporary folder and a set clock.
    std::shared_ptr<HistoryStore> store;
    QThreadPool *queue() { return &pool; }

private:
    QThreadPool pool;
};
