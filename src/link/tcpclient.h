// One TCP connection to one scale (port 2000) for one operation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link/byte_channel.h"
#include "link/cancel_token.h"
#include "link/link_report.h"
#include "link/product_transfer.h"
#include "link/transfer_progress.h"

namespace veldra {

// A preset key and the PLU number to put on it, both as text.
struct KeyAssignment {
    std::string presetKey;
    std::string pluNumber;
};

class tcpclient {
public:
    tcpclient();
    // A client whose link is `channel` until openLink connects a socket:
    // the send operations below then run over a scripted channel in tests.
    explicit tcpclient(link::ByteChannel& channel);
    ~tcpclient();
    tcpclient(const tcpclient&) = delete;
    tcpclient& operator=(const tcpclient&) = delete;

    // The job's stop request, read by every wait of this client's link; null
    // (the default) for none. The token must outlive the client.
    void setCancelToken(const link::CancelToken* token);
    // What the last operation did. A copy taken before the client is
    // destroyed keeps it.
    const link::LinkReport& report() const { return report_; }

    // Starts the socket library (one reference, released by the destructor)
    // and connects the link (the socket, with 6000 ms time-outs on every
    // call, or the channel the client was made with). 0 or -1. Starts a
    // fresh report.
    int openLink(const char* ip);

    // Readers of the scale's answers (0 or a link result code).
    int waitAck();
    int readReply(std::string& text);
    int readStream(std::string& text);

    // Header frame (frameSelector 0; kindSelector 2 "PRESETKEY", 3
    // "LABELFORMAT", other "PRODUCT") or end frame (frameSelector 2) into a
    // fresh zeroed 2048-byte buffer. Returns the frame length (0 otherwise).
    int buildControlFrame(std::vector<std::uint8_t>& buffer, int frameSelector, std::int32_t value,
                          int kindSelector);

    // Command messages.
    int deletePlu(int pluNo, const char* ip);
    int sendDelete(int pluNo);
    int sendLabelFormat(std::string body, int formatNo);
    int sendPreKey(std::vector<KeyAssignment> keys);
    int request(const std::string& message, std::string& reply, const char* ip, std::string type);
    std::vector<std::uint8_t> buildRequestFrame(const std::string& message);
    int sendRequest(const std::vector<std::uint8_t>& frame, std::string& reply, std::string type);

    // Product transfer, as the jobs run it: frames built beforehand
    // (link/product_transfer.h), which many scales' tasks may share.
    // Connects to `ip`, prints the "send plux" lines, then sendTransferFrames.
    int sendProductTransfer(const link::ProductTransfer& transfer, const char* ip);
    // Takes the room that sending data frames of up to `pieces` pieces
    // needs: called on the thread that starts the scales, it leaves their
    // own threads nothing to allocate (see control_).
    void reserveDataFramePieces(std::size_t pieces) { pieces_.reserve(pieces); }
    // Header, record frames one by one, end frame, on a connected client.
    int sendTransferFrames(const link::ProductTransfer& transfer);
    // The same transfers from a list of strings: thin callers that build the
    // transfer (JSON mode when `types` is longer than 10 characters) and run
    // the two above.
    int sendPluRecords(std::vector<std::string> records, const char* ip, std::string names,
                       std::string types);
    int sendProductJson(std::vector<std::string> records, std::string names, std::string types);
    int sendProductRaw(std::vector<std::string> records);

private:
    // Counts the bytes that cross the link, both ways, for the report.
    class MeteredChannel final : public link::ByteChannel {
    public:
        explicit MeteredChannel(link::ByteChannel& inner) : inner_(&inner) {}
        void attach(link::ByteChannel& inner) { inner_ = &inner; }
        link::FailureReason connect(const char* ip, std::uint16_t port) override {
            return inner_->connect(ip, port);
        }
        long receive(void* data, std::size_t length) override;
        long send(const void* data, std::size_t length) override;
        long sendPieces(const platform::SendPiece* pieces, std::size_t count) override;
        void pause(unsigned milliseconds) override { inner_->pause(milliseconds); }
        std::size_t available() override { return inner_->available(); }
        int lastError() override { return inner_->lastError(); }
        link::FailureReason lastFailure() override { return inner_->lastFailure(); }
        void close() override { inner_->close(); }
        std::uint64_t milliseconds() override { return inner_->milliseconds(); }

        long long sent = 0;
        long long received = 0;

    private:
        link::ByteChannel* inner_;
    };

    bool cancelled() const { return cancel_ != nullptr && cancel_->cancelled(); }
    // The next frame of the operation is about to go (a resend is not one).
    void nextFrame() { ++frame_; }
    // The operation ends with `code`: the report takes the reason of the
    // first failure (`why`, or what the link saw last) at the current frame,
    // and the counters. Gives `code`.
    int settle(int code);
    // A frame's final outcome: a failure is kept in the report unless an
    // earlier one is.
    void noteOutcome(int code, link::FailureReason why);
    void noteAcknowledged() { ++report_.framesAcknowledged; }

    // One send call for the whole frame: a frame written in two sends stalls
    // on Nagle and delayed acknowledgement. True when every byte was taken.
    bool sendFrame(const std::vector<std::uint8_t>& frame);
    // The same for a data frame, sent by gather from its pieces.
    bool sendFrame(const link::DataFramePieces& frame);
    // True (the reason noted) when the job is cancelled: nothing more goes.
    bool refusedAfterCancel();
    // Whether a send that gave `sent` took all `length` bytes; if not, the
    // reason is noted.
    bool tookWhole(long sent, std::size_t length);
    void closeLink();
    // Header frame sent and acknowledged: 0; otherwise closes and gives -10.
    int sendHeader(std::uint32_t value, int kindSelector);
    // The frames a message frame goes in: 1, or 2 when it is cut.
    static std::size_t piecesOf(const std::vector<std::uint8_t>& frame);
    // A message frame whole, or in its two pieces when longer than 100
    // bytes, each acknowledged. 0, 200 or the failing acknowledgement.
    int sendMessagePieces(const std::vector<std::uint8_t>& frame);
    // Record frame `i` of a product transfer with its single resend; `stop`
    // is set when the transfer must end without an end frame.
    int sendRecordFrame(const link::ProductTransfer& transfer, std::size_t i, bool& stop);
    // One send of record frame `i`, whose pieces (raw mode) are filled.
    bool sendRecordFrameOnce(const link::ProductTransfer& transfer, std::size_t i);
    // The end frame when `outcome` is 0; then closes. The transfer's result.
    int closeTransfer(int outcome);

    int timeoutMs_ = 6000;
    std::uint32_t received_ = 0;
    link::SocketChannel socket_;
    // Every connect, send, receive and close goes through this: socket_, or
    // the channel the client was made with, counted by meter_.
    link::ByteChannel* channel_ = &socket_;
    MeteredChannel meter_{socket_};
    bool libraryHeld_ = false;
    // The data frame being sent, refilled for each (no allocation per frame
    // once it has held the longest).
    link::DataFramePieces pieces_;
    // Reported to the host's progress callback during a product transfer.
    link::TransferProgress progress_;
    const link::CancelToken* cancel_ = nullptr;
    link::LinkReport report_;
    // The reason of the last reader or send failure, for settle.
    link::FailureReason lastWhy_ = link::FailureReason::none;
    int frame_ = 0;
    std::uint64_t startMs_ = 0;
    // The header and end frames are written here. Its room is taken when
    // the client is made, on the thread that starts the scales, so that a
    // scale's own thread allocates nothing from its connect to its end
    // frame: a thread's first allocation sets up an allocator arena of its
    // own, whose mapping and unmapping of address space queue with every
    // thread start that the dispatch has still to make.
    std::vector<std::uint8_t> control_ = roomForControlFrames();
    static std::vector<std::uint8_t> roomForControlFrames();
};

}  // namespace veldra
