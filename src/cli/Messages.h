#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace cli {

enum class Language { English, Japanese };

// The user's language (platform::userReadsJapanese()).
Language userLanguage();

// Every text the command prints, each in English and in Japanese (Messages.cpp holds them in one
// table). {1} and {2} stand for the arguments, file names among them.
enum class Message {
    // Usage errors (exit 2).
    UnknownOption,       // {1} the argument
    UnknownShortOption,  // {1} the letter
    MissingValue,        // {1} the option
    NoValueAllowed,      // {1} the option
    RepeatedOption,      // {1} the option
    EmptyName,           // {1} the option
    BadThreads,          // {1} the value
    BadMemoryLimit,      // {1} the value
    BadLineEnd,          // {1} the value
    StandardInputTwice,
    BothOnStandardOutput,
    SameOutputFile,       // {1} the file
    OutputIsExcludeList,  // {1} the file
    MixedForms,           // {1} the file, {2} a file of another form before it
    OutputExists,         // {1} the file
    OutputNotRegular,     // {1} the file
    NoWorkFolder,         // {1} the folder
    TryHelp,
    // Read and write failures (exit 1).
    CannotOpen,       // {1} the file
    CannotRead,       // {1} the file
    InputIsFolder,    // {1} the folder
    CannotWrite,      // {1} the file
    CannotWriteWork,  // {1} the folder
    OutOfMemory,
    FirstStays,  // {1} the file that was named, {2} the one that was not
    // A line over the limit (exit 3).
    LineTooLong,  // {1} the file
    // What is not an error.
    Help,     // {1} the default line end
    Version,  // {1} the version
    StandardInputName,
    StandardOutputName,
    ProgressLines,  // {1} the number
    ProgressRate,   // {1} the number
    ProgressLeft,   // {1} the time
};

// What every message on standard error starts with.
inline constexpr std::string_view kMessagePrefix = "lapimervan-cli: ";

// Every message, for the tests that go through the table.
inline constexpr Message kLastMessage = Message::ProgressLeft;

// The text of `message` in `language`, its arguments in place.
std::string text(Language language, Message message,
                 std::initializer_list<std::string_view> arguments = {});

// The raw entry of the table, placeholders and all.
std::string_view pattern(Language language, Message message);

// A file name as a message shows it, in UTF-8: `-` as the name of the standard stream.
std::string shownName(Language language, const std::string& fileName, bool input = true);

}  // namespace cli
