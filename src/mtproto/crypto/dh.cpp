#include "mtproto/crypto/dh.hpp"

#include <algorithm>
#include <mutex>

#include "mtproto/crypto/bignum.hpp"

namespace qm::mtproto::crypto {
namespace {

using detail::Bn;

// The prime Telegram's servers have used for years, for both the handshake and SRP.
constexpr std::uint8_t kServerPrime[kDhSize] = {
    0xC7, 0x1C, 0xAE, 0xB9, 0xC6, 0xB1, 0xC9, 0x04, 0x8E, 0x6C, 0x52, 0x2F, 0x70, 0xF1, 0x3F, 0x73,
    0x98, 0x0D, 0x40, 0x23, 0x8E, 0x3E, 0x21, 0xC1, 0x49, 0x34, 0xD0, 0x37, 0x56, 0x3D, 0x93, 0x0F,
    0x48, 0x19, 0x8A, 0x0A, 0xA7, 0xC1, 0x40, 0x58, 0x22, 0x94, 0x93, 0xD2, 0x25, 0x30, 0xF4, 0xDB,
    0xFA, 0x33, 0x6F, 0x6E, 0x0A, 0xC9, 0x25, 0x13, 0x95, 0x43, 0xAE, 0xD4, 0x4C, 0xCE, 0x7C, 0x37,
    0x20, 0xFD, 0x51, 0xF6, 0x94, 0x58, 0x70, 0x5A, 0xC6, 0x8C, 0xD4, 0xFE, 0x6B, 0x6B, 0x13, 0xAB,
    0xDC, 0x97, 0x46, 0x51, 0x29, 0x69, 0x32, 0x84, 0x54, 0xF1, 0x8F, 0xAF, 0x8C, 0x59, 0x5F, 0x64,
    0x24, 0x77, 0xFE, 0x96, 0xBB, 0x2A, 0x94, 0x1D, 0x5B, 0xCD, 0x1D, 0x4A, 0xC8, 0xCC, 0x49, 0x88,
    0x07, 0x08, 0xFA, 0x9B, 0x37, 0x8E, 0x3C, 0x4F, 0x3A, 0x90, 0x60, 0xBE, 0xE6, 0x7C, 0xF9, 0xA4,
    0xA4, 0xA6, 0x95, 0x81, 0x10, 0x51, 0x90, 0x7E, 0x16, 0x27, 0x53, 0xB5, 0x6B, 0x0F, 0x6B, 0x41,
    0x0D, 0xBA, 0x74, 0xD8, 0xA8, 0x4B, 0x2A, 0x14, 0xB3, 0x14, 0x4E, 0x0E, 0xF1, 0x28, 0x47, 0x54,
    0xFD, 0x17, 0xED, 0x95, 0x0D, 0x59, 0x65, 0xB4, 0xB9, 0xDD, 0x46, 0x58, 0x2D, 0xB1, 0x17, 0x8D,
    0x16, 0x9C, 0x6B, 0xC4, 0x65, 0xB0, 0xD6, 0xFF, 0x9C, 0xA3, 0x92, 0x8F, 0xEF, 0x5B, 0x9A, 0xE4,
    0xE4, 0x18, 0xFC, 0x15, 0xE8, 0x3E, 0xBE, 0xA0, 0xF8, 0x7F, 0xA9, 0xFF, 0x5E, 0xED, 0x70, 0x05,
    0x0D, 0xED, 0x28, 0x49, 0xF4, 0x7B, 0xF9, 0x59, 0xD9, 0x56, 0x85, 0x0C, 0xE9, 0x29, 0x85, 0x1F,
    0x0D, 0x81, 0x15, 0xF6, 0x35, 0xB1, 0x05, 0xEE, 0x2E, 0x4E, 0x15, 0xD0, 0x4B, 0x24, 0x54, 0xBF,
    0x6F, 0x4F, 0xAD, 0xF0, 0x34, 0xB1, 0x04, 0x03, 0x11, 0x9C, 0xD8, 0xE3, 0xB9, 0x2F, 0xCC, 0x5B};

constexpr ByteSpan kKnownPrimes[] = {ByteSpan(kServerPrime)};

// A hostile server could offer endless fresh primes; remember only a few.
constexpr std::size_t kMaxCachedPrimes = 16;

class SafePrimeCache {
  public:
    bool contains(ByteSpan p) {
        if (std::any_of(std::begin(kKnownPrimes), std::end(kKnownPrimes),
                        [&](ByteSpan known) { return std::ranges::equal(known, p); })) {
            return true;
        }
        std::lock_guard lock(mutex_);
        return std::any_of(checked_.begin(), checked_.end(),
                           [&](const Bytes& known) { return std::ranges::equal(known, p); });
    }
    void add(ByteSpan p) {
        std::lock_guard lock(mutex_);
        if (checked_.size() < kMaxCachedPrimes) checked_.emplace_back(p.begin(), p.end());
    }

  private:
    std::mutex mutex_;
    std::vector<Bytes> checked_;
};

SafePrimeCache& safe_prime_cache() {
    static SafePrimeCache cache;
    return cache;
}

bool has_2048_bits(ByteSpan p) {
    p = strip_leading_zeros(p);
    return p.size() == kDhSize && (p.front() & 0x80) != 0;
}

}  // namespace

std::span<const ByteSpan> known_safe_primes() {
    return kKnownPrimes;
}

bool is_safe_prime_2048(ByteSpan p) {
    if (!has_2048_bits(p)) return false;
    Bn prime = detail::bn_from_bytes(p);
    Bn half = detail::bn_new();
    auto ctx = detail::bn_ctx_new();
    if (!prime || !half || !ctx) return false;
    if (BN_rshift1(half.get(), prime.get()) != 1) return false;  // (p-1)/2 for odd p
    return BN_is_odd(prime.get()) && BN_check_prime(prime.get(), ctx.get(), nullptr) == 1 &&
           BN_check_prime(half.get(), ctx.get(), nullptr) == 1;
}

bool generator_is_quadratic_residue(std::int32_t g, ByteSpan p) {
    Bn prime = detail::bn_from_bytes(p);
    if (!prime) return false;
    // 840 = lcm(8, 3, 5, 24, 7): one remainder answers every case.
    const BN_ULONG r = BN_mod_word(prime.get(), 840);
    if (r == static_cast<BN_ULONG>(-1)) return false;
    switch (g) {
        case 2:
            return r % 8 == 7;
        case 3:
            return r % 3 == 2;
        case 4:
            return true;
        case 5:
            return r % 5 == 1 || r % 5 == 4;
        case 6:
            return r % 24 == 19 || r % 24 == 23;
        case 7:
            return r % 7 == 3 || r % 7 == 5 || r % 7 == 6;
        default:
            return false;
    }
}

CryptoResult<void> check_dh_prime_and_generator(ByteSpan p, std::int32_t g) {
    p = strip_leading_zeros(p);
    if (g < 2 || g > 7) return fail(CryptoError::BadGenerator);
    if (!has_2048_bits(p)) return fail(CryptoError::NotSafePrime);
    if (!generator_is_quadratic_residue(g, p)) return fail(CryptoError::BadGenerator);
    SafePrimeCache& cache = safe_prime_cache();
    if (!cache.contains(p)) {
        if (!is_safe_prime_2048(p)) return fail(CryptoError::NotSafePrime);
        cache.add(p);
    }
    return {};
}

CryptoResult<void> check_dh_public_value(ByteSpan value, ByteSpan p) {
    Bn v = detail::bn_from_bytes(value);
    Bn prime = detail::bn_from_bytes(p);
    Bn bound = detail::bn_new();
    Bn upper = detail::bn_new();
    if (!v || !prime || !bound || !upper) return fail(CryptoError::LibraryFailure);
    // With p > 2^2047, the safety margin 2^(2048-64) also covers 1 < value < p - 1.
    if (BN_num_bits(prime.get()) != 2048 || BN_set_bit(bound.get(), 2048 - 64) != 1 ||
        BN_sub(upper.get(), prime.get(), bound.get()) != 1) {
        return fail(CryptoError::OutOfRange);
    }
    if (BN_cmp(v.get(), bound.get()) < 0 || BN_cmp(v.get(), upper.get()) > 0) {
        return fail(CryptoError::OutOfRange);
    }
    return {};
}

CryptoResult<Bytes> dh_public_value(ByteSpan p, std::int32_t g, ByteSpan secret) {
    if (g < 2) return fail(CryptoError::BadGenerator);
    Bn prime = detail::bn_from_bytes(p);
    Bn base = detail::bn_from_word(static_cast<unsigned long>(g));
    Bn exponent = detail::bn_from_bytes(secret);
    auto ctx = detail::bn_ctx_new();
    if (!prime || !base || !exponent || !ctx) return fail(CryptoError::LibraryFailure);
    if (!BN_is_odd(prime.get()) || BN_num_bits(prime.get()) != 2048) {
        return fail(CryptoError::NotSafePrime);
    }
    auto result = detail::bn_mod_exp_secret(base.get(), exponent.get(), prime.get(), ctx.get());
    if (!result) return fail(result.error());
    return detail::bn_to_bytes(result->get(), kDhSize);
}

CryptoResult<DhKeyPair> generate_dh_key_pair(ByteSpan p, std::int32_t g, RandomSource& random) {
    // A public value outside the safe range has probability about 2^-63; a few tries suffice.
    for (int attempt = 0; attempt < 8; ++attempt) {
        DhKeyPair pair{Bytes(kDhSize), {}};
        if (auto filled = random.fill(pair.secret); !filled) return fail(filled.error());
        auto pub = dh_public_value(p, g, pair.secret);
        if (!pub) return fail(pub.error());
        if (check_dh_public_value(*pub, p)) {
            pair.public_value = std::move(*pub);
            return pair;
        }
    }
    return fail(CryptoError::RandomFailure);
}

CryptoResult<Bytes> dh_shared_key(ByteSpan peer_public, ByteSpan secret, ByteSpan p) {
    if (auto range = check_dh_public_value(peer_public, p); !range) return fail(range.error());
    Bn prime = detail::bn_from_bytes(p);
    Bn base = detail::bn_from_bytes(peer_public);
    Bn exponent = detail::bn_from_bytes(secret);
    auto ctx = detail::bn_ctx_new();
    if (!prime || !base || !exponent || !ctx) return fail(CryptoError::LibraryFailure);
    if (!BN_is_odd(prime.get())) return fail(CryptoError::NotSafePrime);
    auto result = detail::bn_mod_exp_secret(base.get(), exponent.get(), prime.get(), ctx.get());
    if (!result) return fail(result.error());
    return detail::bn_to_bytes(result->get(), kDhSize);
}

}  // namespace qm::mtproto::crypto
