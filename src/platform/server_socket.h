// Sockets of a server (the scale simulator's listening and accepted
// sockets): opened non-blocking and never inherited by a child process, in
// one step where the system allows, so that a program started meanwhile
// cannot keep a scale's address bound or a closed connection open.
#pragma once

#include "platform/socket.h"

namespace veldra::platform {

// A non-blocking TCP/IPv4 socket that children do not inherit, or kInvalidSocket.
SocketHandle openServerSocket();

// One non-blocking accept on a listening socket: the connection, likewise
// non-blocking and not inherited, or kInvalidSocket when none is waiting or
// the accept failed.
SocketHandle acceptConnection(SocketHandle listening);

}  // namespace veldra::platform
