// veldra_wine_bench.exe: the DLL's side of the bench and its floor, both
// 32-bit Windows programs of the same toolchain, run under wine by the bench
// driver, each as a whole process.
//
//   veldra_wine_bench plu-job WORK_DIR
//       a host calling the DLL's SendPluFile("scales.txt", "products.csv")
//       in WORK_DIR, as a back-office program does
//   veldra_wine_bench plu-steps WORK_DIR
//       the same job, for a profile by hand: where the host's time goes
//       (the process's start up to main, LoadLibrary, the job up to its
//       first acknowledged frame, the job, FreeLibrary)
//   veldra_wine_bench floor FRAMES_FILE IP_FILE
//       the ping-pong floor: the frames of FRAMES_FILE (each after its
//       4-byte little-endian length) sent to every address of IP_FILE, one
//       thread per scale, one send per frame, one receive until the 7-byte
//       acknowledgement is in
//
// Both print "bench: key=value" lines, as the bench's Linux cases do.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host_dll.h"
#include "platform/socket.h"

namespace {

using Frame = std::vector<std::uint8_t>;

void report(const char* key, const std::string& value) {
    std::printf("bench: %s=%s\n", key, value.c_str());
    std::fflush(stdout);
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A path the driver gives (a Linux one) as the wine prefix's Z: drive sees it.
std::string windowsPath(std::string path) {
    if (!path.empty() && path[0] == '/') path = "Z:" + path;
    for (char& c : path) c = c == '/' ? '\\' : c;
    return path;
}

// Seconds from this process's creation, as the system recorded it, to now.
double secondsSinceProcessStart() {
    FILETIME created, exited, kernel, user, now;
    if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) return -1;
    ::GetSystemTimeAsFileTime(&now);
    const auto ticks = [](const FILETIME& time) {
        return static_cast<double>(time.dwHighDateTime) * 4294967296.0 + time.dwLowDateTime;
    };
    return (ticks(now) - ticks(created)) / 1e7;
}

int pluJob(const std::string& workDir) {
    const auto loading = std::chrono::steady_clock::now();
    host::VeldraDll dll("VELDRADLL1.dll");
    report("load_seconds", std::to_string(secondsSince(loading)));
    const auto sendPluFile = dll.function<host::LogJob2>("SendPluFile");
    const auto release = dll.function<host::ReleaseFunction>("VeldraReleaseBuffer");
    if (sendPluFile == nullptr || release == nullptr) {
        std::fprintf(stderr, "VELDRADLL1.dll or its exports not found\n");
        return 1;
    }
    if (!::SetCurrentDirectoryA(windowsPath(workDir).c_str())) {
        std::fprintf(stderr, "cannot enter %s\n", workDir.c_str());
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    char* logName = sendPluFile("scales.txt", "products.csv");
    report("seconds", std::to_string(secondsSince(start)));
    report("log", logName != nullptr ? logName : "");
    release(logName);
    return 0;
}

// The first progress call of the job in plu-steps: its first acknowledged
// frame, in nanoseconds after the job's start (the callback has no user data).
struct FirstAcknowledgement {
    std::chrono::steady_clock::time_point jobStart;
    std::atomic<long long> nanoseconds{-1};
};
FirstAcknowledgement* firstAcknowledgement = nullptr;

void __stdcall noteProgress(const char*, int, int) {
    long long none = -1;
    const auto since = std::chrono::steady_clock::now() - firstAcknowledgement->jobStart;
    firstAcknowledgement->nanoseconds.compare_exchange_strong(
        none, std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

int pluSteps(const std::string& workDir) {
    report("to_main_seconds", std::to_string(secondsSinceProcessStart()));
    auto start = std::chrono::steady_clock::now();
    auto dll = std::make_unique<host::VeldraDll>("VELDRADLL1.dll");
    report("load_seconds", std::to_string(secondsSince(start)));
    const auto sendPluFile = dll->function<host::LogJob2>("SendPluFile");
    const auto release = dll->function<host::ReleaseFunction>("VeldraReleaseBuffer");
    const auto setProgress = dll->function<host::SetProgressFunction>("VeldraSetProgressCallback");
    if (sendPluFile == nullptr || release == nullptr || setProgress == nullptr ||
        !::SetCurrentDirectoryA(windowsPath(workDir).c_str())) {
        std::fprintf(stderr, "VELDRADLL1.dll, its exports or %s not found\n", workDir.c_str());
        return 1;
    }
    FirstAcknowledgement first;
    firstAcknowledgement = &first;
    setProgress(noteProgress);
    first.jobStart = std::chrono::steady_clock::now();
    char* logName = sendPluFile("scales.txt", "products.csv");
    report("job_seconds", std::to_string(secondsSince(first.jobStart)));
    report("first_ack_seconds", std::to_string(static_cast<double>(first.nanoseconds) / 1e9));
    report("log", logName != nullptr ? logName : "");
    release(logName);
    setProgress(nullptr);
    start = std::chrono::steady_clock::now();
    dll.reset();
    report("free_seconds", std::to_string(secondsSince(start)));
    return 0;
}

std::vector<Frame> readFrames(const std::string& path) {
    std::ifstream in(windowsPath(path), std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    std::vector<Frame> frames;
    std::size_t at = 0;
    while (at + 4 <= bytes.size()) {
        const std::size_t length = bytes[at] | std::size_t{bytes[at + 1]} << 8 |
                                   std::size_t{bytes[at + 2]} << 16 |
                                   std::size_t{bytes[at + 3]} << 24;
        at += 4;
        if (length > bytes.size() - at) break;
        frames.emplace_back(bytes.begin() + static_cast<long>(at),
                            bytes.begin() + static_cast<long>(at + length));
        at += length;
    }
    return frames;
}

std::vector<std::string> readAddresses(const std::string& path) {
    std::ifstream in(windowsPath(path), std::ios::binary);
    std::vector<std::string> addresses;
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (!line.empty()) addresses.push_back(line);
    }
    return addresses;
}

// One scale: every frame sent whole, its acknowledgement read in as few
// receive calls as the peer allows.
bool pingPong(const std::string& ip, const std::vector<Frame>& frames) {
    using namespace veldra::platform;
    const SocketHandle socket = openTcpSocket();
    if (socket == kInvalidSocket) return false;
    bool ok = setSocketTimeouts(socket, 6000) && connectSocket(socket, ip.c_str(), 2000);
    std::uint8_t ack[7];
    for (std::size_t i = 0; ok && i < frames.size(); ++i) {
        const Frame& frame = frames[i];
        ok = sendOnce(socket, frame.data(), frame.size()) == static_cast<long>(frame.size());
        std::size_t got = 0;
        while (ok && got < sizeof ack) {
            const long n = receiveOnce(socket, ack + got, sizeof ack - got);
            ok = n > 0;
            got += ok ? static_cast<std::size_t>(n) : 0;
        }
        ok = ok && ack[4] == 0x06;
    }
    closeSocket(socket);
    return ok;
}

int floor(const std::string& framesFile, const std::string& ipFile) {
    const std::vector<Frame> frames = readFrames(framesFile);
    const std::vector<std::string> addresses = readAddresses(ipFile);
    if (frames.empty() || addresses.empty()) {
        std::fprintf(stderr, "no frames or no scales\n");
        return 1;
    }
    if (!veldra::platform::startSocketLibrary()) return 1;
    const auto start = std::chrono::steady_clock::now();
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    threads.reserve(addresses.size());
    for (const std::string& ip : addresses) {
        threads.emplace_back([&failed, &frames, ip] {
            if (!pingPong(ip, frames)) ++failed;
        });
    }
    for (std::thread& thread : threads) thread.join();
    report("seconds", std::to_string(secondsSince(start)));
    report("failed", std::to_string(failed.load()));
    report("frames", std::to_string(frames.size()));
    veldra::platform::releaseSocketLibrary();
    return 0;
}

int run(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "plu-job" && argc == 3) return pluJob(argv[2]);
    if (mode == "plu-steps" && argc == 3) return pluSteps(argv[2]);
    if (mode == "floor" && argc == 4) return floor(argv[2], argv[3]);
    std::fprintf(
        stderr,
        "usage: veldra_wine_bench plu-job WORK_DIR | plu-steps WORK_DIR | floor FRAMES_FILE "
        "IP_FILE\n");
    return 64;
}

}  // namespace

// Each mode ends with the process's time so far: the rest of the whole
// process's time is wine's start before it and the exit after it.
int main(int argc, char** argv) {
    const int status = run(argc, argv);
    report("main_end_seconds", std::to_string(secondsSinceProcessStart()));
    return status;
}
