#include "dedup/detail/UnitScan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace dedup::detail {
namespace {

const char* plainFind(const char* p, const char* end, Unit a, Unit b) {
    for (; end - p >= 2; p += 2)
        if (a.at(p) || b.at(p)) return p;
    return nullptr;
}

TEST(UnitScan, SameAsAPlainLoopAtEveryStartLengthAndHitPlace) {
    // Bytes that form the wanted units only across a unit boundary must not count: the bytes
    // 0A 0D 0A are LF CR in one unit place and CR LF (low byte first) in the other.
    const Unit lf{'\n', 0}, cr{'\r', 0};
    std::mt19937_64 rng(3);
    const char alphabet[] = {'\n', '\r', '\0', 'a'};
    std::string buffer(200, 'a');
    for (int n = 0; n < 20000; ++n) {
        for (char& c : buffer) c = alphabet[std::uniform_int_distribution<int>(0, 3)(rng)];
        // Mostly no hit at all, so the wide compares run to the end.
        if (n % 2)
            for (char& c : buffer)
                if (c == '\0') c = 'b';
        const std::size_t start = std::uniform_int_distribution<std::size_t>(0, 17)(rng);
        const std::size_t length = std::uniform_int_distribution<std::size_t>(0, 160)(rng);
        const char* p = buffer.data() + start;
        ASSERT_EQ(findAnyUnit(p, p + length, lf, cr), plainFind(p, p + length, lf, cr))
            << "start " << start << ", length " << length;
        ASSERT_EQ(findAnyUnit(p, p + length, lf), plainFind(p, p + length, lf, lf))
            << "start " << start << ", length " << length;
    }
}

}  // namespace
}  // namespace dedup::detail
