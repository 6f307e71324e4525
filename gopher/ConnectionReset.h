#pragma once

namespace Gopher {

// True when the connection on fd (a second descriptor of a socket) ended with
// a reset rather than the peer's orderly close. Qt reports both alike; the
// kernel's TCP state tells them apart: after a FIN our side waits in
// CLOSE_WAIT, after an RST it is CLOSED.
bool connectionWasReset(int fd);

} // namespace Gopher
