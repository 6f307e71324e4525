#pragma once

#include <QByteArray>

#include <atomic>
#include <cstdint>
#include <functional>

class QIODevice;

// Stores a downloaded update image in pieces and reports how the writing
// goes, no more often than once per `reportInterval` seconds.
namespace WriteOut {

inline constexpr qsizetype pieceSize = 65536;
inline constexpr double reportInterval = 0.1;

struct Report {
    std::int64_t announced; // announced size, counts only when > 0
    double percentage;      // of the announced size; 0 when none; not capped
    double speed;           // MiB per second since the previous report
};

// Seconds from a monotonic clock.
double steadySeconds();

// Writes `body` to `file` (skipped when null: the walk and its reports
// still happen), keeps `bytesWritten` current and calls `report` from the
// writing thread. False when a write fails.
bool run(const QByteArray &body, QIODevice *file, std::int64_t announced, std::atomic<std::int64_t> &bytesWritten,
         const std::function<double()> &clock, const std::function<void(const Report &)> &report);

} // namespace WriteOut
