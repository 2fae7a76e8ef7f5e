// The engine against a small literal model of the classic two-buffer line store: a recent buffer
// and an archive, each kept line stored as LF + line + LF, membership by substring search, the
// recent buffer moved to the archive once it holds more than 50000 characters, and the result
// cleaned up and given CR LF breaks at the end. The engine's hash store must behave exactly like
// it on any input: on bytes, and after a UTF-16 byte-order mark on 16-bit units.

#include "TestFiles.h"
#include "dedup/LineFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace dedup {
namespace {

using test::replaceAll;

// The text's characters: bytes without a byte-order mark or after the UTF-8 one, 16-bit units
// after a UTF-16 one.
template <typename S>
struct ModelRun {
    bool noLine = false;
    std::uint64_t linesRead = 0;
    std::uint64_t flushes = 0;
    S resultText;  // kept lines joined by CR LF, no break at the end
};

// Lines end at LF; a CR right before the LF belongs to the break; a final break starts no line.
template <typename S>
std::vector<S> splitLines(const S& input) {
    std::vector<S> lines;
    S line;
    bool open = false;
    for (auto c : input) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
            line.clear();
            open = false;
        } else {
            line += c;
            open = true;
        }
    }
    if (open) lines.push_back(line);
    return lines;
}

template <typename S>
S text(const char* ascii) {
    return S(ascii, ascii + std::char_traits<char>::length(ascii));
}

template <typename S>
ModelRun<S> model(const S& input) {
    const S lf = text<S>("\n"), lfLf = text<S>("\n\n"), crLf = text<S>("\r\n");
    ModelRun<S> run;
    S recent, archive;
    std::uint64_t nonEmpty = 0;
    for (const S& line : splitLines(input)) {
        ++run.linesRead;
        if (line.empty()) continue;
        if (++nonEmpty == 1) {
            recent = lf + line + lf;
            continue;
        }
        const S key = lf + line + lf;
        if (recent.find(key) != S::npos || archive.find(key) != S::npos) continue;
        if (recent.empty())
            recent = key;
        else
            recent += line + lf;
        if (recent.size() > 50000) {
            archive += recent;
            recent.clear();
            ++run.flushes;
        }
    }
    S all = archive + recent;
    if (all.empty()) {
        run.noLine = true;
        return run;
    }
    all.erase(0, 1);
    while (!all.empty() && all.front() == '\n') all.erase(0, 1);
    while (all.find(lfLf) != S::npos) all = replaceAll(all, lfLf, lf);
    while (!all.empty() && all.back() == '\n') all.pop_back();
    run.resultText = replaceAll(all, lf, crLf);
    return run;
}

// What the engine reads and writes in each form: the model's text as file bytes.
struct Form {
    std::string mark;
    bool units;  // 16-bit units
    bool bigEndian;
};

const Form kBytes{"", false, false};
const Form kUtf8{test::kUtf8Mark, false, false};
const Form kUtf16Le{test::kUtf16LeMark, true, false};
const Form kUtf16Be{test::kUtf16BeMark, true, true};

struct Expected {
    bool noLine;
    std::uint64_t linesRead;
    std::uint64_t flushes;
    std::string fileBytes;  // after a finished run
    std::uint64_t resultLines;
};

// The line count as CR LF pairs plus one, the way the window counts the result's lines.
template <typename S>
std::uint64_t resultLinesOf(const S& resultText) {
    std::uint64_t lines = 1;
    const S crLf = text<S>("\r\n");
    for (std::size_t at = 0; (at = resultText.find(crLf, at)) != S::npos; at += 2) ++lines;
    return lines;
}

// The model on the text of `body`, the file's bytes after its mark.
Expected expect(const Form& form, const std::string& body) {
    if (!form.units) {
        const ModelRun<std::string> m = model(body);
        return {m.noLine, m.linesRead, m.flushes, form.mark + m.resultText + "\r\n",
                resultLinesOf(m.resultText)};
    }
    const ModelRun<std::u16string> m = model(test::unitsOf(body, form.bigEndian));
    const std::u16string result = m.resultText + u"\r\n";
    return {m.noLine, m.linesRead, m.flushes,
            form.mark + (form.bigEndian ? test::utf16be(result) : test::utf16le(result)),
            resultLinesOf(m.resultText)};
}

struct Shape {
    const char* name;
    Form form;
    std::u16string alphabet;  // characters: bytes, or units in UTF-16
    int lines;
    int maxLength;
    double repeatChance;
    double emptyChance;
    int inputs;
    std::uint64_t minFlushes;  // over all inputs
};

void PrintTo(const Shape& s, std::ostream* os) {
    *os << s.name;
}

std::u16string bytesAlphabet(std::string_view bytes) {
    std::u16string out;
    for (char c : bytes) out += static_cast<char16_t>(static_cast<unsigned char>(c));
    return out;
}

// Units whose bytes look like CR or LF, a surrogate pair's halves (the low one ends in 0A in
// UTF-16LE), a lone CR unit and kana.
const std::u16string kUnits = u"a\r\u0A0D\u0D0A\u0A30\u0D00\u000D\u3042\xD83D\xDE0A";

const Shape kShapes[] = {
    // Small alphabets and short lines: repeats, empty lines and CRs everywhere.
    {"Tiny", kBytes, u"ab\r", 12, 3, 0.3, 0.2, 400, 0},
    {"Short", kBytes, u"abc \r", 60, 6, 0.4, 0.1, 200, 0},
    {"Bytes", kBytes, bytesAlphabet(std::string_view("a\0\xff\xe3\x81\x82\r", 7)), 80, 8, 0.4, 0.1,
     100, 0},
    // Enough distinct text to move the recent buffer into the archive several times.
    {"ManyFlushes", kBytes, u"abcdefghijklmnopqrstuvwxyz0123456789 \r", 9000, 60, 0.5, 0.05, 3, 6},
    // After a byte-order mark; its bytes inside the text are text.
    {"Utf8Mark", kUtf8, bytesAlphabet("ab\r\xEF\xBB\xBF"), 60, 6, 0.4, 0.1, 200, 0},
    {"Utf16LeTiny", kUtf16Le, u"a\r\u0D0A", 12, 3, 0.3, 0.2, 400, 0},
    {"Utf16Le", kUtf16Le, kUnits, 60, 6, 0.4, 0.1, 200, 0},
    {"Utf16Be", kUtf16Be, kUnits, 60, 6, 0.4, 0.1, 200, 0},
    {"Utf16LeManyFlushes", kUtf16Le, u"abcdefghijklmnopqrstuvwxyz\u0A0D\u0D0A \r", 9000, 60, 0.5,
     0.05, 3, 6},
};

// The file's bytes after its mark: random lines of the shape's characters.
std::string randomBody(const Shape& shape, std::mt19937_64& rng) {
    auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };
    auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    std::vector<std::u16string> seen;
    std::u16string input;
    const int lines = 1 + shape.lines / 2 + static_cast<int>(pick(shape.lines / 2 + 1));
    for (int i = 0; i < lines; ++i) {
        std::u16string line;
        if (chance(shape.emptyChance)) {
        } else if (!seen.empty() && chance(shape.repeatChance)) {
            line = seen[pick(seen.size())];
        } else {
            const std::size_t length = pick(shape.maxLength + 1);
            for (std::size_t k = 0; k < length; ++k)
                line += shape.alphabet[pick(shape.alphabet.size())];
            seen.push_back(line);
        }
        input += line;
        const bool last = i + 1 == lines;
        if (last && chance(0.5)) break;  // no final line break
        input += chance(0.5) ? u"\r\n" : u"\n";
    }
    if (shape.form.units) return shape.form.bigEndian ? test::utf16be(input) : test::utf16le(input);
    std::string bytes;
    for (char16_t c : input) bytes += static_cast<char>(c);
    return bytes;
}

class AgainstTheModel : public testing::TestWithParam<Shape> {};

TEST_P(AgainstTheModel, SameResultOnRandomInputs) {
    const Shape& shape = GetParam();
    std::mt19937_64 rng(0x1a9b3c5d);
    const std::size_t blocks[] = {1, 2, 3, 5, 16, 64, 4096, 0};
    std::uint64_t flushes = 0;
    for (int n = 0; n < shape.inputs; ++n) {
        const std::string body = randomBody(shape, rng);
        const std::size_t block = blocks[n % std::size(blocks)];
        const Expected expected = expect(shape.form, body);
        const test::FilterRun run = test::filterBytes(shape.form.mark + body, test::utf8(), block);
        SCOPED_TRACE("input " + std::to_string(n) + ", read block " + std::to_string(block));
        ASSERT_EQ(run.linesRead, expected.linesRead);
        if (expected.noLine) {
            ASSERT_EQ(run.status, LineFilter::Status::NoKeptLine);
            continue;
        }
        ASSERT_EQ(run.status, LineFilter::Status::Finished);
        ASSERT_EQ(run.fileBytes, expected.fileBytes);
        ASSERT_EQ(run.resultLines, expected.resultLines);
        flushes += expected.flushes;
    }
    EXPECT_GE(flushes, shape.minFlushes);
}

// The same inputs on worker threads, each read in small chunks so that lines cross chunks and
// every shard meets repeats of lines that other chunks kept.
TEST_P(AgainstTheModel, SameResultOnOneTwoAndManyThreads) {
    const Shape& shape = GetParam();
    std::mt19937_64 rng(0x5eed2024);
    const unsigned threadCounts[] = {1, 2, 8};
    const std::size_t blocks[] = {1, 2, 3, 5, 16, 64, 4096};
    for (int n = 0; n < shape.inputs; ++n) {
        const std::string input = shape.form.mark + randomBody(shape, rng);
        const unsigned threads = threadCounts[n % std::size(threadCounts)];
        // Not more than a few thousand chunks, so a large input stays quick.
        const std::size_t block =
            std::max(blocks[n / std::size(threadCounts) % std::size(blocks)], input.size() / 4000);
        const Expected expected = expect(shape.form, input.substr(shape.form.mark.size()));
        const test::FilterRun run = test::filterBytes(input, test::utf8(), block, threads);
        SCOPED_TRACE("input " + std::to_string(n) + ", read block " + std::to_string(block) +
                     ", threads " + std::to_string(threads));
        ASSERT_EQ(run.linesRead, expected.linesRead);
        if (expected.noLine) {
            ASSERT_EQ(run.status, LineFilter::Status::NoKeptLine);
            continue;
        }
        ASSERT_EQ(run.status, LineFilter::Status::Finished);
        ASSERT_EQ(run.fileBytes, expected.fileBytes);
        ASSERT_EQ(run.resultLines, expected.resultLines);
        ASSERT_EQ(run.keptLines, expected.resultLines);
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, AgainstTheModel, testing::ValuesIn(kShapes),
                         [](const testing::TestParamInfo<Shape>& i) { return i.param.name; });

TEST(AgainstTheModel, RepeatAfterTheRecentBufferMovedToTheArchive) {
    std::string input;
    for (int i = 0; i < 2000; ++i) input += "distinct line number " + std::to_string(i) + "\r\n";
    input += "X\r\nX\r\n";
    const ModelRun<std::string> expected = model(input);
    const test::FilterRun run = test::filterBytes(input, test::utf8());
    ASSERT_EQ(run.status, LineFilter::Status::Finished);
    EXPECT_EQ(run.fileBytes, expected.resultText + "\r\n");
    EXPECT_EQ(run.keptLines, 2001u);
    EXPECT_EQ(run.fileBytes.substr(run.fileBytes.size() - 3), "X\r\n");
}

}  // namespace
}  // namespace dedup
