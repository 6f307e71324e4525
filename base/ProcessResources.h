#pragma once

#include <cstdint>

class QThreadPool;

// What the process may still take from the machine, for work that would
// otherwise find out by running out halfway.
namespace Process {

// Bytes the process may still allocate: the least of what its address-space
// and data-size limits leave and the memory the machine has available.
std::int64_t memoryLeft();

// Starts every thread of a pool now and keeps them for the pool's life: a
// QThreadPool that cannot start a thread later (no memory, no threads left)
// loses the task it was for, and whoever waits for that task waits for ever.
// Threads of the pool that are already running keep their expiry.
void startAllThreads(QThreadPool *pool);

// startAllThreads for Qt's global pool, once per process; call it early. The
// raster engine splits large fills over that pool and waits for every part.
void startSharedThreads();

} // namespace Process
