// How the voice road reads a flood wait out of a failure.

#include <gtest/gtest.h>

#include "telegram/voice_send.hpp"

namespace qm::telegram {
namespace {

TEST(FloodWaitSecs, ReadsTheWaitOfAFloodWaitAndNothingElse) {
    using app::AppError;
    const struct {
        AppError error;
        std::optional<std::uint64_t> wait;
    } cases[] = {
        {AppError::telegram("FLOOD_WAIT_12"), 12},
        {AppError::telegram("FLOOD_WAIT_0"), 0},
        {AppError::telegram("FLOOD_WAIT_+5"), 5},
        {AppError::telegram("FLOOD_WAIT_FLOOD_WAIT_7"), 7},
        {AppError::telegram("FLOOD_WAIT_18446744073709551615"), 18446744073709551615u},
        // Unreadable waits count as 30 seconds.
        {AppError::telegram("FLOOD_WAIT_x"), 30},
        {AppError::telegram("FLOOD_WAIT_"), 30},
        {AppError::telegram("FLOOD_WAIT_+"), 30},
        {AppError::telegram("FLOOD_WAIT_++5"), 30},
        {AppError::telegram("FLOOD_WAIT_-5"), 30},
        {AppError::telegram("FLOOD_WAIT_ 5"), 30},
        {AppError::telegram("FLOOD_WAIT_18446744073709551616"), 30},
        // Not a flood wait.
        {AppError::telegram("FLOOD_WAIT"), std::nullopt},
        {AppError::telegram("SLOWMODE_WAIT_5"), std::nullopt},
        {AppError::telegram("PEER_FLOOD"), std::nullopt},
        {AppError::telegram("UPLOAD:FLOOD_WAIT_5"), std::nullopt},
        {AppError::api("FLOOD_WAIT_5"), std::nullopt},
        {AppError::other("FLOOD_WAIT_5"), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(flood_wait_secs(c.error), c.wait) << c.error.text();
}

}  // namespace
}  // namespace qm::telegram
