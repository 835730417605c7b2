// veldra's jobs as processes: each tool's outcome is its own job's, also
// when another process's job appends to the same log file in the same
// second, Ctrl-C stops a job and still leaves its log, and ends a status.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "scalesim/scalesim.h"
#include "support/full_listener.h"
#include "support/job_run.h"
#include "support/simulated_scales.h"
#include "support/workdir.h"

extern char** environ;

namespace fs = std::filesystem;

namespace veldra {
namespace {

using test::readFile;
using test::writeFile;
using ::testing::HasSubstr;
using ::testing::Not;

// One tool process, its output in files of its own.
class ToolProcess {
public:
    ToolProcess(const std::string& name, std::vector<std::string> args)
        : outPath_(fs::absolute(name + ".out").string()),
          errPath_(fs::absolute(name + ".err").string()) {
        args.insert(args.begin(), VELDRA_TOOL_PATH);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ToolProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            wait();
        }
    }
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    void signal(int number) const { kill(pid_, number); }

    // The exit status; -1 when it never started.
    int wait() {
        if (pid_ <= 0) return status_;
        int raw = 0;
        if (waitpid(pid_, &raw, 0) == pid_) {
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        }
        pid_ = -1;
        return status_;
    }
    std::string out() const { return readFile(outPath_); }
    std::string err() const { return readFile(errPath_); }

private:
    std::string outPath_;
    std::string errPath_;
    pid_t pid_ = -1;
    int status_ = -1;
};

// Two delete jobs in two processes at the same moment, in one work
// directory: one scale deletes, one refuses. The jobs of one second share a
// log file name; each tool must still report its own job, round after round.
TEST(ToolJobs, TwoProcessesLoggingIntoOneFileEachReportTheirOwnJob) {
    test::ScopedWorkDir dir;
    test::CheckedSimulator simulator;
    const std::string deleting = simulator.addScale();
    sim::ScaleOptions refusing;
    refusing.faults.refuseConnections = true;
    const std::string refused = simulator.addScale(refusing);
    writeFile("good.txt", deleting + "\n");
    writeFile("bad.txt", refused + "\n");

    int sharedRounds = 0;
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ToolProcess good("good", {"delete-plu", "--ips", "good.txt", "1"});
        ToolProcess bad("bad", {"delete-plu", "--ips", "bad.txt", "1"});
        EXPECT_EQ(good.wait(), 0) << good.out() << good.err();
        EXPECT_EQ(bad.wait(), 1) << bad.out() << bad.err();
        EXPECT_THAT(good.out(), HasSubstr("outcome: OK (status_code 0)"));
        EXPECT_THAT(good.out(), Not(HasSubstr(refused)));
        EXPECT_THAT(bad.out(), HasSubstr("scale " + refused + ": failed\n"));
        EXPECT_THAT(bad.out(), Not(HasSubstr(deleting)));
        // How often the two really met in one file, which is the race.
        for (const auto& entry : fs::directory_iterator("log_files")) {
            const std::string text = readFile(entry.path().string());
            if (text.find(deleting) != std::string::npos &&
                text.find(refused) != std::string::npos) {
                ++sharedRounds;
            }
            fs::remove(entry.path());
        }
    }
    EXPECT_GT(sharedRounds, 0) << "the two jobs never logged into one file";
}

// Ctrl-C while the scale holds the job in an acknowledgement wait: the job
// stops at once (not after the wait's 30 s budget), the scale fails as
// cancelled in the report, and the log is written.
TEST(ToolJobs, InterruptCancelsTheJobAndKeepsItsLog) {
    test::ScopedWorkDir dir;
    test::CheckedSimulator simulator;
    sim::ScaleOptions silent;
    silent.faults.silent = true;
    const std::string scale = simulator.addScale(silent);
    std::atomic<bool> frameIn{false};
    simulator.setFrameObserver([&](const sim::FrameEvent&) { frameIn = true; });
    writeFile("ips.txt", scale + "\n");

    ToolProcess tool("tool", {"--json", "delete-plu", "--ips", "ips.txt", "4"});
    for (int i = 0; i < 1000 && !frameIn; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(frameIn);
    const auto interrupted = std::chrono::steady_clock::now();
    tool.signal(SIGINT);
    EXPECT_EQ(tool.wait(), 1) << tool.err();
    EXPECT_LT(std::chrono::steady_clock::now() - interrupted, std::chrono::seconds(10));

    const Json::Value report = test::parseJson(tool.out());
    ASSERT_EQ(report["scales"].size(), 1u) << tool.out();
    EXPECT_EQ(report["scales"][0]["reason"].asString(), "cancelled");
    const Json::Value log = test::parseJson(readFile("log_files/" + report["log"].asString()));
    EXPECT_EQ(log["status_code"].asInt(), -1001);
    EXPECT_FALSE(log["download_status"][0]["ok"].asBool());
}

// How many of this machine's TCP sockets are connecting (SYN_SENT) to port
// 2000 of `address`.
int connectsUnderWayTo(const std::string& address) {
    in_addr at{};
    ::inet_aton(address.c_str(), &at);
    char remote[32];
    // /proc/net/tcp shows the address as the 32-bit value in memory, in hex.
    std::snprintf(remote, sizeof remote, "%08X:%04X", at.s_addr, 2000u);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    int count = 0;
    while (std::getline(table, line)) {
        char local[64], peer[64], state[8];
        if (std::sscanf(line.c_str(), "%*s %63s %63s %7s", local, peer, state) == 3 &&
            std::string(peer) == remote && std::string(state) == "02") {
            ++count;
        }
    }
    return count;
}

// `status` has no job to cancel: the first Ctrl-C ends it at once, as the
// system ends a program on the signal, also inside a connect that would
// wait far longer than the test.
TEST(ToolJobs, InterruptEndsAStatusInAConnectThatNeverCompletes) {
    test::ScopedWorkDir dir;
    test::FullListener listener;
    ASSERT_TRUE(listener.ok());
    writeFile("ips.txt", listener.address() + "\n");
    // The listener's own fillers that the full queue holds back.
    const int before = connectsUnderWayTo(listener.address());

    ToolProcess tool("tool", {"status", "--ips", "ips.txt", "--timeout-ms", "60000"});
    for (int i = 0; i < 1000 && connectsUnderWayTo(listener.address()) == before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(connectsUnderWayTo(listener.address()), before) << "the tool never connected";
    const auto interrupted = std::chrono::steady_clock::now();
    tool.signal(SIGINT);
    EXPECT_EQ(tool.wait(), 128 + SIGINT) << tool.out() << tool.err();
    EXPECT_LT(std::chrono::steady_clock::now() - interrupted, std::chrono::seconds(10));
    EXPECT_THAT(tool.out(), Not(HasSubstr("accepts connections")));
}

}  // namespace
}  // namespace veldra
