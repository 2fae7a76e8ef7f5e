#pragma once

#include "dedup/TextForm.h"
#include "dedup/detail/UnitScan.h"
#include "platform/CharCounter.h"

#include <cstddef>
#include <cstring>
#include <string_view>
#include <utility>

namespace dedup::detail {

// How lines end in each form of text, the one splitter per form that every reader uses: lines
// end at LF; a CR right before the LF belongs to the break. In UTF-16 these are the LF and CR
// units, and bytes that merely look like them are text.
struct ByteLines {
    static constexpr std::size_t kUnit = 1;
    static const char* findLf(const char* p, const char* end) {
        return static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    }
    static bool isLf(const char* p) { return *p == '\n'; }
    static bool isCr(const char* p) { return *p == '\r'; }
    static bool endsWithCr(const char* line, std::size_t size) {
        return size && line[size - 1] == '\r';
    }
};

template <bool BigEndian>
struct Utf16Lines {
    static constexpr std::size_t kUnit = 2;
    static constexpr Unit kLf = BigEndian ? Unit{0, '\n'} : Unit{'\n', 0};
    static constexpr Unit kCr = BigEndian ? Unit{0, '\r'} : Unit{'\r', 0};
    static const char* findLf(const char* p, const char* end) { return findAnyUnit(p, end, kLf); }
    static bool isLf(const char* p) { return kLf.at(p); }
    static bool isCr(const char* p) { return kCr.at(p); }
    // Only for a line that ended at an LF unit, so it holds whole units.
    static bool endsWithCr(const char* line, std::size_t size) {
        return size >= 2 && kCr.at(line + size - 2);
    }
};

// Calls `f` with the splitter of `form`: the one place that switches over the form of text.
template <typename F>
decltype(auto) withLines(TextForm form, F&& f) {
    switch (form) {
        case TextForm::Utf16Le:
            return std::forward<F>(f)(Utf16Lines<false>{});
        case TextForm::Utf16Be:
            return std::forward<F>(f)(Utf16Lines<true>{});
        case TextForm::Bytes:
        case TextForm::Utf8:
            break;
    }
    return std::forward<F>(f)(ByteLines{});
}

// The longest line, in characters, and how they are counted in each form: in the system's
// encoding, in UTF-8 after its byte-order mark, or in UTF-16.
class LineLimit {
public:
    LineLimit(TextForm form, const platform::CharCounter& system)
        : form_(form),
          counter_(form == TextForm::Utf8 ? &platform::utf8Chars() : &system),
          unit_(unitBytes(form)) {}

    std::size_t chars(std::string_view text) const {
        if (unit_ == 2) return countUtf16Chars(text, form_ == TextForm::Utf16Be);
        return counter_->countChars(text);
    }
    // A whole line longer than the limit; the common case costs one compare.
    bool tooLong(std::string_view line) const {
        return line.size() > unit_ * kMaxLineChars && chars(line) > kMaxLineChars;
    }
    // A line whose end is not read yet, of which `text` is read: known too long once its bytes
    // hold clearly more characters than allowed, as its last bytes may be the start of a
    // character cut by the end of a block.
    bool unfinishedTooLong(std::string_view text) const {
        return text.size() > unit_ * (kMaxLineChars + kSlack) &&
               chars(text) > kMaxLineChars + kSlack;
    }
    // Bytes of an unfinished line past which unfinishedTooLong() may say so.
    std::size_t unfinishedBytesToCount() const { return unit_ * (kMaxLineChars + kSlack); }

private:
    static constexpr std::size_t kSlack = 16;
    TextForm form_;
    const platform::CharCounter* counter_;
    std::size_t unit_;
};

}  // namespace dedup::detail
