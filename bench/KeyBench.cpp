// Times the comparison key of lines (dedup::LineKey) with every option on, against what the exact
// rule does with a line.
//
// usage: lapimervan-key-bench [--lines N] [--rounds N]
// (N lines per kind, 200000 unless given; the median of N rounds, 7 unless given)
//
// The first table is what a run with --ignore-case --ignore-width --trim adds to the exact run
// per line on the lines of `bench/compare --corpus variants`, in UTF-8, UTF-16LE and Shift-JIS
// (CP932): the exact run hashes each line and compares a repeat with the kept line it repeats;
// the run with the options makes the key, hashes it, and compares each repeat's key with the kept
// line's (LineKey::sameKey), each kept line fetched sixteen lines ahead as the run's table fetches
// it. "added" is the difference per line, which the exact single pass's time per line must stay
// above twice over for the 1.5x budget. "own key" is the share of lines that are their own key
// (no copy).
//
// The second table times one kind of line in one form per row: the line's hash, the hash after a
// copy, the key alone and the key with its hash.

#include "KeyCorpus.h"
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
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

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

struct Form {
    const char* name;
    dedup::TextForm form;
    const platform::TextDecoder* decoder;
    std::vector<std::string> lines;
};

const char* cell(double ns) {
    static char text[6][32];
    static int next = 0;
    char* t = text[next++ % 6];
    std::snprintf(t, 32, "%6.1f (%6.1f)", ns, 1000.0 / ns);
    return t;
}

// The first table's row for one form.
int timeAdded(const Form& f, const std::vector<long>& firstOfText, int rounds,
              std::size_t repeats) {
    const Block block(f.lines);
    const dedup::KeyOptions all{true, true, true};
    dedup::LineKey key(all, f.form, *f.decoder);
    std::size_t own = 0, same = 0, bytes = 0;
    for (std::size_t i = 0; i < block.lines.size(); ++i) {
        const std::string_view l = block.lines[i];
        bytes += l.size();
        const std::string_view k = key.key(l);
        own += k.data() >= l.data() && k.data() + k.size() <= l.data() + l.size();
        if (firstOfText[i] >= 0) same += key.sameKey(block.lines[firstOfText[i]], k);
    }
    if (same != repeats) {
        std::fprintf(stderr, "%s: %zu of %zu repeats have the key of their kept line\n", f.name,
                     same, repeats);
        return 1;
    }
    // As the run's table does, each kept line is fetched some lines before it is compared.
    constexpr std::size_t kAhead = 16;
    auto fetchAhead = [&](std::size_t at) {
        const long first = firstOfText[(at + kAhead) % block.lines.size()];
        if (first >= 0) __builtin_prefetch(block.lines[first].data());
    };
    std::size_t i = 0;
    const double exact = nsPerLine(block, rounds, [&](std::string_view l) -> std::uint64_t {
        fetchAhead(i);
        const long first = firstOfText[i++ % block.lines.size()];
        const std::uint64_t h = dedup::detail::lineHash(l.data(), l.size());
        return first < 0 ? h : h + (block.lines[first] == l);
    });
    i = 0;
    const double keyed = nsPerLine(block, rounds, [&](std::string_view l) -> std::uint64_t {
        fetchAhead(i);
        const long first = firstOfText[i++ % block.lines.size()];
        const std::string_view k = key.key(l);
        const std::uint64_t h = dedup::detail::lineHash(k.data(), k.size());
        return first < 0 ? h : h + key.sameKey(block.lines[first], k);
    });
    const double n = static_cast<double>(block.lines.size());
    std::printf("%-22s %6.1f %7.1f%% %16s %16s %7.1f\n", f.name, static_cast<double>(bytes) / n,
                100.0 * static_cast<double>(own) / n, cell(exact), cell(keyed), keyed - exact);
    return 0;
}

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
    const keybench::Encoder shiftJis(*cp932);
    const keybench::Variants variants = keybench::variantLines(lines);
    std::size_t repeats = 0;
    for (const long first : variants.firstOfText) repeats += first >= 0;

    std::printf("%zu lines per row, median of %d rounds; ns per line (million lines per second)\n",
                lines, rounds);
    std::printf(
        "\nWhat --ignore-case --ignore-width --trim add per line, on the variants corpus "
        "(%.1f%% repeats)\n",
        100.0 * static_cast<double>(repeats) / static_cast<double>(lines));
    std::printf("%-22s %6s %8s %16s %16s %7s\n", "lines", "bytes", "own key", "exact",
                "with options", "added");
    const Form forms[] = {
        {"variants, UTF-8", dedup::TextForm::Utf8, &platform::utf8Decoder(), variants.lines},
        {"variants, UTF-16LE", dedup::TextForm::Utf16Le, &platform::utf8Decoder(),
         keybench::toUtf16Le(variants.lines)},
        {"variants, Shift-JIS", dedup::TextForm::Bytes, cp932.get(),
         shiftJis.encode(variants.lines)},
    };
    for (const Form& f : forms)
        if (timeAdded(f, variants.firstOfText, rounds, repeats) != 0) return 1;

    const auto japanese = keybench::japaneseLines(lines);
    Row rows[] = {
        {"ASCII, UTF-8", keybench::asciiLines(lines), dedup::TextForm::Utf8,
         &platform::utf8Decoder()},
        {"Japanese, UTF-8", japanese, dedup::TextForm::Utf8, &platform::utf8Decoder()},
        {"Japanese, UTF-16LE", keybench::toUtf16Le(japanese), dedup::TextForm::Utf16Le,
         &platform::utf8Decoder()},
        {"Japanese, Shift-JIS", shiftJis.encode(japanese), dedup::TextForm::Bytes, cp932.get()},
        {"variants, UTF-8", variants.lines, dedup::TextForm::Utf8, &platform::utf8Decoder()},
    };
    const dedup::KeyOptions all{true, true, true};
    std::printf("\nOne kind of line per row, every option on\n");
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
        std::printf("%-22s %6.1f %16s %16s %16s %16s %8.2fx %8.2fx\n", row.name,
                    static_cast<double>(bytes) / static_cast<double>(row.lines.size()), cell(hash),
                    cell(copied), cell(keyed), cell(keyHashed), keyHashed / hash,
                    keyHashed / copied);
    }
    return 0;
}
