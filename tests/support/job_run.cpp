/*
 * Calls an export with its console output captured, then finds and parses the job log it names.
 * Tests hand the result of runExport to readJobLog, which reports a missing or malformed log as a
 * test failure; parseJson applies the same strict parse but only returns null.
 */
#include "support/job_run.h"

#include <gtest/gtest.h>

#include <sstream>

#include "VELDRADLL1.h"
#include "support/capture.h"
#include "support/workdir.h"

namespace veldra::test {

namespace {

bool parseStrict(const std::string& text, Json::Value& document, std::string& errors) {
    std::istringstream in(text);
    Json::CharReaderBuilder reader;
    // Strict mode includes failIfExtra: a second document is an error.
    Json::CharReaderBuilder::strictMode(&reader.settings_);
    return Json::parseFromStream(reader, in, &document, &errors);
}

}  // namespace

JobRun runExport(const std::function<char*()>& call) {
    JobRun run;
    char* returned = nullptr;
    // The captures nest, standard error inside standard output, so one call is seen by both.
    run.out = captureStdout([&] { run.err = captureStderr([&] { returned = call(); }); });
    // The name is copied before the buffer is released; a null return leaves logName empty.
    if (returned != nullptr) run.logName = returned;
    VeldraReleaseBuffer(returned);
    return run;
}

std::string logPath(const std::string& logName) { return "./log_files/" + logName; }

Json::Value readJobLog(const std::string& logName) {
    const std::string path = logPath(logName);
    if (!fileExists(path)) {
        ADD_FAILURE() << "no job log " << path;
        return Json::Value();
    }
    Json::Value document;
    std::string errors;
    if (!parseStrict(readFile(path), document, errors)) {
        ADD_FAILURE() << path << ": " << errors;
        return Json::Value();
    }
    return document;
}

Json::Value parseJson(const std::string& text) {
    Json::Value document;
    std::string errors;
    if (!parseStrict(text, document, errors)) return Json::Value();
    return document;
}

}  // namespace veldra::test
