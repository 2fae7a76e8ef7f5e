#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace dedup {

// File name of the working copy with unified line breaks, written into the program folder.
inline constexpr const char* kWorkingCopyName = "LfCrReplace.txt";

// CR LF becomes LF, then every remaining CR becomes LF, then every LF becomes CR LF, and one final
// CR LF is added. Works on bytes, so text in any ASCII-compatible encoding keeps every other byte.
std::string unifyLineBreaksBytes(std::string_view input);

// The working copy of a whole file. Its byte-order mark decides the form (TextForm.h): without
// one, or after the UTF-8 mark, as unifyLineBreaksBytes() (the mark stays at the start); after a
// UTF-16 mark the same rule on 16-bit units, with the CR and LF units of that byte order, the
// mark kept at the start and an odd final byte kept as the last byte, after the final break.
std::string unifyLineBreaksText(std::string_view file);

// Rewrites the file at `path` into folder + kWorkingCopyName (`folder` ends with '/') as
// unifyLineBreaksText() does. The input is read whole and closed before the working copy is
// written, so the working copy may be the input. The copy is written to a temporary file in
// `folder` and renamed into place: a failure leaves the old copy or none, never a partial one.
// `yield` (if set) is called after opening the input, after closing it and before writing. False
// when the path is empty, names no regular file, the file is 0 bytes, or reading or writing fails.
bool UnifyLineBreaks(const std::string& path, const std::string& folder,
                     const std::function<void()>& yield = {});

}  // namespace dedup
