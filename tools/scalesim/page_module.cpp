// The entry of the page's module (page_module.h): visible, where the build
// hides every symbol by default, and the only export (page_module.map).
#include "page_module.h"

#include <exception>
#include <string_view>
#include <type_traits>

extern "C" __attribute__((visibility("default"))) veldra::sim::LivePage* veldra_sim_open_page_1(
    veldra::sim::PageSource* source, int port, std::string* error) noexcept {
    try {
        return new veldra::sim::StatusPage(*source, port);
    } catch (const std::exception& failure) {
        *error = failure.what();
    }
    return nullptr;
}

// The loader looks the entry up by kPageModuleEntry and calls it as an
// OpenPageFunction.
static_assert(std::string_view(veldra::sim::kPageModuleEntry) == "veldra_sim_open_page_1");
static_assert(std::is_same_v<decltype(&veldra_sim_open_page_1), veldra::sim::OpenPageFunction>);
