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

// The write-out of an image that arrives in parts: each part is stored in
// pieces of at most pieceSize bytes through `store`, `bytesWritten` follows
// and `report` is called from the writing thread. The clock starts when the
// stream is made.
class Stream {
public:
    using Store = std::function<bool(const char *bytes, qsizetype count)>;
    Stream(std::int64_t announced, std::atomic<std::int64_t> &bytesWritten, std::function<double()> clock,
           std::function<void(const Report &)> report, Store store);

    // False when a piece could not be stored; nothing more is taken then.
    bool write(const char *bytes, qsizetype count);

private:
    std::int64_t announced;
    std::atomic<std::int64_t> &bytesWritten;
    std::function<double()> clock;
    std::function<void(const Report &)> report;
    Store store;
    double lastReport;
    std::int64_t written = 0;
    std::int64_t bytesAtLastReport = 0;
    bool failed = false;
};

// Writes `body` to `file` (skipped when null: the walk and its reports
// still happen), keeps `bytesWritten` current and calls `report` from the
// writing thread. False when a write fails.
bool run(const QByteArray &body, QIODevice *file, std::int64_t announced, std::atomic<std::int64_t> &bytesWritten,
         const std::function<double()> &clock, const std::function<void(const Report &)> &report);

} // namespace WriteOut
