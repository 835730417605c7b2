// Status codes of the set-up jobs, handed to scalejob::writeSetupJobLog,
// which reports every value above 0 as "File Error".
#pragma once

namespace veldra::setup {

constexpr int kReady = 0;  // the job reached its scale stage
constexpr int kDataFileUnreadable = 100;
constexpr int kDataFileMalformed = 101;
// An empty IP list, or a print format file with too little in it.
constexpr int kNothingToDo = 102;

}  // namespace veldra::setup
