#pragma once

#include <string>

// Windows only: the wide names the system's file functions take.
namespace platform::detail {

std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& wide);

// The wide name of a file named in UTF-8. An absolute name too long for the classic 259-character
// limit is given as a full "\\?\" name (backslashes, no "." or ".."), which the system takes at any
// length.
std::wstring wideFileName(const std::string& name);

}  // namespace platform::detail
