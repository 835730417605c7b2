#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <regex>
#include <set>

#include "VELDRADLL1.h"
#include "job/timestamp.h"
#include "support/capture.h"
#include "support/export_list.h"
#include "support/workdir.h"

namespace veldra {
namespace {

using test::captureStdout;
using test::ScopedWorkDir;

struct HostBuffer {
    char* text;
    ~HostBuffer() { VeldraReleaseBuffer(text); }
};

TEST(Sum, WrapsOnOverflowAndBothNamesAgree) {
    struct Case {
        int a, b, expected;
    };
    const Case cases[] = {
        {2, 3, 5}, {2147483647, 1, -2147483647 - 1}, {-2147483647 - 1, -1, 2147483647}, {-5, 5, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(sum(c.a, c.b), c.expected) << c.a << " + " << c.b;
        EXPECT_EQ(sum1(c.a, c.b), c.expected) << c.a << " + " << c.b;
    }
}

TEST(CurrentTimestamp, IsFourteenDigits) {
    EXPECT_TRUE(std::regex_match(currentTimestamp(), std::regex("20[0-9]{12}")));
}

struct ExportCase {
    const char* name;
    std::function<char*()> call;
    const char* prefix;
};

void PrintTo(const ExportCase& c, std::ostream* os) { *os << c.name; }

class JobExportTest : public ::testing::TestWithParam<ExportCase> {};

// With nothing to work on, every job export still frames its job: separator
// first, then a log name made of its prefix and the time, without directory.
TEST_P(JobExportTest, PrintsSeparatorAndReturnsLogName) {
    ScopedWorkDir dir;
    char* returned = nullptr;
    std::string out = captureStdout([&] { returned = GetParam().call(); });
    HostBuffer buffer{returned};
    ASSERT_NE(buffer.text, nullptr);
    EXPECT_EQ(out.rfind("-----------------------------\n", 0), 0u) << out;
    std::string name = buffer.text;
    EXPECT_TRUE(
        std::regex_match(name, std::regex(std::string(GetParam().prefix) + "[0-9]{14}\\.json")))
        << name;
}

INSTANTIATE_TEST_SUITE_P(
    AllJobs, JobExportTest,
    ::testing::Values(
        ExportCase{"SendPluFile", [] { return SendPluFile("none.txt", "none.csv"); }, "plu_log_"},
        ExportCase{"SendPluJsonData", [] { return SendPluJsonData("none.txt", "none.csv"); },
                   "send_plu_json_log_"},
        ExportCase{"SendPreKey", [] { return SendPreKey("none.txt", "none.json"); }, "prekey_log_"},
        ExportCase{"SendPrintFormat", [] { return SendPrintFormat("none.txt", "none.txt", 1); },
                   "printformat_log_"},
        ExportCase{"DeletePlu", [] { return DeletePlu("none.txt", 1); }, "delete_plu_log_"},
        ExportCase{"RecycleReport", [] { return RecycleReport("none.txt", "S", "E"); },
                   "recycle_report_log"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(GetTransactionInformationExport, EmptyResultIsAnEmptyString) {
    ScopedWorkDir dir;
    char* returned = nullptr;
    captureStdout(
        [&] { returned = GetTransactionInformation("none.txt", "N", "A", "B", "C", "D", 1); });
    HostBuffer buffer{returned};
    ASSERT_NE(buffer.text, nullptr);
    EXPECT_STREQ(buffer.text, "");
}

// Only the API may be visible: everything else is hidden, so hosts and the
// static pieces of the library cannot clash. The API is the export list.
TEST(SharedLibrary, ExportsExactlyTheApi) {
    std::string command = std::string("nm -D --defined-only ") + VELDRA_LIBRARY_PATH;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> symbols;
    char line[512];
    while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
        std::string text = line;
        std::size_t last = text.find_last_of(' ');
        std::string symbol = text.substr(last + 1);
        while (!symbol.empty() && (symbol.back() == '\n' || symbol.back() == '\r'))
            symbol.pop_back();
        symbols.insert(symbol);
    }
    std::set<std::string> listed;
    for (const test::ListedExport& entry : test::readExportList()) listed.insert(entry.name);
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(symbols, listed);
}

}  // namespace
}  // namespace veldra

namespace veldra {
namespace {

// A host that passes null pointers gets the jobs' own input failure, never a
// crash: null is taken as an empty path or text.
TEST(JobExports, NullTextArgumentsAreEmptyTexts) {
    ScopedWorkDir dir;
    std::vector<char*> names;
    char* transactions = nullptr;
    captureStdout([&] {
        names.push_back(SendPluFile(nullptr, nullptr));
        names.push_back(SendPluJsonData(nullptr, nullptr));
        names.push_back(SendPreKey(nullptr, nullptr));
        names.push_back(SendPrintFormat(nullptr, nullptr, 1));
        names.push_back(DeletePlu(nullptr, 1));
        names.push_back(RecycleReport(nullptr, nullptr, nullptr));
        transactions =
            GetTransactionInformation(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    });
    for (char* name : names) {
        HostBuffer buffer{name};
        ASSERT_NE(buffer.text, nullptr);
        std::string log = test::readFile(std::string("./log_files/") + buffer.text);
        EXPECT_NE(log.find("\"ip_file_path\" : \"\""), std::string::npos) << buffer.text;
    }
    HostBuffer result{transactions};
    EXPECT_STREQ(result.text, "");
}

}  // namespace
}  // namespace veldra
