#include "util/json_members.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qm::util {
namespace {

using nlohmann::json;

std::string nested(std::size_t levels, const std::string& open = "[",
                   const std::string& close = "]") {
    std::string text;
    text.reserve(levels * (open.size() + close.size()) + 1);
    for (std::size_t i = 0; i < levels; ++i) text += open;
    text += "0";
    for (std::size_t i = 0; i < levels; ++i) text += close;
    return text;
}

TEST(JsonMembers, ReadsTheMembersThatAreWholeAndSaysWhyTheRestIsNot) {
    struct Case {
        std::string text;
        json members;
        std::string error;  // a part of the reason; empty: the text is read whole
    };
    const Case cases[] = {
        {R"({"a":1,"b":{"c":[true,null,"x"]},"a":2})",
         {{"a", 2}, {"b", {{"c", {true, nullptr, "x"}}}}},
         ""},
        {"{}", json::object(), ""},
        // The outer object is the first of 128 levels.
        {R"({"a":)" + nested(127) + "}", {{"a", json::parse(nested(127))}}, ""},
        {R"({"id":7,"a":)" + nested(128) + R"(,"b":"after"})",
         {{"id", 7}, {"b", "after"}},
         "nested more than 128 levels deep"},
        {R"({"id":7,"a":)" + nested(100000, R"({"k":)", "}") + R"(,"b":"after"})",
         {{"id", 7}, {"b", "after"}},
         "nested more than 128 levels deep"},
        // A lone surrogate, as JavaScript writes a string cut inside a pair.
        {R"({"id":7,"text":"a\ud83d","b":1})", {{"id", 7}}, "surrogate U+D800..U+DBFF"},
        {R"({"id":7,"b":)", {{"id", 7}}, "parse error"},
        {R"({"id":7} {"b":1})", {{"id", 7}}, "parse error"},
        {"[1,2]", json::object(), "not a JSON object"},
        {"\"text\"", json::object(), "not a JSON object"},
        {"", json::object(), "parse error"},
    };
    for (const Case& c : cases) {
        const std::string shown = c.text.substr(0, 80);
        ObjectMembers read = read_object_members(c.text);
        EXPECT_EQ(read.members, c.members) << shown;
        if (c.error.empty()) {
            EXPECT_FALSE(read.error) << shown << ": " << *read.error;
        } else {
            ASSERT_TRUE(read.error) << shown;
            EXPECT_NE(read.error->find(c.error), std::string::npos) << shown << ": " << *read.error;
            EXPECT_FALSE(read.error->starts_with("[json.exception")) << *read.error;
        }
    }
}

}  // namespace
}  // namespace qm::util
