// GetTransactionInformation end to end, against simulated scales.
#include <gtest/gtest.h>

#include <filesystem>

#include "report_test_support.h"
#include "scalesim/scalesim.h"
#include "support/simulated_scales.h"

namespace veldra {
namespace {

using test::captureConsole;
using test::Console;
using test::HostText;
using test::readJobLog;

// Builds the request text a scale should receive for the dates and times that run() passes. Both
// arguments are inserted as they stand: name must already be escaped for JSON, and no is a bare
// token such as null or 0.
std::string transactionRequest(const std::string& name, const std::string& no) {
    return R"({"url":"get","type":"reportex","name":")" + name + R"(","no":)" + no +
           R"(,"body":{"StartDate":"20240101","EndDate":"20240131",)"
           R"("StartTime":"08:00:00","EndTime":"18:00:00"}})";
}

const sim::Bytes kRecordAck = {0xFF, 0xE2, 0x07, 0x00, 0x01, 0xFF, 0xEE};

// Gives each test its own directory and simulator. The directory is declared first, so it is
// destroyed after the simulator. A test adds scales, calls run() with their addresses, then
// compares the returned text, console and log with what the simulator recorded.
class TransactionTest : public ::testing::Test {
protected:
    struct Run {
        std::string text;
        std::string logName;
        Json::Value log;
        Console console;
    };

    std::string addScale(const std::vector<std::string>& records) {
        sim::ScaleOptions options;
        options.transactionRecords = records;
        return simulator.addScale(options);
    }

    // Writes the IP list, calls the export with its console captured, and reads the log
    // afterwards. The text is copied out inside the lambda because HostText releases the buffer
    // when the lambda ends. The default selector 1 makes the request carry null.
    Run run(const std::vector<std::string>& ips, const char* name = "N", int no = 1) {
        test::writeIpList("ips.txt", ips);
        Run result;
        // The log is named after the second the export started in.
        result.console = captureConsole([&] {
            HostText text(GetTransactionInformation("ips.txt", name, "20240101", "20240131",
                                                    "08:00:00", "18:00:00", no));
            result.text = text.str();
        });
        result.log = findLog();
        return result;
    }

    // The job's log, the only file in ./log_files.
    static Json::Value findLog() {
        std::vector<std::string> names;
        // The iterator throws when log_files does not exist, so the directory must be in place
        // before a log is looked for.
        for (const auto& entry : std::filesystem::directory_iterator("log_files")) {
            names.push_back(entry.path().filename().string());
        }
        // Two logs would leave it open which one belongs to this run, so anything but exactly one
        // file gives a null value.
        if (names.size() != 1) return Json::Value();
        EXPECT_EQ(names[0].rfind("get_transaction_information_log_", 0), 0u) << names[0];
        return readJobLog(names[0]);
    }

    test::ScopedWorkDir dir;
    test::CheckedSimulator simulator;
};

TEST_F(TransactionTest, AsksOnlyTheFirstScaleAndReturnsItsAnswer) {
    const std::string first = addScale({R"({"SerialNumber":1})"});
    const std::string second = addScale({R"({"SerialNumber":2})"});
    const std::string third = addScale({R"({"SerialNumber":3})"});

    Run result = run({first, second, third});

    // Even a single record comes back wrapped in an array.
    EXPECT_EQ(result.text, R"([{"SerialNumber":1}])");
    EXPECT_EQ(result.console.out,
              "-----------------------------\n"
              "1.read ip file\n"
              "1.1 read ip file success\n"
              "2.begin to get transaction information,please wait...\n"
              "3.get transaction information end\n"
              "OK\n");
    EXPECT_EQ(simulator.state(first).messages,
              std::vector<std::string>{transactionRequest("N", "null")});
    // No connection at all, rather than merely no message: the later scales are not even opened.
    EXPECT_EQ(simulator.state(second).connections, 0);
    EXPECT_EQ(simulator.state(third).connections, 0);

    EXPECT_EQ(result.log["status_code"].asInt(), 0);
    EXPECT_EQ(result.log["plu_file_path"].asString(), "");
    // Three addresses are listed, but only the one that was asked gets an entry.
    ASSERT_EQ(result.log["download_status"].size(), 1u);
    EXPECT_EQ(result.log["download_status"][0]["ip_address"].asString(), first);
    EXPECT_TRUE(result.log["download_status"][0]["ok"].asBool());
}

TEST_F(TransactionTest, SelectorZeroSendsTheNumberAnyOtherNull) {
    struct Case {
        int selector;
        const char* no;
    };
    const Case cases[] = {{1, "null"}, {0, "0"}, {-5, "null"}};
    const std::string scale = addScale({R"({"SerialNumber":1})"});
    for (const Case& c : cases) {
        // The same scale serves all three runs, so its record is cleared for the frame count below
        // to cover one run.
        simulator.clear(scale);
        Run result = run({scale}, "N", c.selector);
        const sim::ScaleState state = simulator.state(scale);
        ASSERT_EQ(state.frames.size(), 1u) << c.selector;
        const std::string message = transactionRequest("N", c.no);
        // The frame is two lead bytes, the message length with its low byte first, the message,
        // and two end bytes. The length counts the message alone: with null it is 149 characters,
        // giving 0x95 0x00, and with 0 it is 146, giving 0x92 0x00.
        sim::Bytes expected = {0xFF, 0xFE, static_cast<std::uint8_t>(message.size() & 0xFF),
                               static_cast<std::uint8_t>(message.size() >> 8)};
        expected.insert(expected.end(), message.begin(), message.end());
        expected.insert(expected.end(), {0xFF, 0xEE});
        EXPECT_EQ(state.frames[0], expected) << c.selector << ": " << message;
        EXPECT_EQ(result.log["status_code"].asInt(), 0) << c.selector;
        // Each run's log must be the only one for findLog.
        std::filesystem::remove_all("log_files");
        // The next run finds the directory in place and empty.
        std::filesystem::create_directory("log_files");
    }
}

TEST_F(TransactionTest, QuoteInTheNameIsEscaped) {
    const std::string scale = addScale({R"({"SerialNumber":1})"});
    run({scale}, "shop \"north\"");
    // The helper does not escape, so the expected name is given with its backslashes already in
    // it.
    EXPECT_EQ(simulator.state(scale).messages,
              std::vector<std::string>{transactionRequest(R"(shop \"north\")", "null")});
}

TEST_F(TransactionTest, StreamedRecordsAreAcknowledgedBetweenRecords) {
    const std::string scale =
        addScale({R"({"SerialNumber":1,"Gross":0.5})", R"({"SerialNumber":2,"Gross":1.25})"});
    Run result = run({scale});
    EXPECT_EQ(result.text, R"([{"SerialNumber":1,"Gross":0.5},{"SerialNumber":2,"Gross":1.25}])");
    // Two records bring one acknowledgement: it is sent between them, and none follows the last.
    // The records themselves are joined with a comma, their numbers unchanged.
    EXPECT_EQ(simulator.state(scale).recordAcks, std::vector<sim::Bytes>{kRecordAck});
    EXPECT_EQ(result.log["status_code"].asInt(), 0);
}

TEST_F(TransactionTest, RefusedConnectionGivesEmptyTextAndIncompleteLog) {
    sim::ScaleOptions options;
    options.faults.refuseConnections = true;
    const std::string scale = simulator.addScale(options);
    Run result = run({scale});
    EXPECT_EQ(result.text, "");
    // A refused connection is logged like a scale that was asked and failed: -1001 with one entry
    // that is not ok, rather than the -1002 of an unusable IP list.
    EXPECT_EQ(result.log["status_code"].asInt(), -1001);
    ASSERT_EQ(result.log["download_status"].size(), 1u);
    EXPECT_FALSE(result.log["download_status"][0]["ok"].asBool());
}

TEST_F(TransactionTest, EmptyIpListGivesEmptyTextAndFileError) {
    const std::string scale = addScale({R"({"SerialNumber":1})"});
    // The scale is running but not listed, so the zero connections below show that the job did not
    // reach it. The closing lines are still printed; only the "1.1" success line is absent.
    Run result = run({});
    EXPECT_EQ(result.text, "");
    EXPECT_EQ(result.console.out,
              "-----------------------------\n"
              "1.read ip file\n"
              "2.begin to get transaction information,please wait...\n"
              "3.get transaction information end\n"
              "File Error\n");
    EXPECT_EQ(result.log["status_code"].asInt(), -1002);
    EXPECT_EQ(result.log["status_message"].asString(), "File Error");
    EXPECT_FALSE(result.log.isMember("download_status"));
    EXPECT_EQ(simulator.state(scale).connections, 0);
}

}  // namespace
}  // namespace veldra
