#pragma once
// Text from outside (file names on disk) that must travel as UTF-8.

#include <string>
#include <string_view>

namespace qm::util {

// The text with every ill-formed stretch replaced by U+FFFD: each maximal prefix of a
// sequence that cannot be completed counts as one, as browsers decode (so "\xE2\x82"
// before an "a" gives one replacement, a lone "\xFF" gives one). Well-formed text comes
// back unchanged.
std::string to_valid_utf8(std::string_view text);

}  // namespace qm::util
