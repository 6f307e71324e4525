/*
 * Turns a failed transfer into one sentence for the user. The host and port are parsed again from
 * the failure's address, and the error code picks the wording. Sentences that Connector has
 * already written pass through unchanged; other codes get their own, some with the transfer's
 * detail added.
 */
#include "gopher/FailureDescription.h"

#include "gopher/GopherAddress.h"
#include "gopher/Proxy.h"
#include "gopher/Transfer.h"

#include <cerrno>
#include <cstring>

namespace {

QString duration(int ms)
{
    // Whole seconds print without decimals: 1000 gives "1 second", 30000 gives "30 seconds".
    // Others keep three significant digits, so 2500 gives "2.5 seconds".
    if (ms % 1000 == 0)
        return ms == 1000 ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(ms / 1000);
    return QStringLiteral("%1 seconds").arg(ms / 1000.0, 0, 'g', 3);
}

} // namespace

QString Gopher::describeFailure(const FailedTransfer &failure)
{
    const Address address = parseAddress(failure.address);
    const QString host = address.host;
    const QString where = QStringLiteral("%1 port %2").arg(host).arg(address.port);
    QString detail = failure.detail.trimmed();
    // A blank detail is replaced by the system's text for the code, so the sentences below do not
    // end in nothing.
    if (detail.isEmpty())
        detail = QString::fromLocal8Bit(std::strerror(int(failure.code)));

    switch (failure.code) {
    // The connection's own sentences: the proxy, the TLS handshake, the
    // certificate (see Connector).
    case EHOSTDOWN:
    case EPROTO:
    case EKEYREJECTED:
    case EKEYEXPIRED:
    case EPROTONOSUPPORT:
        // Tests the original detail, since the local one has been filled in by now. A system text
        // alone would not name the server, so it gets the longer sentence.
        if (!failure.detail.trimmed().isEmpty())
            return failure.detail.trimmed();
        return QStringLiteral("Loading from %1 failed: %2").arg(where, detail);
    case Transfer::TimeoutErrorCode:
        // The byte count tells a server that never answered from one that stopped midway.
        if (failure.bytesReceived == 0)
            return QStringLiteral("No server answered within %1").arg(duration(failure.timeoutMs));
        return QStringLiteral("%1 sent nothing more for %2; the transfer was ended")
            .arg(where, duration(failure.timeoutMs));
    case ECONNREFUSED:
        return QStringLiteral("Connection refused by %1").arg(where);
    case ENXIO:
        if (host.isEmpty())
            return QStringLiteral("The address names no host");
        // For an onion name Connector's words explain that a socks5h proxy is needed, which "Host
        // not found" would hide.
        if (isOnionHost(host) && !detail.isEmpty())
            return detail;
        return QStringLiteral("Host not found: %1").arg(host);
    case EINVAL:
        return QStringLiteral("Port %1 does not exist: ports go from 1 to 65535").arg(address.port);
    case ECONNRESET:
        return QStringLiteral("%1 broke off the connection before the page was complete").arg(where);
    case ETIMEDOUT:
        return QStringLiteral("Connecting to %1 took too long").arg(where);
    case EHOSTUNREACH:
        return QStringLiteral("%1 cannot be reached: %2").arg(where, detail);
    case EACCES:
        return QStringLiteral("Not allowed to connect to %1: %2").arg(where, detail);
    default:
        return QStringLiteral("Loading from %1 failed: %2").arg(where, detail);
    }
}
