// The export list is the one place an export is named: the public header,
// the command-line tool's table of exports and the ordinals must agree with
// it (the .def and the version script are generated from it).
#include "support/export_list.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "support/workdir.h"

namespace veldra {
namespace {

std::string sourceFile(const std::string& path) {
    const std::string text = test::readFile(std::string(VELDRA_SOURCE_DIR) + "/" + path);
    EXPECT_FALSE(text.empty()) << path << " not read";
    return text;
}

// The first group of every match of `pattern` in `text`.
std::multiset<std::string> matches(const std::string& text, const std::regex& pattern) {
    std::multiset<std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
        found.insert((*it)[1]);
    }
    return found;
}

std::multiset<std::string> listedNames() {
    std::multiset<std::string> names;
    for (const test::ListedExport& listed : test::readExportList()) names.insert(listed.name);
    return names;
}

TEST(ExportList, OrdinalsRunFromOneWithoutGaps) {
    // The DLL's export address table has one entry per ordinal up to the
    // highest: a gap would be an empty entry a host could bind to.
    const std::vector<test::ListedExport> exports = test::readExportList();
    ASSERT_FALSE(exports.empty());
    std::set<int> ordinals;
    for (const test::ListedExport& listed : exports) ordinals.insert(listed.ordinal);
    EXPECT_EQ(ordinals.size(), exports.size()) << "an ordinal listed twice";
    EXPECT_EQ(*ordinals.begin(), 1);
    EXPECT_EQ(*ordinals.rbegin(), static_cast<int>(exports.size()));
}

TEST(ExportList, IsWhatThePublicHeaderDeclares) {
    const std::regex declaration(R"(VELDRA_API[^;(]*VELDRA_CALL\s+([A-Za-z_][A-Za-z0-9_]*)\s*\()");
    EXPECT_EQ(matches(sourceFile("include/VELDRADLL1.h"), declaration), listedNames());
}

TEST(ExportList, NamesEveryExportTheToolBinds) {
    // On Windows the tool binds by name; on Linux it takes the same functions
    // from the linked library, in the same table.
    const std::multiset<std::string> bound =
        matches(sourceFile("tools/veldra/host_library_win32.cpp"),
                std::regex(R"(bind\(module,\s*"([A-Za-z0-9_]+)\")"));
    const std::multiset<std::string> listed = listedNames();
    ASSERT_FALSE(bound.empty());
    for (const std::string& name : bound) EXPECT_EQ(listed.count(name), 1u) << name;

    const std::string linked = sourceFile("tools/veldra/host_library_linked.cpp");
    const std::size_t open = linked.find("library{");
    const std::size_t close = linked.find('}', open);
    ASSERT_NE(open, std::string::npos);
    ASSERT_NE(close, std::string::npos);
    const std::string table = linked.substr(open + 8, close - open - 8);
    EXPECT_EQ(matches(table, std::regex(R"(([A-Za-z_][A-Za-z0-9_]*))")), bound)
        << "the linked table and the loaded table differ";
}

}  // namespace
}  // namespace veldra
