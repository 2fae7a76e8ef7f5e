/*
 * Carries out a RunSetup in two ways that give comparable RunOutcomes. runSetup writes the setup's
 * files into a temporary folder, drives a real LineFilter over them with the block size, threads
 * and budget of the chosen path, and copies out the counts and bytes. modelOf works the same
 * fields out from the strings in memory, with linesOf to split the text and a set of keys already
 * seen. The model leaves bytesRead, the failed files and `left` at their defaults.
 */
#include "RunCases.h"

#include "FakeStreams.h"
#include "TestFiles.h"
#include "dedup/detail/AssembledResult.h"

#include <optional>
#include <string_view>
#include <unordered_set>

namespace dedup::test {
namespace {

// The smallest budget past which the workers' cut comes after a few kept lines.
constexpr std::uint64_t kCutBudget = 3 * 48 + 8;

}  // namespace

// WorkersCut leaves the switch by its break, so the last return serves it and the function has a
// value on every way out.
const char* nameOf(Path path) {
    switch (path) {
        case Path::SinglePass:
            return "the single pass";
        case Path::Workers:
            return "the workers";
        case Path::OutOfCore:
            return "out of core";
        case Path::WorkersCut:
            break;
    }
    return "the workers, then out of core";
}

RunOutcome runSetup(const RunSetup& setup) {
    RunOutcome out;
    // Declared outside the inner scope, so the folder outlives the filter and its results and can
    // be listed once they are gone.
    TempDir dir;
    {
        const bool workers = setup.path == Path::Workers || setup.path == Path::WorkersCut;
        // Chunks of two bytes, each a line at most; with the cut, chunks of several lines.
        const std::size_t block = setup.path == Path::Workers      ? 2
                                  : setup.path == Path::WorkersCut ? 64
                                                                  : 0;
        LineFilter filter(utf8(), block, workers ? 4 : 1);
        switch (setup.path) {
            case Path::SinglePass:
            case Path::Workers:
                // The cast comes before the shift, since an int is too narrow to be shifted by 40
                // bits.
                filter.setMemoryBudget(std::uint64_t(1) << 40, dir.path());
                break;
            case Path::OutOfCore:
                filter.setMemoryBudget(1, dir.path());
                break;
            case Path::WorkersCut:
                // The budget is 152. Measured as result bytes plus 48 for each kept line, it holds
                // three lines with 8 bytes between them; a fourth needs 192 for its lines alone.
                filter.setMemoryBudget(kCutBudget, dir.path());
                break;
        }
        // With an exact key the setup's decoder is not handed over at all.
        if (!setup.key.exact())
            filter.setKeyOptions(setup.key, setup.decoder ? *setup.decoder : platform::utf8Decoder());
        filter.setLineEnd(setup.lineEnd);
        if (setup.loneCr) filter.setLoneCrBreaks();
        if (setup.removed) filter.setRemovedLines(dir.path());
        for (std::size_t i = 0; i < setup.excludes.size(); ++i) {
            // The listing at the end leaves out names by the prefixes "exclude" and "input". A
            // file written here under another prefix would turn up in `left`.
            const std::string path = dir / ("exclude" + std::to_string(i) + ".txt");
            writeFile(path, setup.excludes[i]);
            filter.addExcludeList({path, {}});
        }
        for (std::size_t i = 0; i < setup.inputs.size(); ++i) {
            const std::string path = dir / ("input" + std::to_string(i) + ".txt");
            // Zero must leave the loop turn here, because the splitting loop below steps by
            // streamPieces and would never end.
            if (!setup.streamPieces) {
                writeFile(path, setup.inputs[i]);
                filter.addInput({path, {}});
                continue;
            }
            // Seven bytes in pieces of 3 become 3, 3 and 1, and an empty input becomes no pieces.
            std::vector<std::string> pieces;
            for (std::size_t at = 0; at < setup.inputs[i].size(); at += setup.streamPieces)
                pieces.push_back(setup.inputs[i].substr(at, setup.streamPieces));
            // Nothing is written at `path` in this case. The lambda owns a copy of the pieces,
            // which it needs after this loop turn has ended.
            filter.addInput({path, [pieces] { return std::make_unique<PieceStream>(pieces); }});
        }
        // Shared with the stream's maker, so the bytes taken can still be read here after the run.
        const auto taken = std::make_shared<Taken>();
        if (setup.outputStream)
            filter.setOutput([taken] { return std::make_unique<TakingStream>(taken); });
        out.status = filter.run();
        out.linesRead = filter.linesRead();
        out.keptLines = filter.keptLines();
        out.emptyLines = filter.emptyLines();
        out.removedLines = filter.removedLines();
        out.bytesRead = filter.bytesRead();
        out.failed = filter.failedFile();
        out.formFile = filter.formFile();
        if (out.status == LineFilter::Status::Finished)
            out.kept = setup.outputStream ? taken->read() : filter.takeResult().toString();
        // Removed lines also exist without a kept one: if an exclude list holds every input line,
        // the status is NoKeptLine and all of them were removed.
        if (out.status == LineFilter::Status::Finished ||
            out.status == LineFilter::Status::NoKeptLine) {
            // Has to stay alive while `file` is used; the bytes are copied out before it goes.
            const ResultText removed = filter.takeRemovedLines();
            if (detail::AssembledResult* file = removed.assembled())
                out.removed = std::string(file->size() ? file->bytes() : std::string_view());
        }
    }
    // A dropped run may still be removing its names, so listing the folder earlier could report
    // files that are about to go.
    waitForDroppedRuns();
    for (const std::string& name : listFolder(dir.path()))
        if (name.rfind("input", 0) != 0 && name.rfind("exclude", 0) != 0) out.left.push_back(name);
    return out;
}

namespace {

// The lines of one file's text (after its mark, whole units), split the plain way.
std::vector<std::string> linesOf(std::string_view text, std::size_t unit, bool bigEndian,
                                 bool loneCr) {
    // Compares a whole unit, so a 0x0A byte inside another UTF-16 unit is no break: big-endian 01
    // 0A is not LF.
    const auto is = [&](std::size_t at, char c) {
        if (unit == 1) return text[at] == c;
        return bigEndian ? text[at] == 0 && text[at + 1] == c : text[at] == c && text[at + 1] == 0;
    };
    std::vector<std::string> lines;
    std::string line;
    std::size_t at = 0;
    for (; at + unit <= text.size(); at += unit) {
        // A line of at least one unit proves that `at - unit` lies inside this line. Only one CR
        // is dropped, so "a\r\r\n" gives "a\r".
        if (is(at, '\n')) {
            // A CR right before the LF is the break's.
            if (!loneCr && line.size() >= unit && is(at - unit, '\r'))
                for (std::size_t k = 0; k < unit; ++k) line.pop_back();
            lines.push_back(line);
            line.clear();
        } else if (loneCr && is(at, '\r')) {
            lines.push_back(line);
            line.clear();
            // Skips the LF of a CR LF; otherwise "a\r\nb" would give an empty line between "a" and
            // "b".
            if (at + 2 * unit <= text.size() && is(at + unit, '\n')) at += unit;
        } else {
            line.append(text.substr(at, unit));
        }
    }
    // A break at the end starts no further line: "a\n" is one line, "a\n\n" is two, the second
    // empty.
    if (!line.empty()) lines.push_back(line);
    return lines;
}

}  // namespace

RunOutcome modelOf(const RunSetup& setup) {
    RunOutcome out;
    std::optional<ByteOrderMark> form;
    // The first file with any bytes, exclude lists before inputs, settles the form for all of
    // them.
    for (const auto* files : {&setup.excludes, &setup.inputs})
        for (const std::string& file : *files)
            if (!file.empty() && !form) form = byteOrderMarkOf(file, true);
    const TextForm textForm = form ? form->form : TextForm::Bytes;
    const std::size_t unit = unitBytes(textForm);
    const bool bigEndian = textForm == TextForm::Utf16Be;
    LineKey key(setup.key, textForm, setup.decoder ? *setup.decoder : platform::utf8Decoder());
    const std::string lineBreak(lineBreakBytes(textForm, setup.lineEnd));
    const std::string mark(byteOrderMarkBytes(textForm));
    std::unordered_set<std::string> seen;
    bool anyInput = false, allEmpty = true;
    for (const auto* files : {&setup.excludes, &setup.inputs}) {
        const bool exclude = files == &setup.excludes;
        for (const std::string& file : *files) {
            if (!exclude) {
                anyInput = true;
                allEmpty = allEmpty && file.empty();
            }
            std::string_view text(file);
            if (!text.empty()) text.remove_prefix(form->size);
            // Drops an incomplete last unit: 7 bytes of UTF-16 become 7 / 2 * 2 = 6.
            text = text.substr(0, text.size() / unit * unit);
            for (const std::string& line : linesOf(text, unit, bigEndian, setup.loneCr)) {
                const std::string k(key.key(line));
                if (!exclude) ++out.linesRead;
                // A line with an empty key goes to neither output, so linesRead is the sum of the
                // empty, kept and removed lines.
                if (k.empty()) {
                    if (!exclude) ++out.emptyLines;
                    continue;
                }
                // The key goes in before the exclude check, because excluded lines must be
                // remembered though they are neither counted nor written. The exclude lists come
                // first in the outer loop, so they cover every input.
                const bool isNew = seen.insert(k).second;
                if (exclude) continue;
                if (isNew) {
                    ++out.keptLines;
                    // Writes the line as it was read, not its key: with case ignored, "Apple" then
                    // "APPLE" keeps the first and removes the second.
                    out.kept += line + lineBreak;
                } else {
                    ++out.removedLines;
                    out.removed += line + lineBreak;
                }
            }
        }
    }
    // An output without lines stays at zero bytes and does not become a lone mark.
    if (!out.kept.empty()) out.kept = mark + out.kept;
    if (!out.removed.empty()) out.removed = mark + out.removed;
    // EmptyInput needs at least one input and no byte in any. An input that holds only a mark, or
    // a setup without inputs, ends as NoKeptLine.
    out.status = anyInput && allEmpty ? LineFilter::Status::EmptyInput
                 : out.keptLines      ? LineFilter::Status::Finished
                                      : LineFilter::Status::NoKeptLine;
    if (out.status == LineFilter::Status::EmptyInput) out.removed.clear();
    return out;
}

}  // namespace dedup::test
