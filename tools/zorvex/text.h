// SPDX-License-Identifier: LGPL-2.1-or-later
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

// The text as a JSON string literal, quotes included. Bytes that are not
// UTF-8 become U+FFFD, so the literal is always valid.
std::string JsonString(std::string_view text);

// Compact JSON (as the tool writes it) indented by two spaces a level.
std::string PrettyJson(std::string_view compact);

}  // namespace zorvex::tool
