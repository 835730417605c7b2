// A simulated label-printing scale: a real peer that speaks the scale wire
// protocol on port 2000 of a loopback address. One Simulator serves one or
// many scales, each on its own 127.x.y.z address. Used by the tests in
// process and by people from a shell (veldra-scalesim).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace veldra::sim {

using Bytes = std::vector<std::uint8_t>;

// Faults of one scale. Frame numbers count the frames the scale received on
// one connection, from 1; 0 means "never".
struct Faults {
    bool refuseConnections = false;  // nothing listens: connect is refused
    bool silent = false;             // accepts, reads, never answers
    int nakAtFrame = 0;              // acknowledge frame k with 15 instead of 06
    int malformedAckAtFrame = 0;     // acknowledge frame k with bad closing bytes
    int strayBytes = 0;              // 1 or 2 bytes sent before every acknowledgement
    bool splitAck = false;           // acknowledgement in pieces FF FE | 00 00 | 06 FF EE
    int splitDelayMs = 0;            // pause between the pieces
    int ackDelayMs = 0;              // pause before every acknowledgement
    int dropAckAtFrame = 0;          // no acknowledgement for frame k, once per scale
    int resetAfterFrame = 0;         // reset the connection after receiving frame k
};

// One product as the scale stores it: the raw record text, or the JSON body.
struct Product {
    std::string record;    // raw transfer: the record's bytes
    std::string jsonBody;  // JSON transfer: the "body" object as received
};

// What one scale holds and has seen; a snapshot, safe to keep.
struct ScaleState {
    std::string address;
    std::map<long long, Product> products;       // by PLU number (first field / "PLU" member)
    std::vector<std::string> rawRecords;         // every raw record received, in order
    std::vector<std::string> messages;           // every JSON message text received, in order
    std::map<std::string, std::string> presetKeys;  // key text -> PLU text
    std::map<std::string, std::string> labelFormats;  // "no" -> body array text
    std::vector<std::string> deletedPlus;        // "no" texts of delete messages
    std::vector<Bytes> frames;                   // every frame received, byte for byte
    std::vector<Bytes> recordAcks;               // record acknowledgements received
    int connections = 0;                         // connections accepted
};

struct ScaleOptions {
    Faults faults;
    // Text of the reply to a "report" request; empty: generated sales data.
    std::string reportReply;
    // Records of the streamed reply to other requests; each is one JSON
    // object text. Empty: generated records.
    std::vector<std::string> transactionRecords;
};

class Simulator {
public:
    Simulator();
    ~Simulator();  // stops every scale and joins every thread
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Starts a scale on a free loopback address (or on `address` when given)
    // and returns the address once it accepts connections. A scale with
    // refuseConnections gets an address on which nothing listens.
    std::string addScale(const ScaleOptions& options = {}, const std::string& address = {});

    ScaleState state(const std::string& address) const;
    std::string stateJson(const std::string& address) const;
    void setFaults(const std::string& address, const Faults& faults);
    void clear(const std::string& address);  // forget state and recorded frames

    // Waits (bounded) until `address` has closed `connections` connections.
    bool waitForConnectionsClosed(const std::string& address, int connections, int timeoutMs);

    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A loopback address on which nothing listens at port 2000.
std::string unusedLoopbackAddress();

}  // namespace veldra::sim
