#include "TestFiles.h"

#include "dedup/detail/Reaper.h"
#include "platform/TextEncoding.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace dedup::test {

TempDir::TempDir() {
    std::string templ = (fs::temp_directory_path() / "lapimervan-dedup-XXXXXX").string();
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ + "/";
}

TempDir::~TempDir() {
    std::error_code ec;
    // Give back write access that a test may have taken away, so everything can be removed.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> listFolder(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

FilterRun filterBytes(const std::string& input, const platform::TextEncoding& encoding,
                      std::size_t readBlockBytes, unsigned threads) {
    TempDir dir;
    const std::string path = dir / "input.txt";
    writeFile(path, input);
    LineFilter filter(encoding, readBlockBytes, threads);
    FilterRun run;
    if (!filter.open(path)) throw std::runtime_error("cannot open " + path);
    run.status = filter.run();
    run.linesRead = filter.linesRead();
    run.countedLines = filter.countedLines();
    run.keptLines = filter.keptLines();
    if (run.status == LineFilter::Status::Finished) {
        const ResultText result = filter.takeResult();
        run.resultLines = result.lineCount();
        run.fileBytes = result.toString();
    }
    return run;
}

namespace {

template <typename S>
S replaceAllIn(const S& text, const S& from, const S& to) {
    S out;
    std::size_t at = 0;
    for (std::size_t hit; (hit = text.find(from, at)) != S::npos; at = hit + from.size())
        out.append(text, at, hit - at).append(to);
    return out.append(text, at);
}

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

int runInChild(const std::function<int()>& body) {
    // A child of a process with threads may start none of its own under ThreadSanitizer.
    detail::Reaper::instance().waitUntilIdle();
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int code = 99;
        try {
            code = body();
        } catch (...) {
        }
        // What the child's runs left is given back before it ends, as a sanitizer checks.
        detail::Reaper::instance().waitUntilIdle();
        ::_exit(code);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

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

bool limitAddressSpace(std::size_t headroom) {
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    if (pages <= 0) return false;
    const rlim_t limit = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + headroom;
    const rlimit rl{limit, limit};
    return ::setrlimit(RLIMIT_AS, &rl) == 0;
}

std::string readOnlyFolderIn(const TempDir& dir, std::initializer_list<const char*> readable) {
    const std::string folder = dir / "program/";
    EXPECT_EQ(::mkdir(folder.c_str(), 0555), 0);
    EXPECT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    for (const char* name : readable) EXPECT_EQ(::chmod((dir / name).c_str(), 0644), 0) << name;
    return folder;
}

void expectCleanFailureWithoutWriteAccess(int code, const std::string& folder) {
    if (code == kCannotDropRoot)
        GTEST_SKIP() << "running as root and cannot become the user nobody";
    ASSERT_NE(code, kStillWritable) << "the folder is writable despite its mode";
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(listFolder(folder).empty());
}

int runWithoutWriteAccess(const std::string& folder, const std::function<int()>& body) {
    return runInChild([&] {
        if (::geteuid() == 0) {
            const passwd* nobody = ::getpwnam("nobody");
            if (!nobody || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
                return kCannotDropRoot;
        }
        if (::access(folder.c_str(), W_OK) == 0) return kStillWritable;
        return body();
    });
}

}  // namespace dedup::test
