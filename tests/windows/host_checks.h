// Tiny checks for the Windows host test, which runs under wine without
// GoogleTest: every failed check prints where and why, and the program ends
// with "N passed, N failed" and a non-zero exit status on any failure.
#pragma once

#include <cstdio>
#include <sstream>
#include <string>

namespace host {

class Checks {
public:
    bool record(bool ok, const char* what, const std::string& detail, const char* file, int line) {
        if (ok) {
            ++passed_;
        } else {
            ++failed_;
            std::printf("FAILED %s:%d [%s] %s%s%s\n", file, line, section_.c_str(), what,
                        detail.empty() ? "" : ": ", detail.c_str());
            std::fflush(stdout);
        }
        return ok;
    }
    void section(const std::string& name) {
        section_ = name;
        std::printf("== %s\n", name.c_str());
        std::fflush(stdout);
    }
    int finish() const {
        std::printf("%d passed, %d failed\n", passed_, failed_);
        std::fflush(stdout);
        return failed_ == 0 ? 0 : 1;
    }

private:
    int passed_ = 0;
    int failed_ = 0;
    std::string section_;
};

template <typename A, typename B>
bool checkEqual(Checks& checks, const A& actual, const B& expected, const char* what,
                const char* file, int line) {
    const bool ok = actual == expected;
    std::string detail;
    if (!ok) {
        std::ostringstream out;
        out << "got '" << actual << "', want '" << expected << "'";
        detail = out.str();
    }
    return checks.record(ok, what, detail, file, line);
}

}  // namespace host

#define HOST_CHECK(checks, condition) \
    (checks).record(static_cast<bool>(condition), #condition, std::string(), __FILE__, __LINE__)
#define HOST_CHECK_EQ(checks, actual, expected) \
    host::checkEqual(checks, actual, expected, #actual " == " #expected, __FILE__, __LINE__)
