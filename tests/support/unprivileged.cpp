#include "support/unprivileged.h"

#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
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

// Runs `body` in a child once `prepare` succeeded there, with standard
// output redirected (before `prepare`, so the output file is not limited).
int runInChild(const std::function<bool()>& prepare, const std::function<int()>& body,
               const std::string& outputPath) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        int result = 126;
        if (std::freopen(outputPath.c_str(), "w", stdout) != nullptr && prepare()) {
            result = body();
            std::fflush(stdout);
        }
        _exit(result);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace

int runUnprivileged(const std::function<int()>& body, const std::string& outputPath) {
    return runInChild(dropPrivileges, body, outputPath);
}

int runWithFileSizeLimit(unsigned long long bytes, const std::function<int()>& body,
                         const std::string& outputPath) {
    return runInChild(
        [bytes] {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
            return setrlimit(RLIMIT_FSIZE, &limit) == 0;
        },
        body, outputPath);
}

int runWithMemoryLimit(unsigned long long extraBytes, const std::function<int()>& body,
                       const std::string& outputPath) {
    return runInChild(
        [extraBytes] {
            // The first field of statm: the pages mapped now.
            unsigned long long pages = 0;
            std::FILE* statm = std::fopen("/proc/self/statm", "r");
            if (statm == nullptr) return false;
            const bool read = std::fscanf(statm, "%llu", &pages) == 1;
            std::fclose(statm);
            const rlim_t bytes = static_cast<rlim_t>(
                pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE)) + extraBytes);
            const rlimit limit{bytes, bytes};
            return read && setrlimit(RLIMIT_AS, &limit) == 0;
        },
        body, outputPath);
}

}  // namespace veldra::test
