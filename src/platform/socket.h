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

// The scale link's own calls. Its socket never blocks in a send, receive or
// connect call; the link waits in waitSocket instead, in short slices, so
// that every wait can be cut short by a job's cancel and an interrupted wait
// (a signal taken by the thread) is resumed for the time left.
bool setNonBlocking(SocketHandle socket);

enum class SocketWait { ready, timedOut, failed };
// Waits at most `milliseconds` for the socket to have something to receive
// (or a closed or reset peer), or to take a send when `forSending`. Resumed
// after a signal, within the same time.
SocketWait waitSocket(SocketHandle socket, bool forSending, int milliseconds);
// After the connect, where a receive call can wait with a bound of its own:
// from then on receiveWaiting waits at most `sliceMs` for the first bytes,
// one system call where waitSocket and a receive would be two. Every other
// call of the link still never blocks. False where the system cannot
// (Windows, whose timed-out blocking receive leaves the socket undefined):
// there the link waits in waitSocket, and receiveWaiting is not called.
bool letReceivesWait(SocketHandle socket, int sliceMs);
// One receive call that waits at most the slice letReceivesWait set. As
// receiveNow; a slice that passed with nothing, or a call that a signal cut
// short, gives a negative value with wouldBlock(lastSocketError()).
long receiveWaiting(SocketHandle socket, void* data, std::size_t length);

enum class ConnectStart { connected, pending, failed };
// Starts a connect on a non-blocking socket. An interrupted start is
// pending: the connect goes on and is waited for, never started again.
// `failed` leaves its error in lastSocketError() (EINVAL's code for text
// that is not an address).
ConnectStart startConnect(SocketHandle socket, const char* dottedAddress, std::uint16_t port);
// Waits at most `milliseconds` for a pending connect to end: ready when it
// ended (connectError says how), timedOut when it still runs.
SocketWait waitConnect(SocketHandle socket, int milliseconds);
// The pending error of a connect that ended: 0 when connected.
int connectError(SocketHandle socket);

// One send or receive call that never blocks; an interrupted call is made
// again. As sendOnce/receiveOnce, and a negative value with
// wouldBlock(lastSocketError()) when the call would have had to wait.
long sendNow(SocketHandle socket, const void* data, std::size_t length);
long receiveNow(SocketHandle socket, void* data, std::size_t length);

// Bytes that a gathered send takes where they lie.
struct SendPiece {
    const void* data;
    std::size_t length;
};
// Most pieces one sendPiecesNow call takes: the system's own limit (IOV_MAX)
// on POSIX. Winsock sets none; there this covers every frame the link
// builds, so no frame is cut into two sends that Nagle would hold apart.
#ifdef _WIN32
constexpr std::size_t kMaxSendPieces = 2048;
#else
constexpr std::size_t kMaxSendPieces = 1024;
#endif
// As sendNow, for the bytes of the first `count` pieces (at most
// kMaxSendPieces) back to back, less the first `skip` bytes of the first,
// which went before. `more`: the caller sends more of the same frame right
// after, which the system may hold back to go with it (Linux's MSG_MORE).
long sendPiecesNow(SocketHandle socket, const SendPiece* pieces, std::size_t count,
                   std::size_t skip, bool more);
bool wouldBlock(int socketError);
// Bytes the socket holds for receiving now (0 when it cannot tell).
std::size_t bytesWaiting(SocketHandle socket);

// Why an established link's call failed.
enum class LinkFailure { reset, closed, other };
LinkFailure linkFailureOf(int socketError);
// The codes the link reports for a call that waited out its time-out, and
// for one that a cancel cut short.
int timedOutError();
int cancelledError();

}  // namespace veldra::platform
