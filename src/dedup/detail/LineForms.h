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
// units, and bytes that merely look like them are text. With `LoneCr` a CR alone ends a line too
// (CR LF is still one break), so a line holds no CR at all: the lines the working copy's unified
// breaks give.
//
// findLf() finds the LF of the next break in text whose lone CRs are no breaks (the kept lines'
// bytes, say); findBreak() finds where the next line ends in the input: at its LF, or with
// `LoneCr` at its CR or LF. A CR found so may be followed by the LF of its break.
template <bool LoneCr = false>
struct ByteLines {
    static constexpr std::size_t kUnit = 1;
    static constexpr bool kLoneCr = LoneCr;
    static const char* findLf(const char* p, const char* end) {
        return static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    }
    static const char* findBreak(const char* p, const char* end) {
        if constexpr (LoneCr)
            return findEitherByte(p, end, '\n', '\r');
        else
            return findLf(p, end);
    }
    static bool isLf(const char* p) { return *p == '\n'; }
    static bool isCr(const char* p) { return *p == '\r'; }
    static bool endsWithCr(const char* line, std::size_t size) {
        return size && line[size - 1] == '\r';
    }
};

template <bool BigEndian, bool LoneCr = false>
struct Utf16Lines {
    static constexpr std::size_t kUnit = 2;
    static constexpr bool kLoneCr = LoneCr;
    static constexpr Unit kLf = BigEndian ? Unit{0, '\n'} : Unit{'\n', 0};
    static constexpr Unit kCr = BigEndian ? Unit{0, '\r'} : Unit{'\r', 0};
    static const char* findLf(const char* p, const char* end) { return findAnyUnit(p, end, kLf); }
    static const char* findBreak(const char* p, const char* end) {
        if constexpr (LoneCr)
            return findAnyUnit(p, end, kLf, kCr);
        else
            return findLf(p, end);
    }
    static bool isLf(const char* p) { return kLf.at(p); }
    static bool isCr(const char* p) { return kCr.at(p); }
    // Only for a line that ended at an LF unit, so it holds whole units.
    static bool endsWithCr(const char* line, std::size_t size) {
        return size >= 2 && kCr.at(line + size - 2);
    }
};

// Calls `f` with the splitter of `form`: the one place that switches over the form of text.
template <bool LoneCr = false, typename F>
decltype(auto) withLines(TextForm form, F&& f) {
    switch (form) {
        case TextForm::Utf16Le:
            return std::forward<F>(f)(Utf16Lines<false, LoneCr>{});
        case TextForm::Utf16Be:
            return std::forward<F>(f)(Utf16Lines<true, LoneCr>{});
        case TextForm::Bytes:
        case TextForm::Utf8:
            break;
    }
    return std::forward<F>(f)(ByteLines<LoneCr>{});
}

// The same, the splitter chosen also by whether a lone CR ends a line.
template <typename F>
decltype(auto) withLines(TextForm form, bool loneCr, F&& f) {
    if (loneCr) return withLines<true>(form, std::forward<F>(f));
    return withLines<false>(form, std::forward<F>(f));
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
