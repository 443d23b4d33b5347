#include "mtproto/transport/obfuscation.hpp"

#include <gtest/gtest.h>

#include "mtproto/crypto/test_support.hpp"

namespace qm::mtproto::transport {
namespace {

using crypto::testing::TestRandom;

Bytes patterned(std::size_t size, std::uint8_t salt) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i * 13 + salt);
    return out;
}

// Frames `payloads`, encrypts them with `sender`, delivers them in 5-byte pieces through
// `receiver` into a decoder and returns what it decodes.
std::vector<Bytes> deliver(Framing framing, const std::vector<Bytes>& payloads,
                           ObfuscationCodec& sender, ObfuscationCodec& receiver) {
    Bytes wire;
    for (const Bytes& payload : payloads) EXPECT_TRUE(append_frame(framing, payload, wire).ok());
    EXPECT_TRUE(sender.encrypt_outgoing(wire).ok());
    FrameDecoder decoder(framing);
    std::vector<Bytes> received;
    for (std::size_t off = 0; off < wire.size(); off += 5) {
        Bytes piece(wire.begin() + static_cast<std::ptrdiff_t>(off),
                    wire.begin() + static_cast<std::ptrdiff_t>(std::min(off + 5, wire.size())));
        EXPECT_TRUE(receiver.decrypt_incoming(piece).ok());
        decoder.feed(piece);
        while (auto frame = decoder.next()) {
            EXPECT_TRUE(frame->ok());
            if (!frame->ok()) return received;
            received.push_back(std::get<Packet>(frame->value()).payload);
        }
    }
    return received;
}

TEST(Obfuscation, ClientAndServerTalkThroughTheirKeyStreams) {
    for (Framing framing :
         {Framing::Abridged, Framing::Intermediate, Framing::PaddedIntermediate}) {
        SCOPED_TRACE(static_cast<int>(framing));
        TestRandom random(static_cast<std::uint64_t>(framing) + 40);
        auto client = start_client_obfuscation(framing, random);
        ASSERT_TRUE(client.ok());
        auto server = accept_client_obfuscation(client->init);
        ASSERT_TRUE(server.ok());
        EXPECT_EQ(server->framing, framing);

        // Several exchanges, so both streams must keep running across calls.
        for (std::uint8_t round = 0; round < 3; ++round) {
            const std::vector<Bytes> up = {patterned(40, round), patterned(600, round)};
            EXPECT_EQ(deliver(framing, up, client->codec, server->codec), up);
            const std::vector<Bytes> down = {patterned(1024, round + 7)};
            EXPECT_EQ(deliver(framing, down, server->codec, client->codec), down);
        }
    }
}

TEST(Obfuscation, InitsAServerCouldMistakeAreRedrawn) {
    Bytes script;
    const auto draw = [&](std::initializer_list<std::uint8_t> start) {
        Bytes block = patterned(kObfuscationInitSize, static_cast<std::uint8_t>(script.size()));
        std::copy(start.begin(), start.end(), block.begin());
        script.insert(script.end(), block.begin(), block.end());
        return block;
    };
    draw({0xef});                                // abridged tag
    draw({'G', 'E', 'T', ' '});                  // HTTP
    draw({0xee, 0xee, 0xee, 0xee});              // intermediate tag
    draw({0x16, 0x03, 0x01, 0x02});              // TLS record
    draw({0x01, 0x02, 0x03, 0x04, 0, 0, 0, 0});  // full transport, seq_no 0
    const Bytes accepted = draw({0x01, 0x02, 0x03, 0x04, 0, 0, 0, 1});

    TestRandom random(0, script);
    auto client = start_client_obfuscation(Framing::Intermediate, random);
    ASSERT_TRUE(client.ok());
    EXPECT_EQ(random.consumed(), script.size());
    EXPECT_TRUE(std::equal(accepted.begin(), accepted.begin() + 56, client->init.begin()));
    // The tag travels encrypted.
    EXPECT_FALSE(std::equal(client->init.begin() + 56, client->init.begin() + 60,
                            connection_tag(Framing::Intermediate).begin()));
}

Bytes key_stream(ByteSpan init, std::size_t skip, std::size_t size) {
    auto ctr = crypto::AesCtr::create(init.subspan(8, 32), init.subspan(40, 16)).value();
    Bytes stream(skip + size);
    EXPECT_TRUE(ctr.apply(stream).ok());
    return Bytes(stream.begin() + static_cast<std::ptrdiff_t>(skip), stream.end());
}

// The layout as documented: outgoing key and counter at init[8..40] and init[40..56], incoming
// ones at the same places of the reversed init, the tag at init[56..60] encrypted by the
// outgoing stream, which then continues after those 64 bytes.
TEST(Obfuscation, KeyStreamsFollowTheDocumentedLayout) {
    Bytes drawn = patterned(kObfuscationInitSize, 3);
    TestRandom random(0, drawn);
    auto client = start_client_obfuscation(Framing::Abridged, random);
    ASSERT_TRUE(client.ok());

    Bytes plain_init = drawn;
    std::fill(plain_init.begin() + 56, plain_init.begin() + 60, 0xef);
    const Bytes outgoing = key_stream(plain_init, 0, 80);
    for (std::size_t i = 0; i < kObfuscationInitSize; ++i) {
        const std::uint8_t expected = i < 56 ? plain_init[i] : plain_init[i] ^ outgoing[i];
        EXPECT_EQ(client->init[i], expected) << "byte " << i;
    }
    Bytes zeros(16);
    ASSERT_TRUE(client->codec.encrypt_outgoing(zeros).ok());
    EXPECT_EQ(zeros, Bytes(outgoing.begin() + 64, outgoing.end()));

    const Bytes reversed(plain_init.rbegin(), plain_init.rend());
    Bytes incoming(16);
    ASSERT_TRUE(client->codec.decrypt_incoming(incoming).ok());
    EXPECT_EQ(incoming, key_stream(reversed, 0, 16));
}

TEST(Obfuscation, ServerRejectsInitsWithoutAKnownTag) {
    TestRandom random(9);
    auto client = start_client_obfuscation(Framing::Abridged, random);
    ASSERT_TRUE(client.ok());
    auto tampered = client->init;
    tampered[57] ^= 0x10;
    EXPECT_EQ(accept_client_obfuscation(tampered).error(), crypto::CryptoError::BadKey);
    EXPECT_EQ(accept_client_obfuscation(ByteSpan(client->init).first(63)).error(),
              crypto::CryptoError::BadLength);
}

}  // namespace
}  // namespace qm::mtproto::transport
