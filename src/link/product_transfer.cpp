#include "link/product_transfer.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <utility>

#include "job/console.h"
#include "link/messages.h"
#include "link/result_codes.h"
#include "link/tcpclient.h"
#include "link/wrong_byte.h"
#include "text/text.h"

namespace veldra {

namespace link {

namespace {

bool fitsDataFrames(const std::vector<std::string_view>& records) {
    for (const std::string_view record : records) {
        if (record.size() + 1 > kMaxDataLength) {
            return false;
        }
    }
    return true;
}

constexpr std::uint8_t kDataKind = 0xF0;
constexpr std::uint8_t kMessageKind = 0xFE;
constexpr std::size_t kFrameFraming = 6;
// What follows each record in a data frame, as a piece to send.
constexpr std::uint8_t kSeparatorByte = static_cast<std::uint8_t>(kRecordSeparator);

// Writes one message frame in place: the frame is set aside once at its
// final size and every byte is put in exactly once, nothing zeroed or moved
// first.
class FrameWriter {
public:
    explicit FrameWriter(std::size_t capacity) { frame_.reserve(capacity); }
    void push_back(char byte) { frame_.push_back(static_cast<std::uint8_t>(byte)); }
    void append(std::string_view bytes) {
        const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes.data());
        frame_.insert(frame_.end(), begin, begin + bytes.size());
    }
    char back() const { return static_cast<char>(frame_.back()); }
    void pop_back() { frame_.pop_back(); }
    std::size_t size() const { return frame_.size(); }
    // FF FE, and two length bytes that close() fills in.
    void open() {
        frame_.push_back(0xFF);
        frame_.push_back(kMessageKind);
        frame_.push_back(0);
        frame_.push_back(0);
    }
    // The length of what came after open(), its low 16 bits, then FF EE.
    Frame close() {
        const std::size_t length = frame_.size() - 4;
        frame_[2] = static_cast<std::uint8_t>(length & 0xFFu);
        frame_[3] = static_cast<std::uint8_t>((length >> 8) & 0xFFu);
        frame_.push_back(0xFF);
        frame_.push_back(0xEE);
        plantWrongByte(frame_, FrameBuilder::message);
        return std::move(frame_);
    }

private:
    Frame frame_;
};

// The length of what is appended, counted by the code that writes it.
class LengthCounter {
public:
    void push_back(char byte) {
        ++length_;
        last_ = byte;
    }
    void append(std::string_view bytes) {
        length_ += bytes.size();
        if (!bytes.empty()) last_ = bytes.back();
    }
    char back() const { return last_; }
    void pop_back() {
        --length_;
        last_ = '\0';
    }
    std::size_t size() const { return length_; }

private:
    std::size_t length_ = 0;
    char last_ = '\0';
};

struct MessageFields {
    MessageFields(const std::string& nameList, const std::string& typeList)
        : names(split(nameList, ',')), kinds(fieldKinds(split(typeList, ','))) {
        // Room for the longest message of a record: its bytes, and per
        // field its name with quotes, colon, comma and at most a ten-byte
        // default.
        for (const std::string& name : this->names) fieldBytes += name.size() + 16;
    }
    std::vector<std::string> names;
    std::vector<FieldKind> kinds;
    std::size_t fieldBytes = 0;
};

constexpr std::size_t kMessageHead = 52;

// The number of records, from the first, whose message frames fit
// kMaxProductFrame: the JSON transfer stops at the first that does not.
// The longest message frame `record` can give: the writer's room.
std::size_t longestMessageFrame(const MessageFields& fields, std::string_view record) {
    return kFrameFraming + kMessageHead + fields.fieldBytes + record.size();
}

std::size_t messageFramesThatFit(const std::vector<std::string_view>& records,
                                 const MessageFields& fields) {
    for (std::size_t i = 0; i < records.size(); ++i) {
        // Most records are far shorter than a frame: only one that could
        // be too long is counted out.
        if (longestMessageFrame(fields, records[i]) <= kMaxProductFrame) continue;
        LengthCounter counter;
        appendProductMessage(counter, records[i], fields.names, fields.kinds);
        if (counter.size() + kFrameFraming > kMaxProductFrame) return i;
    }
    return records.size();
}

}  // namespace

bool planDataFrames(const std::vector<std::string_view>& records,
                    std::vector<DataFrameSpan>& spans) {
    spans.clear();
    if (!fitsDataFrames(records)) {
        return false;
    }
    DataFrameSpan span;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::string_view record = records[i];
        if (record.empty()) {
            continue;
        }
        if (span.dataLength > kRawFrameFill ||
            span.dataLength + record.size() + 1 > kMaxDataLength) {
            span.end = i;
            spans.push_back(span);
            span = DataFrameSpan{i, i, 0};
        }
        span.dataLength += record.size() + 1;
    }
    span.end = records.size();
    spans.push_back(span);
    return true;
}

bool sendsLastDataFrame(const std::vector<DataFrameSpan>& spans) {
    // Only the last frame can be this small; the scale is not sent it.
    return !spans.empty() && spans.back().dataLength > kRawSmallestFrame;
}

std::vector<std::string_view> viewsOf(const std::vector<std::string>& records) {
    return std::vector<std::string_view>(records.begin(), records.end());
}

bool packRawRecords(const std::vector<std::string>& records, std::vector<std::string>& frames) {
    frames.clear();
    const std::vector<std::string_view> views = viewsOf(records);
    std::vector<DataFrameSpan> spans;
    if (!planDataFrames(views, spans)) {
        return false;
    }
    for (const DataFrameSpan& span : spans) {
        std::string data;
        for (std::size_t i = span.begin; i < span.end; ++i) {
            if (views[i].empty()) continue;
            data += views[i];
            data += kRecordSeparator;
        }
        frames.push_back(std::move(data));
    }
    return true;
}

bool selectsJsonMode(const std::string& types) { return types.size() > kRawTypeListLimit; }

ProductTransfer rawTransfer(SharedRecords records) {
    ProductTransfer transfer;
    const std::size_t count = records == nullptr ? 0 : records->size();
    transfer.recordCount = static_cast<std::uint32_t>(count);
    // A record longer than a data frame can carry is refused before
    // anything is sent, so the scale never sees half a transfer.
    if (count == 0 || !planDataFrames(*records, transfer.dataFrames)) {
        transfer.refused = true;
        return transfer;
    }
    if (!sendsLastDataFrame(transfer.dataFrames)) {
        transfer.dataFrames.pop_back();
    }
    transfer.dataFrames.shrink_to_fit();
    transfer.records = std::move(records);
    return transfer;
}

ProductTransfer rawTransfer(std::vector<std::string_view> records) {
    return rawTransfer(std::make_shared<const std::vector<std::string_view>>(std::move(records)));
}

std::size_t frameCount(const ProductTransfer& transfer) {
    return transfer.json ? transfer.frames.size() : transfer.dataFrames.size();
}

Frame frameBytes(const ProductTransfer& transfer, std::size_t i) {
    if (transfer.json) return transfer.frames[i];
    DataFramePieces pieces;
    pieces.fill(transfer, i);
    return pieces.bytes();
}

void DataFramePieces::fill(const ProductTransfer& transfer, std::size_t i) {
    const DataFrameSpan& span = transfer.dataFrames[i];
    const std::vector<std::string_view>& records = *transfer.records;
    head_[0] = 0xFF;
    head_[1] = kDataKind;
    head_[2] = static_cast<std::uint8_t>(span.dataLength & 0xFFu);
    head_[3] = static_cast<std::uint8_t>((span.dataLength >> 8) & 0xFFu);
    tail_[0] = 0xFF;
    tail_[1] = 0xEE;
    length_ = span.dataLength + kFrameFraming;
    plantWrongByte(head_, tail_, length_, FrameBuilder::data);
    // Written in place over room for the span's every record: each scale
    // fills this once a frame.
    reserve(piecesOf(span));
    platform::SendPiece* out = pieces_.get();
    *out++ = {head_, sizeof head_};
    for (std::size_t r = span.begin; r < span.end; ++r) {
        if (records[r].empty()) continue;
        *out++ = {records[r].data(), records[r].size()};
        *out++ = {&kSeparatorByte, 1};
    }
    *out++ = {tail_, sizeof tail_};
    count_ = static_cast<std::size_t>(out - pieces_.get());
}

void DataFramePieces::reserve(std::size_t pieces) {
    if (pieces <= room_) return;
    pieces_ = std::make_unique<platform::SendPiece[]>(pieces);
    room_ = pieces;
}

std::size_t DataFramePieces::piecesOf(const DataFrameSpan& span) {
    // The head, each record and its separator, the tail.
    return 2 * (span.end - span.begin) + 2;
}

std::size_t DataFramePieces::mostPieces(const ProductTransfer& transfer) {
    if (transfer.json || !transfer.records) return 0;
    std::size_t most = 0;
    for (const DataFrameSpan& span : transfer.dataFrames) most = std::max(most, piecesOf(span));
    return most;
}

Frame DataFramePieces::bytes() const {
    Frame frame;
    frame.reserve(length_);
    for (std::size_t i = 0; i < count_; ++i) {
        const platform::SendPiece& piece = pieces_[i];
        const auto* bytes = static_cast<const std::uint8_t*>(piece.data);
        frame.insert(frame.end(), bytes, bytes + piece.length);
    }
    return frame;
}

ProductTransfer jsonTransfer(const std::vector<std::string_view>& records, const std::string& names,
                             const std::string& types) {
    ProductTransfer transfer;
    transfer.json = true;
    transfer.recordCount = static_cast<std::uint32_t>(records.size());
    if (records.empty()) {
        transfer.refused = true;
        return transfer;
    }
    const MessageFields fields(names, types);
    transfer.frames.reserve(records.size());
    for (const std::string_view record : records) {
        FrameWriter writer(longestMessageFrame(fields, record));
        writer.open();
        appendProductMessage(writer, record, fields.names, fields.kinds);
        // As messageFramesThatFit counts: the frame with its closing bytes.
        if (writer.size() + 2 > kMaxProductFrame) {
            transfer.messageTooLong = true;
            break;
        }
        transfer.frames.push_back(writer.close());
    }
    return transfer;
}

std::shared_ptr<const ProductTransfer> buildProductTransfer(SharedRecords records,
                                                            const std::string& names,
                                                            const std::string& types) {
    if (selectsJsonMode(types)) {
        // The records go with `records` when this returns: the message
        // frames hold their own bytes.
        const std::vector<std::string_view> none;
        return std::make_shared<const ProductTransfer>(
            jsonTransfer(records == nullptr ? none : *records, names, types));
    }
    return std::make_shared<const ProductTransfer>(rawTransfer(std::move(records)));
}

std::shared_ptr<const ProductTransfer> buildProductTransfer(std::vector<std::string_view> records,
                                                            const std::string& names,
                                                            const std::string& types) {
    if (selectsJsonMode(types)) {
        return std::make_shared<const ProductTransfer>(jsonTransfer(records, names, types));
    }
    return std::make_shared<const ProductTransfer>(rawTransfer(std::move(records)));
}

std::size_t countRecordFrames(const std::vector<std::string_view>& records,
                              const std::string& names, const std::string& types) {
    if (records.empty()) {
        return 0;
    }
    if (selectsJsonMode(types)) {
        return messageFramesThatFit(records, MessageFields(names, types));
    }
    std::vector<DataFrameSpan> spans;
    if (!planDataFrames(records, spans)) {
        return 0;
    }
    return spans.size() - (sendsLastDataFrame(spans) ? 0 : 1);
}

}  // namespace link

namespace {
constexpr int kProductKind = 1;

// Keeps the code of the first record frame that stayed unacknowledged after
// its resend. The transfer goes on past such a frame, but it has failed:
// that frame's products may never have reached the scale.
class FirstLoss {
public:
    void note(int outcome) {
        if (code_ == link::kOk) {
            code_ = outcome;
        }
    }
    // The transfer's result once closed with `closed`.
    int result(int closed) const { return code_ != link::kOk ? code_ : closed; }

private:
    int code_ = link::kOk;
};
}  // namespace

// A scale that leaves this many record frames in a row unanswered after
// their resends has gone silent: its transfer ends there, where going on
// would wait out every later frame's time-outs too.
constexpr int kSilentFramesEndTransfer = 2;

int tcpclient::sendPluRecords(std::vector<std::string> records, const char* ip, std::string names,
                              std::string types) {
    return sendProductTransfer(*link::buildProductTransfer(link::viewsOf(records), names, types),
                               ip);
}

int tcpclient::sendProductTransfer(const link::ProductTransfer& transfer, const char* ip) {
    int opened = openLink(ip);
    if (opened != link::kOk) {
        return opened;
    }
    progress_.setAddress(ip);
    jobPrintf("send plux 1 :");
    jobPrintf("send plux 2 :\n ");
    if (transfer.json) {
        jobPrintf("send plux 3 \n");
    } else {
        jobPrintf("send plux 4 \n");
    }
    return settle(sendTransferFrames(transfer));
}

bool tcpclient::sendRecordFrameOnce(const link::ProductTransfer& transfer, std::size_t i) {
    return transfer.json ? sendFrame(transfer.frames[i]) : sendFrame(pieces_);
}

int tcpclient::sendRecordFrame(const link::ProductTransfer& transfer, std::size_t i, bool& stop) {
    stop = false;
    nextFrame();
    if (!transfer.json) pieces_.fill(transfer, i);
    if (!sendRecordFrameOnce(transfer, i)) {
        stop = true;
        return link::kSendFailed;
    }
    int ack = waitAck();
    if (ack == link::kNoAnswer) {
        // The scale may have missed the frame: one more try, then go on
        // whatever it gives. A later frame's answer decides whether the end
        // frame goes; the caller keeps a lost frame as the transfer's result.
        // The resend is the same frame: its position on the connection stays.
        return sendRecordFrameOnce(transfer, i) ? waitAck() : link::kSendFailed;
    }
    if (ack != link::kOk) {
        stop = true;
    }
    return ack;
}

int tcpclient::sendProductJson(std::vector<std::string> records, std::string names,
                               std::string types) {
    return settle(sendTransferFrames(link::jsonTransfer(link::viewsOf(records), names, types)));
}

int tcpclient::sendProductRaw(std::vector<std::string> records) {
    return settle(sendTransferFrames(link::rawTransfer(link::viewsOf(records))));
}

int tcpclient::sendTransferFrames(const link::ProductTransfer& transfer) {
    if (transfer.refused) {
        lastWhy_ = transfer.recordCount == 0 ? link::FailureReason::nothingToSend
                                             : link::FailureReason::frameTooLong;
        return link::kFailed;
    }
    // Header, record frames (JSON: one per record, the one too long to go
    // included), end frame.
    const std::size_t frames = link::frameCount(transfer);
    report_.framesTotal = static_cast<long long>(transfer.json ? transfer.recordCount : frames) + 2;
    int header = sendHeader(transfer.recordCount, kProductKind);
    if (header != link::kOk) {
        return header;
    }
    // JSON mode counts every record, the one too long to send included, so
    // a transfer cut short never reports its last frame as the total.
    progress_.begin(transfer.json ? transfer.recordCount : frames);
    int outcome = link::kOk;
    FirstLoss loss;
    bool stop = false;
    int silentInARow = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        outcome = sendRecordFrame(transfer, i, stop);
        if (outcome == link::kOk) progress_.frameAcknowledged();
        noteOutcome(outcome, lastWhy_);
        // A cancelled job goes no further than the frame it was at.
        if (stop || cancelled()) {
            stop = true;
            break;
        }
        loss.note(outcome);
        // A 400 here is the resend's: the first send went unanswered too.
        silentInARow = outcome == link::kNoAnswer ? silentInARow + 1 : 0;
        if (silentInARow == kSilentFramesEndTransfer) {
            break;
        }
    }
    if (!stop && silentInARow < kSilentFramesEndTransfer && transfer.messageTooLong) {
        nextFrame();
        lastWhy_ = link::FailureReason::frameTooLong;
        closeLink();
        return link::kMessageTooLong;
    }
    return loss.result(closeTransfer(outcome));
}

}  // namespace veldra
