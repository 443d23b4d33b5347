#pragma once
// The RSA keys a client accepts during the handshake. Release builds trust Telegram's
// production key only; a build configured with QM_TRUST_TEST_SERVER_KEY=ON also trusts the
// key of the project's Telegram stand-in (whose private half is public, so never in releases).

#include <cstdint>
#include <span>
#include <string_view>

#include "mtproto/crypto/rsa.hpp"

namespace qm::mtproto::crypto {

const RsaPublicKey& production_server_key();
const RsaPublicKey& test_server_public_key();
// The stand-in's key as PEM text (PKCS#1), for other clients that are told to trust it.
std::string_view test_server_public_key_pem();

std::span<const RsaPublicKey> trusted_server_keys();

// The first trusted key whose fingerprint the server offered, or null.
const RsaPublicKey* find_server_key(std::span<const RsaPublicKey> trusted,
                                    std::span<const std::uint64_t> offered);

}  // namespace qm::mtproto::crypto
