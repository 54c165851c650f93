// SPDX-License-Identifier: LGPL-2.1-or-later
#include "subtitles/files/subtitle_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "runtime/charset_detector.h"
#include "runtime/regular_file.h"
#include "runtime/text_codec.h"

namespace zorvex {

namespace {

// Supplies the format readers with converted lines from a file whose encoding is not known
// beforehand. DetectEncoding scans the file through a stream of its own and settles the encoding,
// byte order, line ends and code page; OpenFile and ReadLine then act on these, so it has to run
// first. SubtitleFileStream serves bytes from a window at a logical position and keeps end and
// failure flags that last until cleared. EncodingDetector gathers its evidence in a single pass,
// and ChooseAnsiReading weighs it against the charset guess.
constexpr size_t kWindowBytes = 64 * 1024;
// The code-page guess settles long before this much text.
constexpr size_t kCharsetSampleBytes = 8 << 20;

bool IsSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool IsLetterByte(unsigned char c) {
  // D7 and F7 are the multiplication and division signs in Latin-1, in the middle of its accented
  // letters.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c != 0xD7 && c != 0xF7);
}

bool IsInsideWordSymbol(unsigned char c) {
  // In Latin-1 these bytes are symbols, while ISO-8859-2 has letters among them: B3 is a
  // superscript three in one and a Polish l with stroke in the other. The four exceptions can
  // stand beside letters in Western text too.
  return c >= 0xA1 && c <= 0xBF && c != 0xAA && c != 0xB5 && c != 0xB7 && c != 0xBA;
}

void CountGb18030Pair(unsigned char lead, unsigned char trail, Gb18030Profile& profile) {
  const bool highTrail = trail >= 0xA1 && trail <= 0xFE;
  // These rows with a high trail byte, and rows A1 to A7 with a low one below, are the
  // user-defined areas of GBK, which ordinary text hardly uses.
  if (((lead >= 0xAA && lead <= 0xAF) || lead >= 0xF8) && highTrail) {
    ++profile.privateUse;
  } else if (lead >= 0xA1 && lead <= 0xA7 && !highTrail) {
    ++profile.privateUse;
  } else if (lead >= 0xA1 && lead <= 0xF7 && highTrail) {
    ++profile.common;
  } else {
    ++profile.rare;
    // Read as Latin-1, such a pair is an accented letter followed by a byte up to A0, often a
    // plain letter: E9 74 is "ét". Many of them speak for a Western page.
    if (lead >= 0xC0 && trail <= 0xA0) ++profile.latinLike;
  }
}

}  // namespace

// ---- SubtitleFileStream ----

SubtitleFileStream::~SubtitleFileStream() { Close(); }

bool SubtitleFileStream::Open(const std::u16string& filePath, Mode openMode) {
  Close();
  fp = OpenRegularFile(PathFromUtf16(filePath));
  mode = openMode;
  pos = 0;
  windowStart = 0;
  windowLen = 0;
  if (fp == nullptr) {
    eof = false;
    // With the failed flag set, later reads return nothing instead of touching a null file.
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
  // The window holds the bytes from windowStart up to windowStart + windowLen. A position inside
  // it needs no file access, and the stop flag is looked at only when a new window is needed.
  if (pos >= windowStart && pos < windowStart + windowLen) return true;
  if (fp == nullptr) return false;
  if (StopRequested()) {
    eof = failed = true;
    return false;
  }
  if (window.size() != kWindowBytes) window.resize(kWindowBytes);
  // Emptied before the seek and the read, so a failure of either leaves no stale bytes that would
  // pass for the new position.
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
  // A short read sets both flags, as an istream does. Reading exactly to the last byte sets
  // neither.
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
    const bool crEnds = crLineEnds && mode == Mode::kText;
    const void* lf = std::memchr(begin, crEnds ? '\r' : '\n', avail);
    size_t take = lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - begin) : avail;
    // The line stops growing at kMaxLineBytes, but pos still moves on to the line end, so the
    // surplus is dropped and does not turn up as a further line.
    const size_t room = kMaxLineBytes - std::min(kMaxLineBytes, line.size());
    line.append(begin, std::min(take, room));
    extracted = true;
    pos += take;
    if (lf != nullptr) {
      ++pos;  // the LF (or the CR of a CR-only file)
      sawLf = true;
      if (crEnds) return;
      break;
    }
  }
  if (!sawLf) {
    eof = true;
    // A last line without a line end sets only eof. Failure is set when there was nothing left to
    // read at all, which keeps the two cases apart as getline does.
    if (!extracted) failed = true;
    return;
  }
  if (mode == Mode::kText && !line.empty() && line.back() == '\r') line.pop_back();
}

// Only the logical position moves; Fill does the real seek when the byte lies outside the window.
// That makes the seek per unit in ReadUtf16Line cheap.
void SubtitleFileStream::Seek(uint32_t offset) {
  if (failed) return;
  pos = offset;
}

uint32_t SubtitleFileStream::EndPosition() {
  if (failed || fp == nullptr) return 0;
  // This moves the file's own position but not pos, and does no harm because Fill seeks before
  // each fread.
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
  probe.SetStopFlag(stopFlag);
  // If the file cannot be opened, the encoding fields keep their earlier values.
  if (!probe.Open(path, SubtitleFileStream::Mode::kBinary)) return;
  EncodingDetector detector;
  std::vector<char> chunk(kWindowBytes);
  for (;;) {
    const size_t got = probe.Read(chunk.data(), chunk.size());
    detector.Feed(reinterpret_cast<const unsigned char*>(chunk.data()), got);
    // A short count marks the end, so a file of exactly 64 KiB takes a second read that returns
    // nothing.
    if (got < chunk.size()) break;
  }
  encoding = detector.Result();
  crLineEnds = !IsUtf16() && detector.CrOnlyLineEnds();
  // A big-endian mark means big-endian units; read low byte first, such a
  // file would come out as nothing but garbage.
  bigEndian = encoding == TextEncoding::Utf16Bom && detector.BigEndianMark();
  codePage.clear();
  if (encoding != TextEncoding::Ansi || probe.StopRequested()) return;
  // The first pass ended in a short read, which left the stream failed, and Seek would be ignored
  // without this.
  probe.Clear();
  probe.Seek(0);
  CharsetDetector guess;
  for (size_t fed = 0; fed < kCharsetSampleBytes;) {
    const size_t got = probe.Read(chunk.data(), chunk.size());
    guess.Feed(chunk.data(), got);
    fed += got;
    if (got < chunk.size()) break;
  }
  const AnsiReading reading = ChooseAnsiReading(guess.Finish(), detector);
  encoding = reading.encoding;
  codePage = reading.codePage;
}

bool SubtitleStream::OpenFile() {
  file.Open(path, IsUtf16() ? SubtitleFileStream::Mode::kBinary : SubtitleFileStream::Mode::kText);
  file.SetCrLineEnds(crLineEnds);
  return file.IsOpen();
}

void SubtitleStream::RewindToText() {
  uint32_t start = 0;
  if (encoding == TextEncoding::Utf8Bom) start = 3;
  if (encoding == TextEncoding::Utf16Bom) start = 2;
  file.Seek(start);
  // ReadUtf16Line seeks to unitPos by itself, so it must be kept equal to the stream position
  // wherever that is set.
  unitPos = start;
}

void SubtitleStream::PositionAt(uint32_t offset) {
  file.Clear();
  file.Seek(offset);
  unitPos = offset;
}

bool SubtitleStream::ReadLine(std::string& line) {
  if (IsUtf16()) return ReadUtf16Line(line);
  // This path returns true even when nothing was left to read. Callers have to check Exhausted
  // first, as NextLine of the SubRip reader does.
  file.ReadLine(line);
  if (encoding == TextEncoding::Utf8NoBom || encoding == TextEncoding::Utf8Bom) {
    size_t nul = line.find('\0');
    if (nul != std::string::npos) line.resize(nul);
    line = Utf8ToAnsi(line);
  } else if (!codePage.empty() && !line.empty()) {
    // There is no direct conversion here: the line goes from its code page to UTF-16 and from
    // there to the multibyte form.
    line = Utf16ToAnsi(CodePageToUtf16(line, codePage));
  } else if (line.find('\x80') != std::string::npos) {
    line = EuroBytesToGb18030(line);
  }
  return true;
}

bool SubtitleStream::ReadUtf16Line(std::string& line) {
  // A bisecting seek can land on an odd offset, which would pair the halves of two units; 1001
  // becomes 1000.
  unitPos &= ~1u;
  file.Seek(unitPos);
  // A failed stream counts as one at its end, or a reader would spin on it.
  if (file.Exhausted()) return false;
  std::u16string units;
  for (;;) {
    unsigned char pair[2];
    // A single byte left at the end of the file is dropped.
    if (file.Read(reinterpret_cast<char*>(pair), 2) < 2) break;
    char16_t unit = bigEndian ? static_cast<char16_t>((pair[0] << 8) | pair[1])
                              : static_cast<char16_t>(pair[0] | (pair[1] << 8));
    if (file.StopRequested()) break;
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
    // Units beyond the limit are still read, so the next call starts after the real line end.
    if (units.size() < kMaxLineBytes / 2) units.push_back(unit);
    unitPos += 2;
    file.Seek(unitPos);
  }
  // With no units read, line keeps what the caller passed in, so callers clear it first. The
  // result is still true, and the following call reports the end.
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
      // The leading one bits give the character's length: E4 is 11100100, so three ones and two
      // bytes still to come.
      for (unsigned mask = 0x80; mask != 0 && (b & mask) != 0; mask >>= 1) ++ones;
      expected = ones - 1;
    }
  }
  // Pure ASCII gives false, and so does text cut off inside a character.
  return expected == 0 && !allAscii;
}

bool IsGb18030Text(const unsigned char* bytes, size_t n) {
  EncodingDetector detector;
  detector.Feed(bytes, n);
  return detector.ValidGb18030();
}

// Runs several independent checks on each byte. All their state lives in members, so a character
// or line end may be split between two calls.
void EncodingDetector::Feed(const unsigned char* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = bytes[i];
    if (total < 3) head[total] = c;
    ++total;

    if (c >= 0x80) allAscii = false;
    if (c >= 0x80 && c <= 0x9F) ++c1Bytes;
    // `before` and `last` are the two bytes preceding c, so this counts a symbol byte with a
    // letter on each side.
    if (IsLetterByte(before) && IsInsideWordSymbol(last) && IsLetterByte(c)) ++symbolsInWords;
    before = last;
    last = c;
    if (c == '\r') ++crBytes;
    if (c == '\n') ++lfBytes;
    if (!utf8Valid) {
    } else if (utf8Expected > 0) {
      if ((c & 0xC0) != 0x80) utf8Valid = false;
      --utf8Expected;
    } else if (c >= 0x80) {
      if ((c & 0xC0) != 0xC0) {
        utf8Valid = false;
      } else {
        int ones = 0;
        for (unsigned mask = 0x80; mask != 0 && (c & mask) != 0; mask >>= 1) ++ones;
        utf8Expected = ones - 1;
      }
    }

    // This count is separate from the strict check above and survives errors: C3 A9 adds one good
    // character, C3 41 one bad one, and then it carries on.
    if (utf8Pending > 0 && (c & 0xC0) == 0x80) {
      if (--utf8Pending == 0) ++utf8Good;
    } else {
      if (utf8Pending > 0) ++utf8Bad;  // cut short; c starts afresh
      utf8Pending = 0;
      // C0, C1 and anything above F4 cannot start a valid UTF-8 character.
      if (c >= 0xC2 && c <= 0xF4) {
        utf8Pending = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
      } else if (c >= 0x80) {
        ++utf8Bad;
      }
    }

    if (gbValid) {
      const bool lead = c >= 0x81 && c <= 0xFE;
      const bool digit = c >= 0x30 && c <= 0x39;
      // State 0 is between characters, 1 follows a lead byte, 2 a lead and a digit, and 3 the
      // third byte of a four-byte character, which must end in a digit.
      switch (gbState) {
        case 0:
          if (lead) {
            gbState = 1;
            gbLead = c;
          } else if (c == 0xFF) {
            gbValid = false;  // 80 alone is code page 936's euro sign
          }
          break;
        case 1:
          if ((c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFE)) {
            gbState = 0;
            CountGb18030Pair(gbLead, c, gbProfile);
          } else if (digit) {
            gbState = 2;
          } else {
            gbValid = false;
          }
          break;
        case 2:
          if (lead) {
            gbState = 3;
          } else {
            gbValid = false;
          }
          break;
        default:
          if (digit) {
            gbState = 0;
          } else {
            gbValid = false;
          }
          break;
      }
    }

    // The rest looks for UTF-16 without a mark, judging by the first line end alone.
    if (firstLineDone) continue;
    if (crPending) {
      crPending = false;
      if (c == '\n') {
        // The CR was the line's last byte.
        utf16Cr = beforeCrWasNul;
        firstLineDone = true;
        continue;
      }
      // In UTF-16 the CR has a zero byte beside it: "a" and CR LF are 61 00 0D 00 0A 00 in
      // little-endian order. In single-byte text, 61 0D 0A, neither neighbour of the CR is zero.
      if (c == 0) {
        utf16Cr = true;
        firstLineDone = true;
        continue;
      }
    }
    if (c == '\n') {
      firstLineDone = true;
      continue;
    }
    if (c == '\r') {
      crPending = true;
      beforeCrWasNul = havePrevious && previous == 0;
    }
    previous = c;
    havePrevious = true;
  }
}

TextEncoding EncodingDetector::Result() const {
  if (total >= 2 &&
      ((head[0] == 0xFF && head[1] == 0xFE) || (head[0] == 0xFE && head[1] == 0xFF))) {
    return TextEncoding::Utf16Bom;
  }
  if (total >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
    return TextEncoding::Utf8Bom;
  }
  // Unmarked UTF-16 holding only ASCII characters is also valid UTF-8 byte by byte. The allAscii
  // test lets it go on to the CR check below.
  if (total >= 1 && utf8Valid && utf8Expected == 0 && !allAscii) return TextEncoding::Utf8NoBom;
  // A CR that ends the file ends the first line too.
  if (utf16Cr || (!firstLineDone && crPending && beforeCrWasNul)) return TextEncoding::Utf16NoBom;
  return TextEncoding::Ansi;
}

namespace {

std::string UpperAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// The Windows page a file guessed as `name` is really written in.
std::string WindowsSuperset(const std::string& name, bool hasC1) {
  if (name == "SHIFT_JIS" || name == "SJIS" || name == "SHIFT-JIS") return "CP932";
  if (name == "EUC-KR" || name == "UHC") return "CP949";
  if (name == "BIG5") return "CP950";
  // Bytes 80 to 9F are control codes in the ISO-8859 pages but mostly printable in the Windows
  // ones, so their presence gives the Windows page away. Without them the ISO name stands.
  if (!hasC1 || name.rfind("ISO-8859-", 0) != 0) return name;
  struct Pair {
    const char* iso;
    const char* windows;
  };
  static constexpr Pair kPairs[] = {
      {"ISO-8859-1", "WINDOWS-1252"},  {"ISO-8859-15", "WINDOWS-1252"},
      {"ISO-8859-2", "WINDOWS-1250"},  {"ISO-8859-5", "WINDOWS-1251"},
      {"ISO-8859-6", "WINDOWS-1256"},  {"ISO-8859-7", "WINDOWS-1253"},
      {"ISO-8859-8", "WINDOWS-1255"},  {"ISO-8859-9", "WINDOWS-1254"},
      {"ISO-8859-11", "WINDOWS-874"},  {"ISO-8859-13", "WINDOWS-1257"},
  };
  for (const Pair& p : kPairs) {
    if (name == p.iso) return p.windows;
  }
  return name;
}

bool IsCjkMultibytePage(const std::string& name) {
  return name == "CP932" || name == "CP949" || name == "CP950" || name == "EUC-JP" ||
         name == "EUC-TW" || name == "BIG5-HKSCS";
}

}  // namespace

AnsiReading ChooseAnsiReading(const std::string& guess, const EncodingDetector& bytes) {
  AnsiReading reading;
  std::string name = WindowsSuperset(UpperAscii(guess), bytes.HasC1Bytes());
  // Western text rarely has a symbol between two letters, so such a find points to a Central
  // European page instead.
  if ((name == "WINDOWS-1252" || name == "WINDOWS-1258" || name == "ISO-8859-1") &&
      bytes.SymbolsInsideWords() > 0) {
    name = bytes.HasC1Bytes() ? "WINDOWS-1250" : "ISO-8859-2";
  }
  // Text that is UTF-8 but for a few bad bytes: each of its multibyte
  // characters would be two or three wrong ones in any other reading.
  const size_t good = bytes.Utf8Characters();
  const size_t bad = bytes.Utf8BadBytes();
  // With 10 good characters and 5 bad bytes the text is UTF-8 whatever the guess. With 6 bad bytes
  // it is only if the guess says so too.
  if (good > 0 && (good >= 2 * bad || (name == "UTF-8" && good >= bad))) {
    reading.encoding = TextEncoding::Utf8NoBom;
    return reading;
  }
  // UTF names would change the unit size the line reading relies on; ASCII
  // and the GB pages need no conversion.
  const bool usable = !name.empty() && name.rfind("UTF", 0) != 0 && name != "ASCII" &&
                      name != "GB18030" && name != "GB2312" && name != "GBK" &&
                      name != "HZ-GB-2312" && IsKnownCodePage(name);
  // No code page is named here, so ReadLine keeps the bytes as they are apart from the euro byte.
  if (!usable) return reading;
  if (bytes.ValidGb18030()) {
    const Gb18030Profile& gb = bytes.Gb18030();
    const bool cjk = IsCjkMultibytePage(name);
    const bool westernPairs = !cjk && gb.latinLike > gb.common;
    // Bytes valid as GB18030 stay so against a single-byte guess unless the pairs look wrong: 200
    // common and 3 latinLike pairs with no private use stay, while 5 common and 40 latinLike take
    // the guessed page. A CJK guess is believed in either case.
    if (!cjk && gb.privateUse == 0 && !westernPairs) return reading;
  }
  reading.codePage = name;
  return reading;
}

TextEncoding DetectEncodingOfBytes(std::string_view bytes) {
  EncodingDetector detector;
  detector.Feed(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return detector.Result();
}

std::string EuroBytesToGb18030(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 4);
  for (size_t i = 0; i < text.size();) {
    const size_t len = MultibyteCharLength(text, i);
    // The length test spares an 80 that is the second byte of a character, as in 81 80.
    if (len == 1 && static_cast<unsigned char>(text[i]) == 0x80) {
      out.append("\xA2\xE3");  // U+20AC
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

std::string WideToMultibyte(std::u16string_view units) {
  // The text ends at the first zero unit; without one, find returns npos and the whole view is
  // taken.
  return Utf16ToAnsi(units.substr(0, units.find(u'\0')));
}

bool AppendCueText(std::string& text, std::string_view more, size_t limit) {
  const size_t room = limit - std::min(limit, text.size());
  if (more.size() <= room) {
    text.append(more);
    return true;
  }
  size_t cut = 0;
  while (cut < more.size()) {
    const size_t len = MultibyteCharLength(more, cut);
    // A character that does not fit whole is left out: with room for 3 bytes, two 2-byte
    // characters give 2 bytes.
    if (cut + len > room) break;
    cut += len;
  }
  text.append(more.substr(0, cut));
  return false;
}

size_t MultibyteCharLength(std::string_view text, size_t i) {
  // Needs i below text.size(). The result is at least 1 and never runs past the end, so loops that
  // advance by it always finish.
  const size_t left = text.size() - i;
  const auto at = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char lead = at(0);
  if (lead < 0x81 || lead == 0xFF || left < 2) return 1;
  const unsigned char second = at(1);
  if (second >= '0' && second <= '9') {
    const bool four = left >= 4 && at(2) >= 0x81 && at(2) <= 0xFE && at(3) >= '0' && at(3) <= '9';
    // An incomplete four-byte form counts as one byte, which leaves the digit to be read as a
    // character of its own.
    return four ? 4 : 1;
  }
  if ((second >= 0x40 && second <= 0x7E) || (second >= 0x80 && second <= 0xFE)) return 2;
  return 1;
}

int32_t ParseLeadingInt(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // The cap lies beyond the int32 range yet keeps the next step within int64, and the final
    // clamp brings it down. Without any digit the result is 0, and text after the digits is
    // ignored.
    value = std::min<int64_t>(value * 10 + (text[i] - '0'), int64_t{1} << 32);
  }
  return ClampToInt32(negative ? -value : value);
}

int32_t ClampToInt32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

}  // namespace zorvex
