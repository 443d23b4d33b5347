#include "app/command_args.hpp"

#include <limits>
#include <utility>

#include "util/json_mismatch.hpp"

namespace qm::app::args {

namespace {

using nlohmann::json;
namespace json_mismatch = util::json_mismatch;

std::string invalid_type(const json& value, std::string_view expected) {
    return json_mismatch::invalid_type(describe_unexpected(value), expected);
}

std::string invalid_value(const json& value, std::string_view expected) {
    return json_mismatch::invalid_value(describe_unexpected(value), expected);
}

// Integers keep their JSON form: whole numbers without fraction or exponent; a number
// that fits no 64-bit integer was read as floating point.
template <class T>
Result<T, std::string> read_integer(const json& value, std::string_view expected) {
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
            return fail(invalid_value(value, expected));
        }
        return static_cast<T>(v);
    }
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            (v > 0 && static_cast<std::uint64_t>(v) >
                          static_cast<std::uint64_t>(std::numeric_limits<T>::max()))) {
            return fail(invalid_value(value, expected));
        }
        return static_cast<T>(v);
    }
    return fail(invalid_type(value, expected));
}

// Whether the value is a list of texts; the mismatch of the first element that is not.
Result<void, std::string> read_string_list_shape(const json& value) {
    if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
    for (const auto& element : value) {
        if (!element.is_string()) return fail(invalid_type(element, "a string"));
    }
    return {};
}

}  // namespace

std::string describe_unexpected(const json& value) {
    switch (value.type()) {
        case json::value_t::boolean:
            return json_mismatch::boolean(value.get<bool>());
        case json::value_t::number_unsigned:
            return json_mismatch::unsigned_integer(value.get<std::uint64_t>());
        case json::value_t::number_integer:
            return json_mismatch::signed_integer(value.get<std::int64_t>());
        case json::value_t::number_float:
            return json_mismatch::floating_point(value.get<double>());
        case json::value_t::string:
            return json_mismatch::string_value(value.get_ref<const std::string&>());
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        case json::value_t::binary:
            return "byte array";
        case json::value_t::null:
        case json::value_t::discarded:
            break;
    }
    return "null";
}

Result<std::string, std::string> read_string(const json& value) {
    if (!value.is_string()) return fail(invalid_type(value, "a string"));
    return value.get<std::string>();
}

Result<std::string, std::string> take_string(json& value) {
    if (!value.is_string()) return fail(invalid_type(value, "a string"));
    return std::move(value.get_ref<std::string&>());
}

Result<bool, std::string> read_bool(const json& value) {
    if (!value.is_boolean()) return fail(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

Result<std::uint32_t, std::string> read_u32(const json& value) {
    return read_integer<std::uint32_t>(value, "u32");
}

Result<std::int32_t, std::string> read_i32(const json& value) {
    return read_integer<std::int32_t>(value, "i32");
}

Result<std::vector<std::string>, std::string> read_string_list(const json& value) {
    auto checked = read_string_list_shape(value);
    if (!checked) return fail(std::move(checked).error());
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& element : value) out.push_back(element.get<std::string>());
    return out;
}

Result<std::vector<std::string>, std::string> take_string_list(json& value) {
    // Checked whole first: a failed read leaves the value as it was.
    auto checked = read_string_list_shape(value);
    if (!checked) return fail(std::move(checked).error());
    std::vector<std::string> out;
    out.reserve(value.size());
    for (auto& element : value) out.push_back(std::move(element.get_ref<std::string&>()));
    return out;
}

std::string missing_key(std::string_view command, std::string_view key) {
    std::string out = "invalid args `";
    out.append(key).append("` for command `").append(command).append("`: command ");
    out.append(command).append(" missing required key ").append(key);
    return out;
}

std::string invalid_arg(std::string_view command, std::string_view key, std::string_view mismatch) {
    std::string out = "invalid args `";
    out.append(key).append("` for command `").append(command).append("`: ").append(mismatch);
    return out;
}

const json* member(const json& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    auto found = args.find(key);
    return found == args.end() ? nullptr : &*found;
}

json* member(json& args, std::string_view key) {
    return const_cast<json*>(member(std::as_const(args), key));
}

}  // namespace qm::app::args
