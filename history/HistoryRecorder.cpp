#include "history/HistoryRecorder.h"

#include "base/ProcessResources.h"
#include "history/HistoryStore.h"

HistoryRecorder::HistoryRecorder() : store(std::make_shared<HistoryStore>())
{
    pool.setMaxThreadCount(1);
    pool.setThreadPriority(QThread::LowestPriority);
    // Its thread from the start: one that could not start later, short of
    // memory, would lose a visit and leave the exit waiting for it.
    Process::startAllThreads(&pool);
}

HistoryRecorder::~HistoryRecorder()
{
    // Before the store may go: the queued work holds its own reference, but
    // the visits must be on disk before the program ends.
    pool.waitForDone();
}

void HistoryRecorder::recordVisit(const QString &address)
{
    store->recordVisit(address, &pool);
}
