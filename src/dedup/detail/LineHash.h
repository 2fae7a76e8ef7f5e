#pragma once

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <cstdint>
#include <string_view>

namespace dedup::detail {

// The 64-bit hash of a line. Its low 48 bits are what a wide table keeps and probes by (from bit
// 47 down); the top 16 bits choose a shard on several threads, so the two never correlate.
inline std::uint64_t lineHash(const char* data, std::size_t size) {
    return XXH3_64bits(data, size);
}

inline constexpr std::uint64_t kWideHashMask = (std::uint64_t(1) << 48) - 1;

inline std::uint64_t tableHash(std::string_view line) {
    return lineHash(line.data(), line.size()) & kWideHashMask;
}

// A hash of its own for each level of parts out of core.
inline std::uint64_t seededHash(std::string_view line, std::uint64_t seed) {
    return XXH3_64bits_withSeed(line.data(), line.size(), seed);
}

}  // namespace dedup::detail
