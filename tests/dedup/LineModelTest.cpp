// The engine against a small literal model of the classic two-buffer line store: a recent buffer
// and an archive, each kept line stored as LF + line + LF, membership by substring search, the
// recent buffer moved to the archive once it holds more than 50000 characters, and the result
// cleaned up and given CR LF breaks at the end. The engine's hash store must behave exactly like
// it on any input.

#include "dedup/LineFilter.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace dedup {
namespace {

using test::replaceAll;

struct ModelRun {
    bool noLine = false;
    std::uint64_t linesRead = 0;
    std::uint64_t flushes = 0;
    std::string resultText;  // kept lines joined by CR LF, no break at the end
};

// Lines end at LF; a CR right before the LF belongs to the break; a final break starts no line.
std::vector<std::string> splitLines(const std::string& input) {
    std::vector<std::string> lines;
    std::string line;
    bool open = false;
    for (char c : input) {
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

ModelRun model(const std::string& input) {
    ModelRun run;
    std::string recent, archive;
    std::uint64_t nonEmpty = 0;
    for (const std::string& line : splitLines(input)) {
        ++run.linesRead;
        if (line.empty()) continue;
        if (++nonEmpty == 1) {
            recent = "\n" + line + "\n";
            continue;
        }
        const std::string key = "\n" + line + "\n";
        if (recent.find(key) != std::string::npos || archive.find(key) != std::string::npos)
            continue;
        if (recent.empty())
            recent = key;
        else
            recent += line + "\n";
        if (recent.size() > 50000) {
            archive += recent;
            recent.clear();
            ++run.flushes;
        }
    }
    std::string text = archive + recent;
    if (text.empty()) {
        run.noLine = true;
        return run;
    }
    text.erase(0, 1);
    while (!text.empty() && text.front() == '\n') text.erase(0, 1);
    while (text.find("\n\n") != std::string::npos) text = replaceAll(text, "\n\n", "\n");
    while (!text.empty() && text.back() == '\n') text.pop_back();
    run.resultText = replaceAll(text, "\n", "\r\n");
    return run;
}

struct Shape {
    const char* name;
    std::string alphabet;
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

const Shape kShapes[] = {
    // Small alphabets and short lines: repeats, empty lines and CRs everywhere.
    {"Tiny", "ab\r", 12, 3, 0.3, 0.2, 400, 0},
    {"Short", "abc \r", 60, 6, 0.4, 0.1, 200, 0},
    {"Bytes", std::string("a\0\xff\xe3\x81\x82\r", 7), 80, 8, 0.4, 0.1, 100, 0},
    // Enough distinct text to move the recent buffer into the archive several times.
    {"ManyFlushes", "abcdefghijklmnopqrstuvwxyz0123456789 \r", 9000, 60, 0.5, 0.05, 3, 6},
};

std::string randomInput(const Shape& shape, std::mt19937_64& rng) {
    auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };
    auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    std::vector<std::string> seen;
    std::string input;
    const int lines = 1 + shape.lines / 2 + static_cast<int>(pick(shape.lines / 2 + 1));
    for (int i = 0; i < lines; ++i) {
        std::string line;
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
        input += chance(0.5) ? "\r\n" : "\n";
    }
    return input;
}

class AgainstTheModel : public testing::TestWithParam<Shape> {};

TEST_P(AgainstTheModel, SameResultOnRandomInputs) {
    const Shape& shape = GetParam();
    std::mt19937_64 rng(0x1a9b3c5d);
    const std::size_t blocks[] = {1, 2, 3, 5, 16, 64, 4096, 0};
    std::uint64_t flushes = 0;
    for (int n = 0; n < shape.inputs; ++n) {
        const std::string input = randomInput(shape, rng);
        const std::size_t block = blocks[n % std::size(blocks)];
        const ModelRun expected = model(input);
        const test::FilterRun run = test::filterBytes(input, test::utf8(), block);
        SCOPED_TRACE("input " + std::to_string(n) + ", read block " + std::to_string(block));
        ASSERT_EQ(run.linesRead, expected.linesRead);
        if (expected.noLine) {
            ASSERT_EQ(run.status, LineFilter::Status::NoKeptLine);
            continue;
        }
        ASSERT_EQ(run.status, LineFilter::Status::Finished);
        ASSERT_EQ(run.fileBytes, expected.resultText + "\r\n");
        // The line count as CR LF pairs plus one, the way the window counts the result's lines.
        std::uint64_t lines = 1;
        for (std::size_t at = 0; (at = expected.resultText.find("\r\n", at)) != std::string::npos;
             at += 2)
            ++lines;
        ASSERT_EQ(run.resultLines, lines);
        flushes += expected.flushes;
    }
    EXPECT_GE(flushes, shape.minFlushes);
}

INSTANTIATE_TEST_SUITE_P(Shapes, AgainstTheModel, testing::ValuesIn(kShapes),
                         [](const testing::TestParamInfo<Shape>& i) { return i.param.name; });

TEST(AgainstTheModel, RepeatAfterTheRecentBufferMovedToTheArchive) {
    std::string input;
    for (int i = 0; i < 2000; ++i) input += "distinct line number " + std::to_string(i) + "\r\n";
    input += "X\r\nX\r\n";
    const ModelRun expected = model(input);
    const test::FilterRun run = test::filterBytes(input, test::utf8());
    ASSERT_EQ(run.status, LineFilter::Status::Finished);
    EXPECT_EQ(run.fileBytes, expected.resultText + "\r\n");
    EXPECT_EQ(run.keptLines, 2001u);
    EXPECT_EQ(run.fileBytes.substr(run.fileBytes.size() - 3), "X\r\n");
}

}  // namespace
}  // namespace dedup
