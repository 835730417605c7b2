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
    std::string message;
};

struct CheckReport {
    std::vector<Problem> problems;
    bool productsChecked = false;
    std::vector<std::string> records;  // as a send would order them
    std::size_t rawDataFrames = 0;     // send-plu
    std::size_t jsonMessages = 0;      // send-plu-json
    bool mergeMode = false;
    bool sendable() const;
};

CheckReport checkInputs(const InputPaths& paths, const CheckOptions& options);

// Prints the report (text or JSON); returns 0 when a send would be attempted.
int runCheck(const InputPaths& paths, const CheckOptions& options);

}  // namespace veldra::cli
