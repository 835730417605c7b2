// The page of one Simulator, for the programs that link the page: apart
// from the rest of it, because the page's module knows no Simulator.
#include "http_page.h"

namespace veldra::sim {

StatusPage::StatusPage(Simulator& simulator, int port, const PageLimits& limits)
    : StatusPage(std::make_unique<SimulatorPageSource>(simulator), port, limits) {}

}  // namespace veldra::sim
