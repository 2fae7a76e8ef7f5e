/*
 * Converts between a codeset and Unicode through iconv, except for UTF-8, which goes to Qt and
 * countUtf8Chars(). The constructor opens a converter once as a test, so an unknown codeset throws
 * there. Each later conversion opens its own descriptor, so calls share no shift state. decode()
 * and encode() both run convertAll() with their own skip length and replacement, while
 * countChars() has its own loop that keeps only a number.
 */
#include "platform/TextEncoding.h"
#include "platform/detail/TextEncodingShared.h"

#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <vector>

namespace platform {
namespace {

// Owns one iconv descriptor. When the constructor throws, the destructor does not run, so
// iconv_close never gets the failed value -1.
class Iconv {
public:
    Iconv(const std::string& to, const std::string& from)
        : cd_(iconv_open(to.c_str(), from.c_str())) {
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error("unknown text encoding: " + from + " -> " + to);
    }
    ~Iconv() { iconv_close(cd_); }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

// Runs the conversion over the whole input; on a byte sequence it cannot convert it calls
// onInvalid(out) and skips `skip` input bytes.
template <typename OnInvalid>
void convertAll(iconv_t cd, const char* in, std::size_t inLen, std::size_t skip,
                std::vector<char>& out, OnInvalid onInvalid) {
    char* inPtr = const_cast<char*>(in);
    std::size_t inLeft = inLen;
    char buf[16384];
    for (;;) {
        char* outPtr = buf;
        std::size_t outLeft = sizeof buf;
        // With no input left, the null input makes iconv only reset its state, so empty input goes
        // straight to the flush below.
        const std::size_t rc = iconv(cd, inLeft ? &inPtr : nullptr, &inLeft, &outPtr, &outLeft);
        // Kept before the result is looked at, since iconv may have converted characters ahead of
        // the one it stopped at.
        out.insert(out.end(), buf, outPtr);
        if (rc != static_cast<std::size_t>(-1)) {
            if (inLeft == 0) {
                // Flush any shift state.
                outPtr = buf;
                outLeft = sizeof buf;
                iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
                out.insert(out.end(), buf, outPtr);
                return;
            }
            continue;
        }
        // Only the output buffer was full; inPtr and inLeft already stand after what was
        // converted, so the next turn carries on from there.
        if (errno == E2BIG) continue;
        // EILSEQ or EINVAL (incomplete sequence at the end).
        onInvalid(out);
        const std::size_t n = std::min(skip, inLeft);
        inPtr += n;
        inLeft -= n;
        // Returns the descriptor to its initial state, so that the input after the skipped bytes
        // is not read in a state left from before them.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (inLeft == 0) return;
    }
}

}  // namespace

TextEncoding::TextEncoding(std::string codeset)
    : codeset_(std::move(codeset)), utf8_(detail::namesUtf8(codeset_)) {
    if (!utf8_) Iconv check("UTF-32LE", codeset_);  // refuse an unknown codeset up front
}

std::string TextEncoding::systemCodeset() {
    const char* cs = nl_langinfo(CODESET);
    std::string name = cs ? cs : "";
    const std::string u = detail::upperAscii(name);
    // These are names for plain ASCII, as the C/POSIX locale reports it; UTF-8 reads the same
    // bytes alike and can also hold the rest of Unicode.
    if (name.empty() || u == "ANSI_X3.4-1968" || u == "ASCII" || u == "US-ASCII" || u == "POSIX" ||
        u == "C")
        return "UTF-8";
    return name;
}

std::size_t TextEncoding::countChars(std::string_view bytes) const {
    if (utf8_) return detail::countUtf8Chars(bytes);
    Iconv cd("UTF-32LE", codeset_);
    char* inPtr = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size(), count = 0;
    while (inLeft) {
        char buf[16384];
        char* outPtr = buf;
        std::size_t outLeft = sizeof buf;
        const std::size_t rc = iconv(cd.get(), &inPtr, &inLeft, &outPtr, &outLeft);
        // UTF-32LE spends four bytes on each character and writes no byte order mark, so a full
        // buffer of 16384 bytes adds 4096.
        count += (sizeof buf - outLeft) / 4;
        if (rc != static_cast<std::size_t>(-1)) break;
        // Must be tested before the invalid case, or a full buffer would count as a bad byte and
        // lose one byte of input.
        if (errno == E2BIG) continue;
        ++count;  // an invalid or incomplete byte counts as one character
        ++inPtr;
        --inLeft;
        iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
    }
    return count;
}

QString TextEncoding::decode(QByteArrayView bytes) const {
    if (utf8_) return QString::fromUtf8(bytes);
    Iconv cd("UTF-16LE", codeset_);
    std::vector<char> out;
    out.reserve(static_cast<std::size_t>(bytes.size()) * 2);
    // Skips one byte for each U+FFFD, the same step as countChars(), so invalid bytes weigh the
    // same in both.
    convertAll(cd.get(), bytes.data(), static_cast<std::size_t>(bytes.size()), 1, out,
               [](std::vector<char>& o) {
                   // U+FFFD in little-endian order, to match the UTF-16LE output around it.
                   o.push_back(static_cast<char>(0xFD));
                   o.push_back(static_cast<char>(0xFF));
               });
    return QString(reinterpret_cast<const QChar*>(out.data()),
                   static_cast<qsizetype>(out.size() / 2));
}

QByteArray TextEncoding::encode(QStringView text) const {
    if (utf8_) return text.toUtf8();
    Iconv cd(codeset_, "UTF-16LE");
    std::vector<char> out;
    out.reserve(static_cast<std::size_t>(text.size()));
    // An unmappable character becomes '?'; a lone surrogate is skipped as one unit, a pair as
    // one character (iconv reports the pair as one sequence from its first unit).
    convertAll(cd.get(), reinterpret_cast<const char*>(text.utf16()),
               static_cast<std::size_t>(text.size()) * 2, 2, out,
               [](std::vector<char>& o) { o.push_back('?'); });
    return QByteArray(out.data(), static_cast<qsizetype>(out.size()));
}

}  // namespace platform
