// `veldra check`: every file a job would read, read with the library's own
// readers and steps, and each problem named by file, key and (for JSON) line
// and column; with a product file, what a send would produce. Nothing is
// sent and nothing is written.
#pragma once

#include <string>
#include <vector>

#include "job_runner.h"

namespace veldra::cli {

struct CheckOptions {
    std::string ips;
    std::string productFile;  // empty: the mapping's "import_file_path"
    std::string prekeyFile;
    std::string printFormatFile;
    int show = 5;  // records to print
    bool json = false;
};

struct Problem {
    std::string file;
    std::string key;  // empty when the problem is the whole file
    int line = 0;     // from 1; 0 when it has none
    int column = 0;
    bool blocksSend = true;  // an error; otherwise a warning
    // The job would end at once through its exception guard, without a log
    // (an error): later steps are not checked against it.
    bool endsJobEarly = false;
    std::string message;
};

struct CheckReport {
    std::vector<Problem> problems;
    bool productsChecked = false;
    std::size_t recordCount = 0;       // the product records the file gives
    std::size_t sentCount = 0;         // of them (or of the merged table) sent by send-plu
    std::vector<std::string> records;  // the first ones send-plu sends, in its order
    std::size_t rawDataFrames = 0;     // send-plu
    std::size_t jsonMessages = 0;      // send-plu-json
    bool jsonMode = true;              // send-plu-json sends messages, not data frames
    bool mergeMode = false;
    bool sendable() const;
    bool endsJobEarly() const;
};

CheckReport checkInputs(const InputPaths& paths, const CheckOptions& options);

// Prints the report (text or JSON); returns 0 when a send would be attempted.
int runCheck(const InputPaths& paths, const CheckOptions& options);

}  // namespace veldra::cli
