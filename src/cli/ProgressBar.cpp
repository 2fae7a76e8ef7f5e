/*
 * Formats run counts as text and keeps one terminal line current with them. update() limits the
 * rate, has line() compose the text and wraps it in the control characters to print; erase()
 * relies on the width update() recorded. Nothing is printed here: the caller writes out the
 * returned strings.
 */
#include "cli/ProgressBar.h"

#include <algorithm>

namespace cli {

std::string statsLine(std::uint64_t read, std::uint64_t kept, std::uint64_t removed,
                      std::uint64_t empty) {
    return "read=" + std::to_string(read) + " kept=" + std::to_string(kept) +
           " removed=" + std::to_string(removed) + " empty=" + std::to_string(empty) + "\n";
}

std::string groupedDigits(std::uint64_t n) {
    std::string digits = std::to_string(n);
    // Works from the right, so an inserted comma never shifts a position still to come: 1234567
    // becomes 1234,567 and then 1,234,567.
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
    return digits;
}

std::string clockTime(std::uint64_t seconds) {
    const std::uint64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    const auto two = [](std::uint64_t v) {
        std::string digits(v < 10 ? 1 : 0, '0');
        return digits.append(std::to_string(v));
    };
    // Only minutes that follow an hour are padded: 65 seconds give 1:05, 3725 give 1:02:05.
    std::string shown = h ? std::to_string(h) + ":" + two(m) : std::to_string(m);
    return shown.append(":").append(two(s));
}

std::size_t columnsOf(std::string_view utf8) {
    std::size_t columns = 0;
    for (unsigned char c : utf8) {
        // Bytes from 0x80 to 0xBF continue a character and add nothing, so a three-byte character
        // counts two columns.
        if (c < 0x80)
            ++columns;
        else if (c >= 0xC0)
            columns += 2;  // the first byte of a character
    }
    return columns;
}

ProgressBar::ProgressBar(Language language, std::optional<std::uint64_t> inputBytes,
                         unsigned columns, Clock::time_point started)
    : language_(language),
      inputBytes_(inputBytes),
      columns_(columns ? columns : 80),
      started_(started),
      last_(started) {}

std::string ProgressBar::line(Clock::time_point now, const ProgressCounts& counts) const {
    const double seconds = std::chrono::duration<double>(now - started_).count();
    std::string parts;
    const auto add = [&parts](const std::string& part) {
        if (!parts.empty()) parts += "  ";
        parts += part;
    };
    const bool sized = inputBytes_ && *inputBytes_ > 0 && counts.bytesRead;
    if (sized) {
        const std::uint64_t done = std::min(*counts.bytesRead, *inputBytes_);
        const std::uint64_t percent = done * 100 / *inputBytes_;
        std::string shown = std::to_string(percent) + "%";
        // Padded to four characters so the text after it stays put as the percentage grows; done
        // is capped at the input size, so 100% is the longest and the subtraction cannot wrap.
        add(shown.insert(0, 4 - shown.size(), ' '));
    }
    add(text(language_, Message::ProgressLines, {groupedDigits(counts.linesRead)}));
    if (seconds > 0) {
        const auto rate =
            static_cast<std::uint64_t>(static_cast<double>(counts.linesRead) / seconds);
        add(text(language_, Message::ProgressRate, {groupedDigits(rate)}));
    }
    if (sized && *counts.bytesRead > 0 && seconds >= 1) {
        // Assumes the average speed so far holds: 250 of 1000 bytes in 10 seconds leave 10 * 750 /
        // 250 = 30 seconds. The first second is skipped, and zero bytes read would divide by zero.
        const double left =
            seconds *
            static_cast<double>(*inputBytes_ - std::min(*counts.bytesRead, *inputBytes_)) /
            static_cast<double>(*counts.bytesRead);
        add(text(language_, Message::ProgressLeft,
                 {clockTime(static_cast<std::uint64_t>(left + 0.5))}));
    }
    // Never as wide as the terminal: a line that wraps cannot be rewritten in place.
    while (!parts.empty() && columnsOf(parts) >= columns_) {
        // Steps back over continuation bytes to the character's first byte, so the cut never
        // leaves half a character.
        std::size_t cut = parts.size() - 1;
        while (cut > 0 && (static_cast<unsigned char>(parts[cut]) & 0xC0) == 0x80) --cut;
        parts.erase(cut);
    }
    return parts;
}

std::optional<std::string> ProgressBar::update(Clock::time_point now,
                                               const ProgressCounts& counts) {
    if (now - last_ < kInterval) return std::nullopt;
    last_ = now;
    const std::string shown = line(now, counts);
    const std::size_t width = columnsOf(shown);
    std::string out = "\r" + shown;
    // Spaces cover what a longer earlier line left behind: 25 columns after 30 get 5 spaces.
    if (width < shownWidth_) out.append(shownWidth_ - width, ' ');
    shownWidth_ = std::max(width, shownWidth_);
    return out;
}

std::string ProgressBar::erase() {
    if (shownWidth_ == 0) return {};
    // A carriage return, spaces over the widest line shown, and another return that leaves the
    // cursor at the start.
    std::string out(shownWidth_ + 2, ' ');
    out.front() = out.back() = '\r';
    shownWidth_ = 0;
    return out;
}

}  // namespace cli
