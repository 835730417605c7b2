// Job status codes: what a job method hands to its log writer, and the
// outcomes the writers put in the log. The values are fixed because they
// travel into job logs and hosts' expectations.
//
// The two families are distinct types so that a status cannot reach the
// other family's writer by mistake: writeJobLog takes a JobStatus, built from
// an int or a JobStatus constant, and refuses a SetupStatus; writeSetupJobLog
// takes a SetupStatus and refuses a JobStatus constant. The writers accept
// any value, so both are built from a plain int.
#pragma once

namespace veldra {

// A status of the file, PLU, report and transaction jobs, for
// scalejob::writeJobLog, which records every value below -100 as "File Error".
// It converts to int because the PLU job's steps pass their status as an int.
class JobStatus {
public:
    constexpr JobStatus(int code) : code_(code) {}
    constexpr operator int() const { return code_; }

private:
    int code_;
};

// The job reached its scale stage; the outcome depends on the scales' results.
inline constexpr JobStatus kStatusReady{0};
// The IP list file cannot be read or holds no line.
inline constexpr JobStatus kStatusIpListFailed{-101};
// "product_mapping_select.json" cannot be opened, or "product_mapping.json"
// cannot be opened or parsed.
inline constexpr JobStatus kStatusMappingFailed{-102};
// "product_format_config.csv" cannot be opened or lists too few fields.
inline constexpr JobStatus kStatusFieldFormatFailed{-103};
// The PLU source file cannot be loaded, is empty, or yields no record.
inline constexpr JobStatus kStatusPluFileFailed{-104};
// Merge mode: "product_refer.csv" exists but cannot be read whole. Nothing is
// rewritten and nothing is sent, so the stored records are never replaced by
// a table of only the job's own.
inline constexpr JobStatus kStatusReferenceTableUnreadable{-105};
// Merge mode: the merged "product_refer.csv" could not be written; the stored
// table keeps its previous content, and the scales are sent the merged
// records all the same.
inline constexpr JobStatus kStatusReferenceTableUnwritten{-106};
// Merge mode: another job kept "product_refer.csv" locked for the whole
// wait; nothing is read, rewritten or sent.
inline constexpr JobStatus kStatusReferenceTableBusy{-107};

// A status of the set-up jobs (preset keys, print format, delete), for
// scalejob::writeSetupJobLog, which records every value above 0 as
// "File Error". It has no conversion to int, so it never reaches writeJobLog.
class SetupStatus {
public:
    constexpr SetupStatus(int code) : code_(code) {}
    constexpr int code() const { return code_; }

    friend constexpr bool operator==(SetupStatus a, SetupStatus b) { return a.code_ == b.code_; }
    friend constexpr bool operator!=(SetupStatus a, SetupStatus b) { return a.code_ != b.code_; }

private:
    int code_;
};

namespace setup {

// The job reached its scale stage.
inline constexpr SetupStatus kReady{0};
// The job's data file (preset-key mapping, print format) cannot be read.
inline constexpr SetupStatus kDataFileUnreadable{100};
// The preset-key mapping file is not JSON.
inline constexpr SetupStatus kDataFileMalformed{101};
// An empty IP list, or a print format file with too little in it.
inline constexpr SetupStatus kNothingToDo{102};

}  // namespace setup

}  // namespace veldra
