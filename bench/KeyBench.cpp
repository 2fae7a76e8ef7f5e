// Times the comparison key of lines (dedup::LineKey) with every option on, against what the exact
// rule does with a line: its 64-bit hash, and the hash after a copy. Each row is one kind of line
// in one form; the key's rows time the key alone and the key with its hash (what a run with the
// options does in place of the exact hash).
//
// usage: lapimervan-key-bench [--lines N] [--rounds N]
// (N lines per kind, 200000 unless given; the median of N rounds, 7 unless given)
// Prints one row per kind: ns per line and million lines per second for each, and the key with
// its hash against the hash alone and against the hash and copy.

#include "dedup/LineKey.h"
#include "dedup/detail/LineHash.h"
#include "platform/TextDecoder.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string utf8Of(char32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | cp >> 6);
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xE0 | cp >> 12);
        s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

// Valid UTF-8 of the first plane as UTF-16LE bytes.
std::string utf16le(std::string_view utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        char32_t cp;
        if (b < 0x80) {
            cp = b;
            i += 1;
        } else if (b < 0xE0) {
            cp = (b & 0x1Fu) << 6 | (utf8[i + 1] & 0x3F);
            i += 2;
        } else {
            cp = (b & 0x0Fu) << 12 | (utf8[i + 1] & 0x3Fu) << 6 | (utf8[i + 2] & 0x3F);
            i += 3;
        }
        out += static_cast<char>(cp & 0xFF);
        out += static_cast<char>(cp >> 8);
    }
    return out;
}

std::string kana(std::mt19937& rng, int n, char32_t first, char32_t count) {
    std::string s;
    for (int i = 0; i < n; ++i) s += utf8Of(first + rng() % count);
    return s;
}

// Lines like bench/compare's corpus: kana, an ASCII id, kana.
std::vector<std::string> japaneseLines(std::size_t n) {
    std::mt19937 rng(20240601);
    std::vector<std::string> lines;
    char id[40];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(id, sizeof id, " id%07zu-%05zx ", i, i * 7919 % 0xFFFFF);
        lines.push_back(kana(rng, 3 + static_cast<int>(rng() % 4), 0x30A2, 0x52) + id +
                        kana(rng, 3 + static_cast<int>(rng() % 4), 0x3042, 0x52));
    }
    return lines;
}

std::vector<std::string> asciiLines(std::size_t n) {
    std::vector<std::string> lines;
    char line[80];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(line, sizeof line, "User%07zu@Example.com,Tokyo,%05zx,Active", i,
                      i * 7919 % 0xFFFFF);
        lines.push_back(line);
    }
    return lines;
}

// The Japanese lines with variants: a third with half-width kana, a quarter in full-width
// letters, a fifth padded with spaces or U+3000.
std::vector<std::string> variantLines(std::size_t n) {
    std::mt19937 rng(7);
    std::vector<std::string> lines = japaneseLines(n);
    for (std::string& line : lines) {
        if (rng() % 3 == 0) line = kana(rng, 4, 0xFF71, 0x2D) + "\xEF\xBE\x9E" + line;
        if (rng() % 4 == 0) line = "\xEF\xBC\xA9\xEF\xBC\xA4 " + line;  // ＩＤ
        if (rng() % 5 == 0) line = "\xE3\x80\x80  " + line + " \xE3\x80\x80";
    }
    return lines;
}

std::vector<std::string> toUtf16(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& line : lines) out.push_back(utf16le(line));
    return out;
}

// Shift-JIS of the kana and ASCII that japaneseLines() makes, through the system's own tables.
std::vector<std::string> toShiftJis(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        std::string s;
        for (std::size_t i = 0; i < line.size();) {
            const auto b = static_cast<unsigned char>(line[i]);
            if (b < 0x80) {
                s += line[i++];
                continue;
            }
            const char32_t cp =
                (b & 0x0Fu) << 12 | (line[i + 1] & 0x3Fu) << 6 | (line[i + 2] & 0x3F);
            i += 3;
            // Hiragana U+3041.. are 82 9F..; katakana U+30A1.. are 83 40.. (skipping 83 7F).
            if (cp >= 0x3041 && cp <= 0x3093) {
                s += '\x82';
                s += static_cast<char>(0x9F + (cp - 0x3041));
            } else {
                unsigned t = 0x40 + (cp - 0x30A1);
                if (t >= 0x7F) ++t;
                s += '\x83';
                s += static_cast<char>(t);
            }
        }
        out.push_back(s);
    }
    return out;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The lines one after another in one block, as a run reads them.
struct Block {
    std::string bytes;
    std::vector<std::string_view> lines;

    explicit Block(const std::vector<std::string>& from) {
        std::vector<std::size_t> at;
        for (const std::string& line : from) {
            at.push_back(bytes.size());
            bytes += line;
            bytes += "\r\n";
        }
        for (std::size_t i = 0; i < from.size(); ++i)
            lines.emplace_back(bytes.data() + at[i], from[i].size());
    }
};

// Nanoseconds per line of `work` over all lines, the median of the rounds.
template <typename Work>
double nsPerLine(const Block& block, int rounds, Work work) {
    std::vector<double> times;
    std::uint64_t sink = 0;
    for (int r = 0; r < rounds + 1; ++r) {
        const auto start = Clock::now();
        for (const std::string_view line : block.lines) sink += work(line);
        const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        if (r > 0) times.push_back(ns / static_cast<double>(block.lines.size()));  // 0 warms
    }
    if (sink == 42) std::puts("");  // keeps the work
    return median(times);
}

struct Row {
    const char* name;
    std::vector<std::string> lines;
    dedup::TextForm form;
    const platform::TextDecoder* decoder;
};

int usage() {
    std::fprintf(stderr, "usage: lapimervan-key-bench [--lines N] [--rounds N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t lines = 200000;
    int rounds = 7;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--lines" || a == "--rounds") && i + 1 < argc) {
            const long n = std::strtol(argv[++i], nullptr, 10);
            if (n <= 0 || n > 100000000) return usage();
            if (a == "--lines")
                lines = static_cast<std::size_t>(n);
            else
                rounds = static_cast<int>(n);
        } else {
            return usage();
        }
    }
    const auto cp932 = platform::TextDecoder::forCodeset("CP932");
    const auto japanese = japaneseLines(lines);
    Row rows[] = {
        {"ASCII, UTF-8", asciiLines(lines), dedup::TextForm::Utf8, &platform::utf8Decoder()},
        {"Japanese, UTF-8", japanese, dedup::TextForm::Utf8, &platform::utf8Decoder()},
        {"Japanese, UTF-16LE", toUtf16(japanese), dedup::TextForm::Utf16Le,
         &platform::utf8Decoder()},
        {"Japanese, Shift-JIS", toShiftJis(japanese), dedup::TextForm::Bytes, cp932.get()},
        {"variants, UTF-8", variantLines(lines), dedup::TextForm::Utf8, &platform::utf8Decoder()},
    };
    const dedup::KeyOptions all{true, true, true};
    std::printf("%zu lines per row, median of %d rounds; ns per line (million lines per second)\n",
                lines, rounds);
    std::printf("%-22s %6s %16s %16s %16s %16s %9s %9s\n", "lines", "bytes", "hash", "copy+hash",
                "key", "key+hash", "/hash", "/copy+h");
    for (const Row& row : rows) {
        std::size_t bytes = 0;
        for (const std::string& l : row.lines) bytes += l.size();
        const Block block(row.lines);
        std::string copy;
        const double hash = nsPerLine(block, rounds, [](std::string_view l) {
            return dedup::detail::lineHash(l.data(), l.size());
        });
        const double copied = nsPerLine(block, rounds, [&](std::string_view l) {
            copy.assign(l);
            return dedup::detail::lineHash(copy.data(), copy.size());
        });
        dedup::LineKey key(all, row.form, *row.decoder);
        const double keyed =
            nsPerLine(block, rounds, [&](std::string_view l) { return key.key(l).size(); });
        const double keyHashed = nsPerLine(block, rounds, [&](std::string_view l) {
            const std::string_view k = key.key(l);
            return dedup::detail::lineHash(k.data(), k.size());
        });
        auto cell = [](double ns) {
            static char text[4][32];
            static int next = 0;
            char* t = text[next++ % 4];
            std::snprintf(t, 32, "%6.1f (%6.1f)", ns, 1000.0 / ns);
            return t;
        };
        std::printf("%-22s %6.1f %16s %16s %16s %16s %8.2fx %8.2fx\n", row.name,
                    static_cast<double>(bytes) / static_cast<double>(row.lines.size()), cell(hash),
                    cell(copied), cell(keyed), cell(keyHashed), keyHashed / hash,
                    keyHashed / copied);
    }
    return 0;
}
