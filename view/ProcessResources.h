#pragma once

#include <cstdint>

// What the process may still take from the machine, for work that would
// otherwise find out by running out halfway.
namespace View {

// Bytes the process may still allocate: the least of what its address-space
// and data-size limits leave and the memory the machine has available.
std::int64_t memoryLeft();

// Starts every thread of Qt's global pool now and keeps them: the raster
// engine splits large fills over that pool and waits for every part, so a
// thread that could not be started later (no memory, no threads left) would
// stop painting for good. Once per process; call it early.
void startSharedThreads();

} // namespace View
