// The measured cases of the bench. Each runs once in a process of its own
// (veldra_bench_case), so that the bench driver reads the peak memory of
// exactly one run, and reports what it measured as "bench: key=value" lines
// on standard output (the library's own progress lines pass around them).
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace veldra::bench {

using Args = std::vector<std::string>;

// Every case takes its arguments as they follow its name, and returns the
// process exit status (0 when it ran to the end, whatever it measured).

// The PLU import (plu_import_bench.cpp).
// PRODUCT_FILE: read the file whole, split it into cells, sort, frame
int importFloor(const Args& args);
// WORK_DIR PRODUCT_FILE: the file job's steps in WORK_DIR up to its first connect
int importOurs(const Args& args);
// WORK_DIR UPDATE_FILE: a plain sorted merge, rewrite and framing
int mergeFloor(const Args& args);
// WORK_DIR UPDATE_FILE: the merging file job's steps up to its first connect
int mergeOurs(const Args& args);
// WORK_DIR PRODUCT_FILE OUT_FILE: the frames the file job sends a scale, to a file
int jobFrames(const Args& args);

// The link (link_bench.cpp). MODE is "raw" or "json".
int transferOurs(const Args& args);  // MODE RECORDS_FILE IP_FILE: dispatchPlu
int transferFloor(
    const Args& args);  // MODE RECORDS_FILE IP_FILE: bare ping-pong, one thread per scale
int streamOurs(const Args& args);   // ADDRESS: one streamed reply read as the library reads it
int streamFloor(const Args& args);  // ADDRESS: the same reply read by the least reader
int reportOurs(const Args& args);   // ADDRESS: one report reply read as the library reads it
// ADDRESS: the same reply read into room for all of it, each call taking what the socket has
int reportFloor(const Args& args);
int pluJob(const Args& args);  // WORK_DIR [ADDRESS_SPACE_MIB]: SendPluFile in WORK_DIR

// The peers (peers.cpp): they print "bench: ready=<count>" once listening and
// stop when their standard input ends (or after an hour at the latest).
int floorPeer(const Args& args);  // FIRST_ADDRESS COUNT: acknowledges every frame, nothing else
// FIRST_ADDRESS COUNT [STREAM_RECORDS [REPORT_RECORDS]]: the scale simulator
int simulatorPeer(const Args& args);

// Prints "bench: key=value" and flushes, so that the driver sees it even
// when the case is cut short.
void report(const std::string& key, const std::string& value);
void report(const std::string& key, double value);

// The loopback address `index` places after `first` (127.a.b.c, c from 1 to
// 250, then the next b), so that hundreds of scales each get their own.
std::string nthAddress(const std::string& first, int index);

// Lets a process hold a socket per scale: the soft descriptor limit raised
// to the hard one.
void raiseDescriptorLimit();

class Stopwatch {
public:
    double seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace veldra::bench
