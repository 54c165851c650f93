// SPDX-License-Identifier: LGPL-2.1-or-later
// Text conversions through iconv. None of them touches the process locale.
//   UTF-8 <-> UTF-16: invalid input becomes U+FFFD.
//   "Ansi" is GB18030 (a superset of code page 936 that holds all of Unicode).
//   Cp936 is GBK; a unit it cannot hold ends the conversion, the text before
//   it stays.
// Thread-safe. Converters stay open for the process and are shared through
// a pool: glibc loads and unloads its conversion modules in iconv_open and
// iconv_close, which costs far more than a conversion.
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

// A file name's bytes as UTF-16 and back, losslessly: a byte that is not
// part of valid UTF-8 becomes the lone surrogate U+DC00 + byte, which
// PathFromUtf16 turns back into that byte. Other text converts as UTF-8.
std::u16string PathToUtf16(std::string_view bytes);
std::string PathFromUtf16(std::u16string_view path);

// Conversions from and to a named code page (an iconv name such as
// "WINDOWS-1252" or "SHIFT_JIS"). Bytes the code page cannot decode become
// U+FFFD; characters it cannot hold become '?'. Empty for an unknown name.
bool IsKnownCodePage(const std::string& codePage);
std::u16string CodePageToUtf16(std::string_view bytes, const std::string& codePage);
std::string Utf16ToCodePage(std::u16string_view text, const std::string& codePage);

}  // namespace zorvex
