#include "app/command_args.hpp"

#include <gtest/gtest.h>

namespace qm::app::args {
namespace {

using nlohmann::json;

// What each reader says about each kind of JSON value: the value it accepts, or the
// mismatch text the page receives after "invalid args `<key>` for command `<name>`: ".
TEST(ArgumentReaders, DescribeEveryMismatchLikeTheJsonReader) {
    struct Case {
        const char* json;
        const char* as_string;
        const char* as_bool;
        const char* as_u32;
        const char* as_i32;
        const char* as_list;
    };
    const char* ok = "";
    const Case cases[] = {
        {R"("x")", ok, R"(invalid type: string "x", expected a boolean)",
         R"(invalid type: string "x", expected u32)", R"(invalid type: string "x", expected i32)",
         R"(invalid type: string "x", expected a sequence)"},
        {"true", "invalid type: boolean `true`, expected a string", ok,
         "invalid type: boolean `true`, expected u32", "invalid type: boolean `true`, expected i32",
         "invalid type: boolean `true`, expected a sequence"},
        {"false", "invalid type: boolean `false`, expected a string", ok,
         "invalid type: boolean `false`, expected u32",
         "invalid type: boolean `false`, expected i32",
         "invalid type: boolean `false`, expected a sequence"},
        {"42", "invalid type: integer `42`, expected a string",
         "invalid type: integer `42`, expected a boolean", ok, ok,
         "invalid type: integer `42`, expected a sequence"},
        {"-1", "invalid type: integer `-1`, expected a string",
         "invalid type: integer `-1`, expected a boolean",
         "invalid value: integer `-1`, expected u32", ok,
         "invalid type: integer `-1`, expected a sequence"},
        {"2.5", "invalid type: floating point `2.5`, expected a string",
         "invalid type: floating point `2.5`, expected a boolean",
         "invalid type: floating point `2.5`, expected u32",
         "invalid type: floating point `2.5`, expected i32",
         "invalid type: floating point `2.5`, expected a sequence"},
        {"null", "invalid type: null, expected a string", "invalid type: null, expected a boolean",
         "invalid type: null, expected u32", "invalid type: null, expected i32",
         "invalid type: null, expected a sequence"},
        {"[]", "invalid type: sequence, expected a string",
         "invalid type: sequence, expected a boolean", "invalid type: sequence, expected u32",
         "invalid type: sequence, expected i32", ok},
        {"{}", "invalid type: map, expected a string", "invalid type: map, expected a boolean",
         "invalid type: map, expected u32", "invalid type: map, expected i32",
         "invalid type: map, expected a sequence"},
        // Range edges of the integer types.
        {"4294967295", "invalid type: integer `4294967295`, expected a string",
         "invalid type: integer `4294967295`, expected a boolean", ok,
         "invalid value: integer `4294967295`, expected i32",
         "invalid type: integer `4294967295`, expected a sequence"},
        {"4294967296", "invalid type: integer `4294967296`, expected a string",
         "invalid type: integer `4294967296`, expected a boolean",
         "invalid value: integer `4294967296`, expected u32",
         "invalid value: integer `4294967296`, expected i32",
         "invalid type: integer `4294967296`, expected a sequence"},
        {"-2147483648", "invalid type: integer `-2147483648`, expected a string",
         "invalid type: integer `-2147483648`, expected a boolean",
         "invalid value: integer `-2147483648`, expected u32", ok,
         "invalid type: integer `-2147483648`, expected a sequence"},
        {"-2147483649", "invalid type: integer `-2147483649`, expected a string",
         "invalid type: integer `-2147483649`, expected a boolean",
         "invalid value: integer `-2147483649`, expected u32",
         "invalid value: integer `-2147483649`, expected i32",
         "invalid type: integer `-2147483649`, expected a sequence"},
        // A list converts element by element; the first bad element is reported.
        {R"(["a", 1, true])", "invalid type: sequence, expected a string",
         "invalid type: sequence, expected a boolean", "invalid type: sequence, expected u32",
         "invalid type: sequence, expected i32", "invalid type: integer `1`, expected a string"},
    };
    auto check = [](const char* input, const auto& read, const char* expected) {
        if (*expected == '\0') {
            EXPECT_TRUE(read.ok()) << input << ": " << (read.ok() ? "" : read.error());
        } else {
            ASSERT_FALSE(read.ok()) << input << " should fail with " << expected;
            EXPECT_EQ(read.error(), expected) << input;
        }
    };
    for (const auto& c : cases) {
        const json value = json::parse(c.json);
        check(c.json, read_string(value), c.as_string);
        check(c.json, read_bool(value), c.as_bool);
        check(c.json, read_u32(value), c.as_u32);
        check(c.json, read_i32(value), c.as_i32);
        check(c.json, read_string_list(value), c.as_list);
    }
    EXPECT_EQ(*read_u32(json::parse("4294967295")), 4294967295u);
    EXPECT_EQ(*read_i32(json::parse("-2147483648")), -2147483648);
    EXPECT_EQ(*read_string_list(json::parse(R"(["1","-2"])")),
              (std::vector<std::string>{"1", "-2"}));
}

TEST(ArgumentReaders, NameFloatsAndStringsAsTheJsonReaderWritesThem) {
    const std::pair<const char*, const char*> cases[] = {
        {"2.5", "floating point `2.5`"},
        {"1.0", "floating point `1.0`"},
        {"1e2", "floating point `100.0`"},
        {"-0.0", "floating point `-0.0`"},
        {"0.001", "floating point `0.001`"},
        {"0.00001", "floating point `0.00001`"},
        {"0.000001", "floating point `1e-6`"},
        {"1.5e-7", "floating point `1.5e-7`"},
        {"1e15", "floating point `1000000000000000.0`"},
        {"1e16", "floating point `1e16`"},
        {"123456789.125", "floating point `123456789.125`"},
        {"1e300", "floating point `1e300`"},
        {"-2.5e20", "floating point `-2.5e20`"},
        {"18446744073709551616", "floating point `1.8446744073709552e19`"},
        {"0.1", "floating point `0.1`"},
        {R"("")", R"(string "")"},
        {R"("a \"q\" \\ b")", R"(string "a \"q\" \\ b")"},
        {R"("line\nnext\ttab\r")", R"(string "line\nnext\ttab\r")"},
        {R"("\u0001\u007f\u0085")", R"(string "\u{1}\u{7f}\u{85}")"},
        {R"("ş 'ğ'")", R"(string "ş 'ğ'")"},
        {"18446744073709551615", "integer `18446744073709551615`"},
        {"-9223372036854775808", "integer `-9223372036854775808`"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(describe_unexpected(nlohmann::json::parse(input)), expected) << input;
    }
}

runtime::Invocation call(const char* name, const char* args) {
    runtime::Invocation invocation;
    invocation.name = name;
    invocation.args = nlohmann::json::parse(args);
    return invocation;
}

TEST(DecodeArgs, TakesArgumentsInOrderAndStopsAtTheFirstFailure) {
    using Send = std::tuple<Text<"chatId">, Text<"path">, OptText<"caption">, Flag<"asPhoto">>;
    auto decode_send = [](const runtime::Invocation& c) {
        return std::apply([&](auto... a) { return decode_args<decltype(a)...>(c); }, Send{});
    };
    struct Case {
        const char* args;
        const char* rejection;  // empty when the arguments decode
    };
    const Case cases[] = {
        {R"({"chatId":"1","path":"/a","asPhoto":true})", ""},
        {R"({"chatId":"1","path":"/a","caption":null,"asPhoto":false,"other":{}})", ""},
        {R"({"chatId":"1","path":"/a","caption":"c","asPhoto":true})", ""},
        {R"({})",
         "invalid args `chatId` for command `tg_send_media`: command tg_send_media missing "
         "required key chatId"},
        {R"({"chatId":7,"path":7})",
         "invalid args `chatId` for command `tg_send_media`: invalid type: integer `7`, "
         "expected a string"},
        {R"({"chatId":"1","path":"/a","caption":5})",
         "invalid args `caption` for command `tg_send_media`: invalid type: integer `5`, "
         "expected a string"},
        {R"({"chatId":"1","path":"/a","asPhoto":null})",
         "invalid args `asPhoto` for command `tg_send_media`: invalid type: null, expected a "
         "boolean"},
        {R"({"chatId":"1","path":"/a"})",
         "invalid args `asPhoto` for command `tg_send_media`: command tg_send_media missing "
         "required key asPhoto"},
        // Keys match exactly.
        {R"({"chatid":"1","path":"/a","asPhoto":true})",
         "invalid args `chatId` for command `tg_send_media`: command tg_send_media missing "
         "required key chatId"},
        // Arguments that are no object hold no keys.
        {R"(["1","/a",true])",
         "invalid args `chatId` for command `tg_send_media`: command tg_send_media missing "
         "required key chatId"},
    };
    for (const auto& c : cases) {
        auto decoded = decode_send(call("tg_send_media", c.args));
        if (*c.rejection == '\0') {
            EXPECT_TRUE(decoded.ok()) << c.args << ": " << (decoded.ok() ? "" : decoded.error());
        } else {
            ASSERT_FALSE(decoded.ok()) << c.args;
            EXPECT_EQ(decoded.error(), c.rejection);
        }
    }
    auto full = decode_send(
        call("tg_send_media", R"({"chatId":"-5","path":"/p","caption":"ç","asPhoto":true})"));
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(*full, std::make_tuple(std::string("-5"), std::string("/p"),
                                     std::optional<std::string>("ç"), true));
    auto bare = decode_send(
        call("tg_send_media", R"({"chatId":"1","path":"","caption":null,"asPhoto":false})"));
    ASSERT_TRUE(bare.ok());
    EXPECT_EQ(std::get<2>(*bare), std::nullopt);
}

// A call that may change gives its texts to the decoded values instead of being copied:
// a file's Base64 text is then held once, not twice. A call that fails to decode loses
// nothing of the argument it stopped at.
TEST(DecodeArgs, ACallThatMayChangeGivesUpItsTexts) {
    const std::string big(1 << 20, 'Q');
    runtime::Invocation c;
    c.name = "tg_send_media_bytes";
    c.args = {{"dataBase64", big}, {"chatIds", {"1", "2"}}, {"caption", "c"}};
    const char* const text_before = c.args["dataBase64"].get_ref<const std::string&>().data();

    auto decoded = decode_args<Text<"dataBase64">, TextList<"chatIds">, OptText<"caption">>(c);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(std::get<0>(*decoded), big);
    EXPECT_EQ(std::get<0>(*decoded).data(), text_before) << "the text was copied";
    EXPECT_EQ(std::get<1>(*decoded), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(std::get<2>(*decoded), std::optional<std::string>("c"));
    EXPECT_TRUE(c.args["dataBase64"].get_ref<const std::string&>().empty());

    // A list with a bad element is refused whole and left as it was.
    c.args = {{"chatIds", {"1", 2}}};
    auto refused = decode_args<TextList<"chatIds">>(c);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(),
              "invalid args `chatIds` for command `tg_send_media_bytes`: invalid type: integer "
              "`2`, expected a string");
    EXPECT_EQ(c.args["chatIds"], nlohmann::json({"1", 2}));
}

}  // namespace
}  // namespace qm::app::args
