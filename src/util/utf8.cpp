#include "util/utf8.hpp"

#include <cstdint>

namespace qm::util {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// How many bytes the sequence that `lead` begins holds (0: it begins none), and the range
// its second byte must lie in; that range rules out overlong forms, surrogates and values
// beyond U+10FFFF.
struct Lead {
    int length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
};

Lead lead_of(std::uint8_t b) {
    if (b >= 0xC2 && b <= 0xDF) return {2};
    if (b == 0xE0) return {3, 0xA0, 0xBF};
    if (b == 0xED) return {3, 0x80, 0x9F};
    if (b >= 0xE1 && b <= 0xEF) return {3};
    if (b == 0xF0) return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3) return {4};
    if (b == 0xF4) return {4, 0x80, 0x8F};
    return {0};
}

}  // namespace

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<std::uint8_t>(text[i]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        const Lead lead = lead_of(b);
        std::size_t taken = 1;
        bool complete = lead.length > 0;
        for (int k = 1; complete && k < lead.length; ++k) {
            const std::size_t at = i + static_cast<std::size_t>(k);
            const std::uint8_t low = k == 1 ? lead.low : 0x80;
            const std::uint8_t high = k == 1 ? lead.high : 0xBF;
            if (at >= text.size()) {
                complete = false;
                break;
            }
            const auto c = static_cast<std::uint8_t>(text[at]);
            if (c < low || c > high) {
                complete = false;
                break;
            }
            ++taken;
        }
        if (complete) {
            out.append(text.substr(i, taken));
        } else {
            out.append(kReplacement);
        }
        i += taken;
    }
    return out;
}

}  // namespace qm::util
