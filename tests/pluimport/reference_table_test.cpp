#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "api/scalejob.h"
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
};

TEST_F(MergeReferenceTable, ReplacesStoredRecordsOfTheNewNumbers) {
    test::writeFile(kTable, "1,Pork belly\n2,Old ham\n3,Brie\n");
    std::vector<NumberedRecord> merged = job.mergeReferenceTable({"5,Salami", "2,New ham"});
    EXPECT_THAT(texts(merged), ElementsAre("1,Pork belly", "2,New ham", "3,Brie", "5,Salami"));
    EXPECT_EQ(merged[3].number, 5);
    EXPECT_EQ(test::readFile(kTable), "1,Pork belly\n2,New ham\n3,Brie\n5,Salami\n");
}

TEST_F(MergeReferenceTable, RemovesEveryStoredRecordOfANumberAndKeepsNewDuplicates) {
    test::writeFile(kTable, "7,a\n8,b\n7,c\n\n7,d\n");
    std::vector<NumberedRecord> merged = job.mergeReferenceTable({"7,x", "7,y"});
    std::vector<std::string> records = texts(merged);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_THAT(std::vector<std::string>(records.begin(), records.begin() + 2),
                UnorderedElementsAre("7,x", "7,y"));
    EXPECT_EQ(records[2], "8,b");
    std::string table = test::readFile(kTable);
    EXPECT_TRUE(table == "7,x\n7,y\n8,b\n" || table == "7,y\n7,x\n8,b\n") << table;
}

TEST_F(MergeReferenceTable, StartsFromAnEmptyTableWhenTheFileIsMissing) {
    std::vector<NumberedRecord> merged = job.mergeReferenceTable({"20,b", "10,a", ""});
    EXPECT_THAT(texts(merged), ElementsAre("10,a", "20,b"));
    EXPECT_EQ(test::readFile(kTable), "10,a\n20,b\n");
}

TEST_F(MergeReferenceTable, WithoutRecordsOnlyResortsTheTable) {
    test::writeFile(kTable, "3,c\r\n1,a\r\n2,b");
    std::vector<NumberedRecord> merged = job.mergeReferenceTable({});
    EXPECT_THAT(texts(merged), ElementsAre("1,a", "2,b", "3,c"));
    EXPECT_EQ(test::readFile(kTable), "1,a\n2,b\n3,c\n");
}

TEST_F(MergeReferenceTable, AStoredLineWithoutNumberEndsTheMergeAndKeepsTheTable) {
    const std::string stored = "1,a\nPLU,Name\n";
    test::writeFile(kTable, stored);
    try {
        job.mergeReferenceTable({"2,b"});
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
    std::vector<NumberedRecord> merged = job.mergeReferenceTable({"3,c"});
    EXPECT_THAT(texts(merged), ElementsAre("1,a", "2,b", "3,c"));
    EXPECT_EQ(test::readFile(kTable), stored);
    EXPECT_FALSE(fs::exists(fs::symlink_status(std::string(kTable) + ".new")));
}

TEST_F(MergeReferenceTable, ATableThatCannotBeWrittenIsLeftAsItWas) {
    const std::string stored = "1,a\n";
    test::writeFile(kTable, stored);
    fs::create_directory(std::string(kTable) + ".new");
    std::vector<NumberedRecord> merged = job.mergeReferenceTable({"0,z"});
    EXPECT_THAT(texts(merged), ElementsAre("0,z", "1,a"));
    EXPECT_EQ(test::readFile(kTable), stored);
}

TEST_F(MergeReferenceTable, ScalesToLargeTables) {
    // 100,000 stored records, every tenth replaced: the result is exact.
    std::string stored;
    for (int i = 0; i < 100000; ++i) stored += std::to_string(i) + ",old\n";
    test::writeFile(kTable, stored);
    std::vector<std::string> incoming;
    for (int i = 99990; i >= 0; i -= 10) incoming.push_back(std::to_string(i) + ",new");
    std::vector<NumberedRecord> merged = job.mergeReferenceTable(incoming);
    ASSERT_EQ(merged.size(), 100000u);
    for (int i = 0; i < 100000; ++i) {
        ASSERT_EQ(merged[i].number, i);
        ASSERT_EQ(merged[i].record, std::to_string(i) + (i % 10 == 0 ? ",new" : ",old"));
    }
}

}  // namespace
}  // namespace veldra
