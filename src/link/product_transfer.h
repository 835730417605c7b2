// Packing of product records for the raw transfer mode.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace veldra::link {

// A data frame takes records while its data holds at most this many bytes.
constexpr std::size_t kRawFrameFill = 1100;
// A last data frame this small is not sent.
constexpr std::size_t kRawSmallestFrame = 4;
// Each record is followed by this byte in a data frame.
constexpr char kRecordSeparator = '\x02';

// The data of each data frame, in list order: every non-empty record with
// its separator, never split across frames. A frame is also closed early
// when the next record would carry it past kMaxDataLength. False (and no
// frames) when some record cannot fit even a frame of its own.
bool packRawRecords(const std::vector<std::string>& records, std::vector<std::string>& frames);

}  // namespace veldra::link
