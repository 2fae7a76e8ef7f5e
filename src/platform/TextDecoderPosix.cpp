/*
 * Makes the decoder of a named codeset with the help of iconv. forCodeset() first looks for UTF-8,
 * then tries to learn the whole codeset as a table by probing a converter byte by byte, and falls
 * back to converting at run time when the codeset does not fit one. The probing happens once, when
 * the decoder is made; a tabled decoder no longer needs iconv afterwards.
 */
#include "platform/TextDecoder.h"
#include "platform/detail/TextDecoders.h"
#include "platform/detail/TextEncodingShared.h"

#include <iconv.h>

#include <cerrno>
#include <stdexcept>
#include <utility>
#include <vector>

namespace platform {
namespace {

// A converter from the codeset to UTF-32LE.
class Converter {
public:
    // Naming the byte order keeps iconv from putting a byte order mark in front, so each character
    // is exactly four bytes, as probe() and utf32le() expect.
    explicit Converter(const std::string& codeset) : cd_(iconv_open("UTF-32LE", codeset.c_str())) {
        // A constructor that throws runs no destructor, so iconv_close() never gets the failed
        // value.
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error("unknown text encoding: " + codeset);
    }
    ~Converter() { iconv_close(cd_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    iconv_t get() const { return cd_; }
    // A call without input or output puts the converter back into its initial shift state.
    void reset() const { iconv(cd_, nullptr, nullptr, nullptr, nullptr); }

private:
    iconv_t cd_;
};

// Put together byte by byte, so the host's own byte order does not matter: 42 30 00 00 gives
// 0x3042.
char32_t utf32le(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return char32_t(u[0]) | char32_t(u[1]) << 8 | char32_t(u[2]) << 16 | char32_t(u[3]) << 24;
}

enum class Probe { Char, Incomplete, Invalid, Untabled };

// What the converter makes of `bytes` from its initial state. Untabled: anything but one
// character or none (a shift sequence, two characters).
Probe probe(const Converter& cd, std::string& bytes, char32_t& cp) {
    cd.reset();
    char* in = bytes.data();
    std::size_t inLeft = bytes.size();
    char out[64];
    char* outPtr = out;
    std::size_t outLeft = sizeof out;
    if (iconv(cd.get(), &in, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) {
        // EINVAL means the bytes are a correct beginning that was cut off, so a further byte may
        // complete them; EILSEQ means that no character starts this way.
        if (errno == EINVAL) return Probe::Incomplete;
        return errno == EILSEQ ? Probe::Invalid : Probe::Untabled;
    }
    // A converter may hold a character back until it sees what follows, so it is flushed before
    // the output is measured. Only four bytes, one character, will do: a shift sequence leaves
    // none and two characters leave eight.
    if (iconv(cd.get(), nullptr, nullptr, &outPtr, &outLeft) == static_cast<std::size_t>(-1) ||
        outPtr - out != 4)
        return Probe::Untabled;
    cp = utf32le(out);
    // Values above 0x10FFFF would collide with the elements that stand for undecoded bytes, which
    // begin at 0x110000.
    return cp <= 0x10FFFF ? Probe::Char : Probe::Untabled;
}

// The codeset's characters as the converter reads them one at a time, or nothing when they are
// not a stateless code of at most ByteTrie::kMaxDepth bytes that fits the table.
std::shared_ptr<ByteTrie> tableOf(const std::string& codeset) {
    const Converter cd(codeset);
    auto trie = std::make_shared<ByteTrie>();
    struct Node {
        std::size_t index;
        std::string prefix;
    };
    // The prefixes still to be extended, beginning with the empty one at node 0. In EUC-JP, A4
    // alone is Incomplete and gets a node of its own; when that node is taken up, A4 A2 gives the
    // character U+3042.
    std::vector<Node> pending{{0, {}}};
    while (!pending.empty()) {
        const Node node = std::move(pending.back());
        pending.pop_back();
        std::string bytes = node.prefix + '\0';
        for (int b = 0; b < 256; ++b) {
            bytes.back() = static_cast<char>(b);
            char32_t cp = 0;
            switch (probe(cd, bytes, cp)) {
                case Probe::Char:
                    trie->setChar(node.index, static_cast<unsigned char>(b), cp);
                    break;
                case Probe::Incomplete: {
                    // A character here would need more than kMaxDepth bytes, so the whole table is
                    // given up, not just this prefix.
                    if (bytes.size() >= ByteTrie::kMaxDepth) return nullptr;
                    const std::size_t next =
                        trie->addNode(node.index, static_cast<unsigned char>(b));
                    if (next == SIZE_MAX) return nullptr;
                    pending.push_back({next, bytes});
                    break;
                }
                case Probe::Invalid:
                    // No entry is set for a byte that cannot continue this prefix.
                    break;
                case Probe::Untabled:
                    return nullptr;
            }
        }
    }
    return trie;
}

// A codeset without a table: each thread converts with a converter of its own.
class ConvertedChars final : public CharDecoder {
public:
    explicit ConvertedChars(const std::string& codeset) : cd_(codeset) {}

    std::u32string_view decode(std::string_view bytes) override {
        std::size_t n = 0;
        char32_t* out = elements_.reserve(bytes.size() + 16);
        auto append = [&](const char* from, const char* to) {
            // grow() may move the array, so `out` has to be taken anew each time; the n elements
            // already written are carried over.
            out = elements_.grow(n + static_cast<std::size_t>(to - from) / 4, n);
            for (; from + 4 <= to; from += 4) out[n++] = utf32le(from);
        };
        // Each call starts from the initial state, so a shift left open by the line before has no
        // effect on this one.
        cd_.reset();
        char* in = const_cast<char*>(bytes.data());
        std::size_t inLeft = bytes.size();
        while (inLeft) {
            char buf[4096];
            char* outPtr = buf;
            std::size_t outLeft = sizeof buf;
            const std::size_t rc = iconv(cd_.get(), &in, &inLeft, &outPtr, &outLeft);
            append(buf, outPtr);
            // The output was appended before this test because iconv may convert many characters
            // and then fail. E2BIG only means that buf was full: the next round goes on where `in`
            // now stands.
            if (rc != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
            // A byte that starts no character (or a cut-off one at the end) is undecoded.
            out = elements_.grow(n + 1, n);
            out[n++] = kUndecodedByte + static_cast<unsigned char>(*in);
            ++in;
            --inLeft;
            // After a bad byte the converter begins afresh, so the following bytes are read from
            // the initial state.
            cd_.reset();
        }
        char buf[64];
        char* outPtr = buf;
        std::size_t outLeft = sizeof buf;
        // Fetches a character the converter may still hold back; without this the last one of a
        // line could be lost.
        iconv(cd_.get(), nullptr, nullptr, &outPtr, &outLeft);
        append(buf, outPtr);
        return {out, n};
    }

private:
    Converter cd_;
    detail::ElementBuffer elements_;
};

// Keeps only the name. An iconv descriptor carries state and cannot serve two threads at once, so
// each newCharDecoder() opens its own.
class Converted final : public TextDecoder {
public:
    explicit Converted(std::string codeset) : codeset_(std::move(codeset)) {}
    Kind kind() const override { return Kind::Other; }
    std::unique_ptr<CharDecoder> newCharDecoder() const override {
        return std::make_unique<ConvertedChars>(codeset_);
    }

private:
    std::string codeset_;
};

}  // namespace

std::unique_ptr<TextDecoder> TextDecoder::forCodeset(const std::string& codeset) {
    if (detail::namesUtf8(codeset)) return detail::newUtf8Decoder();
    // An unknown codeset throws from the Converter inside tableOf(), so the fallback below is
    // reached only by codesets that iconv can open.
    if (auto trie = tableOf(codeset)) return detail::tabledDecoder(std::move(trie));
    return std::make_unique<Converted>(codeset);
}

}  // namespace platform
