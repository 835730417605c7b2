// The simulator's live page: its JSON API over real HTTP on loopback, and the
// page itself in headless Chromium while jobs run against the scales.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifdef VELDRA_SIM_HTTP

#include <httplib.h>
#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "VELDRADLL1.h"
#include "link/dispatch.h"
#include "scalesim/http_api.h"
#include "scalesim/http_page.h"
#include "scalesim/scalesim.h"
#include "support/job_run.h"
#include "support/simulated_scales.h"
#include "support/workdir.h"
#include "tools/headless_browser.h"

namespace veldra {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Products and preset keys are sent to simulated scales over their own connections, and the tests
// then check what the status page reports about them, first through a plain HTTP client and then
// through scripts evaluated in a real browser. The simulator holds the state: a page is built on
// it and shows what its scales received. So each test that sends data and then reads it waits for
// the scale's connections to close, or polls the page, before it compares. Two tests need no
// server and call the text and JSON functions directly.
std::vector<std::string> namedRecords(int count, const std::string& name = "Item ") {
    std::vector<std::string> out;
    for (int i = 1; i <= count; ++i) {
        // Record 3 is "3,Item 3,3.25" and record 7 is "7,Item 7,0.25", since the price is the
        // remainder by 7. Tests below compare such records literally, so a change here breaks
        // them.
        out.push_back(std::to_string(i) + "," + name + std::to_string(i) + "," +
                      std::to_string(i % 7) + ".25");
    }
    return out;
}

// Uses EXPECT, not ASSERT, because ASSERT can only return from a void function. Text that is not
// JSON therefore marks the test as failed and prints the text, but the caller goes on with
// whatever value was filled in.
Json::Value parsed(const std::string& text) {
    Json::Value value;
    std::string errors;
    // newCharReader() hands over a raw pointer that the caller must delete, so the unique_ptr owns
    // it.
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
    return value;
}

// The rows fix the order of the attempts: text that is valid UTF-8 stays as it is, and other text
// is read as GBK. B9 cannot start a UTF-8 character, so B9 FB is taken as one GBK character. FF
// starts a character in neither encoding and becomes U+FFFD, the bytes EF BF BD.
TEST(PageText, BecomesUtf8FromGbkAndMarksWhatFitsNeither) {
    const struct {
        const char* name;
        std::string text;
        std::string shown;
    } cases[] = {
        {"ascii", "Brie,2.89", "Brie,2.89"},
        {"utf-8 kept", "\xE6\x9E\x9C", "\xE6\x9E\x9C"},
        {"gbk read", "\xB9\xFB,1", "\xE6\x9E\x9C,1"},  // the character for fruit
        {"neither", "a\xFF", "a\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(sim::displayText(c.text), c.shown) << c.name;
}

TEST(PageJson, ListsPresetKeysInKeyOrder) {
    sim::ScaleSummary summary;
    // The keys go in unsorted and all with the same value, so the order that comes out can depend
    // on the keys alone. Plain text order would give 0, 02, 1, 10, 11, 9. Expected are the numbers
    // by value, with 02 between 1 and 9 and its leading zero kept, and then the keys that start
    // with a letter.
    for (const char* key : {"10", "9", "B1", "02", "1", "A", "11", "0"}) {
        summary.presetKeys[key] = "7";
    }
    const Json::Value scale = parsed(sim::scaleJson(summary));
    std::vector<std::string> keys;
    for (const auto& item : scale["presetKeyList"]) {
        keys.push_back(item["key"].asString());
    }
    EXPECT_THAT(keys, ElementsAre("0", "1", "02", "9", "10", "11", "A", "B1"));
}

// The members depend on their order: the scale is added to the simulator, the page is built on the
// simulator, and the client needs the port the page got. They are destroyed in reverse, so the
// page goes before the simulator it shows. GoogleTest builds a new fixture for each test, which
// starts with one empty scale.
class PageApi : public ::testing::Test {
protected:
    test::CheckedSimulator simulator;
    std::string scale = simulator.addScale();
    // Port 0 lets the system choose a free port, so tests can run side by side; page.port() tells
    // which one it became.
    sim::StatusPage page{simulator, 0};
    httplib::Client client{"127.0.0.1", page.port()};
};

TEST_F(PageApi, RefusesBadRequestsWithAShortText) {
    // The correct Host value. With it, the row with a foreign Origin can be refused for its Origin
    // only, not for its Host.
    const std::string own = "127.0.0.1:" + std::to_string(page.port());
    const struct {
        const char* method;
        std::string path;
        httplib::Headers headers;
        int status;
        const char* text;
    } cases[] = {
        {"GET", "/api/products?address=127.0.0.9", {}, 404, "no such scale"},
        {"GET", "/api/products", {}, 400, "missing parameter: address"},
        {"GET", "/api/products?address=" + scale + "&limit=0", {}, 400, "bad limit"},
        {"GET", "/api/products?address=" + scale + "&limit=1001", {}, 400, "bad limit"},
        {"GET", "/api/products?address=" + scale + "&offset=-1", {}, 400, "bad offset"},
        {"GET", "/api/products?address=" + scale + "&q=" + std::string(201, 'a'), {}, 400, "long"},
        {"GET", "/api/products?address=" + scale + "&x=1", {}, 400, "unknown parameter: x"},
        {"GET", "/api/scale?address=" + scale + "&address=127.0.0.9", {}, 400, "twice"},
        {"GET", "/api/scales?all=1", {}, 400, "no parameters"},
        {"GET", "/nothing", {}, 404, "not found"},
        {"POST", "/api/scales", {}, 405, "method not allowed"},
        {"GET", "/api/clear-frames?address=" + scale, {}, 405, "method not allowed"},
        {"GET", "/api/scales", {{"Host", "example.com"}}, 403, "own page"},
        {"GET", "/api/scales", {{"Host", own}, {"Origin", "http://example.com"}}, 403, "own page"},
        {"POST",
         "/api/clear-frames?address=" + scale,
         {{"Origin", "http://example.com"}},
         403,
         "own page"},
    };
    for (const auto& c : cases) {
        // Copied into a std::string so that the comparison with "GET" is by text and not by
        // pointer.
        const std::string method = c.method;
        auto res = method == "GET" ? client.Get(c.path.c_str(), c.headers)
                                   : client.Post(c.path.c_str(), c.headers, "", "text/plain");
        // The result is empty when no response came at all, and the lines below dereference it, so
        // the test must stop here.
        ASSERT_TRUE(res) << c.path;
        EXPECT_EQ(res->status, c.status) << c.method << " " << c.path;
        EXPECT_THAT(res->body, HasSubstr(c.text)) << c.path;
        // Holds the refusals to a short text: an HTML error page or an echo of the 201-character
        // search would be longer than this.
        EXPECT_LT(res->body.size(), 80u) << c.path;
    }
}

TEST_F(PageApi, ServesThePageAndWhatTheScaleHolds) {
    auto home = client.Get("/");
    ASSERT_TRUE(home);
    EXPECT_EQ(home->status, 200);
    EXPECT_EQ(home->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_THAT(home->body, HasSubstr("<title>Simulated scales</title>"));
    // Everything the page needs is in it: no script or style from elsewhere.
    EXPECT_THAT(home->body, ::testing::Not(HasSubstr("src=")));
    EXPECT_THAT(home->body, ::testing::Not(HasSubstr("href=")));

    // Record i sits at index i - 1, so the replacement at index 1 below is PLU 2.
    std::vector<std::string> records = namedRecords(250);
    records[1] = "2,\xB9\xFB,1.00";  // a GBK name
    ASSERT_TRUE(dispatchPlu({scale}, records, "", "")[0].ok);
    // The page is read only after the transfer's connection has closed, so that the frame list and
    // the connection count checked below no longer change.
    ASSERT_TRUE(simulator.waitForConnectionsClosed(scale, 1, 5000));

    // Offset 1 skips the first record and limit 2 takes the next two, so the items are PLU 2 and
    // PLU 3.
    auto res = client.Get(("/api/products?address=" + scale + "&offset=1&limit=2").c_str());
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    const Json::Value products = parsed(res->body);
    // Both counts are for the whole table, not for the two items returned: total is what the scale
    // holds, matches is what fits the search, and without a search they are equal.
    EXPECT_EQ(products["total"].asInt(), 250);
    EXPECT_EQ(products["matches"].asInt(), 250);
    ASSERT_EQ(products["items"].size(), 2u);
    EXPECT_EQ(products["items"][0]["plu"].asInt(), 2);
    EXPECT_EQ(products["items"][0]["record"].asString(), "2,\xE6\x9E\x9C,1.00");
    EXPECT_EQ(products["items"][1]["record"].asString(), "3,Item 3,3.25");

    // The search is in lower case and the name is "Item 249", so this also checks that case is
    // ignored. Of the 250 names only this one contains the text.
    auto found = client.Get(("/api/products?address=" + scale + "&q=item%20249").c_str());
    ASSERT_TRUE(found);
    EXPECT_EQ(parsed(found->body)["matches"].asInt(), 1);
    // The GBK name is found by the character typed (UTF-8), not by its bytes.
    auto chinese = client.Get(("/api/products?address=" + scale + "&q=%E6%9E%9C").c_str());
    ASSERT_TRUE(chinese);
    const Json::Value fruit = parsed(chinese->body);
    EXPECT_EQ(fruit["matches"].asInt(), 1);
    EXPECT_EQ(fruit["items"][0]["plu"].asInt(), 2);

    auto one = client.Get(("/api/scale?address=" + scale).c_str());
    ASSERT_TRUE(one);
    const Json::Value summary = parsed(one->body);
    EXPECT_EQ(summary["products"].asInt(), 250);
    // All 250 records went over a single connection, which is also the count waited for above.
    EXPECT_EQ(summary["connections"].asInt(), 1);
    // The frames are listed newest first: index 0 is the acknowledgement the scale sent, and index
    // 1 the closing frame it had received just before.
    const Json::Value& newest = summary["recentFrames"][0];
    EXPECT_EQ(newest["direction"].asString(), "sent");
    EXPECT_EQ(newest["kind"].asString(), "ack");
    EXPECT_EQ(summary["recentFrames"][1]["hex"].asString(), "FF FB 00 00 FF EE");

    auto cleared = client.Post(("/api/clear-frames?address=" + scale).c_str(), "", "text/plain");
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->status, 200);
    // Clearing empties the list of frames only. The products checked on the next line must survive
    // it.
    EXPECT_TRUE(simulator.summary(scale).recentFrames.empty());
    EXPECT_EQ(simulator.summary(scale).products, 250u);
}

#ifdef VELDRA_CHROMIUM

// The page in a real browser. Screenshots go to the build tree.
class PageInBrowser : public ::testing::Test {
protected:
    // Creates missing parent directories too and accepts a directory that already exists, so each
    // test can run it again.
    PageInBrowser() { std::filesystem::create_directories(VELDRA_SCREENSHOT_DIR); }

    static std::string shot(const std::string& name) {
        return std::string(VELDRA_SCREENSHOT_DIR) + "/" + name;
    }

    test::ScopedWorkDir dir_;
    test::CheckedSimulator simulator;
};

// The keys are out of order on purpose, with 10 ahead of 2, so that neither file order nor text
// order gives the expected result. Key 1 points to PLU 1001, which is not among the 250 products
// sent, and must be shown all the same.
const char kKeys[] =
    R"({"mapping":[{"presetkey":"10","plu_num":"5"},{"presetkey":"2","plu_num":"7"},)"
    R"({"presetkey":"11","plu_num":"6"},{"presetkey":"1","plu_num":"1001"},)"
    R"({"presetkey":"3","plu_num":"42"}]})";

TEST_F(PageInBrowser, ShowsTheProductsAndKeysAJobSent) {
    const std::string first = simulator.addScale();
    const std::string second = simulator.addScale();
    sim::StatusPage page(simulator, 0);

    std::vector<std::string> records = namedRecords(250);
    records[4] = "5,\xB9\xFB\xD6\xAD,1.00";          // fruit juice, in GBK
    records[6] = "7,\xC6\xBB\xB9\xFB\xD6\xAD,2.00";  // apple juice
    // The field names given here come back below as the headings of the page's product table.
    ASSERT_TRUE(dispatchPlu({first}, records, "PLU,Name,UnitPrice", "Integer,String,Double")[0].ok);
    // Both addresses are listed, so the second scale gets the preset keys although no products
    // were sent to it.
    test::writeFile("ip.txt", first + "\n" + second + "\n");
    test::writeFile("keys.json", kKeys);
    test::runExport([] { return SendPreKey("ip.txt", "keys.json"); });
    // The first scale sees two connections, one for the products and one for the keys; the second
    // sees only the one for the keys.
    ASSERT_TRUE(simulator.waitForConnectionsClosed(first, 2, 5000));
    ASSERT_TRUE(simulator.waitForConnectionsClosed(second, 1, 5000));

    test::HeadlessBrowser browser(VELDRA_CHROMIUM, shot("chromium.log"));
    // The address after # makes the page open with this scale selected.
    browser.open(page.url() + "#" + first);
    // The table shows 100 rows at a time while the count gives all 250, so both conditions
    // together mean that the products have been loaded and drawn.
    ASSERT_TRUE(
        browser.waitUntil("document.querySelectorAll('#products tbody tr').length === 100 && "
                          "document.getElementById('product-count').textContent === '250'",
                          15000));

    // The script collects everything in one call, so the values belong to the same moment. It
    // returns JSON as a string, which is why the result is parsed once more.
    const Json::Value table = browser.evaluate(
        "JSON.stringify({head: [...document.querySelectorAll('#products thead th')]"
        ".map(c => c.textContent), first: [...document.querySelectorAll("
        "'#products tbody tr:first-child td')].map(c => c.textContent), "
        "range: document.getElementById('product-range').textContent, "
        "keys: [...document.querySelectorAll('#keys .key')].map(k => k.textContent), "
        "scales: [...document.querySelectorAll('#scale-list tr')].map(r => r.dataset.address)})");
    const Json::Value dom = parsed(table.asString());
    EXPECT_EQ(dom["head"], parsed(R"(["PLU","Name","UnitPrice"])"));
    EXPECT_EQ(dom["first"], parsed(R"(["1","Item 1","1.25"])"));
    // The literal is split after the en dash because a hex escape takes in every hex digit that
    // follows: unsplit, the 100 would become part of the last escape.
    EXPECT_EQ(dom["range"].asString(),
              "1\xE2\x80\x93"
              "100 of 250");
    // In key order, not text order (1, 10, 11, 2, 3).
    EXPECT_EQ(dom["keys"], parsed(R"(["1PLU 1001","2PLU 7","3PLU 42","10PLU 5","11PLU 6"])"));
    EXPECT_EQ(dom["scales"][0].asString(), first);
    EXPECT_EQ(dom["scales"][1].asString(), second);
    browser.screenshot(shot("page-products.png"));

    // Searching narrows the table without reloading the page.
    browser.evaluate(
        "window.notReloaded = true; const s = document.getElementById('search'); "
        "s.value = 'item 249'; s.dispatchEvent(new Event('input')); true");
    ASSERT_TRUE(
        browser.waitUntil("document.querySelectorAll('#products tbody tr').length === 1 && "
                          "document.querySelector('#products tbody td').textContent === '249'",
                          10000));
    // The mark was set on the window object before the search. A reload would create a new window
    // without it, and this would be false.
    EXPECT_TRUE(browser.evaluate("window.notReloaded === true").asBool());

    // Chinese names are found by the characters typed: the stored GBK bytes
    // are read as text before they are compared.
    browser.evaluate(
        "const t = document.getElementById('search'); "
        "t.value = '\u679c\u6c41'; t.dispatchEvent(new Event('input')); true");
    // PLU 5 is named with exactly the two characters typed and PLU 7 has one more in front of
    // them, so both match, in PLU order.
    ASSERT_TRUE(
        browser.waitUntil("[...document.querySelectorAll('#products tbody tr td:first-child')]"
                          ".map(c => c.textContent).join() === '5,7'",
                          10000));
    EXPECT_EQ(browser
                  .evaluate("document.querySelector('#products tbody tr:nth-child(2) "
                            "td:nth-child(2)').textContent")
                  .asString(),
              "\xE8\x8B\xB9\xE6\x9E\x9C\xE6\xB1\x81");  // apple juice
    browser.screenshot(shot("page-search-chinese.png"));

    // The other scale got the keys only.
    browser.evaluate("document.querySelector('#scale-list tr:nth-child(2)').click(); true");
    // Waits for the name, the count and the keys together, since the first scale's contents may
    // still be on the page just after the click. The frames read below are then those of the
    // second scale.
    ASSERT_TRUE(browser.waitUntil(
        "document.getElementById('product-scale').textContent === '" + second +
            "' && document.getElementById('product-count').textContent === '0' && "
            "document.querySelectorAll('#keys .key').length === 5",
        10000));
    const std::string newest =
        browser.evaluate("document.querySelector('#frames tr:nth-child(1)').textContent")
            .asString();
    const std::string before =
        browser.evaluate("document.querySelector('#frames tr:nth-child(2)').textContent")
            .asString();
    EXPECT_THAT(newest, HasSubstr("sent"));
    EXPECT_THAT(newest, HasSubstr("FF FE 00 00 06 FF EE"));
    EXPECT_THAT(before, HasSubstr("received"));
    EXPECT_THAT(before, HasSubstr("FF FB 00 00 FF EE"));
}

TEST_F(PageInBrowser, CountsUpWhileASlowTransferRuns) {
    sim::ScaleOptions slow;
    slow.faults.ackDelayMs = 50;  // 60 products, one frame each: about 3 s
    const std::string scale = simulator.addScale(slow);
    sim::StatusPage page(simulator, 0);

    test::HeadlessBrowser browser(VELDRA_CHROMIUM, shot("chromium-slow.log"));
    browser.open(page.url());
    // The transfer starts only once the page is live and shows 0. Otherwise the browser's start
    // could use up the three seconds in which counts between 0 and 60 can be seen.
    ASSERT_TRUE(
        browser.waitUntil("document.getElementById('product-count').textContent === '0' && "
                          "document.getElementById('status').textContent.startsWith('live')",
                          15000));
    browser.evaluate("window.notReloaded = true; true");

    // dispatchPlu returns only when the transfer is over, so it runs on its own thread while this
    // one watches the page. The future's destructor waits for that thread, so the captured scale
    // address stays valid even if the test leaves early.
    auto transfer = std::async(std::launch::async, [&] {
        return dispatchPlu({scale}, namedRecords(60), "PLU,Name,UnitPrice",
                           "Integer,String,Double")[0]
            .ok;
    });
    // The count as the page shows it, looked at until the transfer is over
    // and the page has caught up (bounded by the wait below).
    std::vector<int> seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        const int count = std::stoi(
            browser.evaluate("document.getElementById('product-count').textContent").asString());
        // Keeps changes only: readings of 0, 0, 4, 4, 9 are stored as 0, 4, 9.
        if (seen.empty() || seen.back() != count) seen.push_back(count);
        if (count == 60) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(transfer.get());
    EXPECT_TRUE(browser.evaluate("window.notReloaded === true").asBool());
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 60);
    // The count may skip values between two looks but must never go down, which would mean that
    // the page showed an older state after a newer one.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << ::testing::PrintToString(seen);
    // At least one count between none and all: the page followed the transfer.
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](int n) { return n > 0 && n < 60; }))
        << ::testing::PrintToString(seen);
    browser.screenshot(shot("page-after-slow-transfer.png"));
}

#endif  // VELDRA_CHROMIUM

}  // namespace
}  // namespace veldra

#endif  // VELDRA_SIM_HTTP
