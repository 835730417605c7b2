// The product transfer's frames: packing of records for the raw mode, one
// product message frame per record for the JSON mode, planned (raw) or built
// (JSON) once per job.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "link/frames.h"
#include "platform/socket.h"

namespace veldra::link {

// A data frame takes records while its data holds at most this many bytes.
constexpr std::size_t kRawFrameFill = 1100;
// A last data frame this small is not sent.
constexpr std::size_t kRawSmallestFrame = 4;
// Each record is followed by this byte in a data frame.
constexpr char kRecordSeparator = '\x02';
// Type lists longer than this select the JSON transfer.
constexpr std::size_t kRawTypeListLimit = 10;
// Longest product message frame the scale takes.
constexpr std::size_t kMaxProductFrame = 1500;

// The records one data frame carries: [begin, end) of the record list (its
// empty records included, which contribute nothing), and its data length.
struct DataFrameSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t dataLength = 0;
};

// Where the raw mode cuts the records into data frames, in list order:
// every non-empty record with its separator, never split across frames; a
// frame is also closed early when the next record would carry it past
// kMaxDataLength. The last span may be too small to send
// (sendsLastDataFrame). False (and no spans) when some record cannot fit
// even a frame of its own.
bool planDataFrames(const std::vector<std::string_view>& records,
                    std::vector<DataFrameSpan>& spans);
// False when the plan's last frame is too small to be sent.
bool sendsLastDataFrame(const std::vector<DataFrameSpan>& spans);

// The data of each data frame of the plan, the too-small last one included,
// as texts (for tests of the packing; the transfer sends its frames by the
// same plan).
bool packRawRecords(const std::vector<std::string>& records, std::vector<std::string>& frames);

// Records in sending order, as views of bytes that the pointer's owner
// keeps (its control block holds whatever stores them: the job's record
// list, a host's strings), so a transfer can keep them without knowing what
// they are.
using SharedRecords = std::shared_ptr<const std::vector<std::string_view>>;

// Everything a scale receives in one product transfer after connecting,
// identical for every scale of a job. Never changed once built, so the
// scales' tasks can share one.
struct ProductTransfer {
    bool json = false;
    // Nothing is sent, not even the header: an empty record list, or (raw
    // mode) a record too long for a data frame. The transfer gives -1.
    bool refused = false;
    // The header frame's value: every record, empty ones included.
    std::uint32_t recordCount = 0;
    // JSON mode: one message frame per record, in sending order.
    std::vector<Frame> frames;
    // Raw mode: the records, and the data frames that carry them in sending
    // order without the too-small last one. A data frame is never built: it
    // is sent by gather from the records (DataFramePieces).
    SharedRecords records;
    std::vector<DataFrameSpan> dataFrames;
    // JSON mode: the record after the last frame gives a message frame
    // over kMaxProductFrame; the transfer stops there with 202.
    bool messageTooLong = false;
};

// The record frames a transfer sends: data frames or message frames.
std::size_t frameCount(const ProductTransfer& transfer);
// The bytes of record frame `i` (i < frameCount) as the scale receives
// them: for tests and benches, which compare or replay them; the link sends
// a data frame from its pieces instead.
Frame frameBytes(const ProductTransfer& transfer, std::size_t i);

// A raw transfer's data frame as the pieces one gathered send takes: its
// head (FF F0 and the data length), each non-empty record's bytes and a
// separator, its tail (FF EE). One per connection, filled again for each
// frame, so sending a frame allocates nothing, and a resend sends the same
// pieces. The pieces point into this object: it is never copied or moved.
class DataFramePieces {
public:
    DataFramePieces() = default;
    DataFramePieces(const DataFramePieces&) = delete;
    DataFramePieces& operator=(const DataFramePieces&) = delete;

    // The pieces of data frame `i` of a raw transfer, valid while the
    // transfer is.
    void fill(const ProductTransfer& transfer, std::size_t i);
    // Room for frames of up to `pieces` pieces, so that filling them
    // allocates nothing.
    void reserve(std::size_t pieces);
    // The room the largest data frame of `transfer` takes (0 in JSON mode).
    static std::size_t mostPieces(const ProductTransfer& transfer);
    const platform::SendPiece* pieces() const { return pieces_.get(); }
    std::size_t count() const { return count_; }
    // The frame's length: the bytes of every piece.
    std::size_t length() const { return length_; }
    // The pieces joined.
    Frame bytes() const;

private:
    std::uint8_t head_[4] = {};
    std::uint8_t tail_[2] = {};
    // The room a frame of the span takes: two pieces a record, even an
    // empty one, which has none.
    static std::size_t piecesOf(const DataFrameSpan& span);

    std::unique_ptr<platform::SendPiece[]> pieces_;
    std::size_t room_ = 0;
    std::size_t count_ = 0;
    std::size_t length_ = 0;
};

bool selectsJsonMode(const std::string& types);

// The transfers of records, as the jobs build them. A raw transfer keeps
// `records` (the job's own record list, which nothing else then holds) and
// sends every scale its data frames straight from them, so no byte of a
// record is copied before the socket takes it. A JSON transfer builds its
// message frames (other bytes than the records) and keeps nothing of the
// records: their owner lets them go as soon as it lets go of the pointer.
ProductTransfer rawTransfer(SharedRecords records);
ProductTransfer jsonTransfer(const std::vector<std::string_view>& records, const std::string& names,
                             const std::string& types);
// The mode follows from `types` (selectsJsonMode).
std::shared_ptr<const ProductTransfer> buildProductTransfer(SharedRecords records,
                                                            const std::string& names,
                                                            const std::string& types);
// The same from views of records that the caller keeps, unchanged, for as
// long as the transfer is sent: the string-list transfers of tcpclient
// (sendPluRecords, sendProductRaw, sendProductJson) and dispatchPlu, whose
// records outlive their call, are thin callers of these.
ProductTransfer rawTransfer(std::vector<std::string_view> records);
std::shared_ptr<const ProductTransfer> buildProductTransfer(std::vector<std::string_view> records,
                                                            const std::string& names,
                                                            const std::string& types);

// How many record frames a transfer of `records` sends, counted the way
// buildProductTransfer plans or builds them, keeping nothing (`veldra
// check`): the data frames (raw), or the message frames up to the first one
// too long (JSON).
std::size_t countRecordFrames(const std::vector<std::string_view>& records,
                              const std::string& names, const std::string& types);

// Views of a list of strings, for the thin string-list callers.
std::vector<std::string_view> viewsOf(const std::vector<std::string>& records);

}  // namespace veldra::link
