// A simulated label-printing scale: a real peer that speaks the scale wire
// protocol on port 2000 of a loopback address. One Simulator serves one or
// many scales, each on its own 127.x.y.z address. Used by the tests in
// process and by people from a shell (veldra-scalesim).
//
// What a scale does with each frame it receives:
// - header, end, message and data frames are recorded byte for byte in
//   ScaleState::frames (a split message frame as its two pieces) unless
//   ScaleOptions::recordFrames is off, noted in the bounded ring
//   ScaleState::recentFrames either way, and each is
//   answered with the acknowledgement FF FE 00 00 06 FF EE, sent in one call
//   after the state has been updated. A message frame over 100 bytes is
//   expected in two pieces when it is a label format or delete message (the
//   only ones the library cuts), whole otherwise;
// - a message whose "url" is "get" is a request: no acknowledgement, but a
//   reply frame for "type" "report" and a streamed reply for any other type;
// - record acknowledgements (FF E2 07 00 01 FF EE) go to ScaleState::recordAcks.
// Bytes that fit no frame are recorded in frames too and noted in errors,
// never answered.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace veldra::sim {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kScalePort = 2000;

// Faults of one scale. Frame numbers count the frames the scale received on
// one connection, from 1 (each piece of a split message frame counts as one
// frame, a request counts as one frame); 0 means "never".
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
    // Close the connection in the ordinary way (FIN) after receiving frame k,
    // without answering it: the peer's next receive sees the close at once.
    int closeAfterFrame = 0;
    // Answers frames up to k, then keeps the connection open and reads on
    // without answering anything: a scale gone silent mid-transfer.
    int silentAfterFrame = 0;
    int replyDelayMs = 0;  // pause before a reply frame or a streamed reply
    // Exact bytes to send instead of the reply to any request; the scale then
    // shuts down its sending side (the peer sees the close) and keeps reading
    // until the peer closes. Build them with replyFrame() and cut or alter:
    //   cut short:   replyFrame("abcde") without its last 4 bytes ("abc" sent)
    //   bad closing: replyFrame("abcde") with the last byte set to 00
    //   huge length: Bytes{FF, FE, FF, FF, FF, 7F, 'a', FF, EE}
    std::optional<Bytes> rawReply;
};

// One product as the scale stores it: the raw record's bytes, or the JSON
// "body" object as received. One text per product: 100k products are held
// by every scale of a bench.
struct Product {
    std::string text;
    bool json = false;  // text is a JSON body, not a raw record
};

// Bytes of a frame kept in its FrameNote: enough for any header frame.
constexpr std::size_t kFrameNoteHead = 32;
// Characters of a message's text kept in its FrameNote.
constexpr std::size_t kFrameNoteText = 160;

// One frame received or sent, as the live page and `veldra sim` list it.
struct FrameNote {
    std::uint64_t sequence = 0;  // from 1 per scale, both directions and record acks counted
    bool received = true;        // false: an answer the scale sent
    std::string kind;  // FrameEvent::kind when received; "ack", "nak", "reply"... when sent
    std::size_t length = 0;
    std::array<std::uint8_t, kFrameNoteHead> head{};  // the first min(length, 32) bytes
    std::string text;             // a received message's text, cut at kFrameNoteText
    std::int64_t unixTimeMs = 0;  // when it was received or sent
};

// What one scale holds and has seen; a snapshot, safe to keep.
struct ScaleState {
    std::string address;
    std::map<long long, Product> products;            // by PLU number (first field / "PLU" member)
    std::map<std::string, std::string> presetKeys;    // key text -> PLU text
    std::map<std::string, std::string> labelFormats;  // "no" -> body array text
    std::vector<std::string> deletedPlus;             // "no" texts of delete messages
    std::vector<Bytes> recordAcks;                    // record acknowledgements received
    int connections = 0;                              // connections accepted
    int closedConnections = 0;        // connections finished (closed by either side)
    std::vector<std::string> errors;  // protocol violations seen, one line each

    // Kept only while ScaleOptions::recordFrames is on:
    std::vector<std::string> rawRecords;  // every raw record received, in order
    std::vector<std::string> messages;    // every JSON message text received, in order
    std::vector<Bytes> frames;            // every frame received, byte for byte

    // Kept always, bounded by ScaleOptions::recentFrames:
    std::deque<FrameNote> recentFrames;  // oldest first
    std::uint64_t framesReceived = 0;    // every frame but record acknowledgements, recorded or not
    std::uint64_t framesSent = 0;        // acknowledgements and replies
    std::uint64_t lastSequence = 0;      // of the newest FrameNote
    std::uint64_t messagesReceived = 0;
    std::uint64_t recordsReceived = 0;
    std::uint64_t productChanges = 0;  // grows with every product stored or deleted
};

struct ScaleOptions {
    Faults faults;
    // Text of the reply to a "report" request; empty: three generated sales
    // records with every report column, their "Date" the request's StartDate.
    std::string reportReply;
    // Records of the streamed reply to other requests; each is one JSON
    // object text. Empty: three generated sales records.
    std::vector<std::string> transactionRecords;
    // When set, the exact text of the streamed reply (cut after every "},"),
    // instead of "[" records joined by "," "]".
    std::optional<std::string> transactionReply;
    // How long a streamed reply waits for each record acknowledgement before
    // it notes an error and sends the next piece anyway.
    int recordAckTimeoutMs = 6000;
    // A connection on which nothing arrives for this long is closed.
    int idleTimeoutMs = 120000;
    // Whether every frame, message and raw record is kept (ScaleState::frames,
    // messages, rawRecords): on for tests that compare bytes; benchmarks and
    // long-running simulators turn it off and keep only the products, the
    // counters and the ring of recent frames.
    bool recordFrames = true;
    // Frames (received and sent) kept in ScaleState::recentFrames.
    std::size_t recentFrames = 64;
};

// What a page or a poll shows of a scale without copying its products:
// taken under the scale's lock in time independent of the product count.
struct ScaleSummary {
    std::string address;
    int connections = 0;
    int closedConnections = 0;
    std::size_t products = 0;
    std::uint64_t productChanges = 0;
    std::map<std::string, std::string> presetKeys;
    std::map<std::string, std::string> labelFormats;
    std::size_t deletions = 0;
    std::vector<std::string> lastDeletions;  // the newest kSummaryTail, oldest first
    std::size_t errors = 0;
    std::vector<std::string> lastErrors;  // the newest kSummaryTail, oldest first
    Faults faults;
    bool recordFrames = true;
    std::uint64_t framesReceived = 0;
    std::uint64_t framesSent = 0;
    std::uint64_t messagesReceived = 0;
    std::uint64_t recordsReceived = 0;
    std::vector<FrameNote> recentFrames;  // oldest first
};
constexpr std::size_t kSummaryTail = 100;

// A page of a scale's products in PLU order.
struct ProductQuery {
    std::string search;      // kept when the PLU number or the text contains it; empty: all
    std::size_t offset = 0;  // matching products skipped
    std::size_t limit = 100;
    // The text as the search reads it (the page: GBK decoded, as it shows
    // it); null: the stored bytes.
    std::string (*searchedText)(const std::string& text) = nullptr;
};
struct ProductPage {
    std::size_t total = 0;    // products held
    std::size_t matches = 0;  // products that match the search
    std::uint64_t productChanges = 0;
    std::vector<std::pair<long long, Product>> items;
};

// One frame as it was received; handed to the frame observer.
struct FrameEvent {
    std::string address;
    int connection = 0;   // 1 for the scale's first connection
    int frameNumber = 0;  // within the connection, from 1
    std::string kind;     // "header", "end", "message", "message piece 1", "message piece 2",
                          // "data", "record ack", "unknown"
    Bytes bytes;
    std::string message;  // the JSON text of a message (after its last piece), else empty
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
    // Throws std::invalid_argument for an address outside 127.0.0.0/8, and
    // std::runtime_error when no address could be bound, or after stop().
    std::string addScale(const ScaleOptions& options = {}, const std::string& address = {});

    // Both throw std::out_of_range for an address that is not one of this
    // simulator's scales.
    ScaleState state(const std::string& address) const;
    std::string stateJson(const std::string& address) const;
    // Cheap views for pages and polls while jobs run; same exceptions.
    ScaleSummary summary(const std::string& address) const;
    // Walks the products in slices, letting go of the scale's lock between
    // them, so a search over 100k products never holds up a frame for long.
    ProductPage products(const std::string& address, const ProductQuery& query) const;
    // Takes effect from the next frame; also re-arms dropAckAtFrame.
    void setFaults(const std::string& address, const Faults& faults);
    void clear(const std::string& address);  // forget state and recorded frames (counters too)
    void clearRecentFrames(const std::string& address);  // empties the ring only

    // Waits (bounded) until `address` has closed `connections` connections.
    bool waitForConnectionsClosed(const std::string& address, int connections, int timeoutMs);

    std::vector<std::string> addresses() const;  // in the order the scales were added
    // Called on the connection's thread for every frame received, after the
    // state was updated and before the answer is sent; must not call back
    // into the simulator. Set it before adding scales.
    void setFrameObserver(std::function<void(const FrameEvent&)> observer);

    void stop();  // idempotent; state stays readable afterwards

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A loopback address on which nothing listens at port 2000.
std::string unusedLoopbackAddress();

// The acknowledgement a healthy scale sends: FF FE 00 00 06 FF EE.
Bytes ackFrame();
// A reply frame: FF FE, the text length as 32-bit little-endian, the text, FF EE.
Bytes replyFrame(const std::string& text);

}  // namespace veldra::sim
