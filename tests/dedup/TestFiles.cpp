/*
 * Gives the dedup tests their scratch folders, file access and text conversions, and runs a
 * LineFilter over bytes held in memory. Paths are UTF-8 std::strings at the interface and go
 * through nativePath before they reach the file system. filterBytes ties the parts together: it
 * writes the input into a TempDir, runs the filter on that file and copies the outcome into a
 * FilterRun that outlives the folder.
 */
#include "TestFiles.h"

#include "platform/TextEncoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace fs = std::filesystem;

namespace dedup::test {

// The char8_t string makes fs::path read the bytes as UTF-8; a plain char string would be read in
// the native narrow encoding, which on Windows need not be UTF-8.
std::filesystem::path nativePath(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8Path(const std::filesystem::path& path) {
    const std::u8string name = path.u8string();
    return std::string(name.begin(), name.end());
}

TempDir::TempDir() {
    std::random_device seed;
    std::mt19937_64 rng((std::uint64_t(seed()) << 32) ^ seed());
    const fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        // 17 characters of prefix, 12 hex digits (the mask keeps 48 bits) and the final NUL take
        // 30 of the 32 bytes.
        char name[32];
        std::snprintf(name, sizeof name, "lapimervan-dedup-%012llx",
                      static_cast<unsigned long long>(rng() & 0xFFFFFFFFFFFFull));
        // Made only when nothing has the name yet.
        if (fs::create_directory(base / name)) {
            fs::permissions(base / name, fs::perms::owner_all);
            // The slash at the end lets a file name be appended directly.
            path_ = utf8Path(base / name) + "/";
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}

namespace {

// Removes `folder` and what it holds, as far as it can, in one pass. Not fs::remove_all: on
// Windows (GCC 12, under wine) it goes round for ever on a file whose name goes only when its last
// handle closes.
void removeTree(const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // Kept apart from `ec`, which the loop condition reads: an entry that can't be removed
        // must not end the pass over the others.
        std::error_code kind;
        // is_directory follows links, so a link to a folder is ruled out here and removed itself,
        // leaving its target's contents alone.
        if (it->is_directory(kind) && !it->is_symlink(kind))
            removeTree(it->path());
        else
            fs::remove(it->path(), kind);
    }
    fs::remove(folder, ec);
}

}  // namespace

TempDir::~TempDir() {
    std::error_code ec;
    // Give back write access that a test may have taken away, so everything can be removed.
    fs::permissions(nativePath(path_), fs::perms::owner_all, fs::perm_options::add, ec);
    removeTree(nativePath(path_));
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(nativePath(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open also ends up here, as the stream stays in its failed state through write.
    if (!out) throw std::runtime_error("cannot write " + path);
}

// An empty file gives an empty string; nullopt means that the file could not be opened.
std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(nativePath(path), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> listFolder(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(nativePath(folder)))
        names.push_back(utf8Path(e.path().filename()));
    // Directory iteration has no specified order, so sorting makes the list comparable.
    std::sort(names.begin(), names.end());
    return names;
}

// False means either an error or that the folder was already there; parent folders are not made.
bool makeFolder(const std::string& path) {
    std::error_code error;
    return fs::create_directory(nativePath(path), error);
}

FilterRun filterBytes(const std::string& input, const platform::TextEncoding& encoding,
                      std::size_t readBlockBytes, unsigned threads) {
    // Declared before the filter so that it is destroyed after it, and the folder is removed once
    // the filter is gone.
    TempDir dir;
    const std::string path = dir / "input.txt";
    writeFile(path, input);
    LineFilter filter(encoding, readBlockBytes, threads);
    FilterRun run;
    filter.open(path);
    run.status = filter.run();
    run.linesRead = filter.linesRead();
    run.countedLines = filter.countedLines();
    run.keptLines = filter.keptLines();
    // After any other status, resultLines and fileBytes keep their initial values.
    if (run.status == LineFilter::Status::Finished) {
        const ResultText result = filter.takeResult();
        run.resultLines = result.lineCount();
        run.fileBytes = result.toString();
    }
    return run;
}

namespace {

// Scans left to right and never searches inserted text again: "aaa" with "aa" to "a" gives "aa".
// `from` must not be empty, because the search advances by its length.
template <typename S>
S replaceAllIn(const S& text, const S& from, const S& to) {
    S out;
    std::size_t at = 0;
    for (std::size_t hit; (hit = text.find(from, at)) != S::npos; at = hit + from.size())
        out.append(text, at, hit - at).append(to);
    return out.append(text, at);
}

// Writes each unit as two bytes without adding a byte order mark; 0x20AC becomes AC 20, or 20 AC
// when bigEndian. Surrogates pass through unchecked.
std::string utf16(std::u16string_view text, bool bigEndian) {
    std::string out;
    out.reserve(2 * text.size());
    for (char16_t u : text) {
        const char low = static_cast<char>(u & 0xFF), high = static_cast<char>(u >> 8);
        out += bigEndian ? high : low;
        out += bigEndian ? low : high;
    }
    return out;
}

}  // namespace

std::string replaceAll(const std::string& text, const std::string& from, const std::string& to) {
    return replaceAllIn(text, from, to);
}

std::u16string replaceAll(const std::u16string& text, const std::u16string& from,
                          const std::u16string& to) {
    return replaceAllIn(text, from, to);
}

std::string utf16le(std::u16string_view text) {
    return utf16(text, false);
}

std::string utf16be(std::u16string_view text) {
    return utf16(text, true);
}

// Reverses utf16le and utf16be. An odd last byte is dropped, so three bytes give one unit.
std::u16string unitsOf(std::string_view bytes, bool bigEndian) {
    std::u16string units;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto first = static_cast<unsigned char>(bytes[i]);
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        units += static_cast<char16_t>(bigEndian ? first << 8 | second : second << 8 | first);
    }
    return units;
}

const platform::TextEncoding& utf8() {
    static const platform::TextEncoding encoding("UTF-8");
    return encoding;
}

// Every line is distinct and 10 bytes long while n is at most 1000000000; n = 2 writes
// "000000000\n000000001\n". n must not be negative, as it is converted to an unsigned size.
void writeNumberedLines(const std::string& path, int n) {
    std::string text;
    text.reserve(std::size_t(n) * 10);
    for (int i = 0; i < n; ++i) {
        char line[16];
        std::snprintf(line, sizeof line, "%09d\n", i);
        text += line;
    }
    writeFile(path, text);
}

}  // namespace dedup::test
