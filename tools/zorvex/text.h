// Text helpers of the tool: UTF-8 <-> UTF-16 through iconv (invalid input
// becomes U+FFFD) and JSON string escaping.
#pragma once

#include <string>
#include <string_view>

namespace zorvex::tool {

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view text);
// Reads a zero-terminated UTF-16 text; null gives "".
std::string Utf16ToUtf8(const char16_t* text);

// The text as a JSON string literal, quotes included. Expects UTF-8.
std::string JsonString(std::string_view utf8);

}  // namespace zorvex::tool
