#pragma once

#include <string>

namespace platform::test {

// Makes a symbolic link at `link` to `target` (UTF-8 names); false where none can be made: on
// Windows one needs a privilege or the developer mode, and wine makes none that the system shows
// as a link.
bool makeSymbolicLink(const std::string& target, const std::string& link);

}  // namespace platform::test
