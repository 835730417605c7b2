#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "job/scalejob.h"
#include "log/job_status.h"
#include "support/capture.h"
#include "support/unprivileged.h"
#include "support/workdir.h"

namespace veldra {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

constexpr const char* kTable = "dll_config_files/product_refer.csv";

std::vector<std::string> texts(const std::vector<NumberedRecord>& entries) {
    std::vector<std::string> result;
    for (const NumberedRecord& entry : entries) result.push_back(entry.record);
    return result;
}

class MergeReferenceTable : public ::testing::Test {
protected:
    test::ScopedWorkDir dir;
    scalejob job;
    int status = kStatusReady;
};

TEST_F(MergeReferenceTable, ReplacesStoredRecordsOfTheNewNumbers) {
    test::writeFile(kTable, "1,Pork belly\n2,Old ham\n3,Brie\n");
    std::vector<NumberedRecord> merged = job.mergeReferenceTable({"5,Salami", "2,New ham"}, status);
    EXPECT_THAT(texts(merged), ElementsAre("1,Pork belly", "2,New ham", "3,Brie", "5,Salami"));
    EXPECT_EQ(merged[3].number, 5);
    EXPECT_EQ(test::readFile(kTable), "1,Pork belly\n2,New ham\n3,Brie\n5,Salami\n");
    EXPECT_EQ(status, kStatusReady);
}

TEST_F(MergeReferenceTable, RemovesEveryStoredRecordOfANumberAndKeepsNewDuplicates) {
    test::writeFile(kTable, "7,a\n8,b\n7,c\n\n7,d\n");
    std::vector<NumberedRecord> merged = job.mergeReferenceTable({"7,x", "7,y"}, status);
    std::vector<std::string> records = texts(merged);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_THAT(std::vector<std::string>(records.begin(), records.begin() + 2),
                UnorderedElementsAre("7,x", "7,y"));
    EXPECT_EQ(records[2], "8,b");
    std::string table = test::readFile(kTable);
    EXPECT_TRUE(table == "7,x\n7,y\n8,b\n" || table == "7,y\n7,x\n8,b\n") << table;
}

TEST_F(MergeReferenceTable, StartsFromAnEmptyTableWhenTheFileIsMissing) {
    std::vector<NumberedRecord> merged = job.mergeReferenceTable({"20,b", "10,a", ""}, status);
    EXPECT_THAT(texts(merged), ElementsAre("10,a", "20,b"));
    EXPECT_EQ(test::readFile(kTable), "10,a\n20,b\n");
    EXPECT_EQ(status, kStatusReady);
}

TEST_F(MergeReferenceTable, WithoutRecordsOnlyResortsTheTable) {
    test::writeFile(kTable, "3,c\r\n1,a\r\n2,b");
    std::vector<NumberedRecord> merged = job.mergeReferenceTable({}, status);
    EXPECT_THAT(texts(merged), ElementsAre("1,a", "2,b", "3,c"));
    EXPECT_EQ(test::readFile(kTable), "1,a\n2,b\n3,c\n");
}

TEST_F(MergeReferenceTable, AStoredLineWithoutNumberEndsTheMergeAndKeepsTheTable) {
    const std::string stored = "1,a\nPLU,Name\n";
    test::writeFile(kTable, stored);
    try {
        job.mergeReferenceTable({"2,b"}, status);
        ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "invalid stoi argument");
    }
    EXPECT_EQ(test::readFile(kTable), stored);
}

// The table must survive a write that fails: the new content goes to a file
// beside it first, so a full disk leaves the old table untouched.
TEST_F(MergeReferenceTable, AFailedWriteKeepsTheOldTable) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "needs /dev/full";
    const std::string stored = "1,a\n2,b\n";
    test::writeFile(kTable, stored);
    fs::create_symlink("/dev/full", std::string(kTable) + ".new");
    std::vector<NumberedRecord> merged;
    const std::string out =
        test::captureStdout([&] { merged = job.mergeReferenceTable({"3,c"}, status); });
    EXPECT_THAT(texts(merged), ElementsAre("1,a", "2,b", "3,c"));
    EXPECT_EQ(test::readFile(kTable), stored);
    EXPECT_FALSE(fs::exists(fs::symlink_status(std::string(kTable) + ".new")));
    EXPECT_EQ(status, kStatusReferenceTableUnwritten);
    EXPECT_EQ(out,
              "error: the reference table ./dll_config_files/product_refer.csv cannot be "
              "written; it keeps its previous content and nothing is sent\n");
}

TEST_F(MergeReferenceTable, ATableThatCannotBeWrittenIsLeftAsItWas) {
    const std::string stored = "1,a\n";
    test::writeFile(kTable, stored);
    fs::create_directory(std::string(kTable) + ".new");
    std::vector<NumberedRecord> merged;
    test::captureStdout([&] { merged = job.mergeReferenceTable({"0,z"}, status); });
    EXPECT_THAT(texts(merged), ElementsAre("0,z", "1,a"));
    EXPECT_EQ(test::readFile(kTable), stored);
    EXPECT_EQ(status, kStatusReferenceTableUnwritten);
}

TEST_F(MergeReferenceTable, KeepsThePermissionBitsOfTheStoredTable) {
    test::writeFile(kTable, "1,a\n");
    const fs::perms kept = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    fs::permissions(kTable, kept);
    job.mergeReferenceTable({"2,b"}, status);
    EXPECT_EQ(test::readFile(kTable), "1,a\n2,b\n");
    EXPECT_EQ(fs::status(kTable).permissions(), kept);
    EXPECT_EQ(status, kStatusReady);
}

// Each way a table that exists cannot be read: the merge must not take it
// for an empty one, write nothing and say so.
struct UnreadableCase {
    const char* name;
    bool asDirectory;  // the table's path is a directory, else a file of mode 000
};

void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.name; }

class UnreadableReferenceTable : public MergeReferenceTable,
                                 public ::testing::WithParamInterface<UnreadableCase> {};

// Mode 000 stops only a user without privileges, so the merge runs in a child
// that drops to one when the tests run as root; the directory is writable by
// that user, so nothing but the read failure keeps the table from being
// replaced.
TEST_P(UnreadableReferenceTable, IsAnInputFailureThatLeavesTheTableAsItWas) {
    const std::string stored = "1,a\n2,b\n";
    if (GetParam().asDirectory) {
        fs::create_directory(kTable);
    } else {
        test::writeFile(kTable, stored);
        fs::permissions(kTable, fs::perms::none);
    }
    fs::permissions("dll_config_files", fs::perms::all);
    fs::permissions(dir.path(), fs::perms::all);
    const int childStatus = test::runUnprivileged(
        [this] {
            int merged = kStatusReady;
            const std::size_t size = job.mergeReferenceTable({"3,c"}, merged).size();
            return size == 0 && merged == kStatusReferenceTableUnreadable ? 0 : 1;
        },
        "child_out.txt");
    EXPECT_EQ(childStatus, 0);
    EXPECT_EQ(test::readFile("child_out.txt"),
              "error: the reference table ./dll_config_files/product_refer.csv cannot be read; it "
              "is left as it is and nothing is sent\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(std::string(kTable) + ".new")));
    if (GetParam().asDirectory) {
        EXPECT_TRUE(fs::is_directory(kTable));
    } else {
        EXPECT_EQ(fs::status(kTable).permissions(), fs::perms::none);
        fs::permissions(kTable, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(test::readFile(kTable), stored);
    }
}

INSTANTIATE_TEST_SUITE_P(MergeReferenceTable, UnreadableReferenceTable,
                         ::testing::Values(UnreadableCase{"ModeNone", false},
                                           UnreadableCase{"Directory", true}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(MergeReferenceTable, ScalesToLargeTables) {
    // 100,000 stored records, every tenth replaced: the result is exact.
    std::string stored;
    for (int i = 0; i < 100000; ++i) stored += std::to_string(i) + ",old\n";
    test::writeFile(kTable, stored);
    std::vector<std::string> incoming;
    for (int i = 99990; i >= 0; i -= 10) incoming.push_back(std::to_string(i) + ",new");
    std::vector<NumberedRecord> merged = job.mergeReferenceTable(incoming, status);
    ASSERT_EQ(merged.size(), 100000u);
    for (int i = 0; i < 100000; ++i) {
        ASSERT_EQ(merged[i].number, i);
        ASSERT_EQ(merged[i].record, std::to_string(i) + (i % 10 == 0 ? ",new" : ",old"));
    }
}

}  // namespace
}  // namespace veldra
