#include "shell/plugins/updater_signature.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "util/base64.hpp"
#include "util/concat.hpp"

namespace qm::shell {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// Lines without their "\n" or "\r\n"; a final line break ends the last line.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

Result<std::vector<std::uint8_t>, std::string> decode_line(std::string_view line, std::size_t size,
                                                           std::string_view what) {
    auto bytes = util::base64_decode(line);
    if (!bytes) return fail(std::string(what) + " is not Base64: " + bytes.error());
    if (bytes->size() != size) {
        return fail(std::string(what) + " has " + std::to_string(bytes->size()) +
                    " bytes instead of " + std::to_string(size));
    }
    return bytes;
}

bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

}  // namespace

Result<MinisignPublicKey, std::string> parse_public_key_file(std::string_view text) {
    const auto lines = lines_of(text);
    if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) {
        return fail(std::string("the update key is not a minisign public key file"));
    }
    auto bytes = decode_line(lines[1], 42, "the update key");
    if (!bytes) return fail(std::move(bytes).error());
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
        return fail(std::string("the update key is not an Ed25519 minisign key"));
    }
    MinisignPublicKey key;
    std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
    std::copy_n(bytes->begin() + 10, 32, key.key.begin());
    return key;
}

Result<MinisignPublicKey, std::string> parse_stored_public_key(std::string_view base64_of_file) {
    if (base64_of_file.empty()) {
        return fail(std::string("this build has no update-signature key"));
    }
    auto file = util::base64_decode(base64_of_file);
    if (!file) return fail("the update key is not Base64: " + file.error());
    return parse_public_key_file(
        std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

Result<MinisignSignature, std::string> parse_signature(std::string_view text) {
    std::string decoded;
    if (!text.starts_with(kUntrusted)) {
        auto file = util::base64_decode(text);
        if (!file) return fail(std::string("the update signature is not a minisign signature"));
        decoded.assign(file->begin(), file->end());
        text = decoded;
    }
    const auto lines = lines_of(text);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
        return fail(std::string("the update signature is not a minisign signature"));
    }
    auto first = decode_line(lines[1], 74, "the update signature");
    if (!first) return fail(std::move(first).error());
    auto global = decode_line(lines[3], 64, "the update signature's global signature");
    if (!global) return fail(std::move(global).error());

    MinisignSignature signature;
    const std::string algorithm(first->begin(), first->begin() + 2);
    if (algorithm == "ED") {
        signature.prehashed = true;
    } else if (algorithm != "Ed") {
        return fail("the update signature uses the unknown algorithm \"" + algorithm + "\"");
    }
    std::copy_n(first->begin() + 2, 8, signature.key_id.begin());
    std::copy_n(first->begin() + 10, 64, signature.signature.begin());
    signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    std::copy_n(global->begin(), 64, signature.global_signature.begin());
    return signature;
}

std::string key_id_text(const MinisignKeyId& id) {
    std::string text;
    for (auto byte = id.rbegin(); byte != id.rend(); ++byte) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", *byte);
        text += hex;
    }
    return text;
}

Result<void, std::string> verify_signature(const MinisignPublicKey& key,
                                           const MinisignSignature& signature,
                                           std::span<const std::uint8_t> data) {
    if (!sodium_ready()) return fail(std::string("libsodium cannot be initialised"));
    if (signature.key_id != key.key_id) {
        return fail("the update package was signed with another key (key id " +
                    key_id_text(signature.key_id) + ", this program trusts " +
                    key_id_text(key.key_id) + ")");
    }
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest;
    std::span<const std::uint8_t> message = data;
    if (signature.prehashed) {
        crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
        message = digest;
    }
    if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(),
                                    key.key.data()) != 0) {
        return fail(std::string("the update package does not match its signature"));
    }
    std::vector<std::uint8_t> signed_comment(signature.signature.begin(),
                                             signature.signature.end());
    signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(),
                          signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), signed_comment.data(),
                                    signed_comment.size(), key.key.data()) != 0) {
        return fail(std::string("the update signature's trusted comment does not verify"));
    }
    return {};
}

Result<void, std::string> check_signed_version(std::string_view trusted_comment,
                                               std::string_view announced, const SemVer& running) {
    constexpr std::string_view kField = "version:";
    std::optional<std::string_view> signed_version;
    for (std::string_view rest = trusted_comment;;) {
        const std::size_t tab = rest.find('\t');
        const std::string_view field = rest.substr(0, tab);
        if (field.starts_with(kField)) {
            if (signed_version) {
                return fail(std::string("the update signature names more than one version"));
            }
            signed_version = field.substr(kField.size());
        }
        if (tab == std::string_view::npos) break;
        rest.remove_prefix(tab + 1);
    }
    if (!signed_version) return fail(std::string("the update signature names no version"));
    const std::string quoted = util::concat({"\"", *signed_version, "\""});
    if (*signed_version != announced) {
        return fail(util::concat({"the update package is signed as version ", quoted,
                                  ", not as the announced \"", announced, "\""}));
    }
    auto version = parse_semver(*signed_version);
    if (!version) return fail(std::move(version).error());
    if (precedence(*version, running) <= 0) {
        return fail(util::concat(
            {"the update package's version ", quoted, " is not newer than the running one"}));
    }
    return {};
}

}  // namespace qm::shell
