#include "platform/TextEncoding.h"
#include "platform/detail/CodePages.h"
#include "platform/detail/TextEncodingShared.h"

#include <windows.h>

#include <array>
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

namespace platform {

// What decoding and counting need of a Windows code page. A code page of one- and two-byte
// characters (932, 936, 949, 950, 20932, the single-byte pages) is read byte by byte through
// tables made once from the system's own converter, so an invalid byte is found where it is;
// any other (the ISO-2022 pages, 54936) is converted whole.
struct TextEncoding::CodePage {
    enum Kind : std::uint8_t { Invalid, Single, Lead };

    UINT number = 0;
    bool tabled = false;
    std::array<Kind, 256> kind{};
    std::vector<bool> validPair;  // lead * 256 + trail
};

namespace {

using CodePage = TextEncoding::CodePage;
using detail::converts;
using detail::isDefinedByte;
using detail::reportsInvalid;

std::shared_ptr<const CodePage> makeCodePage(const std::string& codeset) {
    auto page = std::make_shared<CodePage>();
    CPINFO info{};
    page->number = detail::knownCodePage(codeset, info);
    if (!reportsInvalid(page->number) || info.MaxCharSize > 2) return page;
    page->tabled = true;
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        page->kind[b] = isDefinedByte(page->number, c) ? CodePage::Single : CodePage::Invalid;
    }
    for (int i = 0; i < MAX_LEADBYTES - 1 && info.LeadByte[i]; i += 2)
        for (int b = info.LeadByte[i]; b <= info.LeadByte[i + 1]; ++b)
            page->kind[b] = CodePage::Lead;
    page->validPair.assign(65536, false);
    for (int lead = 0; lead < 256; ++lead) {
        if (page->kind[lead] != CodePage::Lead) continue;
        for (int trail = 0; trail < 256; ++trail) {
            const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            page->validPair[lead * 256 + trail] = converts(page->number, pair, 2);
        }
    }
    return page;
}

// The length of the character at p in a tabled code page, or 0 for a byte that starts none.
std::size_t charLength(const CodePage& page, const unsigned char* p, std::size_t left) {
    switch (page.kind[p[0]]) {
        case CodePage::Single:
            return 1;
        case CodePage::Lead:
            return left >= 2 && page.validPair[p[0] * 256 + p[1]] ? 2 : 0;
        default:
            return 0;
    }
}

void appendDecoded(UINT cp, const char* bytes, std::size_t size, QString& out) {
    if (size == 0) return;
    const int n = MultiByteToWideChar(cp, 0, bytes, static_cast<int>(size), nullptr, 0);
    if (n <= 0) return;
    const qsizetype at = out.size();
    out.resize(at + n);
    MultiByteToWideChar(cp, 0, bytes, static_cast<int>(size),
                        reinterpret_cast<wchar_t*>(out.data() + at), n);
}

// Decodes what is not tabled: whole when it converts, otherwise one character at a time, the
// shortest run of up to four bytes that converts, and U+FFFD for a byte that starts none.
QString decodeUntabled(const CodePage& page, QByteArrayView bytes) {
    QString out;
    const UINT cp = page.number;
    if (!reportsInvalid(cp) || bytes.size() > INT_MAX / 2 ||
        converts(cp, bytes.data(), static_cast<int>(bytes.size()))) {
        appendDecoded(cp, bytes.data(), static_cast<std::size_t>(bytes.size()), out);
        return out;
    }
    qsizetype at = 0;
    while (at < bytes.size()) {
        int len = 1;
        while (len <= 4 && at + len <= bytes.size() && !converts(cp, bytes.data() + at, len)) ++len;
        if (len > 4 || at + len > bytes.size()) {
            out.append(QChar(0xFFFD));
            ++at;
            continue;
        }
        appendDecoded(cp, bytes.data() + at, static_cast<std::size_t>(len), out);
        at += len;
    }
    return out;
}

bool isHighSurrogate(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}

bool isLowSurrogate(char16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

}  // namespace

TextEncoding::TextEncoding(std::string codeset)
    : codeset_(std::move(codeset)), utf8_(detail::namesUtf8(codeset_)) {
    if (!utf8_) codePage_ = makeCodePage(codeset_);  // refuses an unknown codeset up front
}

std::string TextEncoding::systemCodeset() {
    const UINT acp = GetACP();
    return acp == CP_UTF8 ? "UTF-8" : "CP" + std::to_string(acp);
}

std::size_t TextEncoding::countChars(std::string_view bytes) const {
    if (utf8_) return detail::countUtf8Chars(bytes);
    if (!codePage_->tabled) {
        const QString text = decodeUntabled(*codePage_, QByteArrayView(bytes.data(), bytes.size()));
        std::size_t count = 0;
        for (qsizetype i = 0; i < text.size(); ++i)
            if (!(isLowSurrogate(text[i].unicode()) && i > 0 &&
                  isHighSurrogate(text[i - 1].unicode())))
                ++count;
        return count;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t left = bytes.size(), count = 0;
    while (left) {
        const std::size_t len = charLength(*codePage_, p, left);
        const std::size_t step = len ? len : 1;  // an invalid byte counts as one character
        p += step;
        left -= step;
        ++count;
    }
    return count;
}

QString TextEncoding::decode(QByteArrayView bytes) const {
    if (utf8_) return QString::fromUtf8(bytes);
    if (!codePage_->tabled) return decodeUntabled(*codePage_, bytes);
    QString out;
    out.reserve(bytes.size());
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = static_cast<std::size_t>(bytes.size());
    std::size_t runStart = 0, at = 0;
    // Valid characters are converted in runs; each byte that starts none becomes U+FFFD.
    while (at < size) {
        const std::size_t len = charLength(*codePage_, data + at, size - at);
        if (len) {
            at += len;
            continue;
        }
        appendDecoded(codePage_->number, bytes.data() + runStart, at - runStart, out);
        out.append(QChar(0xFFFD));
        runStart = ++at;
    }
    appendDecoded(codePage_->number, bytes.data() + runStart, size - runStart, out);
    return out;
}

QByteArray TextEncoding::encode(QStringView text) const {
    if (utf8_) return text.toUtf8();
    const UINT cp = codePage_->number;
    const bool checked = reportsInvalid(cp);
    const auto* units = reinterpret_cast<const wchar_t*>(text.utf16());
    auto convert = [&](const wchar_t* from, int count, QByteArray& out, BOOL* usedDefault) {
        const DWORD flags = checked ? WC_NO_BEST_FIT_CHARS : 0;
        const char* fallback = checked ? "?" : nullptr;
        const int n =
            WideCharToMultiByte(cp, flags, from, count, nullptr, 0, fallback, usedDefault);
        if (n <= 0) return false;
        const qsizetype at = out.size();
        out.resize(at + n);
        WideCharToMultiByte(cp, flags, from, count, out.data() + at, n, fallback, usedDefault);
        return true;
    };
    QByteArray whole;
    BOOL usedDefault = FALSE;
    if (text.isEmpty() || text.size() > INT_MAX / 4) return whole;
    const bool done =
        convert(units, static_cast<int>(text.size()), whole, checked ? &usedDefault : nullptr);
    if (!checked || (done && !usedDefault)) return whole;
    // Something did not map: one character at a time, so that each such character, a lone
    // surrogate included, becomes exactly one '?'.
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        const int len = isHighSurrogate(text[i].unicode()) && i + 1 < text.size() &&
                                isLowSurrogate(text[i + 1].unicode())
                            ? 2
                            : 1;
        const char16_t u = text[i].unicode();
        BOOL used = FALSE;
        QByteArray one;
        if ((len == 1 && (isHighSurrogate(u) || isLowSurrogate(u))) ||
            !convert(units + i, len, one, &used) || used)
            out.append('?');
        else
            out.append(one);
        i += len;
    }
    return out;
}

}  // namespace platform
