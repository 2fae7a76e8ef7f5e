// What the file layer is on every system: the hidden files' names.
#include "platform/Files.h"

#include "platform/detail/HiddenFileName.h"

#include <atomic>
#include <chrono>
#include <cstdio>

namespace platform {

bool isHiddenFileName(std::string_view name) {
    constexpr std::size_t kDigits = 16;
    if (name.size() != kHiddenPrefix.size() + kDigits + kHiddenSuffix.size()) return false;
    if (!name.starts_with(kHiddenPrefix) || !name.ends_with(kHiddenSuffix)) return false;
    for (char c : name.substr(kHiddenPrefix.size(), kDigits))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

namespace {

std::string& prefix() {
    static std::string* p = new std::string(kHiddenPrefix);
    return *p;
}

}  // namespace

void setHiddenNamePrefix(std::string_view p) {
    prefix() = std::string(p);
}

std::string_view hiddenNamePrefix() {
    return prefix();
}

namespace detail {

std::string hiddenFileName(std::uint64_t processId, unsigned attempt) {
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t x =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (processId << 32) ^ (++counter * 0x9E3779B97F4A7C15ull) ^ attempt;
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(x));
    return prefix() + digits + std::string(kHiddenSuffix);
}

}  // namespace detail
}  // namespace platform
