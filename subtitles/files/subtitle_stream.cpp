#include "subtitles/files/subtitle_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "runtime/text_codec.h"

namespace zorvex {

namespace {

constexpr size_t kWindowBytes = 64 * 1024;

bool IsSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

// ---- SubtitleFileStream ----

SubtitleFileStream::~SubtitleFileStream() { Close(); }

bool SubtitleFileStream::Open(const std::u16string& filePath, Mode openMode) {
  Close();
  std::string utf8 = Utf16ToUtf8(filePath);
  fp = utf8.empty() ? nullptr : std::fopen(utf8.c_str(), "rb");
  mode = openMode;
  pos = 0;
  windowStart = 0;
  windowLen = 0;
  if (fp == nullptr) {
    eof = false;
    failed = true;
    return false;
  }
  Clear();
  return true;
}

void SubtitleFileStream::Close() {
  if (fp != nullptr) std::fclose(fp);
  fp = nullptr;
  windowLen = 0;
}

bool SubtitleFileStream::Fill() {
  if (pos >= windowStart && pos < windowStart + windowLen) return true;
  if (fp == nullptr) return false;
  if (window.size() != kWindowBytes) window.resize(kWindowBytes);
  windowLen = 0;
  windowStart = pos;
  if (pos > static_cast<uint64_t>(std::numeric_limits<long>::max()) ||
      std::fseek(fp, static_cast<long>(pos), SEEK_SET) != 0) {
    return false;
  }
  windowLen = std::fread(window.data(), 1, window.size(), fp);
  return windowLen > 0;
}

size_t SubtitleFileStream::Read(char* dst, size_t n) {
  size_t done = 0;
  if (!failed) {
    while (done < n && Fill()) {
      size_t offset = static_cast<size_t>(pos - windowStart);
      size_t take = std::min(n - done, windowLen - offset);
      std::memcpy(dst + done, window.data() + offset, take);
      done += take;
      pos += take;
    }
  }
  if (done < n) {
    eof = true;
    failed = true;
  }
  return done;
}

void SubtitleFileStream::ReadLine(std::string& line) {
  line.clear();
  if (failed) return;
  bool extracted = false;
  bool sawLf = false;
  while (Fill()) {
    size_t offset = static_cast<size_t>(pos - windowStart);
    const char* begin = window.data() + offset;
    size_t avail = windowLen - offset;
    const void* lf = std::memchr(begin, '\n', avail);
    size_t take = lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - begin) : avail;
    line.append(begin, take);
    extracted = true;
    pos += take;
    if (lf != nullptr) {
      ++pos;  // the LF
      sawLf = true;
      break;
    }
  }
  if (!sawLf) {
    eof = true;
    if (!extracted) failed = true;
    return;
  }
  if (mode == Mode::kText && !line.empty() && line.back() == '\r') line.pop_back();
}

void SubtitleFileStream::Seek(uint32_t offset) {
  if (failed) return;
  pos = offset;
}

uint32_t SubtitleFileStream::EndPosition() {
  if (failed || fp == nullptr) return 0;
  if (std::fseek(fp, 0, SEEK_END) != 0) return 0;
  long end = std::ftell(fp);
  if (end < 0) return 0;
  return static_cast<uint32_t>(std::min<long long>(end, std::numeric_limits<uint32_t>::max()));
}

// ---- SubtitleStream ----

SubtitleStream::SubtitleStream(std::u16string filePath) : path(std::move(filePath)) {}

SubtitleStream::~SubtitleStream() { file.Close(); }

void SubtitleStream::DetectEncoding() {
  SubtitleFileStream probe;
  if (!probe.Open(path, SubtitleFileStream::Mode::kBinary)) return;
  uint32_t size = probe.EndPosition();
  std::string bytes(size, '\0');
  probe.Seek(0);
  bytes.resize(probe.Read(bytes.data(), bytes.size()));
  encoding = DetectEncodingOfBytes(bytes);
  // A big-endian mark means big-endian units; read low byte first, such a
  // file would come out as nothing but garbage.
  bigEndian = encoding == TextEncoding::Utf16Bom && static_cast<unsigned char>(bytes[0]) == 0xFE;
  probe.Close();
}

bool SubtitleStream::OpenFile() {
  file.Open(path, IsUtf16() ? SubtitleFileStream::Mode::kBinary : SubtitleFileStream::Mode::kText);
  return file.IsOpen();
}

void SubtitleStream::RewindToText() {
  uint32_t start = 0;
  if (encoding == TextEncoding::Utf8Bom) start = 3;
  if (encoding == TextEncoding::Utf16Bom) start = 2;
  file.Seek(start);
  unitPos = start;
}

void SubtitleStream::PositionAt(uint32_t offset) {
  file.Clear();
  file.Seek(offset);
  unitPos = offset;
}

bool SubtitleStream::ReadLine(std::string& line) {
  if (IsUtf16()) return ReadUtf16Line(line);
  file.ReadLine(line);
  if (encoding == TextEncoding::Utf8NoBom || encoding == TextEncoding::Utf8Bom) {
    size_t nul = line.find('\0');
    if (nul != std::string::npos) line.resize(nul);
    line = Utf8ToAnsi(line);
  }
  return true;
}

bool SubtitleStream::ReadUtf16Line(std::string& line) {
  unitPos &= ~1u;
  file.Seek(unitPos);
  // A failed stream counts as one at its end, or a reader would spin on it.
  if (file.Exhausted()) return false;
  std::u16string units;
  for (;;) {
    unsigned char pair[2];
    if (file.Read(reinterpret_cast<char*>(pair), 2) < 2) break;
    char16_t unit = bigEndian ? static_cast<char16_t>((pair[0] << 8) | pair[1])
                              : static_cast<char16_t>(pair[0] | (pair[1] << 8));
    if (unit == u'\r') {
      line = WideToMultibyte(units);
      unitPos += 4;  // the CR and the unit after it, taken to be LF
      return true;
    }
    if (unit == u'\n') {
      // A file with bare LF line ends would otherwise be one endless line.
      line = WideToMultibyte(units);
      unitPos += 2;
      return true;
    }
    units.push_back(unit);
    unitPos += 2;
    file.Seek(unitPos);
  }
  if (!units.empty()) line = WideToMultibyte(units);
  return true;
}

// ---- helpers ----

bool IsUtf8Text(const unsigned char* bytes, size_t n) {
  if (bytes == nullptr || n < 1) return false;
  int expected = 0;
  bool allAscii = true;
  for (size_t i = 0; i < n; ++i) {
    unsigned char b = bytes[i];
    if (b >= 0x80) allAscii = false;
    if (expected > 0) {
      if ((b & 0xC0) != 0x80) return false;
      --expected;
    } else if (b >= 0x80) {
      if ((b & 0xC0) != 0xC0) return false;
      int ones = 0;
      for (unsigned mask = 0x80; mask != 0 && (b & mask) != 0; mask >>= 1) ++ones;
      expected = ones - 1;
    }
  }
  return expected == 0 && !allAscii;
}

TextEncoding DetectEncodingOfBytes(std::string_view bytes) {
  auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() >= 2 && ((at(0) == 0xFF && at(1) == 0xFE) || (at(0) == 0xFE && at(1) == 0xFF))) {
    return TextEncoding::Utf16Bom;
  }
  if (bytes.size() >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) {
    return TextEncoding::Utf8Bom;
  }
  if (IsUtf8Text(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())) {
    return TextEncoding::Utf8NoBom;
  }
  std::string_view first = bytes.substr(0, bytes.find('\n'));
  for (size_t i = 0; i < first.size(); ++i) {
    if (first[i] != '\r') continue;
    if (i + 1 == first.size() && i > 0 && first[i - 1] == '\0') return TextEncoding::Utf16NoBom;
    if (i + 1 < first.size() && first[i + 1] == '\0') return TextEncoding::Utf16NoBom;
  }
  return TextEncoding::Ansi;
}

std::string WideToMultibyte(std::u16string_view units) {
  std::string out = Utf16ToCp936(units);
  size_t nul = out.find('\0');
  if (nul != std::string::npos) out.resize(nul);
  return out;
}

size_t MultibyteCharLength(std::string_view text, size_t i) {
  size_t left = text.size() - i;
  unsigned char lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x81 || lead == 0xFF || left < 2) return 1;
  unsigned char second = static_cast<unsigned char>(text[i + 1]);
  if (second >= '0' && second <= '9') return left >= 4 ? 4 : left;
  return 2;
}

int32_t ParseLeadingInt(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = std::min<int64_t>(value * 10 + (text[i] - '0'), int64_t{1} << 32);
  }
  return ClampToInt32(negative ? -value : value);
}

int32_t ClampToInt32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

}  // namespace zorvex
