#pragma once
// Byte containers shared by the crypto layer: big-endian byte strings for large numbers,
// fixed arrays for the protocol's int128/int256 nonces (kept in wire order).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qm::mtproto::crypto {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;
using MutableByteSpan = std::span<std::uint8_t>;

using Int128 = std::array<std::uint8_t, 16>;
using Int256 = std::array<std::uint8_t, 32>;

inline std::uint64_t load_le64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// A big-endian number's bytes without its leading zero bytes.
inline ByteSpan strip_leading_zeros(ByteSpan bytes) {
    while (!bytes.empty() && bytes.front() == 0) bytes = bytes.subspan(1);
    return bytes;
}

inline void store_le64(std::uint64_t v, std::uint8_t* p) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace qm::mtproto::crypto
