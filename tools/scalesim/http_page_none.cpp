// The page where cpp-httplib is not available (the Windows build, for one):
// asking for it is an error the programs report like any other.
#include <stdexcept>

#include "http_page.h"

namespace veldra::sim {

struct StatusPage::Impl {};

StatusPage::StatusPage(PageSource& source, int port, const PageLimits& limits) {
    serve(source, port, limits);
}

StatusPage::StatusPage(std::unique_ptr<PageSource> ownSource, int port, const PageLimits& limits)
    : ownSource_(std::move(ownSource)) {
    serve(*ownSource_, port, limits);
}

void StatusPage::serve(PageSource&, int, const PageLimits&) {
    throw std::runtime_error(kNoPageText);
}

StatusPage::~StatusPage() = default;

int StatusPage::port() const { return 0; }

std::string StatusPage::url() const { return std::string(); }

bool statusPageBuiltIn() { return false; }

}  // namespace veldra::sim
