/*
 * Builds the tables that fold a character of the first plane with one XOR, for UTF-8 sequences of
 * three bytes and for UTF-16 units. Each table has two levels: the leading bits choose a block
 * number, the last bits an entry in that block, and equal blocks are stored once. An entry holds
 * the bits to flip, or kSpecial where a flip is not enough. A plane is built on its first use for
 * a pair of options, while the table of joined marks is filled at program start.
 */
#include "dedup/detail/PlaneTables.h"

#include "dedup/detail/KeyWriter.h"

#include <cstddef>
#include <map>
#include <stdexcept>

namespace dedup::detail {
namespace {

// The first byte is lowest and the length is in the top byte: U+3042, bytes E3 81 82, gives
// 0x038281E3. A fourth byte is not stored, though the length still counts it.
std::uint32_t packedUtf8(char32_t cp) {
    unsigned char b[4];
    const auto n = static_cast<std::uint32_t>(putCodePoint(b, cp) - b);
    std::uint32_t packed = n << 24;
    for (std::uint32_t i = 0; i < n && i < 3; ++i) packed |= std::uint32_t(b[i]) << (8 * i);
    return packed;
}

// Blocks of `kSize` flips, equal blocks shared: the one that every block of characters no option
// changes is (0 where they are) first, then the all-special block.
template <std::size_t kSize>
class Blocks {
public:
    explicit Blocks(const std::uint32_t (&itself)[kSize]) {
        flips_.assign(itself, itself + kSize);
        flips_.resize(2 * kSize, kSpecial);
        known_.emplace(flips_, 0);
    }
    std::uint8_t add(const std::uint32_t (&block)[kSize]) {
        const std::vector<std::uint32_t> key(block, block + kSize);
        const auto [it, added] = known_.emplace(key, flips_.size() / kSize);
        if (added) {
            // Block numbers are stored in one byte, so 255 is the last that fits.
            if (it->second > 255) throw std::logic_error("too many blocks for the key's table");
            flips_.insert(flips_.end(), block, block + kSize);
        }
        return static_cast<std::uint8_t>(it->second);
    }
    std::vector<std::uint32_t> take() { return std::move(flips_); }

private:
    std::vector<std::uint32_t> flips_;
    std::map<std::vector<std::uint32_t>, std::size_t> known_;
};

template <bool kWidth, bool kCase>
Utf8Plane makeUtf8Plane() {
    Utf8Plane plane;
    // Block 1 is the all-special one. Byte pairs that the loops pass over keep it, so they are
    // never folded by a flip.
    plane.blocks.assign(65536, 1);
    std::uint32_t itself[256];
    for (unsigned b2 = 0; b2 < 256; ++b2) itself[b2] = (b2 & 0xC0) == 0x80 ? 0 : kSpecial;
    Blocks<256> blocks(itself);
    for (unsigned b0 = 0xE0; b0 <= 0xEF; ++b0) {
        for (unsigned b1 = 0x80; b1 <= 0xBF; ++b1) {
            const char32_t first = (b0 & 0x0F) << 12 | (b1 & 0x3F) << 6;
            // Leaves out overlong forms (E0 80 to E0 9F) and surrogates (ED A0 to ED BF), which
            // are not valid UTF-8.
            if (first < 0x800 || (first >= 0xD800 && first <= 0xDFFF)) continue;
            std::uint32_t block[256];
            for (unsigned b2 = 0; b2 < 256; ++b2) {
                const char32_t cp = first | (b2 & 0x3F);
                if ((b2 & 0xC0) != 0x80) {
                    block[b2] = kSpecial;
                } else if (kWidth && isHalfMark(cp)) {
                    // A half-width mark may join the character before it, which a flip of its own
                    // bytes cannot express. The flags tell which mark it is.
                    block[b2] = kSpecial | kHalfMark | (cp == 0xFF9E ? kVoicedMark : 0);
                } else {
                    const std::uint32_t to = packedUtf8(changed<kWidth, kCase>(cp));
                    const std::uint32_t shrink = 3 - (to >> 24);
                    // If EF BC A1 (U+FF21) changes to the one byte 41, the shrink is 2 and the
                    // flip is A1BCEF ^ 000041 = A1BCAE, which also clears the two bytes no longer
                    // used. An unchanged character gives 0. The changed form must not exceed three
                    // bytes, or the shrink would wrap.
                    block[b2] = ((b0 | b1 << 8 | b2 << 16) ^ (to & 0xFFFFFF)) | shrink << 24;
                }
            }
            plane.blocks[b0 | b1 << 8] = blocks.add(block);
        }
    }
    plane.flips = blocks.take();
    return plane;
}

template <bool kWidth, bool kCase>
Utf16Plane makeUtf16Plane() {
    Utf16Plane plane;
    plane.blocks.assign(1024, 1);
    const std::uint32_t itself[64] = {};
    Blocks<64> blocks(itself);
    for (char32_t first = 0; first < 0x10000; first += 64) {
        // Surrogates stay in the all-special block, since one unit of a pair is not a character.
        if (first >= 0xD800 && first <= 0xDFFF) continue;
        std::uint32_t block[64];
        for (unsigned t = 0; t < 64; ++t) {
            const char32_t u = first | t;
            if (kWidth && isHalfMark(u))
                block[t] = kSpecial | kHalfMark | (u == 0xFF9E ? kVoicedMark : 0);
            else
                block[t] = u ^ changed<kWidth, kCase>(u);  // the first plane folds in it
        }
        plane.blocks[first >> 6] = blocks.add(block);
    }
    plane.flips = blocks.take();
    return plane;
}

// The packed UTF-8 of what U+3040 to U+30FF joined with each mark make, or 0.
struct Joins {
    std::uint32_t codes[2][192];
    Joins() {
        for (int voiced = 0; voiced < 2; ++voiced)
            for (char32_t i = 0; i < 192; ++i) {
                const char32_t made = joined(0x3040 + i, voiced);
                // The length is masked off, which leaves three bytes in the same order as in the
                // flips.
                codes[voiced][i] = made ? packedUtf8(made) & 0xFFFFFF : 0;
            }
    }
};

const Joins kJoins;

}  // namespace

std::uint32_t joinedUtf8(std::uint32_t code, bool voiced) {
    // U+3040 to U+30FF are E3 81 80 to E3 83 BF.
    const std::uint32_t i = ((code >> 8 & 0xFF) - 0x81) << 6 | (code >> 16 & 0x3F);
    // A second byte below 81 wraps to a huge index and one above 83 gives 192 or more, so one test
    // covers both. For E3 82 AB the index is 1 << 6 | 0x2B = 107, which is U+30AB.
    if ((code & 0xFF) != 0xE3 || i >= 192 || (code >> 16 & 0xC0) != 0x80) return 0;
    return kJoins.codes[voiced][i];
}

template <bool kWidth, bool kCase>
const Utf8Plane& utf8Plane() {
    // Built once, on the first call, even when several threads arrive together; the reference
    // stays valid until the program ends.
    static const Utf8Plane plane = makeUtf8Plane<kWidth, kCase>();
    return plane;
}

template <bool kWidth, bool kCase>
const Utf16Plane& utf16Plane() {
    static const Utf16Plane plane = makeUtf16Plane<kWidth, kCase>();
    return plane;
}

// The templates are defined here, so other sources can link only to the combinations listed. A
// further option would need its own lines.
template const Utf8Plane& utf8Plane<false, false>();
template const Utf8Plane& utf8Plane<false, true>();
template const Utf8Plane& utf8Plane<true, false>();
template const Utf8Plane& utf8Plane<true, true>();
template const Utf16Plane& utf16Plane<false, false>();
template const Utf16Plane& utf16Plane<false, true>();
template const Utf16Plane& utf16Plane<true, false>();
template const Utf16Plane& utf16Plane<true, true>();

}  // namespace dedup::detail
