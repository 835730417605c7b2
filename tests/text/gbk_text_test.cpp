// The one GBK converter, shared by veldra's console and the simulator's page.
#include "platform/gbk_text.h"

#include <gtest/gtest.h>

#include <string>

namespace veldra {
namespace {

TEST(GbkText, BecomesUtf8OrIsRefusedWhole) {
    const struct {
        const char* name;
        std::string gbk;
        bool converts;
        std::string utf8;
    } cases[] = {
        {"empty", "", true, ""},
        {"ascii", "1.read ip file", true, "1.read ip file"},
        {"the character for fruit", "\xB9\xFB", true, "\xE6\x9E\x9C"},
        // The job log writer's "error" with a full-width colon.
        {"full-width colon", "error\xA3\xBA", true, "error\xEF\xBC\x9A"},
        {"a lead byte without its second byte", "ab\xB9", false, ""},
        {"a byte GBK never uses", "a\xFF", false, ""},
    };
    for (const auto& c : cases) {
        std::string utf8 = "untouched";
        EXPECT_EQ(platform::gbkToUtf8(c.gbk, utf8), c.converts) << c.name;
        EXPECT_EQ(utf8, c.converts ? c.utf8 : "untouched") << c.name;
    }
}

}  // namespace
}  // namespace veldra
