#pragma once
// Minisign signatures of update packages, checked with libsodium.
//
// Public key file: an untrusted comment line, then the Base64 of "Ed", the 8-byte key
// id and the 32-byte Ed25519 key. Signature file: an untrusted comment line; the
// Base64 of the algorithm ("Ed": Ed25519 over the file, "ED": Ed25519 over the file's
// BLAKE2b-512 hash), the key id and the 64-byte signature; a "trusted comment: " line;
// the Base64 of the global signature, Ed25519 over the signature and the trusted
// comment's text, which binds the comment to the file's signature.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "shell/plugins/updater_version.hpp"
#include "util/result.hpp"

namespace qm::shell {

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
    MinisignKeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = false;
    MinisignKeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// The key as the build stores it: the Base64 of the whole public key file.
Result<MinisignPublicKey, std::string> parse_stored_public_key(std::string_view base64_of_file);
Result<MinisignPublicKey, std::string> parse_public_key_file(std::string_view text);

// The signature file's text, or the Base64 of that text.
Result<MinisignSignature, std::string> parse_signature(std::string_view text);

// The key id as minisign prints it: the little-endian number in upper-case hex (here
// always 16 digits).
std::string key_id_text(const MinisignKeyId& id);

// Checks the key id, the signature over data and the global signature.
Result<void, std::string> verify_signature(const MinisignPublicKey& key,
                                           const MinisignSignature& signature,
                                           std::span<const std::uint8_t> data);

// The release script signs the version into the trusted comment, as a tab-separated
// field "version:<semantic version>" beside minisign's own "timestamp:" and "file:".
// A verified package is installed only when that signed version is exactly the one the
// manifest announces and newer than the running program: the manifest is not signed,
// so its version alone would let an older genuine package be installed as a newer one.
Result<void, std::string> check_signed_version(std::string_view trusted_comment,
                                               std::string_view announced, const SemVer& running);

}  // namespace qm::shell
