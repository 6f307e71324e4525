/*
 * Reads the kernel's TCP state for a descriptor; a negative descriptor or a failed query is
 * answered as no reset.
 */
#include "gopher/ConnectionReset.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace Gopher {

bool connectionWasReset(int fd)
{
    if (fd < 0)
        return false;
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return false;
    return info.tcpi_state == TCP_CLOSE;
}

} // namespace Gopher
