// SPDX-License-Identifier: LGPL-2.1-or-later
#include "tools/zorvex/text.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>

namespace zorvex::tool {

namespace {

// Converts with iconv, replacing each undecodable input unit by `replacement`
// (already in the target encoding) so a broken log text still prints.
std::string Convert(const char* to, const char* from, const char* in, size_t inBytes, size_t unit,
                    std::string_view replacement) {
  std::string out;
  iconv_t cd = iconv_open(to, from);
  // An unsupported pair of encodings gives an empty string, the same result as empty input.
  if (cd == reinterpret_cast<iconv_t>(-1)) return out;
  char buffer[1024];
  char* src = const_cast<char*>(in);
  size_t left = inBytes;
  while (left > 0) {
    // Each round starts with an empty buffer, while iconv itself moves src and left past what it
    // converted. Output of any length thus passes through the fixed buffer.
    char* dst = buffer;
    size_t room = sizeof(buffer);
    size_t rc = iconv(cd, &src, &left, &dst, &room);
    out.append(buffer, static_cast<size_t>(dst - buffer));
    // A full buffer is no input error: the loop goes on where iconv stopped. errno means something
    // only when rc is -1.
    if (rc != static_cast<size_t>(-1) || errno == E2BIG) continue;
    // EILSEQ or EINVAL (truncated input): skip one unit.
    out.append(replacement);
    // With unit 1, the bytes 'a', 0xFF, 'b' become a, U+FFFD, b. The minimum keeps left from
    // wrapping below zero when less than a unit remains.
    size_t skip = left < unit ? left : unit;
    src += skip;
    left -= skip;
  }
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  iconv_close(cd);
  return out;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
  static const char16_t kReplacement[] = u"\uFFFD";
  // Naming the byte order in the target keeps iconv from putting a byte order mark in front of the
  // text.
  std::string bytes = Convert("UTF-16LE", "UTF-8", utf8.data(), utf8.size(), 1,
                              std::string_view(reinterpret_cast<const char*>(kReplacement), 2));
  std::u16string out(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < out.size(); ++i) {
    // The casts stop bytes from 0x80 up being sign-extended: 0xE9 0x00 must give 0x00E9, not
    // 0xFFE9.
    out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                   (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t c : text) {
    // The low byte goes first to match the "UTF-16LE" named below, whatever the host's own byte
    // order.
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  // The unit is two bytes, so a lone surrogate is skipped whole and the conversion stays aligned
  // with the code units.
  return Convert("UTF-8", "UTF-16LE", bytes.data(), bytes.size(), 2, "\xEF\xBF\xBD");
}

std::string Utf16ToUtf8(const char16_t* text) {
  // The view's constructor scans for the terminator, so null has to be caught before it.
  if (text == nullptr) return {};
  return Utf16ToUtf8(std::u16string_view(text));
}

std::string JsonString(std::string_view text) {
  // A file name or a tag may hold any bytes; JSON must stay valid UTF-8.
  const std::string utf8 = Utf16ToUtf8(Utf8ToUtf16(text));
  std::string out = "\"";
  for (char ch : utf8) {
    // Where char is signed, UTF-8 bytes from 0x80 up would compare below 0x20 and be escaped as
    // control characters.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char esc[8];
          std::snprintf(esc, sizeof(esc), "\\u%04x", c);
          out += esc;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

// Works character by character without parsing, so the input must be well-formed JSON with
// balanced brackets. Whitespace outside strings would be copied as it is.
std::string PrettyJson(std::string_view compact) {
  std::string out;
  int depth = 0;
  bool inString = false, escaped = false;
  // Captures depth by reference, so each call indents by the depth at that moment.
  auto newline = [&] { out += '\n' + std::string(static_cast<size_t>(depth) * 2, ' '); };
  for (size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    if (inString) {
      out += c;
      // Tracks backslashes so that an escaped quote does not end the string, while in "a\\" the
      // second backslash is used up and the quote after it does.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    const bool emptyAfter =
        i + 1 < compact.size() && (compact[i + 1] == '}' || compact[i + 1] == ']');
    switch (c) {
      case '"':
        inString = true;
        out += c;
        break;
      case '{':
      case '[':
        out += c;
        if (emptyAfter) {  // an empty object or array stays on its line
          // Stepping over the closing bracket here keeps its case from running, so depth must not
          // have been raised yet.
          out += compact[++i];
          break;
        }
        ++depth;
        newline();
        break;
      case '}':
      case ']':
        // The depth drops before the line break, which puts the bracket level with the line that
        // opened it.
        --depth;
        newline();
        out += c;
        break;
      case ',':
        out += c;
        newline();
        break;
      case ':':
        out += ": ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace zorvex::tool
