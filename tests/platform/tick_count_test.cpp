/*
 * Feeds 32-bit tick readings in order to a TickCountWidener and checks the 64-bit counts it
 * returns. A reading lower than the one before it means that the count has wrapped, so 2^32 is
 * added from there on; an equal reading, as the second 10 in no_wrap, adds nothing.
 */
#include "platform/tick_count.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace veldra::platform {
namespace {

struct WideningCase {
    const char* name;
    std::vector<std::uint32_t> ticks;
    std::vector<std::uint64_t> widened;
};

class TickCountWidenerTest : public ::testing::TestWithParam<WideningCase> {};

TEST_P(TickCountWidenerTest, CountsEveryWrapOnce) {
    const WideningCase& c = GetParam();
    // One widener takes the whole sequence, because the result for a tick depends on those before
    // it: 5 after 0xF0000000 gives 0x100000005.
    TickCountWidener widener;
    std::vector<std::uint64_t> got;
    for (std::uint32_t tick : c.ticks) got.push_back(widener.widen(tick));
    EXPECT_EQ(got, c.widened);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, TickCountWidenerTest,
    ::testing::Values(
        WideningCase{"no_wrap", {0u, 10u, 10u, 4000000000u}, {0u, 10u, 10u, 4000000000u}},
        WideningCase{"one_wrap",
                     {0xFFFFFF00u, 0xFFFFFFFFu, 0x10u, 0x20u},
                     {0xFFFFFF00u, 0xFFFFFFFFu, 0x100000010u, 0x100000020u}},
        // Exactly at 2^32 the count reads 0 again.
        WideningCase{"onto_zero", {0xFFFFFFFFu, 0u}, {0xFFFFFFFFu, 0x100000000u}},
        WideningCase{
            "three_wraps",
            {0xF0000000u, 5u, 0xF0000000u, 5u, 0xF0000000u, 5u},
            {0xF0000000u, 0x100000005u, 0x1F0000000u, 0x200000005u, 0x2F0000000u, 0x300000005u}}),
    [](const ::testing::TestParamInfo<WideningCase>& param) { return param.param.name; });

TEST(TickCountWidener, KeepsTheStepAcrossWraps) {
    TickCountWidener widener;
    std::uint64_t previous = 0;
    // Steps of just under 2^31 ms walk the 32-bit count round twice.
    std::uint32_t tick = 0;
    for (int step = 0; step < 8; ++step) {
        tick += 0x7FFFFFF0u;
        // On the third step tick drops from 0xFFFFFFE0 to 0x7FFFFFD0, while the widened count must
        // go on to 0x17FFFFFD0.
        const std::uint64_t now = widener.widen(tick);
        EXPECT_EQ(now - previous, 0x7FFFFFF0u) << "step " << step;
        previous = now;
    }
}

}  // namespace
}  // namespace veldra::platform
