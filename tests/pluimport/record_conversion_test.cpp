#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "pluimport/delimited_conversion.h"
#include "pluimport/fixed_width_conversion.h"
#include "support/workdir.h"

namespace veldra {
namespace {

using ::testing::ElementsAre;

CsvTable tableOf(const std::string& text) {
    test::writeFile("plu.csv", text);
    CsvTable table;
    EXPECT_EQ(table.load("plu.csv"), 0);
    return table;
}

class DelimitedConversion : public ::testing::Test {
protected:
    test::ScopedWorkDir dir;
};

TEST_F(DelimitedConversion, TakesEachFieldFromItsColumn) {
    CsvTable table = tableOf("PLU,Name,Price\n1,Beef,12.50\n2,Ham\n\n3,Brie,9,extra\n");
    FieldFormatList format{{0, 2, 1, -1}, {"", "", "", ""}, ""};
    EXPECT_THAT(convertDelimitedRows(table, 1, format),
                ElementsAre("1,12.50,Beef,", "2,,Ham,", ",,,", "3,9,Brie,"));
    EXPECT_THAT(convertDelimitedRows(table, 0, format).front(), "PLU,Price,Name,");
    EXPECT_TRUE(convertDelimitedRows(table, 5, format).empty());
}

TEST_F(DelimitedConversion, SourceColumnsAtOrBeyondTheFieldCountStayEmpty) {
    // Two fields: column 2 is never read, however many cells the row has.
    CsvTable table = tableOf("a,b,c,d\n");
    FieldFormatList format{{2, 1}, {"", ""}, ""};
    EXPECT_THAT(convertDelimitedRows(table, 0, format), ElementsAre(",b"));
}

TEST_F(DelimitedConversion, DataRulesRewriteValues) {
    struct Case {
        const char* rules;
        const char* value;  // cell text; nullptr: the row has no such cell
        const char* converted;
    };
    const Case cases[] = {
        {"kg:4;pc:6", "kg", "4"},
        {"kg:4;pc:6", "pc", "6"},
        {"kg:4;pc:6", "g", "g"},
        {"kg:4;kg:5", "kg", "4"},        // the first pair wins
        {"W:0;C:1", "w", "w"},           // exact, case-sensitive
        {":none;x:1", "", "none"},       // an empty value can be mapped
        {":none;x:1", nullptr, "none"},  // also when the row lacks the cell
        {"a:b:c;a:d", "a", "d"},         // three parts never match
        {"a:;a:d", "a", "d"},            // "a:" has one part
        {"a:b:;z:y", "a", "b"},          // a trailing ':' adds no part
        {"a::;z:y", "a", ""},            // "a::" is a and an empty part
        {"a:b;;c:d", "c", "d"},
        {"a:", "a", "a"},  // one part
        {"a:b", "a", "b"},
        {"ab", "ab", "ab"},   // two characters: no rules at all
        {":x", "", ""},       // likewise
        {" a:b", " a", "b"},  // no trimming
    };
    for (const Case& c : cases) {
        std::string row = "1,";
        if (c.value != nullptr) row += std::string(c.value) + ",";
        row += "\n";
        if (c.value == nullptr) row = "1\n";
        CsvTable table = tableOf(row);
        FieldFormatList format{{0, 1}, {"", c.rules}, ""};
        std::vector<std::string> records = convertDelimitedRows(table, 0, format);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0], std::string("1,") + c.converted)
            << "rules \"" << c.rules << "\" value \"" << (c.value ? c.value : "(none)") << '"';
    }
}

TEST_F(DelimitedConversion, ValuesPassThroughTheCellBuffer) {
    CsvTable table = tableOf("1," + std::string(200, 'n') + "\n");
    FieldFormatList format{{0, 1}, {"", ""}, ""};
    EXPECT_THAT(convertDelimitedRows(table, 0, format), ElementsAre("1," + std::string(127, 'n')));
    // The buffer's text ends at a zero byte; the rules see only that much.
    CsvTable zero = tableOf(std::string("1,ab\0cd,x\n2,ab\0\n", 16));
    FieldFormatList rules{{0, 1}, {"", "ab:AB"}, ""};
    EXPECT_THAT(convertDelimitedRows(zero, 0, rules), ElementsAre("1,AB", "2,AB"));
}

// ---- fixed-width

FixedFieldRule rule(const char* name, const char* window, const char* conversion = "",
                    const char* format = "") {
    return FixedFieldRule{name, window, conversion, format};
}

std::string convertOne(const std::string& line, const std::vector<FixedFieldRule>& rules,
                       int tareNumberType = 0) {
    ConversionMap pluTypes;
    return convertFixedLine(line, rules, tareNumberType, pluTypes);
}

// The job's conversion gives the table's text back as it goes: the same
// records as the conversion that keeps the table, across many pieces.
TEST_F(DelimitedConversion, ReleasingTheTableGivesTheSameRecords) {
    std::string text;
    for (int i = 0; i < 300000; ++i) {
        text +=
            std::to_string(i) + "," + std::to_string(i % 3) + ",Name " + std::to_string(i) + "\n";
    }
    FieldFormatList format;
    format.sourceIndexes = {0, 2, 1};
    format.dataRules = {"", "", "1:one;2:two"};
    CsvTable kept = tableOf(text);
    const RecordList expected = convertDelimitedRecords(kept, 1, format);
    CsvTable released = tableOf(text);
    const RecordList records = convertDelimitedRecordsReleasing(released, 1, format);
    ASSERT_EQ(records.size(), 299999u);
    EXPECT_EQ(records.views(), expected.views());
    EXPECT_EQ(records[1], "2,Name 2,two");
    std::string_view cell;
    EXPECT_EQ(released.cellText(0, 0, cell), kCellNoRow);
}

TEST(FixedWidthConversion, WorkedExample) {
    const std::vector<FixedFieldRule> rules = {
        rule("PLU", "0:5"),
        rule("UnitPrice", "5:6", "", "100"),
        rule("PluType", "11:1", "1:0;2:1"),
    };
    EXPECT_EQ(convertOne("000420012502", rules), "00042,12.50,1");
    EXPECT_EQ(convertOne("000420012502015", {rule("TareNumber", "12:3", "", "7")}, 0), "15.0000");
}

TEST(FixedWidthConversion, Windows) {
    const std::string line = "  ab  cdef";
    struct Case {
        const char* window;
        const char* value;
    };
    const Case cases[] = {
        {"0:4", "ab"},                   // trimmed
        {"6:100", "cdef"},               // cut at the end of the line
        {"10:2", ""},                    // at the end
        {"50:2", ""},                    // past the end
        {"-1:3", ""},                    // a negative start is past any line
        {"6:-1", "cdef"},                // a negative length reaches to the end
        {" 2 : 2", "ab"},                // white space before the numbers
        {"2:2:9", "ab"},                 // the length stops at the first non-digit
        {"+2:+2x", "ab"},  {"2", ""},    // no ':'
        {"", ""},          {"x:2", ""},  // no digits
        {"2:", ""},        {":2", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(convertOne(line, {rule("Name", c.window), rule("Tail", "9:1")}),
                  std::string(c.value) + ",f")
            << c.window;
    }
}

std::string errorOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::invalid_argument& error) {
        return std::string("invalid_argument: ") + error.what();
    } catch (const std::out_of_range& error) {
        return std::string("out_of_range: ") + error.what();
    }
    return "no error";
}

TEST(FixedWidthConversion, ErrorsThatEndTheJob) {
    struct Case {
        std::vector<FixedFieldRule> rules;
        int tareNumberType;
        const char* error;
    };
    const std::string line = "00042 price";
    const Case cases[] = {
        {{rule("Name", "2147483648:1")}, 0, "out_of_range: stoi argument out of range"},
        {{rule("Name", "0:99999999999")}, 0, "out_of_range: stoi argument out of range"},
        {{rule("UnitPrice", "6:5", "", "100")}, 0, "invalid_argument: invalid stoi argument"},
        {{rule("UnitPrice", "0:5", "", "cents")}, 0, "invalid_argument: invalid stoi argument"},
        {{rule("UnitPrice", "0:5", "", "9999999999")},
         0,
         "out_of_range: stoi argument out of range"},
        {{rule("TareNumber", "6:5", "", "1000")}, 0, "invalid_argument: invalid stoi argument"},
        {{rule("TareNumber", "0:5", "", "grams")}, 1, "invalid_argument: invalid stoi argument"},
        // The value is read before the divisor.
        {{rule("UnitPrice", "6:5", "", "9999999999")},
         0,
         "invalid_argument: invalid stoi argument"},
        // Accepted: the format only has to be present with tare type 0, an
        // empty format takes the value as it is, an empty value is not read.
        {{rule("TareNumber", "0:5", "", "grams")}, 0, "no error"},
        {{rule("UnitPrice", "6:5")}, 0, "no error"},
        {{rule("UnitPrice", "20:5", "", "x")}, 0, "no error"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errorOf([&] { convertOne(line, c.rules, c.tareNumberType); }), c.error)
            << c.rules[0].targetFieldName << " " << c.rules[0].importRules << " "
            << c.rules[0].format;
    }
}

TEST(FixedWidthConversion, NumberFormats) {
    struct Case {
        const char* name;
        const char* window;  // of the line "1234 00015 -0750"
        const char* format;
        int tareNumberType;
        const char* field;
    };
    const Case cases[] = {
        {"UnitPrice", "0:4", "1000", 0, "1.234"},
        {"UnitPrice", "0:4", "5", 0, "247"},  // 246.8, no decimals
        {"UnitPrice", "0:4", "100", 1, "12.34"},
        {"UnitPrice", "0:4", "1", 0, "1234"},
        {"UnitPrice", "0:4", "0", 0, "0"},
        {"UnitPrice", "0:4", "", 0, "1234"},
        {"UnitPrice", "5:5", "100", 0, "0.15"},
        {"UnitPrice", "11:5", "100", 0, "-7.50"},
        {"UnitPrice", "0:4", "3", 0, "411"},
        {"UnitPrice", "0:4", "300", 0, "4.11"},
        {"UnitPrice", "0:4", "-100", 0, "-12.34"},  // decimals from the magnitude
        {"UnitPrice", "0:4", "2147483647", 0, "0.000000575"},
        {"TareNumber", "0:4", "1000", 0, "1234.0000"},
        {"TareNumber", "5:5", "x", 0, "15.0000"},
        {"TareNumber", "0:4", "1000", 1, "1.234"},
        {"TareNumber", "0:4", "0", 2, "0"},
        {"TareNumber", "5:5", "", 1, "00015"},
        {"TareNumber", "11:5", "10", 1, "-75.0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(convertOne("1234 00015 -0750", {rule(c.name, c.window, "", c.format)},
                             c.tareNumberType),
                  c.field)
            << c.name << " " << c.window << " /" << c.format << " type " << c.tareNumberType;
    }
}

TEST(FixedWidthConversion, ConversionTablesByFieldName) {
    struct Case {
        const char* name;
        const char* conversion;
        const char* value;
        const char* field;
    };
    const Case cases[] = {
        {"PriceUnit", "k:4;p:6", "k", "4"},
        {"PriceUnit", "k:4;p:6", "x", ""},  // not a key: empty
        {"PrintFormat", "1:10;2:20", "2", "20"},
        {"PluType", "W:0;C:1", "C", "1"},
        {"PluType", "W:0;W:9", "W", "9"},  // the last piece wins
        {"PluType", "W:0:x", "W", "0:x"},  // the key ends at the first ':'
        {"PluType", "W", "W", ""},         // no pairs at all
        {"Name", "a:b", "a", ""},          // other fields with a table are empty
        {"Name", "", "a", "a"},
        {"UnitPrice", "a:b", "7", "7"},  // then set by its number format
        {"TareNumber", "a:b", "7", "7"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(convertOne(c.value, {rule(c.name, "0:9", c.conversion)}), c.field)
            << c.name << " [" << c.conversion << "] " << c.value;
    }
}

TEST(FixedWidthConversion, PluTypeMapCarriesFromLineToLine) {
    const std::vector<FixedFieldRule> rules = {
        rule("PluType", "0:1", "W:kg;C:pc"),
        rule("PriceUnit", "1:1", "nothing here"),
    };
    const std::vector<FixedFieldRule> priceUnitOnly = {rule("PriceUnit", "1:1", "no pairs")};
    ConversionMap pluTypes;
    // Before any PluType field the map is empty.
    EXPECT_EQ(convertFixedLine("xW", priceUnitOnly, 0, pluTypes), "");
    EXPECT_EQ(convertFixedLine("WC", rules, 0, pluTypes), "kg,pc");
    EXPECT_EQ(pluTypes.size(), 2u);
    // A later line without a PluType value still uses it.
    EXPECT_EQ(convertFixedLine("xW", priceUnitOnly, 0, pluTypes), "kg");
    // An empty PluType value leaves the map alone.
    EXPECT_EQ(convertFixedLine(" C", rules, 0, pluTypes), ",pc");
    // A PluType table without pairs empties it.
    EXPECT_EQ(convertFixedLine("WC", {rule("PluType", "0:1", "none")}, 0, pluTypes), "");
    EXPECT_TRUE(pluTypes.empty());
    EXPECT_EQ(convertFixedLine("xW", priceUnitOnly, 0, pluTypes), "");
}

TEST(FixedWidthConversion, ConverterKeepsThePluTypeMapAcrossLines) {
    FixedLineConverter converter(
        {rule("PLU", "0:3"), rule("PluType", "3:1", "W:0;C:1"), rule("PriceUnit", "4:1", ";")}, 0);
    EXPECT_EQ(converter.convert("001CW"), "001,1,0");
    EXPECT_EQ(converter.convert("002 C"), "002,,1");
    EXPECT_EQ(converter.convert("003"), "003,,");
}

TEST(FixedWidthConversion, RecordShapes) {
    EXPECT_EQ(convertOne("abc", {}), "");
    EXPECT_EQ(convertOne("abc", {rule("A", "9:1")}), "");
    EXPECT_EQ(convertOne("abc", {rule("A", "9:1"), rule("B", "9:1")}), ",");
    EXPECT_EQ(convertOne("abc", {rule("A", "0:1"), rule("B", "9:1")}), "a,");
    EXPECT_EQ(convertOne("a,c", {rule("A", "0:3")}), "a,c");
}

TEST(FormatQuotient, DecimalsFollowTheDivisorsDigits) {
    EXPECT_EQ(formatQuotient(1250, 100), "12.50");
    EXPECT_EQ(formatQuotient(5, 10), "0.5");
    EXPECT_EQ(formatQuotient(-1, 1000), "-0.001");
    EXPECT_EQ(formatQuotient(0, -100), "0.00");
    EXPECT_EQ(formatQuotient(1250, -2147483647 - 1), "-0.000000582");
    EXPECT_EQ(formatQuotient(7, 0), "0");
}

}  // namespace
}  // namespace veldra
