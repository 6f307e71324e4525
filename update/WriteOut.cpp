/*
 * Walks a buffer in pieces, writing each one, publishing the running total and reporting speed
 * once the caller's clock has advanced far enough.
 */
#include "update/WriteOut.h"

#include <QIODevice>

#include <algorithm>
#include <chrono>

double WriteOut::steadySeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool WriteOut::run(const QByteArray &body, QIODevice *file, std::int64_t announced,
                   std::atomic<std::int64_t> &bytesWritten, const std::function<double()> &clock,
                   const std::function<void(const Report &)> &report)
{
    double lastReport = clock();
    std::int64_t bytesAtLastReport = 0;
    qsizetype offset = 0;
    while (offset < body.size()) {
        const qsizetype length = std::min(pieceSize, body.size() - offset);
        if (file && file->write(body.constData() + offset, length) != length)
            return false;
        offset += length;
        // Stored only after a full write, so a failed piece leaves the previous total standing.
        bytesWritten.store(offset);
        const double now = clock();
        const double elapsed = now - lastReport;
        if (elapsed >= reportInterval) {
            // Elapsed is at least 0.1 here, so the division is safe from zero: 8 MiB in 0.5 s
            // gives 16.
            const double speed = double(offset - bytesAtLastReport) / elapsed / 1048576.0;
            lastReport = now;
            bytesAtLastReport = offset;
            const double percentage = announced > 0 ? double(offset) / double(announced) * 100.0 : 0.0;
            report(Report{announced, percentage, speed});
        }
    }
    // Bytes written after the last report are not reported separately.
    return true;
}
