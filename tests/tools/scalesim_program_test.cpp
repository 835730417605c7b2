// veldra-scalesim run as a person runs it: it must announce its scales and
// "ready", serve them, and leave cleanly on SIGTERM with its state dump; and
// its command line, shared with `veldra sim`, as both programs see it.
#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "VELDRADLL1_version.h"
#include "scalesim/scalesim.h"

#ifdef VELDRA_SCALESIM_PATH

namespace {

// The program on a pipe; killed if a test leaves it running.
class Program {
public:
    // Starts the program with its standard output on a pipe. The arguments are taken by value
    // because the path is put in front of them as argv[0].
    explicit Program(std::vector<std::string> args, const char* path = VELDRA_SCALESIM_PATH) {
        args.insert(args.begin(), path);
        int out[2];
        if (::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            // The pointers lead into the strings of args, which stay in place until execv replaces
            // the process, and execv needs the null pointer at the end. If the program cannot be
            // started, the child leaves with 127, which no test here takes for a success or for
            // bad usage.
            std::vector<char*> argv;
            for (auto& arg : args) argv.push_back(arg.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        // The parent keeps only the read end. With its own copy of the write end closed, a read
        // reports the end of the output as soon as the program exits, instead of waiting for the
        // time-out.
        out_ = out[0];
    }
    ~Program() {
        // Only a child not yet reaped is killed: stop() sets pid_ to -1 once it has the exit
        // status, as the system may then give that number to another process. The waitpid after
        // the kill leaves no zombie behind.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // The next line of output, or "" when none comes within the time.
    std::string line(int timeoutMs = 5000) {
        // One deadline covers the whole line, however many reads it takes.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            // One read can bring several lines. After "a\nb\n" the first call returns "a" and the
            // next takes "b" from pending_ without touching the pipe.
            const std::size_t end = pending_.find('\n');
            if (end != std::string::npos) {
                std::string result = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return result;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            pollfd p{out_, POLLIN, 0};
            // The time left is checked first because poll takes a negative time-out as waiting
            // without limit.
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return "";
            char buffer[4096];
            const ssize_t got = ::read(out_, buffer, sizeof buffer);
            // At the end of the output a last piece without a newline stays in pending_ and is not
            // returned. An empty line also gives "", so callers cannot tell the two apart.
            if (got <= 0) return "";
            pending_.append(buffer, static_cast<std::size_t>(got));
        }
    }

    // Sends the signal and returns the exit status (-1 if it does not end in time).
    int stop(int signal) {
        ::kill(pid_, signal);
        // Looks 500 times with 10 ms between, about five seconds in all. Signal 0 delivers
        // nothing, so stop(0) just waits for a program that should end by itself.
        for (int i = 0; i < 500; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                // Death by a signal is told apart from an exit as shells do it: SIGTERM, number
                // 15, gives 143, while a program that handles it and exits normally gives its own
                // status.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            ::usleep(10000);
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
};

// Sends one frame on a new connection and returns at most seven bytes of the answer. The result is
// shorter when the scale closes or falls silent, and empty when nothing comes or the connection
// fails.
std::vector<std::uint8_t> answerTo(const std::string& address,
                                   const std::vector<std::uint8_t>& frame) {
    std::vector<std::uint8_t> answer;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(2000);
    ::inet_pton(AF_INET, address.c_str(), &where.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 &&
        ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(frame.size())) {
        // The three seconds apply to each recv, not to the whole answer.
        timeval wait{3, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        std::uint8_t buffer[7];
        std::size_t got = 0;
        while (got < sizeof buffer) {
            const ssize_t n = ::recv(fd, buffer + got, sizeof buffer - got, 0);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        answer.assign(buffer, buffer + got);
    }
    ::close(fd);
    return answer;
}

const std::vector<std::uint8_t> kEnd = {0xFF, 0xFB, 0x00, 0x00, 0xFF, 0xEE};

TEST(ScaleSimProgram, AnnouncesServesAndDumpsStateOnSigterm) {
    Program program({"--count", "2", "--faults", "nak-at-frame=1", "--json"});
    std::vector<std::string> addresses;
    for (int i = 0; i < 2; ++i) {
        const std::string line = program.line();
        ASSERT_EQ(line.rfind("listening 127.", 0), 0u) << line;
        ASSERT_EQ(line.substr(line.size() - 5), ":2000");
        addresses.push_back(line.substr(10, line.size() - 15));
    }
    ASSERT_EQ(program.line(), "ready");

    // The fault turns the answer to the first frame into a refusal: the fifth byte is 0x15 (NAK)
    // where a normal answer has 0x06 (ACK).
    EXPECT_EQ(answerTo(addresses[0], kEnd),
              (std::vector<std::uint8_t>{0xFF, 0xFE, 0x00, 0x00, 0x15, 0xFF, 0xEE}));
    const std::string frameLine = program.line();
    EXPECT_NE(frameLine.find(addresses[0]), std::string::npos) << frameLine;
    EXPECT_NE(frameLine.find("end"), std::string::npos) << frameLine;

    EXPECT_EQ(program.stop(SIGTERM), 0);
    std::string dump;
    // The program has already exited here, but what it wrote is still in the pipe and can be read
    // to its end. The dump must fit into the pipe's buffer, because nothing reads it while stop()
    // waits.
    for (std::string line = program.line(1000); !line.empty(); line = program.line(1000)) {
        dump += line + "\n";
    }
    EXPECT_NE(dump.find("\"address\":\"" + addresses[0] + "\""), std::string::npos) << dump;
    EXPECT_NE(dump.find("\"address\":\"" + addresses[1] + "\""), std::string::npos) << dump;
}

TEST(ScaleSimProgram, FaultsForOneAddressAndDuration) {
    const std::string quiet = veldra::sim::unusedLoopbackAddress();
    Program program({"--duration", "1", "--faults", quiet + ":stray-bytes=1", quiet});
    ASSERT_EQ(program.line(), "listening " + quiet + ":2000");
    ASSERT_EQ(program.line(), "ready");
    const auto answer = answerTo(quiet, kEnd);
    // The stray byte 0x00 comes ahead of the normal answer. As answerTo stops after seven bytes,
    // the closing 0xEE is cut off.
    EXPECT_EQ(answer, (std::vector<std::uint8_t>{0x00, 0xFF, 0xFE, 0x00, 0x00, 0x06, 0xFF}));
    program.line();  // the frame line
    // --duration ends it without a signal.
    EXPECT_EQ(program.line(3000), "");
    // An empty line alone could also mean that the program is merely silent; an exit status other
    // than -1 shows that it has ended.
    EXPECT_NE(program.stop(0), -1);
}

TEST(ScaleSimProgram, RefusesBadArgumentsWithoutServing) {
    const std::vector<std::vector<std::string>> cases = {
        {"--faults", "wobble=3"},
        {"0.0.0.0"},  // every interface, not loopback
        {"--duration", "1e300"},
        {"--duration", "-1"},
        {"--faults", "nak-at-frame=1", "--faults"},
        {"--faults", "127.0.0.9:silent"},  // no scale there
    };
    for (const auto& args : cases) {
        Program program(args);
        // No "listening" line may appear. Only standard output is on the pipe, so an error message
        // on standard error does not count.
        EXPECT_EQ(program.line(), "") << args.back();
        EXPECT_EQ(program.stop(0), 64) << args.back();  // ended by itself, as bad usage
    }
}

// The one value of --faults leaves the next word to the addresses, and a
// fault only the old grammar of one of the two programs knew works in both.
TEST(ScaleSimProgram, FaultsTakeOneValuePerUse) {
    const std::string closing = veldra::sim::unusedLoopbackAddress();
    Program program({"--faults", "close-after-frame=1", closing, "--quiet"});
    ASSERT_EQ(program.line(), "listening " + closing + ":2000");
    ASSERT_EQ(program.line(), "ready");
    // The connection is closed after the first frame, so no acknowledgement arrives. The "ready"
    // line above rules out that the program simply was not serving yet.
    EXPECT_EQ(answerTo(closing, kEnd), std::vector<std::uint8_t>{});
    EXPECT_EQ(program.stop(SIGTERM), 0);
}

// The last of args must be "--version", because the test replaces that word to build its bad
// command line.
struct VersionCase {
    const char* path;
    std::vector<std::string> args;
    const char* expected;
};

TEST(SimCommandLineOfBothPrograms, VersionAndBadUsage) {
    std::vector<VersionCase> cases = {
        {VELDRA_SCALESIM_PATH, {"--version"}, "veldra-scalesim " VELDRA_VERSION_STRING},
    };
#ifdef VELDRA_TOOL_PATH
    cases.push_back({VELDRA_TOOL_PATH, {"sim", "--version"}, "veldra sim " VELDRA_VERSION_STRING});
#endif
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(c.expected);
        Program version(c.args, c.path);
        EXPECT_EQ(version.line(), c.expected);
        EXPECT_EQ(version.stop(0), 0);

        std::vector<std::string> bad = c.args;
        // Only the last word is replaced, so a subcommand stays: "sim --version" becomes "sim
        // --faults close-after-frame".
        bad.back() = "--faults";
        bad.push_back("close-after-frame");  // needs a value
        Program usage(bad, c.path);
        EXPECT_EQ(usage.line(), "");
        EXPECT_EQ(usage.stop(0), 64);
    }
}

}  // namespace

#endif
