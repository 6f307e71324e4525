/*
 * Passes a downloaded image on in pieces, keeps a shared byte counter in step and reports progress
 * at intervals. run() feeds a body already in memory to a Stream in one call; an image that
 * arrives in parts takes one write() per part, with the totals carried over between calls.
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

WriteOut::Stream::Stream(std::int64_t announced, std::atomic<std::int64_t> &bytesWritten,
                         std::function<double()> clock, std::function<void(const Report &)> report, Store store)
    : announced(announced), bytesWritten(bytesWritten), clock(std::move(clock)), report(std::move(report)),
      store(std::move(store))
{
    // The parameter of the same name has been moved from, so the member is called.
    lastReport = this->clock();
}

bool WriteOut::Stream::write(const char *bytes, qsizetype count)
{
    if (failed)
        return false;
    qsizetype offset = 0;
    while (offset < count) {
        // A part of 150000 bytes goes out as 65536, 65536 and 18928.
        const qsizetype length = std::min(pieceSize, count - offset);
        if (store && !store(bytes + offset, length)) {
            failed = true;
            return false;
        }
        offset += length;
        written += length;
        bytesWritten.store(written);
        const double now = clock();
        const double elapsed = now - lastReport;
        if (elapsed >= reportInterval) {
            // Covers only the time since the last report: 1048576 bytes in 0.5 seconds give 2.0.
            const double speed = double(written - bytesAtLastReport) / elapsed / 1048576.0;
            lastReport = now;
            bytesAtLastReport = written;
            const double percentage = announced > 0 ? double(written) / double(announced) * 100.0 : 0.0;
            report(Report{announced, percentage, speed});
        }
    }
    return true;
}

bool WriteOut::run(const QByteArray &body, QIODevice *file, std::int64_t announced,
                   std::atomic<std::int64_t> &bytesWritten, const std::function<double()> &clock,
                   const std::function<void(const Report &)> &report)
{
    Stream::Store store;
    // A short write counts as a failure too.
    if (file)
        store = [file](const char *bytes, qsizetype count) { return file->write(bytes, count) == count; };
    Stream stream(announced, bytesWritten, clock, report, store);
    return stream.write(body.constData(), body.size());
}
