#include <windows.h>
#include <winsock2.h>

#include "platform/server_socket.h"

namespace veldra::platform {
namespace {

// WSA_FLAG_NO_HANDLE_INHERIT; systems that ignore it get SetHandleInformation too.
constexpr DWORD kNoHandleInherit = 0x80;

}  // namespace

SocketHandle openServerSocket() {
    // Overlapped, so that a completion port can serve it.
    const SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                  WSA_FLAG_OVERLAPPED | kNoHandleInherit);
    if (s == INVALID_SOCKET) return kInvalidSocket;
    keepFromChildProcesses(static_cast<SocketHandle>(s));
    return static_cast<SocketHandle>(s);
}

void keepFromChildProcesses(SocketHandle socket) {
    ::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
}

}  // namespace veldra::platform
