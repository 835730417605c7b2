// Plays the scale's side of a whole job over a real loopback connection. The
// input's first byte picks the job (raw or JSON products, preset keys, print
// format, delete); each further byte is the scale's answer to the next frame
// it receives:
//   00-7F  a positive acknowledgement     80-9F  a negative one
//   A0-BF  nothing                        C0-C7  closing the connection
//   C8-FF  the next 1 to 56 input bytes as they stand, in one send
// When the answers run out the scale stops sending, reads on until the job
// closes the connection, and the job must fail. Checked: the job ends within
// bounds with one log document whose result matches what the scale did: a
// scale that acknowledged every frame succeeds; one that succeeds got every
// frame and, when its answers were whole acknowledgements, acknowledged each.
//
// The scale waits at most kFrameWaitMs for each frame before it gives its
// next answer anyway, so a job that waits for the rest of an answer is never
// held for the link's time-outs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fuzz_support.h"
#include "job/scalejob.h"
#include "text/legacy_json.h"

namespace {

using namespace veldra;
using fuzz::check;
using Bytes = std::vector<std::uint8_t>;

constexpr int kFrameWaitMs = 50;
// The golden runs wait longer: a slow machine must not make them ack ahead.
constexpr int kGoldenFrameWaitMs = 2000;
// A whole job against one scale; far above what any input needs here, far
// below the link's own 6-second time-outs times the frames of a job.
constexpr auto kJobBound = std::chrono::seconds(30);
// The scale gives up on a job that never closes: the check then fails.
constexpr auto kScaleBound = std::chrono::seconds(60);
constexpr const char* kLogName = "hostile.log";
constexpr const char* kLogPath = "log_files/hostile.log";

const Bytes kAck{0xFF, 0xFE, 0x00, 0x00, 0x06, 0xFF, 0xEE};
const Bytes kNak{0xFF, 0xFE, 0x00, 0x00, 0x15, 0xFF, 0xEE};

class Socket {
public:
    explicit Socket(int fd = -1) : fd_(fd) {}
    ~Socket() { reset(); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// A listening socket on the first free 127.77.x.1, port 2000.
class Listener {
public:
    Listener() {
        for (int host = 1; host < 250 && socket_.get() < 0; ++host) {
            Socket candidate(::socket(AF_INET, SOCK_STREAM, 0));
            const int on = 1;
            ::setsockopt(candidate.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(2000);
            address_ = "127.77." + std::to_string(host) + ".1";
            ::inet_pton(AF_INET, address_.c_str(), &address.sin_addr);
            if (::bind(candidate.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) ==
                    0 &&
                ::listen(candidate.get(), 8) == 0) {
                socket_.reset(candidate.release());
            }
        }
        check(socket_.get() >= 0);
    }
    const std::string& address() const { return address_; }
    int get() const { return socket_.get(); }

private:
    Socket socket_;
    std::string address_;
};

// What the scale saw and did during one job.
struct ScaleRecord {
    std::vector<Bytes> frames;  // every frame received, in order
    bool connected = false;
    bool endedByJob = false;  // the job closed the connection (not the scale's bound)
    // Each frame got exactly one answer, a positive acknowledgement, and the
    // job closed the connection after the last.
    bool perfect = true;
    // At some point the bytes sent held more positive acknowledgements than
    // frames had arrived: a job may then have read one before its frame.
    bool ackedAhead = false;
    bool anyPositive = false;
    bool rawSent = false;
    // For each positive acknowledgement sent: how many frames had arrived.
    std::vector<std::size_t> acksAfterFrames;
};

// Positive acknowledgements a reader can find in `sent`: FF FE, any two
// bytes, 06 FF EE, counted where they overlap too.
std::size_t positiveAcks(const Bytes& sent) {
    std::size_t count = 0;
    for (std::size_t i = 0; i + 7 <= sent.size(); ++i) {
        if (sent[i] == 0xFF && sent[i + 1] == 0xFE && sent[i + 4] == 0x06 && sent[i + 5] == 0xFF &&
            sent[i + 6] == 0xEE) {
            ++count;
        }
    }
    return count;
}

class ScaleSide {
public:
    ScaleSide(const Listener& listener, Bytes script, int frameWaitMs)
        : listener_(listener), script_(std::move(script)), frameWaitMs_(frameWaitMs) {}

    // Runs until the job closes the connection, or `jobDone` is set with no
    // connection made.
    void run(const std::atomic<bool>& jobDone) {
        started_ = std::chrono::steady_clock::now();
        if (!accept(jobDone)) return;
        record.connected = true;
        answer();
        if (!closedByScale_) drain();
    }

    ScaleRecord record;

private:
    bool expired() const { return std::chrono::steady_clock::now() - started_ > kScaleBound; }

    bool accept(const std::atomic<bool>& jobDone) {
        while (!jobDone.load() && !expired()) {
            pollfd waiting{listener_.get(), POLLIN, 0};
            if (::poll(&waiting, 1, 5) == 1) {
                connection_.reset(::accept(listener_.get(), nullptr, nullptr));
                return connection_.get() >= 0;
            }
        }
        return false;
    }

    // Moves every whole frame of `pending_` to the record: a frame runs from
    // its FF to the first FF EE after its first two bytes.
    std::size_t takeFrames() {
        std::size_t taken = 0;
        while (pending_.size() >= 4) {
            std::size_t end = 0;
            for (std::size_t i = 2; i + 1 < pending_.size(); ++i) {
                if (pending_[i] == 0xFF && pending_[i + 1] == 0xEE) {
                    end = i + 2;
                    break;
                }
            }
            if (end == 0) break;
            record.frames.emplace_back(pending_.begin(), pending_.begin() + end);
            pending_.erase(pending_.begin(), pending_.begin() + end);
            ++taken;
        }
        return taken;
    }

    // Reads until at least one new frame is whole, the job closes the
    // connection (false) or `waitMs` pass. The new frames' count in `fresh`.
    bool receiveFrames(int waitMs, std::size_t& fresh) {
        fresh = takeFrames();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        while (fresh == 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return true;
            pollfd waiting{connection_.get(), POLLIN, 0};
            if (::poll(&waiting, 1, static_cast<int>(left.count())) != 1) return true;
            std::uint8_t chunk[4096];
            const ssize_t got = ::recv(connection_.get(), chunk, sizeof chunk, 0);
            if (got <= 0) return false;
            pending_.insert(pending_.end(), chunk, chunk + got);
            fresh = takeFrames();
        }
        // Frames that came in the same moment are answered as one.
        pollfd more{connection_.get(), POLLIN, 0};
        while (::poll(&more, 1, 0) == 1) {
            std::uint8_t chunk[4096];
            const ssize_t got = ::recv(connection_.get(), chunk, sizeof chunk, MSG_DONTWAIT);
            if (got <= 0) return got < 0 && errno == EAGAIN;
            pending_.insert(pending_.end(), chunk, chunk + got);
            fresh += takeFrames();
        }
        return true;
    }

    void send(const Bytes& bytes) {
        ::send(connection_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        sent_.insert(sent_.end(), bytes.begin(), bytes.end());
        if (positiveAcks(sent_) > record.frames.size()) record.ackedAhead = true;
    }

    void answer() {
        std::size_t next = 0;
        while (!expired()) {
            std::size_t fresh = 0;
            if (!receiveFrames(frameWaitMs_, fresh)) {
                record.endedByJob = true;
                return;
            }
            if (next == script_.size()) {
                record.perfect = false;
                break;
            }
            const std::uint8_t command = script_[next++];
            if (fresh != 1 || command >= 0x80) record.perfect = false;
            if (command < 0x80) {
                send(kAck);
                record.anyPositive = true;
                record.acksAfterFrames.push_back(record.frames.size());
            } else if (command < 0xA0) {
                send(kNak);
            } else if (command < 0xC0) {
                // says nothing
            } else if (command < 0xC8) {
                // What already arrived is recorded before the connection goes.
                std::size_t ignored = 0;
                receiveFrames(0, ignored);
                closedByScale_ = true;
                connection_.reset();
                record.endedByJob = true;
                return;
            } else {
                const std::size_t length =
                    std::min<std::size_t>(command - 0xC7, script_.size() - next);
                send(Bytes(script_.begin() + static_cast<std::ptrdiff_t>(next),
                           script_.begin() + static_cast<std::ptrdiff_t>(next + length)));
                next += length;
                record.anyPositive = true;
                record.rawSent = true;
            }
        }
        ::shutdown(connection_.get(), SHUT_WR);
    }

    // The scale says no more but reads what the job still sends.
    void drain() {
        while (!expired()) {
            std::size_t fresh = 0;
            if (!receiveFrames(20, fresh)) {
                record.endedByJob = true;
                return;
            }
            if (fresh > 0) record.perfect = false;
        }
    }

    const Listener& listener_;
    Bytes script_;
    int frameWaitMs_;
    std::chrono::steady_clock::time_point started_;
    Socket connection_;
    Bytes pending_;
    Bytes sent_;
    bool closedByScale_ = false;
};

using Job = std::function<void(scalejob&)>;

const std::vector<Job>& jobs() {
    static const std::vector<Job> all{
        [](scalejob& job) { job.sendPlu("ip.txt", "products.csv", kLogName, 0); },
        [](scalejob& job) { job.sendPlu("ip.txt", "products.csv", kLogName, 1); },
        [](scalejob& job) { job.sendPreKey("ip.txt", "prekey.json", kLogName); },
        [](scalejob& job) { job.sendPrintFormat("ip.txt", "format.txt", kLogName, 3); },
        [](scalejob& job) { job.deletePlu("ip.txt", 42, kLogName); },
    };
    return all;
}

struct Outcome {
    ScaleRecord scale;
    bool scaleOk = false;
    std::chrono::steady_clock::duration took{};
};

// The job's one log document says whether the one scale succeeded.
bool scaleOkInLog() {
    bool exists = false;
    const std::string text = fuzz::readFile(kLogPath, exists);
    check(exists);
    Json::Value log;
    ClassicJsonReader reader;
    check(reader.parse(text, log));
    // One document: the text is exactly what writing it again gives.
    check(StyledJsonWriter().write(log) == text);
    const Json::Value& status = log["download_status"];
    check(status.isArray() && status.size() == 1);
    const bool ok = status[0]["ok"].asBool();
    check(log["status_message"].asString() == (ok ? "OK" : "Download was not 100% successful"));
    return ok;
}

Outcome runJob(const Listener& listener, const Job& job, Bytes script, int frameWaitMs) {
    std::remove(kLogPath);
    ScaleSide scale(listener, std::move(script), frameWaitMs);
    std::atomic<bool> jobDone{false};
    std::thread scaleThread([&] { scale.run(jobDone); });
    const auto started = std::chrono::steady_clock::now();
    scalejob worker;
    job(worker);
    Outcome outcome;
    outcome.took = std::chrono::steady_clock::now() - started;
    jobDone = true;
    scaleThread.join();
    outcome.scale = std::move(scale.record);
    outcome.scaleOk = scaleOkInLog();
    return outcome;
}

// A scale's resends of one frame count once.
std::vector<Bytes> withoutRepeats(const std::vector<Bytes>& frames) {
    std::vector<Bytes> once;
    for (const Bytes& frame : frames) {
        if (once.empty() || once.back() != frame) once.push_back(frame);
    }
    return once;
}

// Whether every frame (its resends counting as the frame) got a positive
// acknowledgement while it was the last frame to arrive.
bool everyFrameAcknowledged(const ScaleRecord& scale) {
    std::vector<std::size_t> distinct;  // per frame: which distinct frame it is
    for (std::size_t i = 0; i < scale.frames.size(); ++i) {
        const bool repeat = i > 0 && scale.frames[i] == scale.frames[i - 1];
        distinct.push_back(distinct.empty() ? 0 : distinct.back() + (repeat ? 0 : 1));
    }
    std::vector<bool> acknowledged(distinct.empty() ? 0 : distinct.back() + 1, false);
    for (std::size_t frames : scale.acksAfterFrames) {
        if (frames > 0) acknowledged[distinct[frames - 1]] = true;
    }
    return std::find(acknowledged.begin(), acknowledged.end(), false) == acknowledged.end();
}

class Setting {
public:
    Setting() : directory_("veldra-fuzz-hostile", {"dll_config_files", "log_files"}) {
        writeFiles();
        fuzz::writeFile("ip.txt", listener_.address() + "\n");
        // What each job sends to a scale that acknowledges every frame.
        for (const Job& job : jobs()) {
            Outcome golden = runJob(listener_, job, Bytes(200, 0x00), kGoldenFrameWaitMs);
            check(golden.scaleOk && golden.scale.perfect && !golden.scale.frames.empty());
            golden_.push_back(withoutRepeats(golden.scale.frames));
        }
    }
    const Listener& listener() const { return listener_; }
    const std::vector<Bytes>& golden(std::size_t job) const { return golden_[job]; }

private:
    void writeFiles() {
        for (const char* path :
             {"dll_config_files/product_mapping_select.json",
              "dll_config_files/product_mapping.json", "dll_config_files/product_format_config.csv",
              "products.csv", "prekey.json", "format.txt", "ip.txt", kLogPath}) {
            directory_.removeAtExit(path);
        }
        fuzz::writeFile("dll_config_files/product_mapping_select.json",
                        R"({"mapping_select_type": 0, "tare_number_type": 1})");
        std::string mapping = R"({"import_file_path": "products.csv", "import_file_header": true,)"
                              R"( "import_file_merge": false, "mapping": [)";
        std::string format = "FieldName,FieldType\n";
        const char* fields[][2] = {
            {"PLU", "Integer"},         {"ItemCode", "Integer"},      {"Name", "String"},
            {"UnitPrice", "Double"},    {"PriceUnit", "Integer"},     {"PluType", "Integer"},
            {"TareNumber", "Double"},   {"ShelfLife", "Integer"},     {"UseByDays", "Integer"},
            {"Department", "Integer"},  {"GroupNo", "Integer"},       {"LabelFormat", "Integer"},
            {"BarcodeType", "Integer"}, {"FixedWeight", "Double"},    {"DiscountPrice", "Double"},
            {"TaxRate", "Double"},      {"Origin", "String"},         {"Ingredients", "String"},
            {"Storage", "String"},      {"SpecialMessage", "String"}, {"PackedDate", "Date"},
            {"Traceability", "String"}};
        int index = 0;
        for (const auto& field : fields) {
            if (index > 0) mapping += ',';
            mapping += R"({"target_field_name": ")" + std::string(field[0]) +
                       R"(", "source_index": )" + std::to_string(index++) +
                       R"(, "data_rules": ""})";
            format += std::string(field[0]) + "," + field[1] + "\n";
        }
        mapping += "]}";
        fuzz::writeFile("dll_config_files/product_mapping.json", mapping);
        fuzz::writeFile("dll_config_files/product_format_config.csv", format);
        fuzz::writeFile(
            "products.csv",
            "PLU,Code,Name,Price,Unit,Type,Tare,Shelf,UseBy,Dept,Group,Label,Barcode,Weight,"
            "Offer,VAT,Origin,Ingredients,Storage,Message,Packed,Batch\n"
            "63,500063,Smoked Mackerel,1.69,2,0,0.010,7,10,4,42,3,7,,,7.0,Germany,Mackerel,"
            "chill,,,\n"
            "42,400042,Brie de Meaux,2.89,2,0,0.006,10,14,3,32,3,7,,,7.0,France,Raw milk,chill,,,\n"
            "11,200011,Lamb Leg,19.90,4,0,0.012,5,6,1,14,1,7,,,7.0,New Zealand,Lamb,chill,,,\n");
        fuzz::writeFile("prekey.json", R"({"mapping":[{"presetkey":"1","plu_num":"63"},)"
                                       R"({"presetkey":"2","plu_num":"42"}]})");
        fuzz::writeFile("format.txt",
                        "SIZE 40,30\r\nTEXT 1,1,\\\"Name\\\"\r\nTEXT 1,40,\\\"Price per kg\\\"\r\n"
                        "BARCODE 10,80,\\\"EAN13\\\"\r\nPRINT 1\r\n");
    }

    fuzz::WorkDirectory directory_;
    Listener listener_;
    std::vector<std::vector<Bytes>> golden_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Setting setting;
    if (size == 0) return 0;
    const std::size_t job = data[0] % jobs().size();
    const Outcome outcome =
        runJob(setting.listener(), jobs()[job], Bytes(data + 1, data + size), kFrameWaitMs);
    const ScaleRecord& scale = outcome.scale;

    check(outcome.took < kJobBound);
    check(scale.connected && scale.endedByJob);
    const bool sawEverything = withoutRepeats(scale.frames) == setting.golden(job);
    // A scale that acknowledged every frame in turn got everything: the job
    // says it succeeded.
    if (scale.perfect) check(sawEverything && outcome.scaleOk);
    // A job that says the scale succeeded was acknowledged at least once,
    // and, unless the scale answered frames before they came, the scale got
    // every frame of it.
    if (outcome.scaleOk) check(scale.anyPositive && (scale.ackedAhead || sawEverything));
    // Success means acknowledged: with whole answers only, a frame left
    // without a positive acknowledgement (after its resend) fails the scale.
    if (outcome.scaleOk && !scale.rawSent && !scale.ackedAhead) {
        check(everyFrameAcknowledged(scale));
    }
    return 0;
}
