#pragma once

#include "dedup/TextForm.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace dedup::detail {

// A file as the unification of its line breaks sees it: its byte-order mark (kept as it is), the
// text whose breaks are unified, and in UTF-16 an odd final byte, which stays the file's last
// byte. A UTF-8 mark holds no CR or LF, so text without a UTF-16 mark is unified as bytes, mark
// and all.
struct FileParts {
    TextForm form = TextForm::Bytes;
    std::string_view mark;
    std::string_view text;
    std::string_view oddByte;
};

FileParts partsOf(std::string_view file);

// Copies `bytes` to `o`; returns their end.
char* put(char* o, std::string_view bytes);
// Writes the unified bytes of `text` (every CR LF pair, lone CR and lone LF becomes the CR LF of
// `form`) to `o`, which has room for twice its bytes; returns their end.
char* unifyText(TextForm form, std::string_view text, char* o);
// The whole working copy of `parts`: the mark, the unified text, one final CR LF, the odd byte.
std::string unifyWhole(const FileParts& parts);

}  // namespace dedup::detail
