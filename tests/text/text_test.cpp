/*
 * Checks the text helpers on their edge cases: reading a file as lines, splitting, cutting out a
 * part and trimming. The file tests run inside a ScopedWorkDir and use relative names, so each has
 * to create that directory first. The directory test also moves the read into a child process,
 * because a memory limit set in the test process would stay in force for the tests after it.
 */
#include "text/text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <new>

#include "support/unprivileged.h"
#include "support/workdir.h"

namespace veldra {
namespace {

using test::ScopedWorkDir;
using test::writeFile;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct LinesCase {
    const char* name;
    std::string content;
    std::vector<std::string> lines;
};

// Makes GoogleTest print the case's name instead of the struct's raw bytes.
void PrintTo(const LinesCase& c, std::ostream* os) { *os << c.name; }

class ReadLinesTest : public ::testing::TestWithParam<LinesCase> {};

TEST_P(ReadLinesTest, GivesEveryLineAsRead) {
    ScopedWorkDir dir;
    writeFile("ips.txt", GetParam().content);
    EXPECT_EQ(readLines("ips.txt"), GetParam().lines);
}

// A line feed ends a line rather than starting another, so "a\n" has one line and "\n" has one
// empty line, while an empty file has none.
INSTANTIATE_TEST_SUITE_P(
    IpLists, ReadLinesTest,
    ::testing::Values(
        LinesCase{"FinalLineFeed", "127.0.0.2\n127.0.0.3\n", {"127.0.0.2", "127.0.0.3"}},
        LinesCase{"NoFinalLineFeed", "127.0.0.2\n127.0.0.3", {"127.0.0.2", "127.0.0.3"}},
        LinesCase{"EmptyLineInBetween", "a\n\nb\n", {"a", "", "b"}},
        LinesCase{"CrLf", "a\r\nb\r\n", {"a", "b"}}, LinesCase{"TrailingSpaceKept", "a \n", {"a "}},
        LinesCase{"LoneCrKept", "a\rb\n", {"a\rb"}},
        LinesCase{"CrAtEndWithoutLineFeedKept", "a\r", {"a\r"}},
        LinesCase{"OnlyLineFeed", "\n", {""}}, LinesCase{"EmptyFile", "", {}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ReadLines, MissingFileGivesEmptyList) {
    ScopedWorkDir dir;
    EXPECT_THAT(readLines("no-such-file.txt"), IsEmpty());
}

// A directory reports a length that is no file's (ext4: the largest
// offset); the reader must not set that much aside before the read fails.
// The child may map 64 MiB more than it holds, a quarter of the cap the
// reader would otherwise take.
TEST(ReadLines, DirectoryGivesEmptyListWithoutSettingMemoryAside) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address-space limit";
#else
    ScopedWorkDir dir;
    std::filesystem::create_directory("ips");
    for (int i = 0; i < 200; ++i) writeFile("ips/" + std::to_string(i) + ".txt", "127.0.0.2\n");
    const int child = test::runWithMemoryLimit(
        64ull << 20,
        [] {
            // The exit code tells the outcomes apart: 0 for an empty list, 2 when lines came back,
            // 3 when memory ran out, and -1 from the helper when the child did not exit normally.
            try {
                return readLines("ips").empty() ? 0 : 2;
            } catch (const std::bad_alloc&) {
                return 3;
            }
        },
        "child_out.txt");
    EXPECT_EQ(child, 0);
#endif
}

TEST(Split, FollowsStreamSemantics) {
    EXPECT_THAT(split("a;b;;c", ';'), ElementsAre("a", "b", "", "c"));
    // A separator at the end adds no empty piece, but one at the front or in the middle does, so
    // ";" alone gives a single empty piece.
    EXPECT_THAT(split("a;b;", ';'), ElementsAre("a", "b"));
    EXPECT_THAT(split(";a", ';'), ElementsAre("", "a"));
    EXPECT_THAT(split(";", ';'), ElementsAre(""));
    EXPECT_THAT(split("", ';'), IsEmpty());
    EXPECT_THAT(split(" a : b ", ':'), ElementsAre(" a ", " b "));
}

TEST(Substring, NeverRaisesForPositionsPastTheEnd) {
    EXPECT_EQ(substring("abc", 3, 5), "");
    EXPECT_EQ(substring("abc", 1, 5), "bc");
    // std::string::substr would throw std::out_of_range here, as 7 is past the length of 3; a
    // start equal to the length is still valid for it.
    EXPECT_EQ(substring("abc", 7, 1), "");
    EXPECT_EQ(substring("abcdef", 2, 3), "cde");
    EXPECT_EQ(substring("abc", 0, static_cast<std::size_t>(-1)), "abc");
}

TEST(Trim, RemovesCLocaleWhiteSpaceOnly) {
    EXPECT_EQ(trim(" \tvalue\r\n"), "value");
    EXPECT_EQ(trim("   "), "");
    EXPECT_EQ(trim(""), "");
    EXPECT_EQ(trim("\v\fa b\f"), "a b");
    // 0xA0 is the no-break space in Latin-1 but can also be part of a multi-byte character, so it
    // must stay.
    EXPECT_EQ(trim("\xA0x\xA0"), "\xA0x\xA0");
}

}  // namespace
}  // namespace veldra
