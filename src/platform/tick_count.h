// A 32-bit millisecond count widened to 64 bits. Windows XP's GetTickCount
// wraps to 0 every 49.7 days (GetTickCount64 came with Vista); each wrap seen
// between two readings adds 2^32. Readings must come in the order they were
// taken and at least once per wrap: the caller serialises taking and
// widening them.
#pragma once

#include <cstdint>

namespace veldra::platform {

class TickCountWidener {
public:
    std::uint64_t widen(std::uint32_t tick) noexcept {
        if (tick < last_) wraps_ += std::uint64_t{1} << 32;
        last_ = tick;
        return wraps_ | tick;
    }

private:
    std::uint32_t last_ = 0;
    std::uint64_t wraps_ = 0;
};

}  // namespace veldra::platform
