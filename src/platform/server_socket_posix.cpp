/*
 * Sets close-on-exec on server sockets, at creation for a new one and through fcntl for an
 * accepted one.
 */
#include <fcntl.h>
#include <sys/socket.h>

#include "platform/server_socket.h"

namespace veldra::platform {

SocketHandle openServerSocket() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return fd < 0 ? kInvalidSocket : static_cast<SocketHandle>(fd);
}

void keepFromChildProcesses(SocketHandle socket) {
    const int fd = static_cast<int>(socket);
    const int flags = ::fcntl(fd, F_GETFD);
    // F_SETFD replaces the whole set, so the flags just read go back in.
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace veldra::platform
