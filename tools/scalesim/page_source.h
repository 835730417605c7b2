// What the live page shows, and the one change it makes, as an interface:
// the page calls nothing else of the simulator, so it can also be a module
// that a program loads only when asked for the page (page_module.h), calling
// back into the program through these virtuals alone.
#pragma once

#include <string>
#include <vector>

#include "scalesim.h"

namespace veldra::sim {

class PageSource {
public:
    virtual ~PageSource() = default;

    // As the Simulator calls of the same names.
    virtual std::vector<std::string> addresses() const = 0;
    virtual ScaleSummary summary(const std::string& address) const = 0;
    virtual ProductPage products(const std::string& address, const ProductQuery& query) const = 0;
    virtual void clearRecentFrames(const std::string& address) = 0;
};

// The page's view of one simulator; it must outlive the page.
class SimulatorPageSource final : public PageSource {
public:
    explicit SimulatorPageSource(Simulator& simulator) : simulator_(simulator) {}

    std::vector<std::string> addresses() const override;
    ScaleSummary summary(const std::string& address) const override;
    ProductPage products(const std::string& address, const ProductQuery& query) const override;
    void clearRecentFrames(const std::string& address) override;

private:
    Simulator& simulator_;
};

}  // namespace veldra::sim
