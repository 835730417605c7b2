#include "pluimport/reference_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "job/scalejob.h"
#include "log/job_status.h"
#include "platform/file.h"
#include "support/capture.h"
#include "support/file_steps.h"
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

const std::string kLock = std::string(kTable) + ".lock";

// No file of a job is left beside the table: only the table and its lock.
void expectNothingBesideTheTable() {
    EXPECT_EQ(test::directoryNames("dll_config_files"),
              (std::vector<std::string>{"product_refer.csv", "product_refer.csv.lock"}));
}

// The table must survive a write-back that fails at any step: the new
// content goes to a file beside it first, so the old table stays whole, the
// merged records are returned all the same, and the new file is removed.
TEST_F(MergeReferenceTable, AWriteBackFailingAtAnyStepKeepsTheOldTable) {
    const platform::FileStep steps[] = {platform::FileStep::create, platform::FileStep::write,
                                        platform::FileStep::flushFile, platform::FileStep::rename};
    const std::string stored = "1,a\n2,b\n";
    for (platform::FileStep step : steps) {
        test::writeFile(kTable, stored);
        status = kStatusReady;
        std::vector<NumberedRecord> merged;
        std::string out;
        {
            test::FileSteps watch;
            watch.failEvery(step);
            out = test::captureStdout([&] { merged = job.mergeReferenceTable({"3,c"}, status); });
        }
        const std::string name = test::stepName(step);
        EXPECT_THAT(texts(merged), ElementsAre("1,a", "2,b", "3,c")) << name;
        EXPECT_EQ(test::readFile(kTable), stored) << name;
        expectNothingBesideTheTable();
        EXPECT_EQ(status, kStatusReferenceTableUnwritten) << name;
        EXPECT_EQ(out,
                  "error: the reference table ./dll_config_files/product_refer.csv could not be "
                  "stored: it keeps its previous content, and the scales get the merged records "
                  "all the same\n")
            << name;
    }
}

// A file-size limit (EFBIG) is a real write that fails part-way.
TEST_F(MergeReferenceTable, AFileSizeLimitKeepsTheOldTable) {
    std::string stored;
    for (int i = 0; i < 100; ++i) stored += std::to_string(i) + "," + std::string(40, 'x') + "\n";
    test::writeFile(kTable, stored);
    const int child = test::runWithFileSizeLimit(
        2048,
        [this] {
            int merged = kStatusReady;
            const std::size_t size = job.mergeReferenceTable({"500,new"}, merged).size();
            return size == 101 && merged == kStatusReferenceTableUnwritten ? 0 : 1;
        },
        "child_out.txt");
    EXPECT_EQ(child, 0);
    EXPECT_EQ(test::readFile(kTable), stored);
    fs::remove("child_out.txt");
    expectNothingBesideTheTable();
}

// Durable: the new table reaches the disk before it is renamed over the
// old one, and the directory after the rename; all of it under the lock.
TEST_F(MergeReferenceTable, FlushesTheTableBeforeTheRenameAndTheDirectoryAfterIt) {
    test::writeFile(kTable, "1,a\n");
    test::FileSteps watch;
    job.mergeReferenceTable({"2,b"}, status);
    EXPECT_EQ(watch.names(), (std::vector<std::string>{"create", "write", "flushFile", "rename",
                                                       "flushDirectory", "closeFile"}));
    const std::vector<test::RecordedStep> recorded = watch.steps();
    ASSERT_EQ(recorded.size(), 6u);
    EXPECT_EQ(recorded[0].path.rfind("./dll_config_files/product_refer.csv.", 0), 0u);
    EXPECT_EQ(recorded[3].path, "./dll_config_files/product_refer.csv");
    EXPECT_EQ(recorded[4].path, "./dll_config_files");
    EXPECT_EQ(test::readFile(kTable), "1,a\n2,b\n");
    expectNothingBesideTheTable();
}

// A job killed before its rename leaves its file beside the table; the next
// merge removes it. The lock file stays: it is never renamed or removed.
TEST_F(MergeReferenceTable, RemovesWhatAKilledJobLeftAndKeepsTheLockFile) {
    test::writeFile(kTable, "1,a\n");
    test::writeFile(std::string(kTable) + ".4242-0.tmp", "1,a\n2,torn");
    test::writeFile(std::string(kTable) + ".17-3.tmp", "");
    job.mergeReferenceTable({"2,b"}, status);
    EXPECT_EQ(test::readFile(kTable), "1,a\n2,b\n");
    expectNothingBesideTheTable();
}

// A job that finds the table locked waits for it; past the bound it fails
// as an input failure that says the table is in use, and touches nothing.
TEST_F(MergeReferenceTable, ATableLockedPastTheBoundIsInUse) {
    test::writeFile(kTable, "1,a\n");
    platform::FileLock other;
    ASSERT_EQ(other.acquire(kLock, 0), platform::FileLock::Result::locked);
    int busy = kStatusReady;
    RecordList result;
    const std::string out = test::captureStdout([&] {
        result = mergeIntoReferenceTable(RecordList(std::vector<std::string>{"2,b"}), busy, 200);
    });
    EXPECT_EQ(result.size(), 0u);
    EXPECT_EQ(busy, kStatusReferenceTableBusy);
    EXPECT_EQ(out,
              "error: the reference table ./dll_config_files/product_refer.csv is in use by "
              "another job (still after 1 s); it is left as it is and nothing is sent\n");
    EXPECT_EQ(test::readFile(kTable), "1,a\n");

    // Released within the bound, the waiting job goes on.
    int waited = kStatusReady;
    std::thread waiter([&] {
        result =
            mergeIntoReferenceTable(RecordList(std::vector<std::string>{"2,b"}), waited, 10000);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(test::readFile(kTable), "1,a\n");
    other.release();
    waiter.join();
    EXPECT_EQ(waited, kStatusReady);
    EXPECT_EQ(test::readFile(kTable), "1,a\n2,b\n");
}

// The lock belongs to the open lock file, not to the process: a second
// thread of the same process is kept out as another process would be.
TEST_F(MergeReferenceTable, TheLockExcludesAnotherThreadOfTheProcess) {
    platform::FileLock first;
    ASSERT_EQ(first.acquire(kLock, 0), platform::FileLock::Result::locked);
    platform::FileLock::Result second = platform::FileLock::Result::locked;
    std::thread([&] {
        platform::FileLock lock;
        second = lock.acquire(kLock, 50);
    }).join();
    EXPECT_EQ(second, platform::FileLock::Result::busy);
    first.release();
    std::thread([&] {
        platform::FileLock lock;
        second = lock.acquire(kLock, 0);
    }).join();
    EXPECT_EQ(second, platform::FileLock::Result::locked);
}

// A lock file that cannot be made is no busy table: the lock is given up at
// once, not waited for, and the merge goes on without it; only the
// write-back is refused, since a table written without the lock could be
// taken for a left-over by another job.
TEST_F(MergeReferenceTable, ALockFileThatCannotBeMadeSendsTheMergeAndKeepsTheTable) {
    test::writeFile(kTable, "1,a\n");
    fs::create_directory(kLock);
    platform::FileLock lock;
    EXPECT_EQ(lock.acquire(kLock, 0), platform::FileLock::Result::unavailable);
    RecordList result;
    const std::string out = test::captureStdout([&] {
        result = mergeIntoReferenceTable(RecordList(std::vector<std::string>{"2,b"}), status, 2000);
    });
    EXPECT_EQ(result.size(), 2u);
    EXPECT_EQ(status, kStatusReferenceTableUnwritten);
    EXPECT_EQ(out,
              "error: the reference table ./dll_config_files/product_refer.csv could not be "
              "stored: it keeps its previous content, and the scales get the merged records all "
              "the same\n");
    EXPECT_EQ(test::readFile(kTable), "1,a\n");
    EXPECT_TRUE(fs::is_directory(kLock));
    expectNothingBesideTheTable();
}

// Two threads merging at once into one table, again and again: every
// record of both ends in the table, none is lost or torn.
TEST_F(MergeReferenceTable, TwoThreadsMergingAtOnceLoseNothing) {
    test::writeFile(kTable, "0,stored\n");
    std::string expected = "0,stored\n";
    std::vector<std::string> odd, even;
    constexpr int kRounds = 20;
    for (int i = 1; i <= 2 * kRounds; ++i) (i % 2 ? odd : even).push_back(std::to_string(i) + ",r");
    for (int i = 1; i <= 2 * kRounds; ++i) expected += std::to_string(i) + ",r\n";
    auto mergeEach = [](const std::vector<std::string>& records, int& failures) {
        scalejob own;
        for (const std::string& record : records) {
            int result = kStatusReady;
            own.mergeReferenceTable({record}, result);
            if (result != kStatusReady) ++failures;
        }
    };
    int oddFailures = 0, evenFailures = 0;
    std::thread first([&] { mergeEach(odd, oddFailures); });
    std::thread second([&] { mergeEach(even, evenFailures); });
    first.join();
    second.join();
    EXPECT_EQ(oddFailures + evenFailures, 0);
    EXPECT_EQ(test::readFile(kTable), expected);
    expectNothingBesideTheTable();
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
    for (const std::string& name : test::directoryNames("dll_config_files")) {
        EXPECT_TRUE(name == "product_refer.csv" || name == "product_refer.csv.lock") << name;
    }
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
