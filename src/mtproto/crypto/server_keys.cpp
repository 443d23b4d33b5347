#include "mtproto/crypto/server_keys.hpp"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace qm::mtproto::crypto {
namespace {

// Telegram's production DCs, fingerprint 0xd09d1d85de64fd85.
constexpr std::string_view kProductionKeyPem = R"(-----BEGIN RSA PUBLIC KEY-----
MIIBCgKCAQEA6LszBcC1LGzyr992NzE0ieY+BSaOW622Aa9Bd4ZHLl+TuFQ4lo4g
5nKaMBwK/BIb9xUfg0Q29/2mgIR6Zr9krM7HjuIcCzFvDtr+L0GQjae9H0pRB2OO
62cECs5HKhT5DZ98K33vmWiLowc621dQuwKWSQKjWf50XYFw42h21P2KXUGyp2y/
+aEyZ+uVgLLQbRA1dEjSDZ2iGRy12Mk5gpYc397aYp438fsJoHIgJ2lgMv5h7WY9
t6N/byY9Nw9p21Og3AoXSL2q/2IJ1WRUhebgAdGVMlV1fkuOQoEzR7EdpqtQD9Cs
5+bfo3Nhmcyvk5ftB0WkJ9z6bNZ7yxrP8wIDAQAB
-----END RSA PUBLIC KEY-----
)";

// The Telegram stand-in's key (tools/tg-testserver); its private half is in
// test_server_private_key.cpp.
constexpr std::string_view kTestServerKeyPem = R"(-----BEGIN RSA PUBLIC KEY-----
MIIBCgKCAQEAtmwzQlT+SYuP3TNvZ/Sv+DQozuTYfsOfrk7CTAfryEftJBkZS8fb
FnBZKgcuiW1xneo5p5PJmR9vZpmueVqn7oaU2A7A4lVlr37ByMpklFycMKsZR4kG
e4Hfy5DFJowtuHaG44Wc8uE7iTUDIPh8hC1VSCQLTjIvbyQobt6cR8fv6icT8R/b
90TU8bd/4QRCe/o1m/up7GI6MCFiRSPYLdiIShSG/pdx70hSXHrJ9rHYIO7WN4jj
z/WuXwB7Ckr1gwrU3h7pT3SqfPxHZAxbZBewmzv6W9NHm1afS6YAj737GqS6bVvh
vonZDYwkdlM9D0IsXDbXlRs2ZZ2ZVHlegwIDAQAB
-----END RSA PUBLIC KEY-----
)";

// The texts above are constants of this file; failing to read them is a build defect.
RsaPublicKey parse_builtin(std::string_view pem) {
    auto key = RsaPublicKey::from_pem(pem);
    if (!key) std::abort();
    return std::move(*key);
}

}  // namespace

const RsaPublicKey& production_server_key() {
    static const RsaPublicKey key = parse_builtin(kProductionKeyPem);
    return key;
}

const RsaPublicKey& test_server_public_key() {
    static const RsaPublicKey key = parse_builtin(kTestServerKeyPem);
    return key;
}

std::string_view test_server_public_key_pem() {
    return kTestServerKeyPem;
}

std::span<const RsaPublicKey> trusted_server_keys() {
    static const std::vector<RsaPublicKey> keys = [] {
        std::vector<RsaPublicKey> list{production_server_key()};
#ifdef QM_TRUST_TEST_SERVER_KEY
        list.push_back(test_server_public_key());
#endif
        return list;
    }();
    return keys;
}

const RsaPublicKey* find_server_key(std::span<const RsaPublicKey> trusted,
                                    std::span<const std::uint64_t> offered) {
    for (const RsaPublicKey& key : trusted) {
        if (std::find(offered.begin(), offered.end(), key.fingerprint()) != offered.end()) {
            return &key;
        }
    }
    return nullptr;
}

}  // namespace qm::mtproto::crypto
