#pragma once

#include <QString>

#include <cstdint>

// What went wrong with a transfer, in words: the status area shows only the
// code ("Failed... (error N)"); this sentence goes beside it.
namespace Gopher {

struct FailedTransfer {
    long code = 0;                  // the code the status area shows
    QString address;                // the address that was loaded
    std::int64_t bytesReceived = 0; // before the failure
    int timeoutMs = 30000;          // the transfer's time-out
    QString detail;                 // the socket's own error text, if any
};

QString describeFailure(const FailedTransfer &failure);

} // namespace Gopher
