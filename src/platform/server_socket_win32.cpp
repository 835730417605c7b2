#include "platform/server_socket.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winsock2.h>

namespace veldra::platform {
namespace {

// Not inherited (older systems ignore the flag, hence also
// SetHandleInformation); overlapped, so that completion ports can serve it.
constexpr DWORD kNoHandleInherit = 0x80;  // WSA_FLAG_NO_HANDLE_INHERIT

SocketHandle ownedNonBlocking(SOCKET s) {
    if (s == INVALID_SOCKET) return kInvalidSocket;
    ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    u_long nonBlocking = 1;
    if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
        ::closesocket(s);
        return kInvalidSocket;
    }
    return static_cast<SocketHandle>(s);
}

}  // namespace

SocketHandle openServerSocket() {
    return ownedNonBlocking(::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                         WSA_FLAG_OVERLAPPED | kNoHandleInherit));
}

SocketHandle acceptConnection(SocketHandle listening) {
    return ownedNonBlocking(::accept(static_cast<SOCKET>(listening), nullptr, nullptr));
}

}  // namespace veldra::platform
