// SPDX-License-Identifier: LGPL-2.1-or-later
// The model shared by the subtitle file readers: a byte stream with the
// end-of-file and failed states the readers' loops rely on, the cue record,
// the detection of a file's text encoding and the reading of one line in it.
//
// Cue text is narrow multibyte text, always GB18030 (the "ANSI" code page
// here, which holds every Unicode character): UTF-8 and UTF-16 files are
// converted to it, and so is an Ansi file read in another code page
// (ChooseAnsiReading). The worker reads it back with AnsiToUtf16.
//
// Bounds, so that no file can exhaust memory or keep a reader busy after its
// owner asked it to stop:
//  - a line keeps at most kMaxLineBytes bytes (kMaxLineBytes / 2 units in
//    UTF-16); the rest of it is read and dropped;
//  - a cue's text keeps at most kMaxCueTextBytes (AppendCueText);
//  - encoding detection reads the file in fixed chunks;
//  - with a stop flag set (SetStopFlag), every read checks it and a stop
//    leaves the stream failed, so every reader loop ends at once.
//
// A reader is used by one thread; nothing here takes a lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace zorvex {

struct SubtitleCue {
  std::string text;  // lines separated by one LF; may be empty
  int32_t startMs = 0;
  int32_t endMs = 0;  // never checked against startMs
};

enum class TextEncoding : int32_t {
  Utf16NoBom = 0,
  Utf16Bom = 1,
  Utf8NoBom = 2,
  Utf8Bom = 3,
  Ansi = 4,
};

inline constexpr size_t kMaxLineBytes = size_t{1} << 20;
inline constexpr size_t kMaxCueTextBytes = 16 * 1024;

// A read-only file with the states of a classic C++ file stream, kept
// explicitly because the readers depend on them exactly:
//  - a line read that reaches the end sets eof, and failed too when it found
//    no byte at all; a byte read that falls short sets both;
//  - Seek never clears eof and does nothing while failed;
//  - only Clear() or Open() reset the states.
// Text mode turns CR LF into LF; binary mode hands every byte over unchanged.
// Offsets are raw byte offsets in both modes. Reads go through an internal
// window, so positioning before every 16-bit unit costs no system call.
class SubtitleFileStream {
 public:
  enum class Mode { kBinary, kText };

  SubtitleFileStream() = default;
  ~SubtitleFileStream();
  SubtitleFileStream(const SubtitleFileStream&) = delete;
  SubtitleFileStream& operator=(const SubtitleFileStream&) = delete;

  // Failure leaves the stream failed; success clears its states. The path's
  // units are turned back into the file name's own bytes (PathFromUtf16);
  // anything but a regular file is refused without waiting.
  bool Open(const std::u16string& path, Mode mode);
  void Close();
  bool IsOpen() const { return fp != nullptr; }

  // Returns the number of bytes read; fewer than n sets eof and failed.
  size_t Read(char* dst, size_t n);
  // Fills line with the bytes up to the next LF, which is consumed and not
  // stored (nor, in text mode, a CR right before it). Bytes past
  // kMaxLineBytes are consumed and dropped.
  void ReadLine(std::string& line);
  void Seek(uint32_t offset);
  // Size of the file, or 0 when the stream is failed or closed.
  uint32_t EndPosition();

  bool Eof() const { return eof; }
  bool Failed() const { return failed; }
  // At its end or failed: nothing more can be read.
  bool Exhausted() const { return eof || failed || StopRequested(); }
  void Clear() { eof = failed = false; }
  // Read by every refill of the window; once set, the stream fails.
  void SetStopFlag(const std::atomic<bool>* flag) { stop = flag; }
  // Text mode only: a CR alone ends a line too (old Mac files, which hold no
  // LF at all).
  void SetCrLineEnds(bool on) { crLineEnds = on; }
  bool StopRequested() const { return stop != nullptr && stop->load(std::memory_order_relaxed); }

 private:
  // Makes pos lie inside the window; false at the end of the file.
  bool Fill();

  std::FILE* fp = nullptr;
  Mode mode = Mode::kBinary;
  uint64_t pos = 0;
  std::vector<char> window;
  uint64_t windowStart = 0;
  size_t windowLen = 0;
  bool eof = false;
  bool failed = false;
  bool crLineEnds = false;
  const std::atomic<bool>* stop = nullptr;
};

class SubtitleStream {
 public:
  explicit SubtitleStream(std::u16string path);
  virtual ~SubtitleStream();
  SubtitleStream(const SubtitleStream&) = delete;
  SubtitleStream& operator=(const SubtitleStream&) = delete;

  virtual void Close() = 0;
  // true: cue holds one cue. false with atEnd set: the data is exhausted.
  // false with atEnd untouched: nothing this time, call again. The caller
  // passes an empty cue and atEnd false.
  virtual bool NextCue(SubtitleCue& cue, bool& atEnd) = 0;
  virtual void Seek(int32_t timeMs) = 0;
  // Opens in the mode the encoding needs and reads what the format needs.
  // Call DetectEncoding first.
  virtual bool Open() = 0;

  // Opens the file once to choose the encoding; Ansi when it cannot be opened.
  // For an Ansi file it also asks for the code page and chooses how to read
  // it (ChooseAnsiReading), and notes CR-only line ends. Reads the file in
  // chunks, in constant memory.
  void DetectEncoding();
  // The reader gives up (as at the end of the file) once *flag is set. The
  // flag must outlive the reader.
  void SetStopFlag(const std::atomic<bool>* flag) {
    stopFlag = flag;
    file.SetStopFlag(flag);
  }

  TextEncoding GetEncoding() const { return encoding; }
  // The code page an Ansi file is read in; empty for GB18030 as it stands.
  const std::string& GetCodePage() const { return codePage; }
  const std::u16string& GetPath() const { return path; }

 protected:
  // The first steps of every Open: opens in the encoding's mode (failed state
  // when that fails, cleared otherwise) and returns whether the file is open.
  bool OpenFile();
  // Positions at the start of the text, after the byte-order mark.
  void RewindToText();
  // Moves the reading position to a byte offset, clearing the end and
  // failed states (the bisecting seeks of the readers).
  void PositionAt(uint32_t offset);
  // The next line in the file's encoding as narrow multibyte text. False only
  // for UTF-16 files whose stream is already exhausted; then line is left as
  // it was, as it is at the end of a UTF-16 file when no unit was left.
  bool ReadLine(std::string& line);
  bool IsUtf16() const {
    return encoding == TextEncoding::Utf16NoBom || encoding == TextEncoding::Utf16Bom;
  }

  SubtitleFileStream file;
  std::u16string path;
  TextEncoding encoding = TextEncoding::Ansi;
  uint32_t unitPos = 0;    // reading position of the UTF-16 encodings
  bool bigEndian = false;  // the file starts with the FE FF mark
  bool crLineEnds = false; // an 8-bit file with CR but no LF: CR ends lines
  std::string codePage;    // Ansi files only: converted from this to GB18030
  const std::atomic<bool>* stopFlag = nullptr;

 private:
  bool ReadUtf16Line(std::string& line);
};

// Well-formed by the lead-byte rule and holding at least one byte >= 0x80.
bool IsUtf8Text(const unsigned char* bytes, size_t n);

// Well-formed GB18030 by its byte structure: ASCII, two-byte (81-FE then
// 40-7E or 80-FE) and four-byte (81-FE, 30-39, 81-FE, 30-39) characters, and
// the byte 80 alone, the euro sign of code page 936.
bool IsGb18030Text(const unsigned char* bytes, size_t n);

// How the two-byte characters of bytes read as GB18030 fall, the evidence
// for telling a Chinese file from a legacy page that happens to be valid
// GB18030 (ü ß, ö l, ı ş are GB18030 pairs).
struct Gb18030Profile {
  size_t common = 0;      // GB2312's rows: lead A1-F7, trail A1-FE
  size_t rare = 0;        // GBK's additions: lead 81-A0, or trail 40-A0
  size_t latinLike = 0;   // of the rare ones, lead C0-FE (an accented letter
                          // in the Western pages) and trail 40-A0 (an ASCII
                          // letter, or punctuation of 80-9F)
  size_t privateUse = 0;  // user-defined areas (AA-AF or F8-FE with A1-FE,
                          // A1-A7 with 40-A0): private-use characters
};

// The rules of DetectEncoding over bytes fed in chunks of any size; the
// result is the same as over the whole file at once.
class EncodingDetector {
 public:
  void Feed(const unsigned char* bytes, size_t n);
  TextEncoding Result() const;
  // Without a mark and not UTF-8: whether the bytes are well-formed GB18030.
  bool ValidGb18030() const { return gbState == 0 && gbValid; }
  const Gb18030Profile& Gb18030() const { return gbProfile; }
  // UTF-8 read with resynchronisation: complete multibyte characters, and
  // bytes that fit no character (each would become U+FFFD).
  size_t Utf8Characters() const { return utf8Good; }
  size_t Utf8BadBytes() const { return utf8Bad + (utf8Pending > 0 ? 1 : 0); }
  // Bytes 80-9F: C1 controls in ISO-8859, letters and punctuation in the
  // Windows pages.
  bool HasC1Bytes() const { return c1Bytes > 0; }
  // Bytes A1-BF (symbols in Windows-1252: ± ³ ¶ ¹ ¼ ¾ ¿) between two
  // letters: Central European letters of ISO-8859-2 (ą ł ś š ź ž ż), not
  // Western text. The middle dot (Catalan l·l), ª º and µ do not count.
  size_t SymbolsInsideWords() const { return symbolsInWords; }
  bool BigEndianMark() const { return total >= 2 && head[0] == 0xFE && head[1] == 0xFF; }
  // Line ends of an old Mac file: CR bytes and not one LF.
  bool CrOnlyLineEnds() const { return crBytes > 0 && lfBytes == 0; }

 private:
  unsigned char head[3] = {0, 0, 0};
  size_t total = 0;
  // UTF-8 lead-byte rule
  int utf8Expected = 0;
  bool utf8Valid = true;
  bool allAscii = true;
  // GB18030 structure: 0 at a character start, else the bytes of the
  // character seen so far
  int gbState = 0;
  bool gbValid = true;
  unsigned char gbLead = 0;
  Gb18030Profile gbProfile;
  // UTF-8 with resynchronisation
  int utf8Pending = 0;
  size_t utf8Good = 0;
  size_t utf8Bad = 0;
  size_t c1Bytes = 0;
  size_t crBytes = 0;
  size_t symbolsInWords = 0;
  unsigned char before = 0;  // the byte before `previous`, for the count above
  unsigned char last = 0;    // the last byte fed
  size_t lfBytes = 0;
  // The CR next to a NUL in the first line
  bool firstLineDone = false;
  bool utf16Cr = false;
  bool crPending = false;  // the previous byte was a CR whose next byte is unseen
  bool beforeCrWasNul = false;
  bool havePrevious = false;
  unsigned char previous = 0;
};

// How an Ansi file is read, from the code-page guess (uchardet's name) and
// the file's bytes:
//  - a UTF-8 guess for a file that is UTF-8 but for a few bad bytes: UTF-8,
//    each bad byte U+FFFD;
//  - a file whose bytes are GB18030 stays GB18030 (codePage empty) unless
//    the guess is a CJK multibyte page, or reading it as GB18030 gives
//    private-use characters, or the guess is a single-byte page and more of
//    its two-byte characters look like an accented letter before an ASCII
//    one (ö l, ä n: rare additions of GBK) than lie in GB2312's rows, where
//    Chinese text keeps;
//  - any other file is read in the guessed page.
// Pages are widened to the Windows superset a file of that name is really
// in: CP932, CP949, CP950 for Shift-JIS, EUC-KR, Big5, and an ISO-8859 page
// to its Windows page when the file has bytes 80-9F. A Western guess
// (Windows-1252, -1258, ISO-8859-1) for a file with symbols inside words is
// ISO-8859-2 (Windows-1250 with bytes 80-9F).
struct AnsiReading {
  TextEncoding encoding = TextEncoding::Ansi;
  std::string codePage;  // empty: GB18030 as it stands
};
AnsiReading ChooseAnsiReading(const std::string& guess, const EncodingDetector& bytes);

// The encoding of a whole file held in memory (the rules of DetectEncoding).
TextEncoding DetectEncodingOfBytes(std::string_view bytes);

// Code page 936's euro byte 80 (a character of its own, never a trail byte)
// as GB18030's euro sign, which GB18030 writes as A2 E3.
std::string EuroBytesToGb18030(std::string_view text);

// A UTF-16 line to GB18030, which holds every character; a NUL unit ends the
// text.
std::string WideToMultibyte(std::u16string_view units);

// Appends more to a cue's text while it stays within limit bytes, cutting
// at a character boundary. False once something was left out.
bool AppendCueText(std::string& text, std::string_view more, size_t limit = kMaxCueTextBytes);

// The length of the multibyte character starting at text[i] (GB18030 rules,
// which CP936 shares for its two-byte characters), never past the end. Byte
// walks that change or drop bytes step by it, so they never split a Chinese
// character whose trail byte happens to be an ASCII letter or brace. A lead
// byte without a trail byte of the trail range is one byte alone, so a stray
// one never takes the '&', '<' or blank after it.
size_t MultibyteCharLength(std::string_view text, size_t i);

// atoi over text: leading white space, an optional sign, digits up to the
// first other byte; no digits give 0. Saturates at the int32 range instead of
// overflowing.
int32_t ParseLeadingInt(std::string_view text);

// Saturates a computed millisecond value into the cue's range.
int32_t ClampToInt32(int64_t value);

}  // namespace zorvex
