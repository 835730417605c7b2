// The JSON of the simulator's live page, and the checks of its requests.
// Everything here works on snapshots taken by the simulator; nothing holds a
// scale's lock, so building a reply never delays a frame.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "page_source.h"
#include "scalesim.h"

namespace veldra::sim {

// Largest page of products one request may ask for.
constexpr std::size_t kMaxProductsPerRequest = 1000;
// Longest search text accepted.
constexpr std::size_t kMaxSearchLength = 200;

// A request the page could not answer: its status (4xx) and a short text.
struct ApiError {
    int status = 400;
    std::string text;
};

// The text as UTF-8 for the browser: kept when it is UTF-8 already, read as
// GBK otherwise (the library's code page, platform/gbk_text.h), and any byte
// that fits neither
// shown as U+FFFD.
std::string displayText(const std::string& text);

// {"scales":[...]}: one short entry per scale, in the order they were added.
std::string scalesJson(const PageSource& source);
// One scale in full, without its products.
std::string scaleJson(const ScaleSummary& summary);
std::string productsJson(const ProductPage& page);

// The products request's parameters: "address", and optional "q", "offset",
// "limit" (decimal, limit 1..kMaxProductsPerRequest, default 100).
// Anything else, or a bad value, is an ApiError.
std::optional<ApiError> readProductQuery(const std::multimap<std::string, std::string>& params,
                                         const PageSource& source, std::string& address,
                                         ProductQuery& query);
// The one "address" parameter (and nothing else), naming a scale of the simulator.
std::optional<ApiError> readAddress(const std::multimap<std::string, std::string>& params,
                                    const PageSource& source, std::string& address);

// The faults that differ from a healthy scale, as "name=value" texts.
std::vector<std::string> faultTexts(const Faults& faults);

}  // namespace veldra::sim
