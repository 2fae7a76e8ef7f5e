#include "platform/ByteTrie.h"

#include "platform/TextDecoder.h"

#include <algorithm>

namespace platform {

std::size_t ByteTrie::addNode(std::size_t node, unsigned char byte) {
    const std::size_t next = nodes();
    if (next >= kMaxNodes) return SIZE_MAX;
    entries_.resize(entries_.size() + 256, kNone);
    at(node, byte) = kNode | static_cast<std::uint32_t>(next);
    return next;
}

bool ByteTrie::asciiIsItself() const {
    for (std::uint32_t b = 0; b < 0x80; ++b)
        if (entries_[b] != b) return false;
    return true;
}

std::size_t ByteTrie::decode(const unsigned char* bytes, std::size_t size, char32_t* out) const {
    const std::uint32_t* table = entries_.data();
    char32_t* const start = out;
    std::size_t at = 0;
    while (at < size) {
        std::uint32_t entry = table[bytes[at]];
        if (entry < kNode) {
            *out++ = entry;
            ++at;
            continue;
        }
        // A longer character, or no character at all: then the first byte alone is undecoded.
        std::size_t end = at + 1;
        while (entry != kNone && entry >= kNode && end < size)
            entry = table[(entry & ~kNode) * 256 + bytes[end++]];
        if (entry < kNode) {
            *out++ = entry;
            at = end;
        } else {
            *out++ = kUndecodedByte + bytes[at];
            ++at;
        }
    }
    return static_cast<std::size_t>(out - start);
}

ByteTrie::Code ByteTrie::encodeBeyond(char32_t cp) const {
    const auto it =
        std::lower_bound(beyond_.begin(), beyond_.end(), std::pair<char32_t, Code>(cp, 0));
    return it != beyond_.end() && it->first == cp ? it->second : 0;
}

void ByteTrie::index() {
    pageOf_.assign(256, 0);
    pages_.assign(256, 0);
    beyond_.clear();
    auto record = [&](char32_t cp, Code code) {
        if (cp >= 0x10000) {
            beyond_.emplace_back(cp, code);
            return;
        }
        std::uint16_t& page = pageOf_[cp >> 8];
        if (page == 0) {
            page = static_cast<std::uint16_t>(pages_.size() / 256);
            pages_.resize(pages_.size() + 256, 0);
        }
        Code& slot = pages_[std::size_t(page) * 256 + (cp & 0xFF)];
        if (slot == 0) slot = code;
    };
    // Depth first in byte order, so that the first sequence met for a character is the first in
    // byte order.
    auto visit = [&](auto& self, std::size_t node, Code prefix, unsigned depth) -> void {
        for (unsigned b = 0; b < 256; ++b) {
            const std::uint32_t e = entry(node, static_cast<unsigned char>(b));
            const Code bytes = prefix | Code(b) << (8 * depth);
            if (e == kNone || depth >= 3) continue;
            if (e >= kNode)
                self(self, e & ~kNode, bytes, depth + 1);
            else
                record(e, bytes | Code(depth + 1) << 24);
        }
    };
    visit(visit, 0, 0, 0);
    std::stable_sort(beyond_.begin(), beyond_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    beyond_.erase(std::unique(beyond_.begin(), beyond_.end(),
                              [](const auto& a, const auto& b) { return a.first == b.first; }),
                  beyond_.end());
}

}  // namespace platform
