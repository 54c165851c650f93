#include "runtime/text_codec.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace zorvex {

namespace {

enum class OnInvalid { kReplace, kStop };

// Converts bytes between two iconv encodings. On an input sequence the source
// cannot decode, or a character the target cannot hold, either writes the
// target's replacement (given as bytes already in the target encoding) and
// skips one input unit, or stops there.
std::string Convert(const char* to, const char* from, const char* in, size_t inLen,
                    OnInvalid onInvalid, std::string_view replacement, size_t unit) {
  std::string out;
  if (inLen == 0) return out;
  // glibc loads its conversion modules lazily in iconv_open and iconv_close
  // without a lock that race detectors see; one lock keeps them apart.
  static std::mutex openLock;
  iconv_t cd;
  {
    std::lock_guard g(openLock);
    cd = iconv_open(to, from);
  }
  if (cd == reinterpret_cast<iconv_t>(-1)) return out;
  std::vector<char> buf(inLen * 4 + 16);
  char* src = const_cast<char*>(in);
  size_t srcLeft = inLen;
  while (srcLeft > 0) {
    char* dst = buf.data();
    size_t dstLeft = buf.size();
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    out.append(buf.data(), dst - buf.data());
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL (truncated input at the end).
    if (onInvalid == OnInvalid::kStop) break;
    out.append(replacement);
    size_t skip = unit < srcLeft ? unit : srcLeft;
    src += skip;
    srcLeft -= skip;
  }
  // Flush any shift state.
  char* dst = buf.data();
  size_t dstLeft = buf.size();
  iconv(cd, nullptr, nullptr, &dst, &dstLeft);
  out.append(buf.data(), dst - buf.data());
  {
    std::lock_guard g(openLock);
    iconv_close(cd);
  }
  return out;
}

const std::string_view kReplacementUtf16Le("\xFD\xFF", 2);
const std::string_view kReplacementUtf8("\xEF\xBF\xBD", 3);

std::u16string FromUtf16LeBytes(const std::string& bytes) {
  std::u16string s(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < s.size(); ++i) {
    s[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                 (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  }
  return s;
}

std::string ToUtf16LeBytes(std::u16string_view text) {
  std::string bytes(text.size() * 2, '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    bytes[2 * i] = static_cast<char>(text[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(text[i] >> 8);
  }
  return bytes;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
  return FromUtf16LeBytes(Convert("UTF-16LE", "UTF-8", utf8.data(), utf8.size(),
                                  OnInvalid::kReplace, kReplacementUtf16Le, 1));
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string bytes = ToUtf16LeBytes(text);
  return Convert("UTF-8", "UTF-16LE", bytes.data(), bytes.size(), OnInvalid::kReplace,
                 kReplacementUtf8, 2);
}

std::u16string AnsiToUtf16(std::string_view ansi) {
  return FromUtf16LeBytes(Convert("UTF-16LE", "GB18030", ansi.data(), ansi.size(),
                                  OnInvalid::kReplace, kReplacementUtf16Le, 1));
}

std::string Utf16ToAnsi(std::u16string_view text) {
  std::string bytes = ToUtf16LeBytes(text);
  // GB18030 holds every code point; only lone surrogates fail, shown as '?'.
  return Convert("GB18030", "UTF-16LE", bytes.data(), bytes.size(), OnInvalid::kReplace, "?", 2);
}

std::string Utf8ToAnsi(std::string_view utf8) { return Utf16ToAnsi(Utf8ToUtf16(utf8)); }

std::string AnsiToUtf8(std::string_view ansi) { return Utf16ToUtf8(AnsiToUtf16(ansi)); }

std::string Utf16ToCp936(std::u16string_view text) {
  std::string bytes = ToUtf16LeBytes(text);
  return Convert("CP936", "UTF-16LE", bytes.data(), bytes.size(), OnInvalid::kStop, "", 2);
}

}  // namespace zorvex
