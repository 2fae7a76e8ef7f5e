#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class HiddenFile;
}

namespace dedup {

namespace detail {
class AssembledResult;
struct ResultTexts;
}  // namespace detail

// The result of one filter run: the kept lines in the order of their first occurrence, as the
// bytes of the result file: the input's byte-order mark if it had one, then every kept line
// followed by CR LF, in UTF-16 by the CR and LF units in the input's byte order. Given a result
// folder, the run leaves them as a complete file there, flushed to disk under a hidden name, so
// that saving it only gives it its name; without one (or where the folder could not be written)
// they are in memory, in large pieces, never copied.
class ResultText {
public:
    ResultText();
    ~ResultText();
    ResultText(ResultText&&) noexcept;
    ResultText& operator=(ResultText&&) noexcept;
    ResultText(const ResultText&) = delete;
    ResultText& operator=(const ResultText&) = delete;

    bool empty() const;
    std::uint64_t lineCount() const;
    // Size of the result file: the byte-order mark, the kept lines joined by their line break,
    // plus one final line break (so an empty result in memory, which no finished run gives, is
    // one CR LF; a file on disk is what it holds, 0 bytes for the removed lines of a run that
    // removed none).
    std::uint64_t fileSize() const;
    // The result file's bytes, in order.
    std::vector<std::string_view> fileBytes() const;
    // All of fileBytes() in one string; for tests and small results.
    std::string toString() const;
    // Drops the result: an unsaved result file's name goes at once.
    void clear();

    // The result as a file in the result folder under its hidden name (complete and flushed,
    // fileSize() bytes), or null when it is in memory. Giving it its final name is the caller's,
    // as long as the result lives.
    platform::HiddenFile* file() const;
    detail::AssembledResult* assembled() const;

private:
    friend struct detail::ResultTexts;
    struct Store;
    explicit ResultText(std::unique_ptr<Store> store);
    std::unique_ptr<Store> store_;
};

}  // namespace dedup
