#include "util/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qm::util {
namespace {

TEST(ToValidUtf8, ReplacesEachIllFormedStretchOnceAndKeepsTheRest) {
    const std::string r = "\xEF\xBF\xBD";
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"photo.JPG", "photo.JPG"},
        {"çiçek € 😀 \xF4\x8F\xBF\xBF", "çiçek € 😀 \xF4\x8F\xBF\xBF"},  // U+10FFFF is the last
        {"caf\xE9.txt", "caf" + r + ".txt"},                           // Latin-1 on disk
        {"\xFF\xFE", r + r},                                           // never a lead byte
        {"\x80x", r + "x"},                                            // a stray continuation
        {"\xE2\x82x", r + "x"},                                        // cut short: one replacement
        {"\xE2\x82", r},                                               // cut short at the end
        {"\xF0\x9F\x98", r},
        {"\xC0\xAF", r + r},                  // overlong "/"
        {"\xE0\x80\xAF", r + r + r},          // overlong, second byte out of range
        {"\xED\xA0\x80", r + r + r},          // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
        {"a\xC3", "a" + r},
    };
    for (const auto& c : cases) EXPECT_EQ(to_valid_utf8(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace qm::util
