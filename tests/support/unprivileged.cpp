#include "support/unprivileged.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace veldra::test {

namespace {

// Drops every privilege the child holds; false when that fails, so that the
// body never runs as root by mistake.
bool dropPrivileges() {
    if (geteuid() != 0) return true;
    return setgroups(0, nullptr) == 0 && setgid(kUnprivilegedUid) == 0 &&
           setuid(kUnprivilegedUid) == 0 && geteuid() == kUnprivilegedUid;
}

}  // namespace

int runUnprivileged(const std::function<int()>& body, const std::string& outputPath) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        int result = 126;
        if (std::freopen(outputPath.c_str(), "w", stdout) != nullptr && dropPrivileges()) {
            result = body();
            std::fflush(stdout);
        }
        _exit(result);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace veldra::test
