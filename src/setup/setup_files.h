// The readers of the set-up jobs' data files, apart from their jobs so that
// they can be fed any file (the fuzz targets).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "link/tcpclient.h"
#include "log/job_status.h"

namespace veldra::setup {

// SendPreKey's mapping file: kReady with its assignments, kDataFileUnreadable
// or kDataFileMalformed (printing the job's line); JsonCpp throws for a
// mapping element that is an array or an object.
SetupStatus readPresetKeyFile(const char* path, std::vector<KeyAssignment>& keys);

// Below this many collected characters of a print format file (each line
// quoted and followed by a comma) the file counts as empty. The link has its
// own, slightly different limit on the body.
inline constexpr std::size_t kMinimumPrintFormatLength = 20;

// SendPrintFormat's format file as the message body: kReady,
// kDataFileUnreadable or kNothingToDo (too short).
SetupStatus readPrintFormatFile(const char* path, std::string& body);

}  // namespace veldra::setup
