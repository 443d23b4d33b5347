#pragma once
// Reading a JSON object that arrives from outside the process (a page message, a
// request line) without letting its nesting reach code that descends recursively:
// copying, comparing or writing a JSON value recurses once per level, and a text nested
// a hundred thousand levels deep would end the process there. The reader itself does
// not recurse: it counts the levels and builds a member only up to max_depth of them.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace qm::util {

// Levels of arrays and objects a message may nest, the object itself included.
inline constexpr std::size_t kMaxJsonDepth = 128;

struct ObjectMembers {
    // The members whose values were read whole, in an object (a repeated key: the last
    // one counts). A member nested too deeply is left out.
    nlohmann::json members = nlohmann::json::object();
    // Why the text is not one JSON object nested at most max_depth levels; empty when
    // it is. A member nested too deeply does not stop the reading, so the members
    // after it are still read; a syntax error does, and only the members before it
    // are read.
    std::optional<std::string> error;
};

ObjectMembers read_object_members(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

}  // namespace qm::util
