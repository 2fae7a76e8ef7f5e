#include "dedup/detail/Unify.h"

#include "dedup/detail/LineForms.h"

#include <cstring>

namespace dedup::detail {
namespace {

// Walks the input once, break by break: `text(from, to)` for the bytes between two breaks, then
// `lineBreak()` for each CR LF pair, lone CR and lone LF.
template <typename Text, typename LineBreak>
void forEachPiece(std::string_view input, Text text, LineBreak lineBreak) {
    const char* p = input.data();
    const char* const end = p + input.size();
    while (p != end) {
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', end - p));
        const char* const stop = lf ? lf : end;
        // A CR right before the LF is part of that break, every other CR is a break of its own.
        const char* const segmentEnd = lf && lf != p && lf[-1] == '\r' ? lf - 1 : stop;
        for (const char* q = p;;) {
            const char* cr = static_cast<const char*>(std::memchr(q, '\r', segmentEnd - q));
            if (!cr) {
                text(q, segmentEnd);
                break;
            }
            text(q, cr);
            lineBreak();
            q = cr + 1;
        }
        if (!lf) break;
        lineBreak();
        p = lf + 1;
    }
}

// The same for UTF-16 text: every CR LF pair of units, lone CR unit and lone LF unit is one break.
// Units are never split: bytes that merely look like CR or LF are text.
template <typename Text, typename LineBreak>
void forEachUnitPiece(std::string_view units, Unit cr, Unit lf, Text text, LineBreak lineBreak) {
    const char* p = units.data();
    const char* const end = p + units.size();
    for (;;) {
        const char* const hit = findAnyUnit(p, end, cr, lf);
        if (!hit) {
            text(p, end);
            return;
        }
        text(p, hit);
        lineBreak();
        p = hit + 2;
        if (cr.at(hit) && end - p >= 2 && lf.at(p)) p += 2;
    }
}

template <typename Text, typename LineBreak>
void forEachPieceOf(const FileParts& parts, Text text, LineBreak lineBreak) {
    withLines(parts.form, [&](auto lines) {
        using Lines = decltype(lines);
        if constexpr (Lines::kUnit == 2)
            forEachUnitPiece(parts.text, Lines::kCr, Lines::kLf, text, lineBreak);
        else
            forEachPiece(parts.text, text, lineBreak);
    });
}

// The unified bytes of text between a mark and the end: its breaks, not the final one.
std::size_t unifiedTextSize(TextForm form, std::string_view text) {
    FileParts parts;
    parts.form = form;
    parts.text = text;
    const std::size_t breakSize = lineBreakBytes(form).size();
    std::size_t size = 0;
    forEachPieceOf(
        parts, [&](const char* from, const char* to) { size += to - from; },
        [&] { size += breakSize; });
    return size;
}

}  // namespace

FileParts partsOf(std::string_view file) {
    FileParts parts;
    parts.text = file;
    const ByteOrderMark bom = *byteOrderMarkOf(file, true);
    if (unitBytes(bom.form) != 2) return parts;
    parts.form = bom.form;
    parts.mark = file.substr(0, bom.size);
    parts.text = file.substr(bom.size, (file.size() - bom.size) / 2 * 2);
    parts.oddByte = file.substr(bom.size + parts.text.size());
    return parts;
}

char* put(char* o, std::string_view bytes) {
    if (bytes.empty()) return o;  // an absent mark has no data pointer to copy from
    std::memcpy(o, bytes.data(), bytes.size());
    return o + bytes.size();
}

char* unifyText(TextForm form, std::string_view text, char* o) {
    FileParts parts;
    parts.form = form;
    parts.text = text;
    auto copy = [&](const char* from, const char* to) {
        o = put(o, {from, std::size_t(to - from)});
    };
    const std::string_view lineBreak = lineBreakBytes(form);
    if (lineBreak.size() == 2) {
        forEachPieceOf(parts, copy, [&] {
            *o++ = '\r';
            *o++ = '\n';
        });
    } else {
        forEachPieceOf(parts, copy, [&] {
            std::memcpy(o, lineBreak.data(), 4);
            o += 4;
        });
    }
    return o;
}

std::string unifyWhole(const FileParts& parts) {
    const std::string_view lineBreak = lineBreakBytes(parts.form);
    std::string out(parts.mark.size() + unifiedTextSize(parts.form, parts.text) + lineBreak.size() +
                        parts.oddByte.size(),
                    '\0');
    char* o = put(out.data(), parts.mark);
    o = unifyText(parts.form, parts.text, o);
    o = put(o, lineBreak);
    put(o, parts.oddByte);
    return out;
}

}  // namespace dedup::detail
