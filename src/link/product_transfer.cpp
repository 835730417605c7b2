#include "link/product_transfer.h"

#include <cstdio>

#include "link/frames.h"
#include "link/messages.h"
#include "link/result_codes.h"
#include "link/tcpclient.h"
#include "text/text.h"

namespace veldra {

namespace link {

bool packRawRecords(const std::vector<std::string>& records, std::vector<std::string>& frames) {
    frames.clear();
    std::string data;
    for (const std::string& record : records) {
        if (record.empty()) {
            continue;
        }
        std::size_t added = record.size() + 1;
        if (added > kMaxDataLength) {
            frames.clear();
            return false;
        }
        if (data.size() > kRawFrameFill || data.size() + added > kMaxDataLength) {
            frames.push_back(std::move(data));
            data.clear();
        }
        data += record;
        data += kRecordSeparator;
    }
    frames.push_back(std::move(data));
    return true;
}

}  // namespace link

namespace {
constexpr int kProductKind = 1;
// Type lists longer than this select the JSON transfer.
constexpr std::size_t kRawTypeListLimit = 10;
// Longest product message frame the scale takes.
constexpr std::size_t kMaxProductFrame = 1500;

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

int tcpclient::sendPluRecords(std::vector<std::string> records, const char* ip, std::string names,
                              std::string types) {
    int opened = openLink(ip);
    if (opened != link::kOk) {
        return opened;
    }
    std::printf("send plux 1 :");
    std::printf("send plux 2 :\n ");
    if (types.size() > kRawTypeListLimit) {
        std::printf("send plux 3 \n");
        return sendProductJson(std::move(records), std::move(names), std::move(types));
    }
    std::printf("send plux 4 \n");
    return sendProductRaw(std::move(records));
}

int tcpclient::sendRecordFrame(const std::vector<std::uint8_t>& frame, bool& stop) {
    stop = false;
    if (!sendFrame(frame)) {
        stop = true;
        return link::kSendFailed;
    }
    int ack = waitAck();
    if (ack == link::kNoAnswer) {
        // The scale may have missed the frame: one more try, then go on
        // whatever it gives. A later frame's answer decides whether the end
        // frame goes; the caller keeps a lost frame as the transfer's result.
        return sendFrame(frame) ? waitAck() : link::kSendFailed;
    }
    if (ack != link::kOk) {
        stop = true;
    }
    return ack;
}

int tcpclient::sendProductJson(std::vector<std::string> records, std::string names,
                               std::string types) {
    if (records.empty()) {
        return link::kFailed;
    }
    int header = sendHeader(static_cast<std::uint32_t>(records.size()), kProductKind);
    if (header != link::kOk) {
        return header;
    }
    std::vector<std::string> nameList = split(std::move(names), ',');
    std::vector<std::string> typeList = split(std::move(types), ',');
    int outcome = link::kOk;
    FirstLoss loss;
    for (const std::string& record : records) {
        link::Frame frame = link::messageFrame(link::productMessage(record, nameList, typeList));
        if (frame.size() > kMaxProductFrame) {
            closeLink();
            return link::kMessageTooLong;
        }
        bool stop = false;
        outcome = sendRecordFrame(frame, stop);
        if (stop) {
            break;
        }
        loss.note(outcome);
    }
    return loss.result(closeTransfer(outcome));
}

int tcpclient::sendProductRaw(std::vector<std::string> records) {
    if (records.empty()) {
        return link::kFailed;
    }
    std::vector<std::string> frames;
    // A record longer than a data frame can carry is refused before
    // anything is sent, so the scale never sees half a transfer.
    if (!link::packRawRecords(records, frames)) {
        return link::kFailed;
    }
    int header = sendHeader(static_cast<std::uint32_t>(records.size()), kProductKind);
    if (header != link::kOk) {
        return header;
    }
    int outcome = link::kOk;
    FirstLoss loss;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // Only the last frame can be this small; the scale is not sent it.
        if (i + 1 == frames.size() && frames[i].size() <= link::kRawSmallestFrame) {
            break;
        }
        bool stop = false;
        outcome = sendRecordFrame(link::dataFrame(frames[i]), stop);
        if (stop) {
            break;
        }
        loss.note(outcome);
    }
    return loss.result(closeTransfer(outcome));
}

}  // namespace veldra
