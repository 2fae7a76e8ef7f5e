// The messages: every one in both languages with the same arguments, and the choice of the
// language from the user's settings.
#include "cli/Messages.h"
#include "platform/Console.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace cli {
namespace {

// Collects the character between the braces of every three-character {x}, so a text with {0} and
// {1} gives the set of '0' and '1'. A set drops order and repetition: a translation may put its
// arguments in another order or use one twice and still match.
std::set<char> placeholders(std::string_view text) {
    std::set<char> found;
    // The bound is written as i + 2 < size because size - 2 would wrap around for a text shorter
    // than two characters.
    for (std::size_t i = 0; i + 2 < text.size(); ++i)
        if (text[i] == '{' && text[i + 2] == '}') found.insert(text[i + 1]);
    return found;
}

// Any byte outside ASCII counts as Japanese. The bytes are taken as unsigned char, since where
// plain char is signed none would ever reach 0x80.
bool hasJapanese(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) return true;
    return false;
}

TEST(Messages, EveryMessageIsInBothLanguagesWithTheSameArguments) {
    // Casts every number from 0 to kLastMessage, that one included, so a message is checked only
    // if its value lies in this range.
    for (int i = 0; i <= static_cast<int>(kLastMessage); ++i) {
        const auto m = static_cast<Message>(i);
        const std::string_view en = pattern(Language::English, m);
        const std::string_view ja = pattern(Language::Japanese, m);
        EXPECT_FALSE(en.empty()) << i;
        EXPECT_FALSE(hasJapanese(en)) << en;
        EXPECT_EQ(placeholders(en), placeholders(ja)) << en;
        // The version is the same text in both.
        if (m != Message::Version) {
            EXPECT_TRUE(hasJapanese(ja)) << ja;
        }
        // A message is one line, the help and the version end with their line end.
        const bool block = m == Message::Help || m == Message::Version;
        EXPECT_EQ(en.back() == '\n', block) << en;
        EXPECT_EQ(ja.back() == '\n', block) << ja;
    }
}

TEST(Messages, TheArgumentsTakeTheirPlaces) {
    EXPECT_EQ(text(Language::English, Message::FirstStays, {"a.txt", "b.txt"}),
              "a.txt has replaced the old file and stays, but b.txt could not be written");
    EXPECT_EQ(text(Language::Japanese, Message::CannotOpen, {"入力.txt"}), "入力.txt を開けません");
    // The name "-" stands for a standard stream, and the last argument picks which: left out it
    // means input, false means output. "./-" is an ordinary path and comes back as it is.
    EXPECT_EQ(shownName(Language::English, "-"), "standard input");
    EXPECT_EQ(shownName(Language::Japanese, "-", false), "標準出力");
    EXPECT_EQ(shownName(Language::English, "./-"), "./-");
}

// A variable missing from the map is unset, which is not the same as one set to an empty string.
struct Variables {
    std::map<std::string, std::string> set;
    bool japanese;
};

// LANGUAGE is a list read from the left. With "fr:ja_JP:en" French is passed over and Japanese is
// met before English, but "fr:en:ja" stops at English. When no entry is a language of the command,
// as in "fr:de", the locale decides.
TEST(Language, TheLocaleVariablesDecideAsGettextReadsThem) {
    const Variables table[] = {
        {{}, false},
        {{{"LANG", "ja_JP.UTF-8"}}, true},
        {{{"LANG", "ja"}}, true},
        {{{"LANG", "ja_JP.eucJP"}}, true},
        {{{"LANG", "en_US.UTF-8"}}, false},
        {{{"LANG", "jam_JM"}}, false},
        // LC_ALL, then LC_MESSAGES, then LANG; an empty one does not count.
        {{{"LC_ALL", "C"}, {"LANG", "ja_JP.UTF-8"}}, false},
        {{{"LC_ALL", ""}, {"LANG", "ja_JP.UTF-8"}}, true},
        {{{"LC_MESSAGES", "ja_JP.UTF-8"}, {"LANG", "en_US.UTF-8"}}, true},
        {{{"LC_ALL", "en_US.UTF-8"}, {"LC_MESSAGES", "ja_JP.UTF-8"}}, false},
        // LANGUAGE comes first, unless the locale is C.
        {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "ja"}}, true},
        {{{"LANG", "ja_JP.UTF-8"}, {"LANGUAGE", "en_GB"}}, false},
        {{{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "fr:ja_JP:en"}}, true},
        {{{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "fr:en:ja"}}, false},
        {{{"LANG", "ja_JP.UTF-8"}, {"LANGUAGE", "fr:de"}}, true},
        {{{"LANG", "ja_JP.UTF-8"}, {"LANGUAGE", ""}}, true},
        {{{"LANGUAGE", "ja"}}, false},
        {{{"LANG", "C"}, {"LANGUAGE", "ja"}}, false},
        {{{"LANG", "C.UTF-8"}, {"LANGUAGE", "ja"}}, false},
        {{{"LC_ALL", "POSIX"}, {"LANGUAGE", "ja"}}, false},
    };
    for (const Variables& v : table) {
        // The pointer handed back points into the table's own string, which outlives the call.
        const bool japanese = platform::localeVariablesSayJapanese([&v](const char* name) {
            const auto it = v.set.find(name);
            return it == v.set.end() ? nullptr : it->second.c_str();
        });
        std::string shown;
        for (const auto& [name, value] : v.set) shown += name + "=" + value + " ";
        EXPECT_EQ(japanese, v.japanese) << shown;
    }
}

}  // namespace
}  // namespace cli
