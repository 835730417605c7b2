// The job frame's fixed paths and the current-directory guard.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "job/current_directory.h"
#include "job/paths.h"
#include "support/workdir.h"

namespace veldra {
namespace {

namespace fs = std::filesystem;

// joinPath adds a slash after the work directory only where one is needed: an empty directory
// gives a path with no leading part, "." gives "./", and "/srv/shop" and "/srv/shop/" both end up
// with a single slash.
TEST(JobPaths, JoinToAWorkDirectoryWithOneSlash) {
    using namespace paths;
    EXPECT_EQ(joinPath("", kConfigDirectory, kMappingFile),
              "dll_config_files/product_mapping.json");
    EXPECT_EQ(joinPath(kCurrentDirectory, kLogDirectory, "plu_log_20240131120000.json"),
              "./log_files/plu_log_20240131120000.json");
    EXPECT_EQ(joinPath("/srv/shop", kReportDirectory, "a.csv"), "/srv/shop/report_data/a.csv");
    EXPECT_EQ(joinPath("/srv/shop/", kConfigDirectory, kReferenceTableFile),
              "/srv/shop/dll_config_files/product_refer.csv");
}

// The old exports open and print these texts; hosts rely on every byte.
TEST(JobPaths, OfTheCurrentDirectoryAreTheOldTexts) {
    // Compared as text, so the leading "./" counts as well; another spelling that names the same
    // file would not pass.
    EXPECT_STREQ(kReferenceTablePath, "./dll_config_files/product_refer.csv");
    EXPECT_STREQ(kFieldFormatPath, "./dll_config_files/product_format_config.csv");
    EXPECT_STREQ(paths::kCurrentReferenceTableLock.text,
                 "./dll_config_files/product_refer.csv.lock");
    EXPECT_STREQ(paths::kCurrentMappingSelect.text,
                 "./dll_config_files/product_mapping_select.json");
    EXPECT_STREQ(paths::kCurrentMapping.text, "./dll_config_files/product_mapping.json");
    EXPECT_STREQ(paths::kCurrentStartIndex.text,
                 "./dll_config_files/product_mapping_startindex.json");
    EXPECT_STREQ(paths::kCurrentLogDirectory.text, "./log_files");
    EXPECT_STREQ(paths::kCurrentReportDirectory.text, "./report_data");
}

// The current directory belongs to the whole process, so a guard that failed to go back would
// shift every relative path used after it.
TEST(CurrentDirectoryGuard, SwitchesForItsScopeAndGoesBack) {
    test::ScopedWorkDir dir;
    fs::create_directory("inner");
    const fs::path before = fs::current_path();
    {
        CurrentDirectory inner("inner");
        EXPECT_EQ(fs::current_path(), before / "inner");
    }
    EXPECT_EQ(fs::current_path(), before);
    // A constructor that throws gets no destructor call, so nothing would switch back afterwards;
    // the directory must be unchanged when the exception leaves.
    EXPECT_THROW(CurrentDirectory("missing"), fs::filesystem_error);
    EXPECT_EQ(fs::current_path(), before);
}

}  // namespace
}  // namespace veldra
