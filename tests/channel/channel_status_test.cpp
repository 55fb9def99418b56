/*
 * Checks the channel status tables: the text for each status code, that codes 0 through 42 each
 * have a text differing from every other's, and how system error numbers map onto status codes.
 */
#include <gtest/gtest.h>

#include <string>

#include "channel/channel_status.h"

namespace {

// Codes past 41 share one fallback text, so 42, 43 and the largest 32-bit value all read the same.
TEST(ChannelStatusTest, TextsByCode) {
    struct Case {
        uint32_t status;
        const char* text;
    } cases[] = {
        {0, "Successful."},
        {1, "CHIF driver is not loaded."},
        {12, "All channels are currently in use for the requested priority."},
        {18, "Unable to map channel's doorbell aperature into caller's address space."},
        {20, "The send fifo is full."},
        {21, "The receive fifo is empty."},
        {38, "The target channel has been disconnected due to an adapter reset."},
        {41, "The channel interface function failed."},
        {42, "Error code not supported."},
        {43, "Error code not supported."},
        {0xFFFFFFFF, "Error code not supported."},
    };
    for (const Case& c : cases) EXPECT_STREQ(ChannelStatusText(c.status), c.text) << c.status;
}

// The loop stops at 42 because 43 and above repeat 42's fallback text and would fail the
// distinctness check.
TEST(ChannelStatusTest, EveryCodeHasItsOwnText) {
    for (uint32_t a = 0; a <= 42; ++a) {
        ASSERT_NE(ChannelStatusText(a), nullptr);
        for (uint32_t b = a + 1; b <= 42; ++b)
            EXPECT_STRNE(ChannelStatusText(a), ChannelStatusText(b)) << a << " " << b;
    }
}

TEST(ChannelStatusTest, SystemErrorsMapToStatuses) {
    // Each pair is a system error and its expected status; several errors can share a status (2
    // and 1006 both give 1), and unlisted ones such as 1 give 41.
    const uint32_t cases[][2] = {
        // clang-format off
        {0, 0},    {2, 1},    {1006, 1}, {5, 24},   {8, 3},    {1450, 3}, {18, 12},
        {21, 38},  {109, 38}, {38, 21},  {232, 21}, {50, 31},  {56, 6},   {87, 39},
        {121, 34}, {258, 34}, {995, 34}, {124, 11}, {170, 20},
        // Anything else: the function failed.
        {1, 41},   {14, 41},  {234, 41}, {997, 41}, {0xE000020B, 41},
        // clang-format on
    };
    for (const auto& c : cases) EXPECT_EQ(MapSystemError(c[0]), c[1]) << c[0];
}

}  // namespace
