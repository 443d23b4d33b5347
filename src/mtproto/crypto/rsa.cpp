#include "mtproto/crypto/rsa.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>

#include "mtproto/crypto/aes_ige.hpp"
#include "mtproto/crypto/bignum.hpp"
#include "mtproto/crypto/hash.hpp"

namespace qm::mtproto::crypto {
namespace {

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxDeleter {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct DecoderDeleter {
    void operator()(OSSL_DECODER_CTX* ctx) const { OSSL_DECODER_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

// TL `bytes`: a 1-byte length (or 254 and a 3-byte length), the data, zeros to a multiple of 4.
void append_tl_bytes(Bytes& out, ByteSpan data) {
    const std::size_t start = out.size();
    if (data.size() < 254) {
        out.push_back(static_cast<std::uint8_t>(data.size()));
    } else {
        out.push_back(254);
        for (int i = 0; i < 3; ++i)
            out.push_back(static_cast<std::uint8_t>(data.size() >> (8 * i)));
    }
    out.insert(out.end(), data.begin(), data.end());
    while ((out.size() - start) % 4 != 0) out.push_back(0);
}

Pkey decode_pem(std::string_view pem, int selection) {
    EVP_PKEY* raw = nullptr;
    std::unique_ptr<OSSL_DECODER_CTX, DecoderDeleter> decoder(
        OSSL_DECODER_CTX_new_for_pkey(&raw, "PEM", nullptr, "RSA", selection, nullptr, nullptr));
    if (!decoder) return nullptr;
    const auto* data = reinterpret_cast<const unsigned char*>(pem.data());
    std::size_t size = pem.size();
    if (OSSL_DECODER_from_data(decoder.get(), &data, &size) != 1) {
        EVP_PKEY_free(raw);
        return nullptr;
    }
    return Pkey(raw);
}

CryptoResult<Bytes> bn_param(const EVP_PKEY* key, const char* name) {
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &raw) != 1) return fail(CryptoError::BadKey);
    detail::Bn value(raw);
    Bytes out(static_cast<std::size_t>(BN_num_bytes(value.get())));
    BN_bn2bin(value.get(), out.data());
    return out;
}

CryptoResult<RsaPublicKey> public_half(const EVP_PKEY* key) {
    auto n = bn_param(key, OSSL_PKEY_PARAM_RSA_N);
    auto e = bn_param(key, OSSL_PKEY_PARAM_RSA_E);
    if (!n || !e) return fail(CryptoError::BadKey);
    return RsaPublicKey::from_components(*n, *e);
}

// Both operands are 256-byte big-endian numbers.
bool below(ByteSpan value, ByteSpan modulus) {
    return std::lexicographical_compare(value.begin(), value.end(), modulus.begin(), modulus.end());
}

}  // namespace

std::uint64_t rsa_key_fingerprint(ByteSpan modulus, ByteSpan exponent) {
    Bytes serialised;
    append_tl_bytes(serialised, strip_leading_zeros(modulus));
    append_tl_bytes(serialised, strip_leading_zeros(exponent));
    const Sha1Digest digest = sha1(serialised);
    return load_le64(digest.data() + 12);
}

RsaPublicKey::RsaPublicKey(Bytes modulus, Bytes exponent)
    : modulus_(std::move(modulus)),
      exponent_(std::move(exponent)),
      fingerprint_(rsa_key_fingerprint(modulus_, exponent_)) {}

CryptoResult<RsaPublicKey> RsaPublicKey::from_components(ByteSpan modulus, ByteSpan exponent) {
    modulus = strip_leading_zeros(modulus);
    exponent = strip_leading_zeros(exponent);
    if (modulus.size() != kRsaSize || (modulus.front() & 0x80) == 0 || (modulus.back() & 1) == 0 ||
        exponent.empty() || exponent.size() > kRsaSize) {
        return fail(CryptoError::BadKey);
    }
    return RsaPublicKey(Bytes(modulus.begin(), modulus.end()),
                        Bytes(exponent.begin(), exponent.end()));
}

CryptoResult<RsaPublicKey> RsaPublicKey::from_pem(std::string_view pem) {
    Pkey key = decode_pem(pem, EVP_PKEY_PUBLIC_KEY);
    if (!key) return fail(CryptoError::BadKey);
    return public_half(key.get());
}

CryptoResult<Bytes> rsa_pad_encrypt(ByteSpan data, const RsaPublicKey& key, RandomSource& random) {
    if (data.size() > kRsaPadDataMax) return fail(CryptoError::BadLength);
    Bytes with_padding(kRsaPadPaddedSize);
    std::copy(data.begin(), data.end(), with_padding.begin());
    if (auto filled = random.fill(MutableByteSpan(with_padding).subspan(data.size())); !filled) {
        return fail(filled.error());
    }

    const Int256 zero_iv{};
    Bytes block(kRsaSize);  // temp_key_xor + aes_encrypted
    const MutableByteSpan temp_key_xor = MutableByteSpan(block).first(32);
    const MutableByteSpan aes_encrypted = MutableByteSpan(block).subspan(32);
    bool found = false;
    // Each try is below n with probability above 1/2; 64 failures mean a broken generator.
    for (int attempt = 0; attempt < 64 && !found; ++attempt) {
        Int256 temp_key{};
        if (auto filled = random.fill(temp_key); !filled) return fail(filled.error());
        std::reverse_copy(with_padding.begin(), with_padding.end(), aes_encrypted.begin());
        const Sha256Digest hash = sha256({temp_key, with_padding});
        std::copy(hash.begin(), hash.end(), aes_encrypted.begin() + kRsaPadPaddedSize);
        auto cipher = AesIge::create(temp_key);
        if (!cipher) return fail(cipher.error());
        if (auto done = cipher->encrypt(aes_encrypted, zero_iv); !done) return fail(done.error());
        const Sha256Digest mask = sha256(aes_encrypted);
        for (std::size_t i = 0; i < 32; ++i) temp_key_xor[i] = temp_key[i] ^ mask[i];
        OPENSSL_cleanse(temp_key.data(), temp_key.size());
        found = below(block, key.modulus());
    }
    if (!found) return fail(CryptoError::RandomFailure);

    detail::Bn m = detail::bn_from_bytes(block);
    detail::Bn e = detail::bn_from_bytes(key.exponent());
    detail::Bn n = detail::bn_from_bytes(key.modulus());
    detail::Bn c = detail::bn_new();
    auto ctx = detail::bn_ctx_new();
    if (!m || !e || !n || !c || !ctx ||
        BN_mod_exp(c.get(), m.get(), e.get(), n.get(), ctx.get()) != 1) {
        return fail(CryptoError::LibraryFailure);
    }
    return detail::bn_to_bytes(c.get(), kRsaSize);
}

struct RsaPrivateKey::State {
    Pkey key;
    RsaPublicKey public_key;
};

RsaPrivateKey::RsaPrivateKey(std::unique_ptr<State> state) : state_(std::move(state)) {}
RsaPrivateKey::RsaPrivateKey(RsaPrivateKey&&) noexcept = default;
RsaPrivateKey& RsaPrivateKey::operator=(RsaPrivateKey&&) noexcept = default;
RsaPrivateKey::~RsaPrivateKey() = default;

CryptoResult<RsaPrivateKey> RsaPrivateKey::from_pem(std::string_view pem) {
    Pkey key = decode_pem(pem, EVP_PKEY_KEYPAIR);
    if (!key) return fail(CryptoError::BadKey);
    auto pub = public_half(key.get());
    if (!pub) return fail(pub.error());
    return RsaPrivateKey(std::make_unique<State>(State{std::move(key), std::move(*pub)}));
}

const RsaPublicKey& RsaPrivateKey::public_key() const {
    return state_->public_key;
}

CryptoResult<Bytes> RsaPrivateKey::decrypt_block(ByteSpan block) const {
    if (block.size() != kRsaSize || !below(block, state_->public_key.modulus())) {
        return fail(CryptoError::BadLength);
    }
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter> ctx(
        EVP_PKEY_CTX_new_from_pkey(nullptr, state_->key.get(), nullptr));
    Bytes out(kRsaSize);
    std::size_t written = out.size();
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) != 1 ||
        EVP_PKEY_decrypt(ctx.get(), out.data(), &written, block.data(), block.size()) != 1 ||
        written > kRsaSize) {
        return fail(CryptoError::LibraryFailure);
    }
    // Keep the result a fixed-width big-endian number.
    std::copy_backward(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(written), out.end());
    std::fill(out.begin(), out.end() - static_cast<std::ptrdiff_t>(written), 0);
    return out;
}

CryptoResult<Bytes> rsa_pad_decrypt(ByteSpan encrypted_data, const RsaPrivateKey& key) {
    if (encrypted_data.size() != kRsaSize) return fail(CryptoError::BadLength);
    auto block = key.decrypt_block(encrypted_data);
    if (!block) return fail(block.error());
    const ByteSpan temp_key_xor = ByteSpan(*block).first(32);
    Bytes data_with_hash(block->begin() + 32, block->end());

    const Sha256Digest mask = sha256(data_with_hash);
    Int256 temp_key{};
    for (std::size_t i = 0; i < 32; ++i) temp_key[i] = temp_key_xor[i] ^ mask[i];
    const Int256 zero_iv{};
    auto cipher = AesIge::create(temp_key);
    if (!cipher) return fail(cipher.error());
    if (auto done = cipher->decrypt(data_with_hash, zero_iv); !done) return fail(done.error());

    Bytes with_padding(kRsaPadPaddedSize);
    std::reverse_copy(data_with_hash.begin(), data_with_hash.begin() + kRsaPadPaddedSize,
                      with_padding.begin());
    const Sha256Digest expected = sha256({temp_key, with_padding});
    OPENSSL_cleanse(temp_key.data(), temp_key.size());
    if (CRYPTO_memcmp(expected.data(), data_with_hash.data() + kRsaPadPaddedSize, 32) != 0) {
        return fail(CryptoError::IntegrityFailure);
    }
    return with_padding;
}

}  // namespace qm::mtproto::crypto
