#pragma once

#include <cstddef>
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

// The working copy is written while the input is read, in blocks of this size.
inline constexpr std::size_t kUnifyBlockBytes = std::size_t(8) << 20;

// Rewrites the file at `path` into folder + kWorkingCopyName (`folder` ends with '/') as
// unifyLineBreaksText() does, block by block, so a file of any size needs two blocks of memory.
// The copy is written to a temporary file in `folder` and renamed into place once the input is
// closed, so the working copy may be the input, and a failure leaves the old copy or none, never
// a partial one. `yield` (if set) is called after opening the input, between two blocks, after
// closing the input and before the copy is given its name; after each, a `goOn` (if set) that
// returns false abandons the copy. False when the path is empty, names no regular file, the file
// is 0 bytes, reading or writing fails, or the copy was abandoned.
bool UnifyLineBreaks(const std::string& path, const std::string& folder,
                     const std::function<void()>& yield = {},
                     const std::function<bool()>& goOn = {},
                     std::size_t blockBytes = kUnifyBlockBytes);

}  // namespace dedup
