#pragma once

#include "platform/Streams.h"

#include <functional>
#include <string_view>

namespace platform {

// Writes text for a person, given in UTF-8, to the standard output or error so that it reads
// right there: in a Windows console as characters, whatever the console's code page; elsewhere
// on Windows in the console's code page, or the ANSI code page without a console; on POSIX in
// the locale's codeset (setlocale(LC_ALL, "") first). A character the codeset cannot hold
// becomes '?'. Throws ClosedPipe when the stream's reader has gone, FileError on another failure.
void writeText(StandardStream stream, std::string_view utf8);

// The width in columns of the terminal or console on `stream`; 0 when it is none or does not
// tell.
unsigned terminalColumns(StandardStream stream);

// Whether the user reads Japanese rather than English: on Windows the user's UI language; on
// POSIX the locale variables as gettext reads them (localeVariablesSayJapanese() of getenv).
bool userReadsJapanese();

// gettext's order: the first set of LC_ALL, LC_MESSAGES and LANG names the messages' locale;
// unless that is C or POSIX, the list in LANGUAGE comes before it. The first language of the
// two this program speaks decides; others are passed over.
bool localeVariablesSayJapanese(const std::function<const char*(const char*)>& variable);

}  // namespace platform
