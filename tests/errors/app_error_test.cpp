#include "errors/app_error.hpp"

#include <gtest/gtest.h>

namespace qm::app {
namespace {

TEST(ErrorRecord, CodeAndDetailPerKind) {
    struct Case {
        AppError error;
        const char* record;
        const char* debug;
    };
    const Case cases[] = {
        {AppError::api("TEXT_INVALID"), R"({"code":"TEXT_INVALID","detail":"TEXT_INVALID"})",
         R"(Api("TEXT_INVALID"))"},
        {AppError::network("Connection refused"), R"({"code":"NETWORK","detail":"NETWORK"})",
         R"(Network("Connection refused"))"},
        {AppError::telegram("FLOOD_WAIT_17"),
         R"({"code":"TELEGRAM_FLOOD_WAIT_17","detail":"TELEGRAM_FLOOD_WAIT_17"})",
         R"(Telegram("FLOOD_WAIT_17"))"},
        // The prefix is added even when the text already carries it.
        {AppError::telegram("TELEGRAM_X"),
         R"({"code":"TELEGRAM_TELEGRAM_X","detail":"TELEGRAM_TELEGRAM_X"})",
         R"(Telegram("TELEGRAM_X"))"},
        {AppError::other("DECODE:expected value at line 1 column 1"),
         R"({"code":"UNKNOWN","detail":"DECODE:expected value at line 1 column 1"})",
         R"(Other("DECODE:expected value at line 1 column 1"))"},
        // Texts are taken as they are: no trimming, no case change.
        {AppError::api(" mixed Case "), R"({"code":" mixed Case ","detail":" mixed Case "})",
         R"(Api(" mixed Case "))"},
        {AppError::other(""), R"({"code":"UNKNOWN","detail":""})", R"(Other(""))"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_error_record(c.error).dump(), c.record);
        EXPECT_EQ(debug(c.error), c.debug);
        EXPECT_EQ(error_code(c.error), to_error_record(c.error)["code"]);
        EXPECT_EQ(display(c.error), to_error_record(c.error)["detail"]);
    }
}

TEST(ErrorRecord, OtherDetailKeepsColonsQuotesAndLineBreaksEscaped) {
    const auto record = to_error_record(AppError::other("TMP_WRITE:No \"space\"\nleft: çok\\"));
    EXPECT_EQ(record.dump(),
              R"({"code":"UNKNOWN","detail":"TMP_WRITE:No \"space\"\nleft: çok\\"})");
    const auto back = nlohmann::ordered_json::parse(record.dump());
    EXPECT_EQ(back, record);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back.begin().key(), "code");
}

}  // namespace
}  // namespace qm::app
