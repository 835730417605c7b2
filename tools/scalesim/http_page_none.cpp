// The page where cpp-httplib is not available (the Windows build, for one):
// asking for it is an error the programs report like any other.
#include <stdexcept>

#include "http_page.h"

namespace veldra::sim {

struct StatusPage::Impl {};

StatusPage::StatusPage(Simulator& simulator, int port)
    : StatusPage(simulator, port, PageLimits()) {}

StatusPage::StatusPage(Simulator&, int, const PageLimits&) {
    throw std::runtime_error("this build has no live page (built without cpp-httplib)");
}

StatusPage::~StatusPage() = default;

int StatusPage::port() const { return 0; }

std::string StatusPage::url() const { return std::string(); }

bool statusPageBuiltIn() { return false; }

}  // namespace veldra::sim
