// Shared pieces of the sales data job tests: console capture, the text
// buffers the exports return, and the GBK console texts. Running an export
// and reading its job log are in support/job_run.h.
#pragma once

#include <json/json.h>

#include <functional>
#include <string>
#include <vector>

#include "VELDRADLL1.h"
#include "support/capture.h"
#include "support/job_run.h"
#include "support/workdir.h"

namespace veldra::test {

// GBK bytes of the report data file writer's console texts.
inline const std::string kGbkDirectoryCreated = "\xC4\xBF\xC2\xBC\xD2\xD1\xB4\xB4\xBD\xA8: ";
inline const std::string kGbkDirectoryExists = "\xC4\xBF\xC2\xBC\xD2\xD1\xB4\xE6\xD4\xDA: ";
inline const std::string kGbkParseFailed =
    "\xBD\xE2\xCE\xF6 JSON \xCA\xFD\xBE\xDD\xCA\xA7\xB0\xDC: ";
inline const std::string kGbkCannotOpen = "\xCE\xDE\xB7\xA8\xB4\xF2\xBF\xAA\xCE\xC4\xBC\xFE: ";
inline const std::string kGbkWritten =
    "\xCA\xFD\xBE\xDD\xD2\xD1\xB3\xC9\xB9\xA6\xD0\xB4\xC8\xEB\xCE\xC4\xBC\xFE: ";

inline const std::string kReportHeader =
    "SerialNumber,Date,Time,ScaleNumber,Gross,Tare,Mode,PLUNumber,ProductCode,Pcs,"
    "PrintQuantity,UnitPrice,TotalPrice,SalePrice,SaleTotalPrice,PriceUnit,SaleValid,TotalPCS\n";

struct Console {
    std::string out;
    std::string err;
};

inline Console captureConsole(const std::function<void()>& body) {
    Console console;
    console.out = captureStdout([&] { console.err = captureStderr(body); });
    return console;
}

// A buffer returned by an export, released as the header asks.
class HostText {
public:
    explicit HostText(char* text) : text_(text) {}
    ~HostText() { VeldraReleaseBuffer(text_); }
    HostText(const HostText&) = delete;
    HostText& operator=(const HostText&) = delete;
    std::string str() const { return text_ == nullptr ? std::string() : std::string(text_); }
    bool isNull() const { return text_ == nullptr; }

private:
    char* text_;
};

inline void writeIpList(const std::string& path, const std::vector<std::string>& addresses) {
    std::string content;
    for (const std::string& address : addresses) content += address + "\n";
    writeFile(path, content);
}

}  // namespace veldra::test
