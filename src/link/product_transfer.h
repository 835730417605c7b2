// The product transfer's frames: packing of records for the raw mode, one
// product message frame per record for the JSON mode, built once per job.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "link/frames.h"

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
// as texts (for tests of the packing; the transfer builds its frames from the
// same plan).
bool packRawRecords(const std::vector<std::string>& records, std::vector<std::string>& frames);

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
    // Record frames in sending order: data frames without the too-small
    // last one (raw), or one message frame per record (JSON).
    std::vector<Frame> frames;
    // JSON mode: the record after the last frame gives a message frame
    // over kMaxProductFrame; the transfer stops there with 202.
    bool messageTooLong = false;
};

bool selectsJsonMode(const std::string& types);

// The transfer of records that the caller holds, as the jobs build it: each
// record's bytes are copied once, into the frame that carries it, so the
// records' own storage (such as the import's chunks) can be released as
// soon as the transfer is built, before any scale is sent it. The
// string-list transfers of tcpclient (sendPluRecords, sendProductRaw,
// sendProductJson) and dispatchPlu are thin callers of these.
ProductTransfer rawTransfer(const std::vector<std::string_view>& records);
ProductTransfer jsonTransfer(const std::vector<std::string_view>& records, const std::string& names,
                             const std::string& types);
// The mode follows from `types` (selectsJsonMode).
std::shared_ptr<const ProductTransfer> buildProductTransfer(
    const std::vector<std::string_view>& records, const std::string& names,
    const std::string& types);

// How many record frames a transfer of `records` sends, counted the way
// buildProductTransfer builds them without keeping any frame (`veldra
// check`): the data frames (raw), or the message frames up to the first one
// too long (JSON).
std::size_t countRecordFrames(const std::vector<std::string_view>& records,
                              const std::string& names, const std::string& types);

// Views of a list of strings, for the thin string-list callers.
std::vector<std::string_view> viewsOf(const std::vector<std::string>& records);

}  // namespace veldra::link
