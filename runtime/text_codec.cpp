// SPDX-License-Identifier: LGPL-2.1-or-later
#include "runtime/text_codec.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace zorvex {

namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// glibc loads its conversion modules lazily in iconv_open and iconv_close
// without a lock that race detectors see; one lock keeps them apart.
std::mutex& OpenLock() {
  static std::mutex lock;
  return lock;
}

// Open converters, kept for the process: a conversion takes one for its
// pair (opening one only when all are in use), converts without the lock and
// gives it back. A thread_local cache would do too, but a non-trivial
// thread_local in a library loaded with dlopen trips LeakSanitizer's scan of
// dynamic TLS at exit. A failed open is remembered, so an unknown code page
// costs one attempt.
class ConverterPool {
 public:
  static ConverterPool& Get() {
    static ConverterPool* pool = new ConverterPool();  // never destroyed: detached workers
    return *pool;
  }

  iconv_t Take(const std::string& to, const std::string& from) {
    {
      std::lock_guard g(mutex);
      for (Pair& p : pairs) {
        if (p.to != to || p.from != from) continue;
        if (p.unknown) return kNoConverter;
        if (!p.idle.empty()) {
          iconv_t cd = p.idle.back();
          p.idle.pop_back();
          iconv(cd, nullptr, nullptr, nullptr, nullptr);  // reset the shift state
          return cd;
        }
        break;
      }
    }
    iconv_t cd;
    {
      std::lock_guard g(OpenLock());
      cd = iconv_open(to.c_str(), from.c_str());
    }
    if (cd == kNoConverter) {
      std::lock_guard g(mutex);
      Find(to, from).unknown = true;
    }
    return cd;
  }

  void Give(const std::string& to, const std::string& from, iconv_t cd) {
    if (cd == kNoConverter) return;
    std::lock_guard g(mutex);
    Find(to, from).idle.push_back(cd);
  }

 private:
  struct Pair {
    std::string to;
    std::string from;
    bool unknown = false;
    std::vector<iconv_t> idle;
  };
  // mutex held.
  Pair& Find(const std::string& to, const std::string& from) {
    for (Pair& p : pairs) {
      if (p.to == to && p.from == from) return p;
    }
    pairs.push_back({to, from, false, {}});
    return pairs.back();
  }

  std::mutex mutex;
  std::vector<Pair> pairs;  // guarded by mutex
};

// A converter for one conversion, given back to the pool at the end.
class Converter {
 public:
  Converter(const std::string& toName, const std::string& fromName)
      : to(toName), from(fromName), cd(ConverterPool::Get().Take(to, from)) {}
  ~Converter() { ConverterPool::Get().Give(to, from, cd); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  iconv_t get() const { return cd; }

 private:
  const std::string to;
  const std::string from;
  iconv_t cd;
};

// What to do at an input sequence the source cannot decode, or a character
// the target cannot hold: append a replacement (bytes already in the target
// encoding) and return how many input bytes to skip; 0 stops the conversion.
using OnInvalid = size_t (*)(const char* at, size_t left, std::string& out, size_t unit,
                             std::string_view replacement);

size_t Replace(const char*, size_t left, std::string& out, size_t unit,
               std::string_view replacement) {
  out.append(replacement);
  return unit < left ? unit : left;
}

size_t Stop(const char*, size_t, std::string&, size_t, std::string_view) { return 0; }

// Converts bytes between two iconv encodings; empty when the pair is unknown.
std::string Convert(const std::string& to, const std::string& from, const char* in, size_t inLen,
                    OnInvalid onInvalid, std::string_view replacement, size_t unit) {
  std::string out;
  if (inLen == 0) return out;
  const Converter converter(to, from);
  iconv_t cd = converter.get();
  if (cd == kNoConverter) return out;
  char buf[16 * 1024];
  char* src = const_cast<char*>(in);
  size_t srcLeft = inLen;
  while (srcLeft > 0) {
    char* dst = buf;
    size_t dstLeft = sizeof buf;
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    out.append(buf, static_cast<size_t>(dst - buf));
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL (truncated input at the end).
    size_t skip = onInvalid(src, srcLeft, out, unit, replacement);
    if (skip == 0) break;
    src += skip;
    srcLeft -= skip;
  }
  // Flush any shift state.
  char* dst = buf;
  size_t dstLeft = sizeof buf;
  iconv(cd, nullptr, nullptr, &dst, &dstLeft);
  out.append(buf, static_cast<size_t>(dst - buf));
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

// A byte outside valid UTF-8 becomes U+DC00 + byte (little-endian units).
size_t EscapeByte(const char* at, size_t, std::string& out, size_t, std::string_view) {
  const unsigned char b = static_cast<unsigned char>(*at);
  out.push_back(static_cast<char>(b));
  out.push_back(static_cast<char>(0xDC));
  return 1;
}

// U+DC80..U+DCFF (an escaped byte) becomes the byte; any other unit that
// does not convert becomes U+FFFD.
size_t UnescapeUnit(const char* at, size_t left, std::string& out, size_t, std::string_view) {
  if (left < 2) return left;
  const unsigned lo = static_cast<unsigned char>(at[0]);
  const unsigned hi = static_cast<unsigned char>(at[1]);
  if (hi == 0xDC && lo >= 0x80) {
    out.push_back(static_cast<char>(lo));
  } else {
    out.append(kReplacementUtf8);
  }
  return 2;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
  return FromUtf16LeBytes(
      Convert("UTF-16LE", "UTF-8", utf8.data(), utf8.size(), Replace, kReplacementUtf16Le, 1));
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string bytes = ToUtf16LeBytes(text);
  return Convert("UTF-8", "UTF-16LE", bytes.data(), bytes.size(), Replace, kReplacementUtf8, 2);
}

std::u16string AnsiToUtf16(std::string_view ansi) {
  return FromUtf16LeBytes(
      Convert("UTF-16LE", "GB18030", ansi.data(), ansi.size(), Replace, kReplacementUtf16Le, 1));
}

std::string Utf16ToAnsi(std::u16string_view text) {
  std::string bytes = ToUtf16LeBytes(text);
  // GB18030 holds every code point; only lone surrogates fail, shown as '?'.
  return Convert("GB18030", "UTF-16LE", bytes.data(), bytes.size(), Replace, "?", 2);
}

std::string Utf8ToAnsi(std::string_view utf8) { return Utf16ToAnsi(Utf8ToUtf16(utf8)); }

std::string AnsiToUtf8(std::string_view ansi) { return Utf16ToUtf8(AnsiToUtf16(ansi)); }

std::string Utf16ToCp936(std::u16string_view text) {
  std::string bytes = ToUtf16LeBytes(text);
  return Convert("CP936", "UTF-16LE", bytes.data(), bytes.size(), Stop, "", 2);
}

std::u16string PathToUtf16(std::string_view bytes) {
  return FromUtf16LeBytes(
      Convert("UTF-16LE", "UTF-8", bytes.data(), bytes.size(), EscapeByte, "", 1));
}

std::string PathFromUtf16(std::u16string_view path) {
  std::string bytes = ToUtf16LeBytes(path);
  return Convert("UTF-8", "UTF-16LE", bytes.data(), bytes.size(), UnescapeUnit, "", 2);
}

bool IsKnownCodePage(const std::string& codePage) {
  return !codePage.empty() && Converter("UTF-16LE", codePage).get() != kNoConverter;
}

std::u16string CodePageToUtf16(std::string_view bytes, const std::string& codePage) {
  if (!IsKnownCodePage(codePage)) return {};
  return FromUtf16LeBytes(
      Convert("UTF-16LE", codePage, bytes.data(), bytes.size(), Replace, kReplacementUtf16Le, 1));
}

std::string Utf16ToCodePage(std::u16string_view text, const std::string& codePage) {
  if (codePage.empty()) return {};
  std::string bytes = ToUtf16LeBytes(text);
  return Convert(codePage, "UTF-16LE", bytes.data(), bytes.size(), Replace, "?", 2);
}

}  // namespace zorvex
