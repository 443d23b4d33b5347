// Message ids: time-based, multiples of 4, strictly growing, and following the server's
// clock once it corrected ours.

#include "mtproto/protocol/message_clock.hpp"

#include <gtest/gtest.h>

namespace qm::mtproto::protocol {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const Time kClockTime = Time{} + seconds(1'700'000'000) + milliseconds(250);

TEST(MessageClock, IdsCarryTheTimeAndItsFraction) {
    const std::int64_t id = msg_id_at(kClockTime);
    EXPECT_EQ(id >> 32, 1'700'000'000);
    EXPECT_EQ(id & 0xffffffff, 0x40000000);  // a quarter of a second
    EXPECT_EQ(time_of_msg_id(id), kClockTime);
}

TEST(MessageClock, ClientIdsGrowAndAreMultiplesOfFourWhateverTheClockDoes) {
    MessageClock clock;
    const Time times[] = {kClockTime, kClockTime, kClockTime - seconds(5),
                          kClockTime + milliseconds(1), Time{} + seconds(1'700'000'000)};
    std::int64_t last = 0;
    for (Time t : times) {
        const std::int64_t id = clock.next_client_id(t);
        EXPECT_EQ(id % 4, 0);
        EXPECT_GT(id, last);
        EXPECT_NE(id & 0xffffffff, 0) << "the lower half must not be empty";
        last = id;
    }
}

TEST(MessageClock, ServerIdsMarkAnswersAndOtherMessages) {
    MessageClock clock;
    const std::int64_t answer = clock.next_server_id(kClockTime, true);
    const std::int64_t other = clock.next_server_id(kClockTime, false);
    const std::int64_t answer2 = clock.next_server_id(kClockTime, true);
    EXPECT_EQ(answer % 4, 1);
    EXPECT_EQ(other % 4, 3);
    EXPECT_EQ(answer2 % 4, 1);
    EXPECT_LT(answer, other);
    EXPECT_LT(other, answer2);
}

TEST(MessageClock, ServerMessageIdCorrectsTheOffsetBothWays) {
    struct Case {
        const char* name;
        seconds server_ahead;
    };
    for (const Case& c :
         {Case{"client behind", seconds(3600)}, Case{"client ahead", seconds(-3600)}}) {
        MessageClock clock;
        EXPECT_FALSE(clock.synced());
        const std::int64_t before = clock.next_client_id(kClockTime);
        clock.sync_to_server_msg_id(msg_id_at(kClockTime + c.server_ahead) | 1, kClockTime);
        EXPECT_TRUE(clock.synced()) << c.name;
        EXPECT_EQ(std::chrono::duration_cast<seconds>(clock.offset()), c.server_ahead) << c.name;
        // New ids follow the server's clock, even when that means lower than before.
        const std::int64_t after = clock.next_client_id(kClockTime);
        EXPECT_EQ((after >> 32) - (before >> 32), c.server_ahead.count()) << c.name;
    }
}

TEST(SeqNoCounter, OnlyContentRelatedMessagesCount) {
    SeqNoCounter seq;
    EXPECT_EQ(seq.next(false), 0);
    EXPECT_EQ(seq.next(true), 1);
    EXPECT_EQ(seq.next(true), 3);
    EXPECT_EQ(seq.next(false), 4);
    EXPECT_EQ(seq.next(true), 5);
}

}  // namespace
}  // namespace qm::mtproto::protocol
