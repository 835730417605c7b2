#include <sys/socket.h>

#include "platform/server_socket.h"

namespace veldra::platform {

SocketHandle openServerSocket() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    return fd < 0 ? kInvalidSocket : static_cast<SocketHandle>(fd);
}

SocketHandle acceptConnection(SocketHandle listening) {
    const int fd =
        ::accept4(static_cast<int>(listening), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    return fd < 0 ? kInvalidSocket : static_cast<SocketHandle>(fd);
}

}  // namespace veldra::platform
