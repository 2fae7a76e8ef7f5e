/*
 * Turns the argument list into a Request, or into the reason why there is none to run.
 * parseCommandLine splits an argument into an option and its value, looks long names up in a
 * table, and hands the result to a Reader, which checks the value and stores it. The Reader writes
 * straight into the struct that will be returned, so a false from it means that the struct is
 * final and parsing stops. Checks that concern several options together wait until the whole list
 * has been read.
 */
#include "cli/CommandLine.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace cli {
namespace {

using Action = ParsedCommandLine::Action;

enum class Option {
    Output,
    Removed,
    Exclude,
    LineEnd,
    IgnoreCase,
    IgnoreWidth,
    Trim,
    UnifyCrLf,
    Threads,
    MemoryLimit,
    WorkFolder,
    Force,
    Quiet,
    Stats,
    Help,
    Version,
};

struct LongOption {
    std::string_view name;
    Option option;
    bool takesValue;
};

// Names stand without their dashes. takesValue decides whether the parser demands a value or
// refuses one, so an entry here and its case in Reader::apply must agree.
constexpr LongOption kLongOptions[] = {
    {"output", Option::Output, true},
    {"removed", Option::Removed, true},
    {"exclude", Option::Exclude, true},
    {"eol", Option::LineEnd, true},
    {"ignore-case", Option::IgnoreCase, false},
    {"ignore-width", Option::IgnoreWidth, false},
    {"trim", Option::Trim, false},
    {"unify-crlf", Option::UnifyCrLf, false},
    {"threads", Option::Threads, true},
    {"memory-limit", Option::MemoryLimit, true},
    {"work-folder", Option::WorkFolder, true},
    {"force", Option::Force, false},
    {"quiet", Option::Quiet, false},
    {"stats", Option::Stats, false},
    {"help", Option::Help, false},
    {"version", Option::Version, false},
};

// A whole number in plain decimal digits from 1 to `most`.
std::optional<std::uint64_t> wholeNumber(std::string_view text, std::uint64_t most) {
    // Twenty digits are enough for the largest 64-bit value; leading zeros count towards them.
    if (text.empty() || text.size() > 20) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so n never passes `most` or wraps. With most 4096 and n 409,
        // digit 6 gives 4090 / 10 = 409 and is accepted, digit 7 gives 4089 / 10 = 408 and is
        // refused. `most` must be at least 9, or the subtraction could wrap.
        if (n > (most - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    if (n < 1) return std::nullopt;
    return n;
}

// Folds ASCII capitals in `a` alone, so `b` must already be in lower case: `CRLF` matches `crlf`.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
        if (x != b[i]) return false;
    }
    return true;
}

class Reader {
public:
    explicit Reader(ParsedCommandLine& parsed) : parsed_(parsed), r_(parsed.request) {}

    // False once the reading ends (an error, --help or --version).
    bool apply(Option option, std::string_view name, const std::string& value) {
        switch (option) {
            case Option::Output:
                return file(name, value, r_.output, seenOutput_, true);
            case Option::Removed:
                return file(name, value, r_.removed, seenRemoved_, false);
            case Option::Exclude:
                if (value.empty()) return fail(Message::EmptyName, std::string(name));
                // Exclude lists add up, whereas a repeated --eol, --threads, --memory-limit or
                // --work-folder keeps its last value.
                r_.excludes.push_back(value);
                return true;
            case Option::LineEnd:
                if (equalsIgnoringCase(value, "crlf")) {
                    r_.lineEnd = LineEnd::CrLf;
                } else if (equalsIgnoringCase(value, "lf")) {
                    r_.lineEnd = LineEnd::Lf;
                } else {
                    return fail(Message::BadLineEnd, value);
                }
                return true;
            case Option::IgnoreCase:
                r_.key.ignoreCase = true;
                return true;
            case Option::IgnoreWidth:
                r_.key.ignoreWidth = true;
                return true;
            case Option::Trim:
                r_.key.trim = true;
                return true;
            case Option::UnifyCrLf:
                r_.unifyCrLf = true;
                return true;
            case Option::Threads:
                if (const auto n = wholeNumber(value, 4096)) {
                    r_.threads = static_cast<unsigned>(*n);
                    return true;
                }
                return fail(Message::BadThreads, value);
            case Option::MemoryLimit:
                if (const auto mib = wholeNumber(value, std::uint64_t(1) << 40)) {
                    // MiB become bytes: 512 turns into 536,870,912. The upper bound of 2^40 MiB
                    // gives 2^60 bytes, which fits in 64 bits.
                    r_.memoryLimit = *mib << 20;
                    return true;
                }
                return fail(Message::BadMemoryLimit, value);
            case Option::WorkFolder:
                if (value.empty()) return fail(Message::EmptyName, std::string(name));
                r_.workFolder = value;
                return true;
            case Option::Force:
                r_.force = true;
                return true;
            case Option::Quiet:
                r_.quiet = true;
                return true;
            case Option::Stats:
                r_.stats = true;
                return true;
            case Option::Help:
                parsed_.action = Action::Help;
                return false;
            case Option::Version:
                parsed_.action = Action::Version;
                return false;
        }
        return true;
    }

    bool fail(Message message, std::string argument) {
        parsed_.action = Action::UsageError;
        parsed_.error = message;
        parsed_.errorArgument = std::move(argument);
        return false;
    }

private:
    // An output file given once; `-` is standard output.
    bool file(std::string_view name, const std::string& value, std::optional<std::string>& to,
              bool& seen, bool output) {
        // The flag is needed because `-o -` leaves the optional empty, so the optional can't show
        // that the option was already given.
        if (seen) return fail(Message::RepeatedOption, std::string(name));
        seen = true;
        if (value.empty()) return fail(Message::EmptyName, std::string(name));
        if (value == kStandardStream) {
            // An empty output means standard output, but an empty `removed` means that no removed
            // lines were asked for, so there the `-` itself is kept.
            if (output)
                to.reset();
            else
                to = value;
            return true;
        }
        to = value;
        return true;
    }

    ParsedCommandLine& parsed_;
    Request& r_;
    bool seenOutput_ = false;
    bool seenRemoved_ = false;
};

const LongOption* findLong(std::string_view name) {
    for (const LongOption& o : kLongOptions)
        if (o.name == name) return &o;
    return nullptr;
}

}  // namespace

ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments) {
    ParsedCommandLine parsed;
    Request& r = parsed.request;
    Reader reader(parsed);
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        // A lone `-` and an empty argument are too short to be options and count as inputs.
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            r.inputs.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        if (a[1] == '-') {
            // The first `=` splits the argument: `--output=a=b` gives the name `--output` and the
            // value `a=b`. Without one, find returns npos and substr takes the whole argument.
            const std::size_t equals = a.find('=');
            const std::string name = a.substr(0, equals);
            const LongOption* o = findLong(std::string_view(name).substr(2));
            if (!o) {
                reader.fail(Message::UnknownOption, a);
                return parsed;
            }
            std::string value;
            if (equals != std::string::npos) {
                if (!o->takesValue) {
                    reader.fail(Message::NoValueAllowed, name);
                    return parsed;
                }
                value = a.substr(equals + 1);
            } else if (o->takesValue) {
                if (i + 1 == arguments.size()) {
                    reader.fail(Message::MissingValue, name);
                    return parsed;
                }
                // The next argument is taken whatever it looks like, so `--output --force` names a
                // file `--force`.
                value = arguments[++i];
            }
            if (!reader.apply(o->option, name, value)) return parsed;
            continue;
        }
        if (a[1] != 'o') {
            reader.fail(Message::UnknownShortOption, a.substr(1, 1));
            return parsed;
        }
        // `-oout.txt` has its value attached. An `=` isn't split off here, so `-o=x` names the
        // file `=x`.
        std::string value = a.substr(2);
        if (value.empty()) {
            if (i + 1 == arguments.size()) {
                reader.fail(Message::MissingValue, "-o");
                return parsed;
            }
            value = arguments[++i];
        }
        if (!reader.apply(Option::Output, "-o", value)) return parsed;
    }

    // Reached when no option ended the reading, so --help works even beside inputs that would
    // clash below.
    if (r.inputs.empty()) r.inputs.push_back(kStandardStream);
    std::size_t standardInputs = 0;
    for (const std::string& name : r.inputs) standardInputs += name == kStandardStream;
    // Exclude lists count too, since standard input can be read once: `--exclude=-` with no INPUT
    // is an error, as the default input is also `-`.
    for (const std::string& name : r.excludes) standardInputs += name == kStandardStream;
    if (standardInputs > 1)
        reader.fail(Message::StandardInputTwice, {});
    else if (r.outputIsStandard() && r.removedIsStandard())
        reader.fail(Message::BothOnStandardOutput, {});
    return parsed;
}

}  // namespace cli
