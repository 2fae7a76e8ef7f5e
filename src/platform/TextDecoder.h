#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace platform {

class ByteTrie;

// Each byte that starts no character decodes to kUndecodedByte plus the byte's value: an element
// above every code point, equal only to the same byte.
inline constexpr char32_t kUndecodedByte = 0x110000;

// Decodes lines of one encoding into their characters. One per thread: it may keep a converter
// and keeps the buffer it decodes into.
class CharDecoder {
public:
    virtual ~CharDecoder() = default;
    // One element for each character of `bytes`, in order: its code point (an unpaired surrogate
    // as itself), or kUndecodedByte + b for a byte b that starts none, decoding going on at the
    // next byte. Valid until the next call.
    virtual std::u32string_view decode(std::string_view bytes) = 0;
};

// The decoding of one encoding, shared by every thread, each taking a CharDecoder of its own.
// Made once: no converter is made per line, and the common codesets (UTF-8, the single-byte
// ones, Shift-JIS, EUC-JP, the code pages of one- and two-byte characters) decode through tables.
class TextDecoder {
public:
    enum class Kind {
        Utf8,             // strict UTF-8, as platform::decodeUtf8 reads it
        AsciiCompatible,  // up to a line's first byte above 0x7F, each byte is the character
                          // of its code
        Other,            // (ISO-2022-JP, say) only the decoder knows
    };

    virtual ~TextDecoder() = default;
    virtual Kind kind() const = 0;
    virtual std::unique_ptr<CharDecoder> newCharDecoder() const = 0;
    // The table that a decoder of a stateless encoding decodes by (ByteTrie::decode() is its
    // CharDecoder's decode()), or nothing for one that converts; it lives as long as the decoding.
    virtual const ByteTrie* byteTrie() const { return nullptr; }

    // The decoding of a codeset as TextEncoding names it ("UTF-8", "EUC-JP", "CP932"...).
    // Throws std::runtime_error for a codeset the system does not know.
    static std::unique_ptr<TextDecoder> forCodeset(const std::string& codeset);
    // The system's encoding, TextEncoding::systemCodeset(), made on first use.
    static const TextDecoder& system();
};

// The decoding of UTF-8.
const TextDecoder& utf8Decoder();

}  // namespace platform
