/*
 * Plays the scale's side of one TCP connection. serveConnection runs a Session, whose step() looks
 * at the first two bytes and calls the reader for that kind of frame. The reader takes the frame,
 * notes what is wrong with it, and has record() update the scale's state and tell the observer.
 * answer() then applies the configured faults and sends an acknowledgement or a reply. State and
 * options belong to the Scale and are used under its mutex; the frame count and the open transfer
 * belong to the connection.
 */
#include "scale_session.h"

#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "scale_store.h"

namespace veldra::sim {
namespace {

// sendAck edits a copy of this by position: byte 4 becomes kNak for a refusal, and bytes 5 and 6
// become 00 for a malformed answer.
constexpr std::uint8_t kAck[7] = {0xFF, 0xFE, 0x00, 0x00, 0x06, 0xFF, 0xEE};
// What the peer owes for each piece of a streamed reply but the last; readRecordAck compares all
// seven bytes.
constexpr std::uint8_t kRecordAck[7] = {0xFF, 0xE2, 0x07, 0x00, 0x01, 0xFF, 0xEE};
constexpr std::uint8_t kNak = 0x15;
constexpr std::uint8_t kStrayByte = 0x00;
// Frames longer than this are cut in two by the library (label formats and
// deletes only); the first piece is this many bytes plus FF EE.
constexpr std::size_t kSplitAt = 100;
// A kind text longer than this is not a header frame.
constexpr std::size_t kMaxKindLength = 32;

// Compared with the start of the message text byte for byte, so the order of the members and the
// absence of blanks matter.
const std::string kSplitHeads[] = {R"({"url":"post","type":"labelformat")", R"({"url":"delete")"};

// Shows at most 32 bytes, which keeps an error about a long run of junk short.
std::string hexOf(const std::uint8_t* bytes, std::size_t length) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < length && i < 32; ++i) {
        if (i > 0) out += ' ';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    if (length > 32) out += " ...";
    return out;
}

// One connection: reads frames one by one and answers each.
class Session {
public:
    Session(Core& sim, Scale& scale, std::shared_ptr<asio::io_context> io,
            asio::ip::tcp::socket socket, int connection, int idleTimeoutMs)
        : sim_(sim),
          scale_(scale),
          link_(std::move(io), std::move(socket), sim.stop, idleTimeoutMs),
          connection_(connection) {}

    void run() {
        // Each round consumes at least one byte or ends the session.
        while (step()) {
        }
        // Bytes left when the loop ends are still recorded, but without raising the frame count.
        if (link_.available() > 0) {
            Bytes rest = link_.take(link_.available());
            noteError("connection ended inside a frame: " + hexOf(rest.data(), rest.size()));
            record(std::move(rest), "unknown", {}, nullptr);
        }
    }

private:
    bool step();
    bool readHeader();
    bool readEnd();
    bool readMessage();
    bool readData();
    bool readRecordAck(bool expected);
    bool readUnknown();
    bool finishMessage(Bytes frame, const char* kind, std::string text);
    bool answer(const MessageEffect* request);
    bool sendAck(const Faults& faults);
    bool sendReply(const MessageEffect& request, const Faults& faults);
    bool streamReply(const std::string& text, int ackTimeoutMs);

    // Frames count one by one; the callback updates the state under the lock.
    template <typename Update>
    void record(Bytes frame, const char* kind, std::string message, Update update);
    // For frames that change no state beyond the list of frames. As a plain function it is
    // preferred over the template when nullptr is passed.
    void record(Bytes frame, const char* kind, std::string message, std::nullptr_t) {
        record(std::move(frame), kind, std::move(message), [](ScaleState&) {});
    }
    // An answer as the page lists it; the bytes are those of a whole answer
    // even when it goes in pieces.
    void noteSent(const char* kind, const std::uint8_t* bytes, std::size_t length) {
        std::lock_guard<std::mutex> lock(scale_.mutex);
        noteFrame(scale_.state, scale_.options, false, kind, bytes, length, std::string());
    }
    void noteError(const std::string& error) {
        std::lock_guard<std::mutex> lock(scale_.mutex);
        scale_.state.errors.push_back(error);
    }

    Core& sim_;
    Scale& scale_;
    Connection link_;
    int connection_;
    // Raised for header, data, end and message frames, with each piece of a split message counted
    // by itself. Unknown bytes and record acknowledgements do not count, so they do not shift the
    // frame a fault is set for.
    int frameNumber_ = 0;
    // The header whose transfer is open on this connection, and its kind
    // text; empty between transfers. Data and end frames belong inside one.
    Bytes openHeader_;
    std::string openTransfer_;
};

// update runs with the scale's mutex held, so it must not call noteError or noteSent, which lock
// it again. The observer is called after the lock is released, so a slow one does not hold up
// others who need the state.
template <typename Update>
void Session::record(Bytes frame, const char* kind, std::string message, Update update) {
    std::shared_ptr<const std::function<void(const FrameEvent&)>> observer;
    {
        std::lock_guard<std::mutex> lock(scale_.mutex);
        // Update and frame entry share one lock, so whoever takes it next sees both or neither.
        update(scale_.state);
        noteFrame(scale_.state, scale_.options, true, kind, frame.data(), frame.size(), message);
    }
    // The shared_ptr copy keeps the observer alive through the call, even if it is replaced
    // meanwhile.
    observer = std::atomic_load(&sim_.observer);
    if (observer && *observer) {
        FrameEvent event;
        event.address = scale_.address;
        event.connection = connection_;
        event.frameNumber = frameNumber_;
        event.kind = kind;
        // Moved only now, after noteFrame has read the bytes.
        event.bytes = std::move(frame);
        event.message = std::move(message);
        (*observer)(event);
    }
}

bool Session::step() {
    // False here ends the session: no further byte could be had from the link.
    if (!link_.need(1)) return false;
    if (link_.data()[0] != 0xFF) return readUnknown();
    if (!link_.need(2)) return false;
    switch (link_.data()[1]) {
        case 0xFA:
            return readHeader();
        case 0xFB:
            return readEnd();
        case 0xFE:
            return readMessage();
        case 0xF0:
            return readData();
        case 0xE2:
            // Outside streamReply no record acknowledgement is owed, so this one is noted as an
            // error.
            return readRecordAck(false);
        default:
            return readUnknown();
    }
}

// Takes at least one byte even if that is FF, so the session always moves on. From FF 41 42 FF FA
// it takes FF 41 42 and leaves FF FA for the next step. It does not wait for more input, so junk
// that arrives in parts may give several entries.
bool Session::readUnknown() {
    // Everything up to the next FF that could start a frame.
    std::size_t length = 1;
    while (length < link_.available() && link_.data()[length] != 0xFF) ++length;
    Bytes junk = link_.take(length);
    noteError("bytes outside any frame: " + hexOf(junk.data(), junk.size()));
    record(std::move(junk), "unknown", {}, nullptr);
    return true;
}

// A header carries no length, so its end is found by looking for FF EE from byte 7 on. For PRODUCT
// that pair sits at bytes 14 and 15, which makes a frame of 16 bytes.
bool Session::readHeader() {
    if (!link_.need(7)) return false;
    std::size_t length = 0;
    for (std::size_t end = 7; end <= 7 + kMaxKindLength; ++end) {
        // Asks for one byte more per round, so it never waits for bytes beyond the end of the
        // frame.
        if (!link_.need(end + 2)) return false;
        if (link_.data()[end] == 0xFF && link_.data()[end + 1] == 0xEE) {
            length = end + 2;
            break;
        }
    }
    // No end within the allowed length: only the bytes up to the next FF are dropped, and reading
    // resumes there.
    if (length == 0) return readUnknown();
    Bytes frame = link_.take(length);
    const std::string kind(frame.begin() + 7, frame.end() - 2);
    // An unknown kind is noted, but the frame still opens a transfer and is answered.
    if (kind != "PRODUCT" && kind != "PRESETKEY" && kind != "LABELFORMAT") {
        noteError("header frame of unknown kind: " + kind);
    }
    if (frame[6] != 0x00) noteError("header frame with byte 6 not 00");
    // The same header again is a resend (its answer may have been lost).
    if (!openTransfer_.empty() && frame != openHeader_) {
        noteError("header frame inside the open " + openTransfer_ + " transfer");
    }
    // Copied here because the frame itself is moved into record() below.
    openHeader_ = frame;
    openTransfer_ = kind;
    ++frameNumber_;
    record(std::move(frame), "header", {}, nullptr);
    return answer(nullptr);
}

// The end frame has a fixed size. Even a malformed one closes the transfer and is answered; the
// fault in it shows only in the errors.
bool Session::readEnd() {
    if (!link_.need(6)) return false;
    Bytes frame = link_.take(6);
    static const std::uint8_t tail[4] = {0x00, 0x00, 0xFF, 0xEE};
    if (std::memcmp(frame.data() + 2, tail, 4) != 0) {
        noteError("malformed end frame: " + hexOf(frame.data(), frame.size()));
    }
    if (openTransfer_.empty()) noteError("end frame outside a transfer");
    openHeader_.clear();
    openTransfer_.clear();
    ++frameNumber_;
    record(std::move(frame), "end", {}, nullptr);
    return answer(nullptr);
}

bool Session::readData() {
    if (!link_.need(4)) return false;
    // The length counts the data alone; four bytes before it and FF EE after it make 6 more, so 10
    // bytes of data are a frame of 16. An FF EE within the data does not end the frame.
    const std::size_t dataLength = readU16(link_.data() + 2);
    if (!link_.need(dataLength + 6)) return false;
    Bytes frame = link_.take(dataLength + 6);
    if (frame[dataLength + 4] != 0xFF || frame[dataLength + 5] != 0xEE) {
        noteError("data frame without closing FF EE");
    }
    // Noted only: the records are applied all the same.
    if (openTransfer_ != "PRODUCT") noteError("data frame outside a PRODUCT transfer");
    // Split before the frame is moved into record(), which leaves it empty.
    std::vector<RawRecord> records = splitRecords(frame.data() + 4, dataLength);
    ++frameNumber_;
    record(std::move(frame), "data", {}, [this, &records](ScaleState& state) {
        applyRecords(state, records, scale_.options.recordFrames);
    });
    return answer(nullptr);
}

// Reads a message frame in either form, whole or cut in two. The length in bytes 2 and 3 is that
// of the entire text in both, so the form has to be told from the text's start.
bool Session::readMessage() {
    if (!link_.need(4)) return false;
    const std::size_t messageLength = readU16(link_.data() + 2);
    const std::size_t total = messageLength + 6;
    bool split = false;
    if (total > kSplitAt) {
        // Both forms share their first 100 bytes; only label formats and
        // deletes are cut, which their message text tells.
        if (!link_.need(kSplitAt)) return false;
        const char* text = reinterpret_cast<const char*>(link_.data() + 4);
        for (const auto& head : kSplitHeads) {
            // The size test keeps the comparison within the 100 bytes known to be there, 4 of
            // which come before the text.
            if (head.size() <= kSplitAt - 4 && std::memcmp(text, head.data(), head.size()) == 0) {
                split = true;
            }
        }
    }
    if (!split) {
        if (!link_.need(total)) return false;
        Bytes frame = link_.take(total);
        if (frame[total - 2] != 0xFF || frame[total - 1] != 0xEE) {
            noteError("message frame without closing FF EE");
        }
        std::string text(frame.begin() + 4, frame.begin() + 4 + static_cast<long>(messageLength));
        return finishMessage(std::move(frame), "message", std::move(text));
    }

    // The first piece is 100 bytes of the message and an FF EE of its own, 102 in all.
    if (!link_.need(kSplitAt + 2)) return false;
    Bytes first = link_.take(kSplitAt + 2);
    if (first[kSplitAt] != 0xFF || first[kSplitAt + 1] != 0xEE) {
        noteError("first piece of a split message without closing FF EE");
    }
    ++frameNumber_;
    // Passed as a copy, since the first piece is needed again to put the message together.
    record(first, "message piece 1", {}, nullptr);
    // The first piece gets its own answer before the second is read, and faults can be set for it
    // by its own frame number.
    if (!answer(nullptr)) return false;

    if (!link_.need(2)) return false;
    if (link_.data()[0] != 0xFF || link_.data()[1] != 0xFE) {
        noteError("split message without its second piece");
        // The bytes stay in the link for step() to read as a new frame; the text of the first
        // piece is never applied.
        return true;
    }
    // The second piece is FF FE and whatever the first left over. For a total of 250 that is 2 +
    // 150 = 152, the same as 250 - 98.
    const std::size_t secondLength = total - (kSplitAt - 2);
    if (!link_.need(secondLength)) return false;
    Bytes second = link_.take(secondLength);
    // Joins the pieces without the first one's FF EE and the second one's FF FE, which gives the
    // message as it would be uncut: 100 + 150 = 250 bytes.
    Bytes whole(first.begin(), first.begin() + kSplitAt);
    whole.insert(whole.end(), second.begin() + 2, second.end());
    if (whole[total - 2] != 0xFF || whole[total - 1] != 0xEE) {
        noteError("split message without closing FF EE");
    }
    std::string text(whole.begin() + 4, whole.begin() + 4 + static_cast<long>(messageLength));
    // Only the second piece is recorded as bytes here, but the text is that of the whole message.
    return finishMessage(std::move(second), "message piece 2", std::move(text));
}

// Applies the complete text once and answers it. Report and stream requests get a reply with
// content, every other message a plain acknowledgement.
bool Session::finishMessage(Bytes frame, const char* kind, std::string text) {
    MessageEffect effect = interpretMessage(text);
    ++frameNumber_;
    record(std::move(frame), kind, text, [&](ScaleState& state) {
        applyMessage(state, text, effect, scale_.options.recordFrames);
    });
    const bool request =
        effect.kind == MessageKind::reportRequest || effect.kind == MessageKind::streamRequest;
    return answer(request ? &effect : nullptr);
}

// expected is true only when streamReply is waiting for it. The frame is not answered, and a
// malformed one is still consumed, so reading goes on after its seven bytes.
bool Session::readRecordAck(bool expected) {
    if (!link_.need(7)) return false;
    Bytes frame = link_.take(7);
    if (std::memcmp(frame.data(), kRecordAck, 7) != 0) {
        noteError("malformed record acknowledgement: " + hexOf(frame.data(), frame.size()));
    } else if (!expected) {
        noteError("record acknowledgement outside a streamed reply");
    }
    record(std::move(frame), "record ack", {}, nullptr);
    return true;
}

// Applies the faults to the answer of the frame just recorded. False ends
// the connection.
bool Session::answer(const MessageEffect* request) {
    Faults faults;
    bool drop = false;
    {
        std::lock_guard<std::mutex> lock(scale_.mutex);
        // Copied under the lock, so the delays and sends that follow use one consistent set
        // without holding it.
        faults = scale_.options.faults;
        // The flag is kept in the Scale, not in the session: the answer is dropped once, and a
        // resend on a new connection is not dropped again.
        if (faults.dropAckAtFrame == frameNumber_ && !scale_.ackDropped) {
            scale_.ackDropped = true;
            drop = true;
        }
    }
    // At least one frame has been counted here, so a frame number of 0 matches nothing. Reset and
    // close are tested before the silent cases and win over them.
    if (faults.resetAfterFrame == frameNumber_) {
        link_.reset();
        return false;
    }
    if (faults.closeAfterFrame == frameNumber_) return false;
    // Silence is not an end: true keeps the connection reading.
    if (faults.silent || drop) return true;
    // With a value of 2, frames 1 and 2 are answered and frame 3 and later ones are not.
    if (faults.silentAfterFrame != 0 && frameNumber_ > faults.silentAfterFrame) return true;
    if (request != nullptr) return sendReply(*request, faults);
    return sendAck(faults);
}

bool Session::sendAck(const Faults& faults) {
    if (!link_.pause(faults.ackDelayMs)) return false;
    // Stray bytes go ahead of the acknowledgement; a negative count is taken as none.
    Bytes ack(faults.strayBytes > 0 ? static_cast<std::size_t>(faults.strayBytes) : 0, kStrayByte);
    ack.insert(ack.end(), std::begin(kAck), std::end(kAck));
    // Index of the acknowledgement's first byte: with 3 stray bytes the size is 10 and start is 3,
    // so the byte turned into a refusal is at 7.
    const std::size_t start = ack.size() - 7;
    if (faults.nakAtFrame == frameNumber_) ack[start + 4] = kNak;
    if (faults.malformedAckAtFrame == frameNumber_) ack[start + 5] = ack[start + 6] = 0x00;
    noteSent(ack[start + 4] == kNak ? "nak" : "ack", ack.data(), ack.size());
    if (!faults.splitAck) return link_.sendAll(ack);
    // FF FE | 00 00 | 06 FF EE, the stray bytes with the first piece.
    if (!link_.sendAll(ack.data(), start + 2)) return false;
    // The pauses between the sends let the pieces reach the peer apart, so that it has to put the
    // answer together.
    if (!link_.pause(faults.splitDelayMs)) return false;
    if (!link_.sendAll(ack.data() + start + 2, 2)) return false;
    if (!link_.pause(faults.splitDelayMs)) return false;
    return link_.sendAll(ack.data() + start + 4, 3);
}

bool Session::sendReply(const MessageEffect& request, const Faults& faults) {
    if (!link_.pause(faults.replyDelayMs)) return false;
    // Configured bytes replace the computed reply and go out as they are, for both kinds of
    // request.
    if (faults.rawReply) {
        noteSent("reply", faults.rawReply->data(), faults.rawReply->size());
        if (!link_.sendAll(*faults.rawReply)) return false;
        // The peer sees the end of the reply at once; its record
        // acknowledgements, if any, are still read.
        link_.shutdownSending();
        return true;
    }
    std::string text;
    int ackTimeoutMs = 0;
    {
        std::lock_guard<std::mutex> lock(scale_.mutex);
        // The text is built under the lock and sent after it, so a slow peer does not block others
        // who need the state.
        text = request.kind == MessageKind::reportRequest
                   ? reportReplyText(scale_.options, request.startDate)
                   : streamedReplyText(scale_.options);
        ackTimeoutMs = scale_.options.recordAckTimeoutMs;
    }
    if (request.kind == MessageKind::reportRequest) {
        const Bytes reply = replyFrame(text);
        noteSent("reply", reply.data(), reply.size());
        return link_.sendAll(reply);
    }
    return streamReply(text, ackTimeoutMs);
}

// The text goes in pieces, each ending just after a "}," and followed by a
// wait for the record acknowledgement the peer owes for it.
bool Session::streamReply(const std::string& text, int ackTimeoutMs) {
    Bytes out{0xFF, 0xFE};
    // The length covers the whole text and is sent once, in the first piece; later pieces are bare
    // text, and only the last one ends in FF EE. For [{"a":1},{"a":2}] the length is 17: the first
    // piece carries 9 bytes of text up to the comma, the last one 8.
    appendU32(out, static_cast<std::uint32_t>(text.size()));
    std::size_t pos = 0;
    // Each round moves pos past one "},", so the rounds are bounded by the text.
    for (;;) {
        const std::size_t cut = text.find("},", pos);
        // No "}," is left, so this is the last piece. No record acknowledgement is awaited for it
        // here.
        if (cut == std::string::npos) {
            out.insert(out.end(), text.begin() + static_cast<long>(pos), text.end());
            out.push_back(0xFF);
            out.push_back(0xEE);
            noteSent("reply piece", out.data(), out.size());
            return link_.sendAll(out);
        }
        out.insert(out.end(), text.begin() + static_cast<long>(pos),
                   text.begin() + static_cast<long>(cut + 2));
        pos = cut + 2;
        noteSent("reply piece", out.data(), out.size());
        if (!link_.sendAll(out)) return false;
        // Emptied so that the next piece repeats neither the start bytes nor the text already
        // sent.
        out.clear();
        if (!link_.need(7, ackTimeoutMs)) {
            // Only a timeout lets the reply go on without the acknowledgement, with an error
            // noted; any other end of the link ends the session.
            if (link_.end() != LinkEnd::timedOut) return false;
            noteError("no record acknowledgement within " + std::to_string(ackTimeoutMs) + " ms");
            continue;
        }
        if (link_.data()[0] == 0xFF && link_.data()[1] == 0xE2) {
            if (!readRecordAck(true)) return false;
        } else {
            // Nothing is taken here: the reply continues, and the bytes stay in the link for
            // step() after it.
            noteError("other bytes where a record acknowledgement was due");
        }
    }
}

}  // namespace

Bytes ackFrame() { return Bytes(std::begin(kAck), std::end(kAck)); }

// A reply's length is 32 bits wide, where a received message has 16, so the text starts at byte 6
// instead of 4. A text of 10 bytes makes a frame of 18.
Bytes replyFrame(const std::string& text) {
    Bytes out{0xFF, 0xFE};
    appendU32(out, static_cast<std::uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0xFF);
    out.push_back(0xEE);
    return out;
}

// Returns only when the connection is over, so the caller's thread is busy until then.
void serveConnection(Core& sim, Scale& scale, std::shared_ptr<asio::io_context> io,
                     asio::ip::tcp::socket socket, int connection) {
    int idleTimeoutMs = 0;
    {
        std::lock_guard<std::mutex> lock(scale.mutex);
        // Read once for the whole connection; a later change of the option does not reach this
        // session.
        idleTimeoutMs = scale.options.idleTimeoutMs;
    }
    Session session(sim, scale, std::move(io), std::move(socket), connection, idleTimeoutMs);
    session.run();
}

}  // namespace veldra::sim
