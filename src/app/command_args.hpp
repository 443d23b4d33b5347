#pragma once
// Declarative decoding of command arguments. A command lists its arguments as types,
// e.g. Text<"chatId">, OptU32<"limit">, AppHandle; decode_args reads them from the
// call in that order and stops at the first failure with the bridge's plain-text
// rejection, worded as the JSON reader words its mismatches:
//   invalid args `limit` for command `tg_history`: invalid value: integer `-1`, expected u32
// Members of the argument object that no argument names are ignored; null counts as
// absent only for optional arguments. Decoding a call that may be changed moves the texts
// out of it instead of copying them (a file's Base64 text need not be held twice).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/invocation.hpp"
#include "util/result.hpp"

namespace qm::app::args {

// A string literal usable as a template argument: Text<"chatId">.
template <std::size_t N>
struct Key {
    char text[N]{};
    constexpr Key(const char (&s)[N]) {
        for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
    }
    constexpr std::string_view view() const { return {text, N - 1}; }
};

// Value readers: the value, or the reader's description of the mismatch
// ("invalid type: …, expected …" / "invalid value: …, expected …").
Result<std::string, std::string> read_string(const nlohmann::json& value);
Result<bool, std::string> read_bool(const nlohmann::json& value);
Result<std::uint32_t, std::string> read_u32(const nlohmann::json& value);
Result<std::int32_t, std::string> read_i32(const nlohmann::json& value);
Result<std::vector<std::string>, std::string> read_string_list(const nlohmann::json& value);
// The same, moving the text out of the value when it is one (the value is left otherwise
// as it was).
Result<std::string, std::string> take_string(nlohmann::json& value);
Result<std::vector<std::string>, std::string> take_string_list(nlohmann::json& value);

// How the reader names a JSON value it did not expect: "integer `42`", "string \"x\"",
// "floating point `2.5`", "null", "sequence", "map", …
std::string describe_unexpected(const nlohmann::json& value);

// The rejection texts of the bridge.
std::string missing_key(std::string_view command, std::string_view key);
std::string invalid_arg(std::string_view command, std::string_view key, std::string_view mismatch);

template <class T>
struct Reader;
template <>
struct Reader<std::string> {
    static auto read(const nlohmann::json& v) { return read_string(v); }
    static auto read(nlohmann::json& v) { return take_string(v); }
};
template <>
struct Reader<bool> {
    static auto read(const nlohmann::json& v) { return read_bool(v); }
};
template <>
struct Reader<std::uint32_t> {
    static auto read(const nlohmann::json& v) { return read_u32(v); }
};
template <>
struct Reader<std::int32_t> {
    static auto read(const nlohmann::json& v) { return read_i32(v); }
};
template <>
struct Reader<std::vector<std::string>> {
    static auto read(const nlohmann::json& v) { return read_string_list(v); }
    static auto read(nlohmann::json& v) { return take_string_list(v); }
};

template <class T, Key K>
struct Required {
    using Value = T;
};
template <class T, Key K>
struct Optional {
    using Value = std::optional<T>;
};
// The application handle of the calling page (through which events reach it).
struct AppHandle {
    using Value = std::shared_ptr<runtime::EventSink>;
};

template <Key K>
using Text = Required<std::string, K>;
template <Key K>
using Flag = Required<bool, K>;
template <Key K>
using I32 = Required<std::int32_t, K>;
template <Key K>
using TextList = Required<std::vector<std::string>, K>;
template <Key K>
using OptText = Optional<std::string, K>;
template <Key K>
using OptFlag = Optional<bool, K>;
template <Key K>
using OptU32 = Optional<std::uint32_t, K>;

// The member under key, or null when it is absent (or the arguments are no object).
const nlohmann::json* member(const nlohmann::json& args, std::string_view key);
nlohmann::json* member(nlohmann::json& args, std::string_view key);

// Call: runtime::Invocation, const or not.
template <class T, Key K, class Call>
Result<T, std::string> decode(Call& call, Required<T, K>) {
    auto* value = member(call.args, K.view());
    if (!value) return fail(missing_key(call.name, K.view()));
    auto read = Reader<T>::read(*value);
    if (!read) return fail(invalid_arg(call.name, K.view(), read.error()));
    return std::move(read).value();
}

template <class T, Key K, class Call>
Result<std::optional<T>, std::string> decode(Call& call, Optional<T, K>) {
    auto* value = member(call.args, K.view());
    if (!value || value->is_null()) return std::optional<T>();
    auto read = Reader<T>::read(*value);
    if (!read) return fail(invalid_arg(call.name, K.view(), read.error()));
    return std::optional<T>(std::move(read).value());
}

inline Result<std::shared_ptr<runtime::EventSink>, std::string> decode(
    const runtime::Invocation& call, AppHandle) {
    return call.app;
}

// All arguments in order; the first failure ends the decoding. A call that is not const
// gives its texts up to the result.
template <class... Args, class Call>
Result<std::tuple<typename Args::Value...>, std::string> decode_args(Call& call) {
    static_assert(std::is_same_v<std::remove_const_t<Call>, runtime::Invocation>);
    std::tuple<std::optional<typename Args::Value>...> slots;
    std::string error;
    auto step = [&]<std::size_t I, class Arg>() {
        auto decoded = decode(call, Arg{});
        if (!decoded) {
            error = std::move(decoded).error();
            return false;
        }
        std::get<I>(slots).emplace(std::move(decoded).value());
        return true;
    };
    return [&]<std::size_t... I>(std::index_sequence<I...>)
        ->Result<std::tuple<typename Args::Value...>, std::string> {
        if (!(step.template operator()<I, Args>() && ...)) return fail(std::move(error));
        return std::tuple<typename Args::Value...>(std::move(*std::get<I>(slots))...);
    }
    (std::index_sequence_for<Args...>{});
}

}  // namespace qm::app::args
