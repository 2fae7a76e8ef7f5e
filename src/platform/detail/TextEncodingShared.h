#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// What every system's TextEncoding shares: the UTF-8 rules and the codeset names.
namespace platform::detail {

std::string upperAscii(std::string s);
bool namesUtf8(const std::string& codeset);
// Characters in UTF-8 bytes, every byte that starts no valid sequence counting as one.
std::size_t countUtf8Chars(std::string_view bytes);

}  // namespace platform::detail
