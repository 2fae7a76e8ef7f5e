#include "platform/detail/CodePages.h"
#include "platform/detail/TextEncodingShared.h"

#include <stdexcept>
#include <utility>

namespace platform::detail {
namespace {

bool allDigits(const std::string& s) {
    if (s.empty() || s.size() > 5) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

UINT codePageNumber(const std::string& codeset) {
    const std::string u = upperAscii(codeset);
    static const std::pair<const char*, UINT> kNames[] = {
        {"SHIFT_JIS", 932},     {"SHIFT-JIS", 932}, {"SJIS", 932},     {"MS_KANJI", 932},
        {"WINDOWS-31J", 932},   {"MS932", 932},     {"X-SJIS", 932},   {"EUC-JP", 20932},
        {"ISO-2022-JP", 50220}, {"EUC-KR", 51949},  {"GB2312", 936},   {"GBK", 936},
        {"GB18030", 54936},     {"BIG5", 950},      {"KOI8-R", 20866}, {"KOI8-U", 21866},
        {"US-ASCII", 20127},    {"ASCII", 20127},   {"LATIN1", 28591},
    };
    for (const auto& [name, number] : kNames)
        if (u == name) return number;
    for (const char* prefix : {"CP", "WINDOWS-", "IBM", "ISO-8859-", "ISO8859-"}) {
        const std::string p = prefix;
        if (u.compare(0, p.size(), p) != 0 || !allDigits(u.substr(p.size()))) continue;
        const UINT n = static_cast<UINT>(std::stoul(u.substr(p.size())));
        return p.rfind("ISO", 0) == 0 ? (n >= 1 && n <= 16 ? 28590 + n : 0) : n;
    }
    return 0;
}

bool reportsInvalid(UINT cp) {
    return !((cp >= 50220 && cp <= 50229) || cp == 65000 || cp == 42 ||
             (cp >= 57002 && cp <= 57011));
}

bool converts(UINT cp, const char* bytes, int size) {
    return MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, bytes, size, nullptr, 0) > 0;
}

bool isDefinedByte(UINT cp, char byte) {
    wchar_t unit = 0;
    if (MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, &byte, 1, &unit, 1) != 1) return false;
    if (static_cast<unsigned char>(byte) < 0x80) return true;
    return !(unit >= 0x80 && unit <= 0x9F) && !(unit >= 0xF8F0 && unit <= 0xF8FF);
}

UINT knownCodePage(const std::string& codeset, CPINFO& info) {
    const UINT number = codePageNumber(codeset);
    if (number == 0 || number == CP_UTF8 || !IsValidCodePage(number) || !GetCPInfo(number, &info))
        throw std::runtime_error("unknown text encoding: " + codeset);
    return number;
}

}  // namespace platform::detail
