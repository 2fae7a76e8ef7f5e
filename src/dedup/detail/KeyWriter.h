#pragma once

#include "dedup/detail/KeyTables.h"

#include <cstdint>
#include <cstring>

namespace dedup::detail {

// The fold of a character (simple case folding).
inline char32_t foldCase(char32_t cp) {
    using namespace keytables;
    if (cp < 0x80) return cp - U'A' < 26 ? cp + 0x20 : cp;
    if (cp > kLastFolded) return cp;
    const char32_t delta = kFoldDeltas[(kFoldBlocks[cp >> kFoldBlockBits] << kFoldBlockBits) |
                                       (cp & ((1u << kFoldBlockBits) - 1))];
    return (cp & ~char32_t(0xFFFF)) | ((cp + delta) & 0xFFFF);
}

// Eight ASCII bytes in a word with A to Z folded: each byte below 0x80 gets 0x20 where it is
// at least 'A' (b + 0x3F reaches 0x80) and below '[' (b + 0x25 does not); no carry crosses bytes.
inline std::uint64_t foldAsciiWord(std::uint64_t w) {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    const std::uint64_t upper = ((w + 0x3F * kOnes) ^ (w + 0x25 * kOnes)) & (0x80 * kOnes);
    return w | (upper >> 2);
}

// Writes the elements of one key (LineKey.h) with width and then case applied where they are on;
// the room for them is the caller's. Trimming is left to the caller, on what was written.
class KeyWriter {
public:
    KeyWriter(bool width, bool fold, char* out)
        : width_(width), fold_(fold), out_(reinterpret_cast<unsigned char*>(out)) {}

    char* end() const { return reinterpret_cast<char*>(out_); }
    // Where the next element goes, after an ASCII character: the caller moved what was written
    // into more room.
    void moveTo(char* out) {
        out_ = reinterpret_cast<unsigned char*>(out);
        last_ = 0;
    }

    void ascii(unsigned char c) {
        *out_++ = fold_ && unsigned(c) - 'A' < 26 ? c + 0x20 : c;
        last_ = 0;
    }
    // `n` (at most 8) ASCII bytes held in a word in their order in memory.
    void asciiWord(std::uint64_t w, unsigned n) {
        if (fold_) w = foldAsciiWord(w);
        std::memcpy(out_, &w, 8);  // the caller's room holds 8 bytes past its bound
        out_ += n;
        last_ = 0;
    }
    void undecoded(unsigned char b) {
        out_[0] = static_cast<unsigned char>(0xF8 | b >> 6);
        out_[1] = static_cast<unsigned char>(0x80 | (b & 0x3F));
        out_ += 2;
        last_ = 0;
    }
    // A character (or undecoded byte, kUndecodedByte + b) of any value.
    void element(char32_t cp) {
        if (width_ && cp >= 0x3000) {
            if (cp == 0x3000) {
                cp = 0x20;
            } else if (cp - 0xFF01 <= 0xFF9F - 0xFF01) {
                if (cp <= 0xFF5E) {
                    cp -= 0xFEE0;
                } else if (cp >= keytables::kFirstHalfwidthKana && cp <= 0xFF9D) {
                    cp = keytables::kHalfwidthKana[cp - keytables::kFirstHalfwidthKana];
                } else if (cp >= 0xFF9E) {
                    const bool voiced = cp == 0xFF9E;
                    if (joinMark(voiced)) return;
                    cp = voiced ? 0x309B : 0x309C;
                }
            }
        }
        last_ = cp;
        lastStart_ = out_;
        put(fold_ ? foldCase(cp) : cp);
    }

private:
    // A half-width mark joining the character before it.
    bool joinMark(bool voiced) {
        const char32_t i = last_ - keytables::kFirstKana;
        if (i >= sizeof keytables::kVoiced / sizeof keytables::kVoiced[0]) return false;
        const char32_t made = voiced ? keytables::kVoiced[i] : keytables::kSemiVoiced[i];
        if (!made) return false;
        out_ = lastStart_;
        last_ = made;
        put(fold_ ? foldCase(made) : made);
        return true;
    }

    void put(char32_t cp) {
        unsigned char* o = out_;
        if (cp < 0x80) {
            o[0] = static_cast<unsigned char>(cp);
            out_ += 1;
        } else if (cp < 0x800) {
            o[0] = static_cast<unsigned char>(0xC0 | cp >> 6);
            o[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            out_ += 2;
        } else if (cp < 0x10000) {
            o[0] = static_cast<unsigned char>(0xE0 | cp >> 12);
            o[1] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
            o[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            out_ += 3;
        } else if (cp < 0x110000) {
            o[0] = static_cast<unsigned char>(0xF0 | cp >> 18);
            o[1] = static_cast<unsigned char>(0x80 | (cp >> 12 & 0x3F));
            o[2] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
            o[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            out_ += 4;
        } else {
            undecoded(static_cast<unsigned char>(cp - 0x110000));
        }
    }

    bool width_, fold_;
    unsigned char* out_;
    // The last element before case, and where it was written: what a mark may join.
    char32_t last_ = 0;
    unsigned char* lastStart_ = nullptr;
};

}  // namespace dedup::detail
