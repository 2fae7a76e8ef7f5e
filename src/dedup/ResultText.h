#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dedup {

namespace detail {
class AssembledResult;
}

// The result of one filter run: the kept lines in the order of their first occurrence. It is held
// as the bytes of the result file in large pieces, so a result of hundreds of MB never needs one
// contiguous block and is never copied: the input's byte-order mark if it had one, then every
// kept line followed by CR LF, in UTF-16 by the CR and LF units in the input's byte order. After a
// run out of core those bytes are a file instead (and, after a run on the filter's workers, a file
// as well).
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
    // plus one final line break (so an empty result, which no finished run gives, is one CR LF).
    std::uint64_t fileSize() const;
    // The result file's bytes, in order.
    std::vector<std::string_view> fileBytes() const;
    // All of fileBytes() in one string; for tests and small results.
    std::string toString() const;
    void clear();

    // After a run out of core, or on the filter's workers with a result folder, the result is a
    // complete file already, in a hidden temporary file in the result folder, and saving it only
    // gives it its name; else null.
    detail::AssembledResult* assembled() const;

private:
    friend class LineFilter;
    struct Store;
    explicit ResultText(std::unique_ptr<Store> store);
    std::unique_ptr<Store> store_;
};

}  // namespace dedup
