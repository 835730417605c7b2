/*
 * Forwards the page's reads and its one change straight to the Simulator, keeping no copy and
 * taking no lock, so each request gets what the Simulator returns at that moment.
 */
#include "page_source.h"

namespace veldra::sim {

std::vector<std::string> SimulatorPageSource::addresses() const { return simulator_.addresses(); }

ScaleSummary SimulatorPageSource::summary(const std::string& address) const {
    return simulator_.summary(address);
}

ProductPage SimulatorPageSource::products(const std::string& address,
                                          const ProductQuery& query) const {
    return simulator_.products(address, query);
}

void SimulatorPageSource::clearRecentFrames(const std::string& address) {
    simulator_.clearRecentFrames(address);
}

}  // namespace veldra::sim
