#include "link/product_transfer.h"

#include <cstdio>
#include <string_view>
#include <utility>

#include "link/messages.h"
#include "link/result_codes.h"
#include "link/tcpclient.h"
#include "text/text.h"

namespace veldra {

namespace link {

namespace {

std::vector<std::string_view> viewsOf(const std::vector<std::string>& records) {
    return std::vector<std::string_view>(records.begin(), records.end());
}

bool fitsDataFrames(const std::vector<std::string_view>& records) {
    for (const std::string_view record : records) {
        if (record.size() + 1 > kMaxDataLength) {
            return false;
        }
    }
    return true;
}

// Fills the data of one data frame after another, in list order, handing
// each full one to `closeFrame`; gives the data of the last, which may be too
// small to send. The records must fit data frames (fitsDataFrames).
template <class CloseFrame>
std::string packDataFrames(const std::vector<std::string_view>& records, CloseFrame closeFrame) {
    std::string data;
    for (const std::string_view record : records) {
        if (record.empty()) {
            continue;
        }
        if (data.size() > kRawFrameFill || data.size() + record.size() + 1 > kMaxDataLength) {
            closeFrame(data);
            data.clear();
        }
        data += record;
        data += kRecordSeparator;
    }
    return data;
}

}  // namespace

bool packRawRecords(const std::vector<std::string>& records, std::vector<std::string>& frames) {
    frames.clear();
    const std::vector<std::string_view> views = viewsOf(records);
    if (!fitsDataFrames(views)) {
        return false;
    }
    std::string last =
        packDataFrames(views, [&](const std::string& data) { frames.push_back(data); });
    frames.push_back(std::move(last));
    return true;
}

bool selectsJsonMode(const std::string& types) { return types.size() > kRawTypeListLimit; }

ProductTransfer rawTransfer(const std::vector<std::string_view>& records) {
    ProductTransfer transfer;
    transfer.recordCount = static_cast<std::uint32_t>(records.size());
    // A record longer than a data frame can carry is refused before
    // anything is sent, so the scale never sees half a transfer.
    if (records.empty() || !fitsDataFrames(records)) {
        transfer.refused = true;
        return transfer;
    }
    const std::string last = packDataFrames(
        records, [&](const std::string& data) { transfer.frames.push_back(dataFrame(data)); });
    // Only the last frame can be this small; the scale is not sent it.
    if (last.size() > kRawSmallestFrame) {
        transfer.frames.push_back(dataFrame(last));
    }
    return transfer;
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
    const std::vector<std::string> nameList = split(names, ',');
    const std::vector<std::string> typeList = split(types, ',');
    transfer.frames.reserve(records.size());
    for (const std::string_view record : records) {
        Frame frame = messageFrame(productMessage(record, nameList, typeList));
        if (frame.size() > kMaxProductFrame) {
            transfer.messageTooLong = true;
            break;
        }
        transfer.frames.push_back(std::move(frame));
    }
    return transfer;
}

std::shared_ptr<const ProductTransfer> buildProductTransfer(
    const std::vector<std::string_view>& records, const std::string& names,
    const std::string& types) {
    if (selectsJsonMode(types)) {
        return std::make_shared<const ProductTransfer>(jsonTransfer(records, names, types));
    }
    return std::make_shared<const ProductTransfer>(rawTransfer(records));
}

ProductTransfer rawTransfer(std::vector<std::string> records) {
    return rawTransfer(viewsOf(records));
}

ProductTransfer jsonTransfer(std::vector<std::string> records, const std::string& names,
                             const std::string& types) {
    return jsonTransfer(viewsOf(records), names, types);
}

std::shared_ptr<const ProductTransfer> buildProductTransfer(std::vector<std::string> records,
                                                            const std::string& names,
                                                            const std::string& types) {
    return buildProductTransfer(viewsOf(records), names, types);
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
    return sendProductTransfer(*link::buildProductTransfer(std::move(records), names, types), ip);
}

int tcpclient::sendProductTransfer(const link::ProductTransfer& transfer, const char* ip) {
    int opened = openLink(ip);
    if (opened != link::kOk) {
        return opened;
    }
    progress_.setAddress(ip);
    std::printf("send plux 1 :");
    std::printf("send plux 2 :\n ");
    if (transfer.json) {
        std::printf("send plux 3 \n");
    } else {
        std::printf("send plux 4 \n");
    }
    return settle(sendTransferFrames(transfer));
}

int tcpclient::sendRecordFrame(const std::vector<std::uint8_t>& frame, bool& stop) {
    stop = false;
    nextFrame();
    if (!sendFrame(frame)) {
        stop = true;
        return link::kSendFailed;
    }
    int ack = waitAck();
    if (ack == link::kNoAnswer) {
        // The scale may have missed the frame: one more try, then go on
        // whatever it gives. A later frame's answer decides whether the end
        // frame goes; the caller keeps a lost frame as the transfer's result.
        // The resend is the same frame: its position on the connection stays.
        return sendFrame(frame) ? waitAck() : link::kSendFailed;
    }
    if (ack != link::kOk) {
        stop = true;
    }
    return ack;
}

int tcpclient::sendProductJson(std::vector<std::string> records, std::string names,
                               std::string types) {
    return settle(sendTransferFrames(link::jsonTransfer(std::move(records), names, types)));
}

int tcpclient::sendProductRaw(std::vector<std::string> records) {
    return settle(sendTransferFrames(link::rawTransfer(std::move(records))));
}

int tcpclient::sendTransferFrames(const link::ProductTransfer& transfer) {
    if (transfer.refused) {
        lastWhy_ = transfer.recordCount == 0 ? link::FailureReason::nothingToSend
                                             : link::FailureReason::frameTooLong;
        return link::kFailed;
    }
    // Header, record frames (JSON: one per record, the one too long to go
    // included), end frame.
    report_.framesTotal =
        static_cast<long long>(transfer.json ? transfer.recordCount : transfer.frames.size()) + 2;
    int header = sendHeader(transfer.recordCount, kProductKind);
    if (header != link::kOk) {
        return header;
    }
    // JSON mode counts every record, the one too long to send included, so
    // a transfer cut short never reports its last frame as the total.
    progress_.begin(transfer.json ? transfer.recordCount : transfer.frames.size());
    int outcome = link::kOk;
    FirstLoss loss;
    bool stop = false;
    int silentInARow = 0;
    for (const link::Frame& frame : transfer.frames) {
        outcome = sendRecordFrame(frame, stop);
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
