// Sockets of a server (the scale simulator's listening and accepted
// sockets), kept from child processes, so that a program started meanwhile
// cannot keep a scale's address bound or a closed connection open.
#pragma once

#include "platform/socket.h"

namespace veldra::platform {

// A TCP/IPv4 socket that children do not inherit (in one step), or kInvalidSocket.
SocketHandle openServerSocket();

// Marks an accepted socket so that children started from now on do not inherit it.
void keepFromChildProcesses(SocketHandle socket);

}  // namespace veldra::platform
