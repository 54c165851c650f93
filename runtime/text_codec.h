// Text conversions through iconv. None of them touches the process locale.
//   UTF-8 <-> UTF-16: invalid input becomes U+FFFD.
//   "Ansi" is GB18030 (a superset of code page 936 that holds all of Unicode).
//   Cp936 is GBK; a unit it cannot hold ends the conversion, the text before
//   it stays.
// Thread-safe: every call opens its own conversion descriptor (or uses one
// kept per thread).
#pragma once

#include <string>
#include <string_view>

namespace zorvex {

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string AnsiToUtf16(std::string_view ansi);
std::string Utf16ToAnsi(std::u16string_view text);
std::string Utf8ToAnsi(std::string_view utf8);
std::string AnsiToUtf8(std::string_view ansi);
// wcstombs with the "chs" locale: stops at the first unit GBK cannot hold.
std::string Utf16ToCp936(std::u16string_view text);

}  // namespace zorvex
