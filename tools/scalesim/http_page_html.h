// The page's HTML (http_page.html), embedded at build time.
#pragma once

#include <cstddef>

namespace veldra::sim {

extern const char kStatusPageHtml[];
extern const std::size_t kStatusPageHtmlSize;

}  // namespace veldra::sim
