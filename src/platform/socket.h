// The handful of socket operations the scale link needs. Windows gets the
// real Winsock calls; POSIX systems get a small layer with the same meaning.
// Nothing outside src/platform includes a system networking header.
#pragma once

#include <cstddef>
#include <cstdint>

namespace veldra::platform {

using SocketHandle = std::intptr_t;
constexpr SocketHandle kInvalidSocket = -1;

// One reference on the process-wide socket library (WSAStartup 2.2 on
// Windows). Every successful start must be balanced by one release.
bool startSocketLibrary();
void releaseSocketLibrary();

// A TCP/IPv4 stream socket, or kInvalidSocket.
SocketHandle openTcpSocket();

// Receive time-out, then send time-out, both in milliseconds.
bool setSocketTimeouts(SocketHandle socket, int milliseconds);

// Connects to a dotted-decimal IPv4 address. Text that is not an address
// fails without touching the network. Returns true when connected.
bool connectSocket(SocketHandle socket, const char* dottedAddress, std::uint16_t port);

// One blocking send or receive call with flags 0. Returns the byte count the
// call reported, 0 for a closed peer (receive), or a negative value on failure.
long sendOnce(SocketHandle socket, const void* data, std::size_t length);
long receiveOnce(SocketHandle socket, void* data, std::size_t length);

void closeSocket(SocketHandle socket);

// True for the texts connectSocket takes as an address (its own parse, so a
// check before sending says what the link will do).
bool isScaleAddress(const char* dottedAddress);

// Why a connect failed, from lastSocketError() right after it.
enum class ConnectFailure { refused, timedOut, noRoute, notAnAddress, other };
ConnectFailure connectFailureOf(int socketError);

// The error code of the last failed socket call on this thread.
int lastSocketError();

}  // namespace veldra::platform
