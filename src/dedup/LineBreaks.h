#pragma once

#include <cstddef>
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
// mark kept at the start and an odd final byte kept as the last byte, after the final break (no
// line of the filter's: half a unit is no character).
// A run makes it block by block as it reads the file (LineFilter::setUnifyLineBreaks()).
std::string unifyLineBreaksText(std::string_view file);

// The working copy is written while the input is read, in blocks of this size.
inline constexpr std::size_t kUnifyBlockBytes = std::size_t(8) << 20;

}  // namespace dedup
