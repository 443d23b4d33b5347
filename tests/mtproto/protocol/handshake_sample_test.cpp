// The documentation's worked auth-key example fed through the client handshake: with the
// example's random values injected, the client must produce the example's messages and
// end with the example's auth key.

#include "mtproto/handshake_sample.hpp"

#include <gtest/gtest.h>

#include "mtproto/crypto/server_keys.hpp"
#include "mtproto/crypto/test_server_private_key.hpp"
#include "mtproto/protocol/client_handshake.hpp"
#include "mtproto/protocol/protocol_test_support.hpp"

namespace qm::mtproto::protocol {
namespace {

using namespace sample;
using testing::from_hex;
using testing::to_hex;

const Time kSampleNow = Time{} + std::chrono::seconds(kServerTime - 2);

Bytes plain_body(const Bytes& payload) {
    auto message = decode_plain_message(payload);
    EXPECT_TRUE(message.ok());
    return Bytes(message->body.begin(), message->body.end());
}

Bytes server_plain(const std::string& body_hex) {
    return encode_plain_message(0x65C53D503175D801, from_hex(body_hex));
}

std::string res_pq(const std::string& fingerprints) {
    const std::size_t count = fingerprints.size() / 16;
    return "63241605" + kNonce + kServerNonce + "08" + kPq + "000000" + "15C4B51C" +
           to_hex(Bytes{static_cast<std::uint8_t>(count), 0, 0, 0}) + fingerprints;
}

// The example's random values in the order the client draws them: nonce, new_nonce, the
// RSA_PAD padding (its temp_key is not printed), b, the client_DH_inner_data padding.
testing::ScriptedRandom example_random() {
    return testing::ScriptedRandom({from_hex(kNonce), from_hex(kNewNonce),
                                    from_hex(kInnerDataPadding), from_hex(kB),
                                    from_hex(kClientDataPadding)});
}

TEST(HandshakeSample, ClientReproducesTheExampleMessagesAndKey) {
    auto random = example_random();
    const std::span<const crypto::RsaPublicKey> keys(&crypto::production_server_key(), 1);
    ClientHandshake client({.dc_id = 2, .trusted_keys = keys}, random);

    auto first = client.start(kSampleNow);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(to_hex(plain_body(*first)), to_hex(from_hex("F18E7EBE" + kNonce)));

    auto step = client.receive(server_plain(res_pq(kFingerprints)), kSampleNow);
    ASSERT_TRUE(step.ok()) << step.error().message();
    const Bytes req_dh = plain_body(std::get<HandshakeSend>(*step).payload);
    // Everything up to encrypted_data is the example's; the RSA block itself depends on a
    // temp_key the example does not print (its contents are checked below).
    const Bytes expected_prefix =
        from_hex("BEE412D7" + kNonce + kServerNonce + "045A300D4B000000" + "046A26DB65000000" +
                 kProductionFingerprint + "FE000100");
    ASSERT_EQ(req_dh.size(), expected_prefix.size() + 256);
    EXPECT_EQ(to_hex(ByteSpan(req_dh).first(expected_prefix.size())), to_hex(expected_prefix));

    const std::string server_dh_params =
        "5C07E8D0" + kNonce + kServerNonce + "FE500200" + kEncryptedAnswer;
    step = client.receive(server_plain(server_dh_params), kSampleNow);
    ASSERT_TRUE(step.ok()) << step.error().message();
    EXPECT_EQ(
        to_hex(plain_body(std::get<HandshakeSend>(*step).payload)),
        to_hex(from_hex("1F5F04F5" + kNonce + kServerNonce + "FE500100" + kEncryptedClientData)));

    step = client.receive(server_plain("34F7CB3B" + kNonce + kServerNonce + kNewNonceHash1),
                          kSampleNow);
    ASSERT_TRUE(step.ok()) << step.error().message();
    const HandshakeResult& result = std::get<ClientHandshake::Done>(*step).result;
    EXPECT_EQ(to_hex(result.auth_key.key), to_hex(from_hex(kAuthKey)));
    EXPECT_EQ(result.auth_key.id, 0x4e78ef50338b5865u);
    EXPECT_EQ(static_cast<std::uint64_t>(result.server_salt), 0xce3d50987274a649u);
    EXPECT_EQ(result.time_offset, std::chrono::seconds(2));
    EXPECT_TRUE(random.all_used());
    EXPECT_TRUE(client.finished());
}

// The same exchange against the stand-in's key, whose private half lets the test read the
// RSA block: it holds the example's p_q_inner_data_dc and padding.
TEST(HandshakeSample, EncryptedInnerDataIsTheExamplesInnerData) {
    auto random = example_random();
    const crypto::RsaPublicKey& key = crypto::test_server_public_key();
    ClientHandshake client({.dc_id = 2, .trusted_keys = std::span(&key, 1)}, random);
    ASSERT_TRUE(client.start(kSampleNow).ok());

    const Bytes fingerprint = [&] {
        Bytes out(8);
        crypto::store_le64(key.fingerprint(), out.data());
        return out;
    }();
    auto step = client.receive(
        server_plain(res_pq(kFingerprints.substr(0, 32) + to_hex(fingerprint))), kSampleNow);
    ASSERT_TRUE(step.ok()) << step.error().message();
    const Bytes req_dh = plain_body(std::get<HandshakeSend>(*step).payload);
    const ByteSpan encrypted = ByteSpan(req_dh).last(256);
    auto padded = crypto::rsa_pad_decrypt(encrypted, crypto::test_server_private_key());
    ASSERT_TRUE(padded.ok());
    EXPECT_EQ(to_hex(*padded), to_hex(from_hex(kInnerData + kInnerDataPadding)));
}

}  // namespace
}  // namespace qm::mtproto::protocol
