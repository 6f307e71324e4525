#pragma once

#include <QtGlobal>

class QTcpSocket;

namespace Gopher {

// Whether a socket's bytes may be taken from its descriptor itself: a plain
// TCP connection with nothing between (no TLS, no proxy) whose bytes Qt
// would otherwise copy through its own buffer first.
bool readsStraight(const QTcpSocket *socket);

// The bytes waiting on a socket: what Qt holds, and (read straight) what the
// kernel holds besides.
qint64 bytesWaiting(QTcpSocket *socket, bool straight);

// One read of at most `max` bytes into `into`: what Qt holds comes first (it
// arrived first), then, read straight, what the kernel holds. Returns the
// count (0: nothing waits now), or -errno when the kernel reports a failure
// (a reset is -ECONNRESET). The end of the stream is left to Qt, which tells
// it with its disconnected signal.
qint64 readSome(QTcpSocket *socket, bool straight, char *into, qint64 max);

} // namespace Gopher
